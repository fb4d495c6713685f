// The scenario harness: each input parsed whole and settled for every
// model, then its text cut behind the last line end.
#include "harness/ScenarioHarness.h"

#include <algorithm>
#include <string>

#include "SimScanner/Scenario.h"

namespace KezFuzz {
namespace {

constexpr std::size_t kMaxInput = 1 << 14;

// The line number a refusal names; 0 when it names none.
long namedLine(const std::string& error) {
    const std::string prefix = "scenario line ";
    if (error.compare(0, prefix.size(), prefix) != 0) return 0;
    return std::strtol(error.c_str() + prefix.size(), nullptr, 10);
}

const char* checkTaken(const KezSim::Scenario& s) {
    for (const KezSim::Fault& f : s.faults)
        if (f.occurrence < 1 || f.count < 0 || f.type > 0xFF) return "a fault outside its range";
    if (s.sheets < 0 || s.units < 0 || s.units > 0xFFFF) return "sheets or units outside their range";
    for (const auto& [sheet, bytes] : s.earlyIli)
        if (sheet < 1 || bytes < 0) return "an early end outside its range";
    if (s.page.size() > (64u << 20) || s.descriptorSize > 4096 || s.scanners < 0 || s.scanners > 64)
        return "a Halvo value outside its range";
    if (s.vendor.size() != 8 || s.reserve > 15 || s.deviceType > 31) return "an identity value outside its range";
    for (const auto& [counter, value] : s.counters)
        if (counter < 0 || counter > 15) return "a counter outside its range";
    // Settling for a model takes the file exactly when every line is one the
    // model takes and the file names no other.
    for (const char* model : {"brenik", "halvo", "pavik"}) {
        const unsigned bit = KezSim::modelBit(model);
        bool takes = s.model.empty() || s.model == model;
        for (const KezSim::Scenario::Line& line : s.lines) takes = takes && (line.models & bit) != 0;
        KezSim::Scenario copy = s;
        std::string error;
        if (copy.settle(model, error) != takes) return "a model check that disagrees with the lines";
        if (takes && copy.model != model) return "a settled scenario without its model";
    }
    return nullptr;
}

const char* checkText(const std::string& text) {
    KezSim::Scenario s;
    std::string error;
    const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (!KezSim::Scenario::parse(text, s, error)) {
        const long line = namedLine(error);
        if (line < 1 || line > lines) return "a refusal that names no line of the text";
        return nullptr;
    }
    // A last line with words but no line end is a file cut short.
    const std::size_t lastEnd = text.rfind('\n');
    const std::string last = text.substr(lastEnd == std::string::npos ? 0 : lastEnd + 1);
    const std::string words = last.substr(0, last.find('#'));
    if (words.find_first_not_of(" \t\r\v\f") != std::string::npos) return "a last line without its end taken";
    return checkTaken(s);
}

}  // namespace

const char* runScenarioText(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr) size = 0;
    const std::string text(reinterpret_cast<const char*>(data), std::min(size, kMaxInput));
    if (const char* fault = checkText(text)) return fault;
    const std::size_t end = text.rfind('\n');
    if (end == std::string::npos) return nullptr;
    if (const char* fault = checkText(text.substr(0, end + 1))) return fault;
    return checkText(text.substr(0, end));
}

}  // namespace KezFuzz
