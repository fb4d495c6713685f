#include "SimScanner/Scenario.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace KezSim {
namespace {

bool number(const std::string& word, long& out) {
    if (word.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(word.c_str(), &end, 0);
    if (end == nullptr || *end != '\0') return false;
    out = v;
    return true;
}

bool hexByte(const std::string& word, unsigned char& out) {
    if (word.empty()) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(word.c_str(), &end, 16);
    if (end == nullptr || *end != '\0' || v > 0xFF) return false;
    out = static_cast<unsigned char>(v);
    return true;
}

bool sense(std::istringstream& in, unsigned char& key, unsigned char& asc, unsigned char& ascq) {
    std::string k, a, q;
    in >> k >> a >> q;
    return hexByte(k, key) && hexByte(a, asc) && hexByte(q, ascq);
}

bool directive(const std::string& word, std::istringstream& in, Scenario& s) {
    std::string a, b;
    long n = 0, m = 0;
    if (word == "model") return static_cast<bool>(in >> s.model);
    if (word == "init") return in >> a && number(a, s.initResult);
    if (word == "wireless" || word == "planes" || word == "printed" || word == "separate") {
        if (!(in >> a) || !number(a, n)) return false;
        (word == "wireless" ? s.wireless : word == "planes" ? s.planes : word == "printed" ? s.printed : s.separate) =
            n != 0;
        return true;
    }
    if (word == "eject_polls" || word == "length_polls") {
        if (!(in >> a >> b) || !number(a, n) || !number(b, m)) return false;
        (word == "eject_polls" ? s.ejectPolls : s.lengthPolls)[n] = m;
        return true;
    }
    if (word == "eject_double_feed") {
        if (!(in >> a) || !number(a, n)) return false;
        s.ejectDoubleFeed[n] = true;
        return true;
    }
    if (word == "sheets") return in >> a && number(a, s.sheets) && s.sheets >= 0;
    if (word == "units") return in >> a && number(a, s.units) && s.units >= 0 && s.units <= 0xFFFF;
    if (word == "fail" || word == "power_on_reset") {
        ScriptedFailure f;
        std::string op;
        if (!(in >> op)) return false;
        unsigned char code = 0, type = 0;
        const std::size_t slash = op.find('/');
        if (!hexByte(op.substr(0, slash), code)) return false;
        f.op = code;
        if (slash != std::string::npos) {
            if (!hexByte(op.substr(slash + 1), type)) return false;
            f.type = type;
        }
        if (word == "power_on_reset") {
            if (!(in >> a) || !number(a, f.count)) return false;
            f.key = 6, f.asc = 0x29, f.ascq = 0;
        } else if (!(in >> a >> b) || !number(a, f.first) || !number(b, f.count) ||
                   !sense(in, f.key, f.asc, f.ascq)) {
            return false;
        }
        s.failures.push_back(f);
        return true;
    }
    if (word == "sense") {
        s.standAloneSense = true;
        return sense(in, s.senseKey, s.senseAsc, s.senseAscq);
    }
    if (word == "jam" || word == "double_feed" || word == "cover_open") {
        if (!(in >> a) || !number(a, n)) return false;
        s.sheetFault[n] = word == "jam" ? 1 : word == "double_feed" ? 2 : 3;
        return true;
    }
    if (word == "early_ili" || word == "residue") {
        if (!(in >> a >> b) || !number(a, n) || !number(b, m)) return false;
        (word == "early_ili" ? s.earlyIli : s.residue)[n] = m;
        return !(word == "early_ili" && m < 0);
    }
    if (word == "empty_sense") {
        if (!(in >> a) || !number(a, n)) return false;
        s.emptySense[n] = true;
        return true;
    }
    return false;
}

}  // namespace

bool Scenario::parse(const std::string& text, Scenario& out, std::string& error) {
    Scenario s;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream in(line);
        std::string word;
        if (!(in >> word)) continue;
        std::string rest;
        if (!directive(word, in, s) || (in >> rest)) {
            error = "scenario line " + std::to_string(number) + ": cannot read \"" + line + "\"";
            return false;
        }
    }
    out = s;
    return true;
}

bool Scenario::fromEnvironment(Scenario& out, std::string& error) {
    const char* name = std::getenv("KEZ_SIM_SCENARIO");
    if (name == nullptr || *name == '\0') {
        out = Scenario{};
        return true;
    }
    std::ifstream file(name, std::ios::binary);
    if (!file) {
        error = std::string("cannot read the scenario file ") + name;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return parse(text.str(), out, error);
}

}  // namespace KezSim
