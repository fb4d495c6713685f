/*
 * Runs three threads that find scanners on the network and keep files on disk in step with them.
 * Discovery reads the installed data sources for the models they serve, asks the network for those
 * models, and merges the answers into a list in which silent addresses age. The end of each
 * discovery pass wakes the record thread, which turns the list into record files; the data-source
 * thread works from those files alone, at its own interval. m_listLock guards the list, the life
 * counts and the latest wanted models, while m_waitLock with m_wake guards cancelling and the
 * timing of record passes.
 */
#include "SearchTask.h"

#include "LocatorFiles.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace netlocator {

namespace fs = std::filesystem;

namespace {

const std::string kServiceType = "_scanner._tcp";

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// The property list at `path`, XML or binary; null when it cannot be read.
Plist readPlist(const fs::path& path) {
    const auto data = readSmallFile(path);
    if (!data || data->empty())
        return nullptr;
    // Stays null when the reader cannot parse the data, which gives an empty Plist; dictItem takes
    // that as having no items.
    plist_t node = nullptr;
    // XML or binary, each by its own reader (plist_from_memory takes other
    // formats too in newer libplist, and its arguments changed in 2.3).
    const auto length = static_cast<std::uint32_t>(data->size());
    if (plist_is_binary(data->data(), length) != 0)
        plist_from_bin(data->data(), length, &node);
    else
        plist_from_xml(data->data(), length, &node);
    return Plist(node);
}

// Copies the text out of the node, so the result outlives the tree it came from.
std::optional<std::string> stringValue(plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (text == nullptr)
        return std::nullopt;
    return std::string(text, length);
}

// The node returned still belongs to `dict`: it must not be freed, and is valid only while `dict`
// lives.
plist_t dictItem(const Plist& dict, const char* key) {
    if (!dict || plist_get_node_type(dict.get()) != PLIST_DICT)
        return nullptr;
    return plist_dict_get_item(dict.get(), key);
}

}  // namespace

// The parts after root have no leading slash; with one, operator/ would drop root and use the
// absolute path.
LocatorPaths::LocatorPaths(const fs::path& root)
    : dataSources(root / "Library/Image Capture/TWAIN Data Sources"),
      records(root / "Library/Preferences/Orvat Electronics/Scanner drivers/NetworkDriver"),
      templateBundle(root / "Library/Application Support/Orvat Electronics/NetworkDriver/PivotDS.ds") {}

namespace {

MdnsReceiver::Log logTo(const MdnsReceiver::Log& log) {
    if (log)
        return log;
    return [](const std::string& line) { std::fprintf(stderr, "netlocator: %s\n", line.c_str()); };
}

}  // namespace

SearchTask::SearchTask(SearchTaskParams params)
    : m_params(std::move(params)), m_paths(m_params.root), m_receiver(logTo(m_params.log)) {}

SearchTask::~SearchTask() { terminate(); }

// Must not be called while the threads run: assigning to a joinable std::thread ends the program.
// m_cancelled is not cleared here, so threads started after terminate() leave at their first
// check.
void SearchTask::start() {
    _firstSearchFinished = false;
    {
        std::lock_guard list(m_listLock);
        _discoverScannerList.clear();
        _lifeCountDict.clear();
    }
    _discoverScannerThread = std::thread([this] { discoverScanner(); });
    _settingFileManagementThread = std::thread([this] { settingFileManagement(); });
    _dataSourceManagementThread = std::thread([this] { dataSourceManagement(); });
}

// A pass under way is not interrupted, so the joins last until it ends. Calling this again is
// harmless, since joined threads are no longer joinable.
void SearchTask::terminate() {
    {
        // Setting the flag under the lock keeps a thread that has just checked it, but does not
        // wait yet, from missing the wake-up.
        std::lock_guard lock(m_waitLock);
        m_cancelled = true;
    }
    m_wake.notify_all();
    for (std::thread* t : {&_discoverScannerThread, &_settingFileManagementThread, &_dataSourceManagementThread})
        if (t->joinable())
            t->join();
}

bool SearchTask::sleepFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_waitLock);
    // The predicate sends the thread back to sleep when m_wake only signals the end of a discovery
    // pass. The result is false once cancelled.
    return !m_wake.wait_for(lock, duration, [this] { return m_cancelled; });
}

bool SearchTask::waitForRecordPass() {
    std::unique_lock lock(m_waitLock);
    for (;;) {
        if (m_cancelled)
            return false;
        // Computed afresh after every wake-up, because a discovery pass that ends can bring the
        // due time forward.
        const Clock::time_point due = recordPassDueLocked();
        if (due == Clock::time_point::max())
            m_wake.wait(lock);
        else if (Clock::now() < due)
            m_wake.wait_until(lock, due);
        else
            return true;
    }
}

bool SearchTask::cancelled() {
    std::lock_guard lock(m_waitLock);
    return m_cancelled;
}

SearchTask::Clock::time_point SearchTask::recordPassDue() const {
    std::lock_guard lock(m_waitLock);
    return recordPassDueLocked();
}

// The caller holds m_waitLock. With a last pass at 100 s and an interval of 10 s the next is due
// at 110 s, but a discovery pass ending at 103 s makes it due at once.
SearchTask::Clock::time_point SearchTask::recordPassDueLocked() const {
    if (m_discoveryPassEnded)
        return Clock::time_point::min();
    if (!_firstSearchFinished || !m_lastRecordPass)
        return Clock::time_point::max();
    return *m_lastRecordPass + m_params.passInterval;
}

// Compares whole components and needs at least one beyond the prefix: for the prefix a, b the
// components a, b, c pass, while a, bc, d and a, b fail.
bool SearchTask::acceptedIdentifier(const std::string& identifier) const {
    const std::vector<std::string> components = splitAt(identifier, '.');
    for (const auto& prefix : m_params.bundlePrefixes)
        if (components.size() > 2 && components.size() > prefix.size() &&
            std::equal(prefix.begin(), prefix.end(), components.begin()))
            return true;
    return false;
}

WantedModels SearchTask::enumerateDomainList() const {
    std::vector<std::string> names = listFolder(m_paths.dataSources);
    // Order matters: when one address has records for several models, recordPass keeps the model
    // that comes first here.
    std::sort(names.begin(), names.end());
    WantedModels wanted;
    for (const std::string& name : names) {
        if (splitExtension(name).extension != "ds")
            continue;
        const fs::path bundle = m_paths.dataSources / name;
        // The temporary Plist lasts until the end of this statement, long enough for the text to
        // be copied. `device` below is a named variable because productNames points into it.
        const auto identifier = stringValue(dictItem(readPlist(bundle / "Contents/Info.plist"), "CFBundleIdentifier"));
        if (!identifier || !acceptedIdentifier(*identifier))
            continue;
        const Plist device = readPlist(bundle / "Contents/Resources/DeviceInfo.plist");
        const plist_t productNames = dictItem(device, "ProductNames");
        if (productNames == nullptr || plist_get_node_type(productNames) != PLIST_ARRAY ||
            plist_array_get_size(productNames) == 0)
            continue;
        auto model = stringValue(plist_array_get_item(productNames, 0));
        if (!model)
            continue;
        // An empty name would be contained in every scanner's model value.
        std::string product = removeEvery(*model, " TWAIN");
        if (!product.empty())
            wanted.emplace_back(std::move(product), std::string());
    }
    return wanted;
}

void SearchTask::discoveryPass() {
    const WantedModels wanted = enumerateDomainList();
    Answers answers;
    const int result = m_params.query
                           ? m_params.query(kServiceType, wanted, answers, m_params.queryTimeoutMs)
                           : mdns_serviceMultiRqstIPv4(kServiceType, wanted, answers, m_params.queryTimeoutMs, m_receiver);
    const bool heard = result == 0;

    // Taken only after the query, which may last its whole time-out, so readers of the list are
    // not held up meanwhile.
    std::lock_guard list(m_listLock);
    m_latestWanted = wanted;
    std::set<std::string> answered;
    if (heard) {
        // An address that answered in full is listed with what this answer
        // said: records of its earlier answers (an old device name) go.
        std::set<std::string> renewed;
        for (const Answer& a : answers) {
            if (a.empty())
                continue;
            answered.insert(a[0]);
            // A full answer has five parts: address, model and three values. With a key missing
            // the later values move up, so they cannot be assigned to fields; the address still
            // counts as answered and does not age.
            if (a.size() <= 4)
                continue;
            // Only the first full answer of an address in this pass clears its old records, so
            // further answers for other wanted models are added beside it.
            if (renewed.insert(a[0]).second)
                std::erase_if(_discoverScannerList, [&](const ScannerRecord& r) { return r.IPAddress == a[0]; });
            _discoverScannerList.insert({a[0], a[1].substr(0, a[1].find('.')), a[2], a[3], a[4]});
            // A count of 1 survives one silent pass: the first miss lowers it to 0, the second
            // forgets the address.
            _lifeCountDict[a[0]] = 1;
        }
    }
    // Age every address once; forget the ones whose count has run out,
    // with all their records, once the walk is over.
    std::set<std::string> known;
    for (const ScannerRecord& r : _discoverScannerList)
        known.insert(r.IPAddress);
    for (const auto& [address, count] : _lifeCountDict)
        known.insert(address);
    std::vector<std::string> forgotten;
    for (const std::string& address : known) {
        if (answered.count(address) != 0)
            continue;
        const auto count = _lifeCountDict.find(address);
        if (count != _lifeCountDict.end() && count->second != 0)
            --count->second;
        else
            forgotten.push_back(address);
    }
    for (const std::string& address : forgotten) {
        _lifeCountDict.erase(address);
        std::erase_if(_discoverScannerList, [&](const ScannerRecord& r) { return r.IPAddress == address; });
    }
    // Set after a failed query too, so record files left from earlier runs are still checked
    // against the list.
    _firstSearchFinished = true;
    {
        // Nested inside m_listLock: code that needs both locks must take them in this order, or
        // two threads can deadlock.
        std::lock_guard lock(m_waitLock);
        m_discoveryPassEnded = true;
    }
    m_wake.notify_all();
}

void SearchTask::discoverScanner() {
    while (!cancelled()) {
        discoveryPass();
        if (!sleepFor(m_params.passInterval))
            break;
    }
    // Closed by the thread that listens on it, as the receiver is for one thread at a time.
    m_receiver.close();
}

void SearchTask::settingFileManagement() {
    while (waitForRecordPass()) {
        // Fails when the record folder cannot be made; this thread then ends for good while the
        // other two go on.
        if (!recordPass()) {
            m_recordThreadGaveUp = true;
            return;
        }
    }
}

void SearchTask::dataSourceManagement() {
    while (!cancelled()) {
        // The first pass does not wait for discovery: it works from the record files already on
        // disk.
        dataSourcePass();
        if (!sleepFor(m_params.passInterval))
            return;
    }
}

std::set<ScannerRecord> SearchTask::scanners() const {
    std::lock_guard list(m_listLock);
    return _discoverScannerList;
}

std::map<std::string, int> SearchTask::lifeCounts() const {
    std::lock_guard list(m_listLock);
    return _lifeCountDict;
}

}  // namespace netlocator
