// The record and data-source passes of SearchTask: what the locator knows
// reaches the rest of the system only through these files.
//
// Record file: record folder + "/<address>.json", one compact JSON object
// (UTF-8, mode 0644: other users' programs read it), written once and never
// rewritten:
//   "IPAddress", "ProductName", "SerialNumber", "DeviceName", "MacAddress"
//                           the scanner's record
//   "ConnectionType"        2
//   "ProductNameNoOrvat"    "ProductName" without any "Orvat "
//   "ProductNameNoHyphen"   "ProductNameNoOrvat" without any "-"
//   "AutoDelete"            1: the locator deletes the file once the
//                           scanner is gone; a record that others wrote with
//                           0, or without the key, stays
// Data-source copy: data-source folder + "/<ProductNameNoHyphen>_<address>.ds",
// a copy of the template bundle, for every record file named after an
// address. An entry "*.ds" whose last "_"-separated part is an address
// without a record file is a stale copy and goes, and so does a hidden
// ".<copy name>.XXXXXX" (a copy left half-made under its temporary name);
// all others stay.
#include "LocatorFiles.h"
#include "SearchTask.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <optional>

namespace netlocator {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

const std::string kRecordExtension = "json";
const std::string kDataSourceExtension = "ds";

// A record file parsed as JSON (any value at the top); nothing when it
// cannot be read or parsed.
std::optional<Json> readRecord(const fs::path& path) {
    const auto text = readSmallFile(path);
    if (!text)
        return std::nullopt;
    Json value = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

// True when the record's "AutoDelete" has an integer value other than 0: a
// number (cut to an integer), a boolean, or a text beginning with an
// integer. Anything else keeps the file.
bool mayDelete(const Json& record) {
    if (!record.is_object())
        return false;
    const auto it = record.find("AutoDelete");
    if (it == record.end())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number_integer() || it->is_number_unsigned())
        return *it != 0;
    if (it->is_number_float()) {
        const double value = it->get<double>();
        return value >= 1 || value <= -1;
    }
    if (it->is_string())
        return std::strtoll(it->get_ref<const std::string&>().c_str(), nullptr, 10) != 0;
    return false;
}

// The record file's text for `scanner`.
std::string recordText(const ScannerRecord& scanner) {
    const std::string noOrvat = removeEvery(scanner.ProductName, "Orvat ");
    const Json record = {
        {"IPAddress", scanner.IPAddress},
        {"ProductName", scanner.ProductName},
        {"SerialNumber", scanner.SerialNumber},
        {"DeviceName", scanner.DeviceName},
        {"MacAddress", scanner.MacAddress},
        {"ConnectionType", 2},
        {"ProductNameNoOrvat", noOrvat},
        {"ProductNameNoHyphen", removeEvery(noOrvat, "-")},
        {"AutoDelete", 1},
    };
    // Values come from the network: bytes that are not UTF-8 are replaced,
    // never thrown on.
    return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Position of `productName` in the wanted list, later than all of it when
// it is not there.
std::size_t wantedRank(const WantedModels& wanted, const std::string& productName) {
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (wanted[i].first.substr(0, wanted[i].first.find('.')) == productName)
            return i;
    return std::numeric_limits<std::size_t>::max();
}

// The address part of a data-source name: its last "_"-separated part.
std::string addressPart(const std::string& stem) { return stem.substr(stem.rfind('_') + 1); }

// Whether `name` has the form of a data-source copy the locator makes:
// "<name>_<address>.ds".
bool isCopyName(const std::string& name) {
    const NameParts parts = splitExtension(name);
    return parts.extension == kDataSourceExtension && parts.stem.find('_') != std::string::npos &&
           SearchTask::isValidAddress(addressPart(parts.stem));
}

// The names among `names` with `extension`, without it.
std::vector<std::string> stemsWith(const std::vector<std::string>& names, const std::string& extension) {
    std::vector<std::string> stems;
    for (const std::string& name : names) {
        NameParts parts = splitExtension(name);
        if (parts.extension == extension)
            stems.push_back(std::move(parts.stem));
    }
    return stems;
}

}  // namespace

bool SearchTask::recordPass(Clock::time_point now) {
    // Before the list is read: a discovery pass that ends from here on
    // makes the next record pass due.
    {
        std::lock_guard lock(m_waitLock);
        m_discoveryPassEnded = false;
        m_lastRecordPass = now;
    }
    std::lock_guard object(m_objectLock);
    std::error_code error;
    fs::create_directories(m_paths.records, error);
    if (error || !fs::is_directory(m_paths.records, error))
        return false;

    std::set<std::string> recorded;
    for (std::string& stem : stemsWith(listFolder(m_paths.records), kRecordExtension))
        recorded.insert(std::move(stem));

    // One record per address: the one whose model comes first in the
    // wanted list.
    std::map<std::string, ScannerRecord> listed;
    {
        std::lock_guard list(m_listLock);
        for (const ScannerRecord& scanner : _discoverScannerList) {
            const auto [it, added] = listed.try_emplace(scanner.IPAddress, scanner);
            if (!added && wantedRank(m_latestWanted, scanner.ProductName) <
                              wantedRank(m_latestWanted, it->second.ProductName))
                it->second = scanner;
        }
    }

    for (const std::string& address : recorded) {
        if (listed.count(address) != 0)
            continue;
        const fs::path file = m_paths.records / (address + "." + kRecordExtension);
        const auto record = readRecord(file);
        if (record && mayDelete(*record))
            ::unlink(file.c_str());
    }
    for (const auto& [address, scanner] : listed)
        if (recorded.count(address) == 0 && isValidAddress(address))
            writeFileAtomically(m_paths.records, address + "." + kRecordExtension, recordText(scanner), 0644);
    return true;
}

void SearchTask::dataSourcePass() {
    std::lock_guard object(m_objectLock);
    const std::vector<std::string> entries = listFolder(m_paths.dataSources);
    // Half-made copies that a failed or killed pass left under their
    // temporary names: copies are made only inside this pass, under the
    // object's lock, so none is under way now.
    for (const std::string& entry : entries)
        if (const auto name = temporaryOf(entry); name && isCopyName(*name))
            removeEntry(m_paths.dataSources / entry);
    const std::vector<std::string> copies = stemsWith(entries, kDataSourceExtension);
    std::set<std::string> recorded;
    for (std::string& stem : stemsWith(listFolder(m_paths.records), kRecordExtension))
        if (isValidAddress(stem))
            recorded.insert(std::move(stem));

    std::set<std::string> copied;
    for (const std::string& stem : copies) {
        const std::string address = addressPart(stem);
        copied.insert(address);
        if (isValidAddress(address) && recorded.count(address) == 0)
            removeDataSourceFile(stem);
    }
    for (const std::string& address : recorded)
        if (copied.count(address) == 0)
            createDataSourceFile(address);
}

void SearchTask::createDataSourceFile(const std::string& address) {
    if (!isValidAddress(address))
        return;
    const auto record = readRecord(m_paths.records / (address + "." + kRecordExtension));
    if (!record || !record->is_object())
        return;
    const auto name = record->find("ProductNameNoHyphen");
    // Others may write records: a name that is not one plain folder entry
    // counts as missing.
    if (name == record->end() || !name->is_string() || !isPlainComponent(name->get_ref<const std::string&>()))
        return;
    copyFolderAtomically(m_paths.templateBundle, m_paths.dataSources,
                         name->get_ref<const std::string&>() + "_" + address + "." + kDataSourceExtension);
}

void SearchTask::removeDataSourceFile(const std::string& name) {
    if (isPlainComponent(name))
        removeEntry(m_paths.dataSources / (name + "." + kDataSourceExtension));
}

bool SearchTask::isValidAddress(std::string_view text) {
    std::size_t i = 0;
    for (int part = 1;; ++part) {
        const std::size_t start = i;
        unsigned value = 0;
        while (i < text.size() && i - start < 3 && text[i] >= '0' && text[i] <= '9')
            value = value * 10 + static_cast<unsigned>(text[i++] - '0');
        const std::size_t digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return false;
        if (part == 4)
            return i == text.size();
        if (i == text.size() || text[i] != '.')
            return false;
        ++i;
    }
}

}  // namespace netlocator
