// The locator's one worker object: which scanner models have a data source
// installed, which of those scanners answer on the local network, and the
// files that tell the rest of the system about them.
//
// Three threads, each looping until it is cancelled:
//  - discovery (discoverScanner): asks the network for "_scanner._tcp" and
//    the wanted models, then keeps the list of scanners heard. A scanner
//    that answers gets life count 1; each pass without an answer from its
//    address lowers the count, and a pass that finds it at 0 forgets every
//    record of that address. A scanner is therefore still listed after one
//    silent pass and gone after the second. One address may carry several
//    records (a model value such as "ABC-100 Series" matches the wanted
//    models ABC-100 and ABC-10): they age and go together, and an answer
//    replaces all of them, so the list holds what the latest answer said.
//  - records (settingFileManagement): keeps one JSON record per listed
//    address in the record folder, deletes the records of forgotten
//    scanners unless their "AutoDelete" is 0, and never rewrites an
//    existing record. Its first pass follows the first discovery pass;
//    after that it passes right after every discovery pass, so a record
//    comes and goes a fixed time after the query that decided it, and
//    otherwise every interval after its last pass. (On a timer of its own
//    it would drift against the discovery passes, which take the interval
//    plus the query, and a record would go up to an interval later by
//    where the two timers stood.) It ends for good when the record folder
//    cannot be made.
//  - data sources (dataSourceManagement): keeps one copy of the template
//    bundle per record ("<ProductNameNoHyphen>_<address>.ds") and removes
//    the copies whose record is gone. Entries whose name does not end in an
//    address are other data sources and are never touched.
// The record and data-source threads hold the object's lock for a whole
// pass, so they never run at the same time; the list's lock guards the
// scanner list and the life counts. Lock order: the object's lock, then
// the list's lock; the lock of the threads' waits comes last and holds no
// other. A cancelled thread cuts its sleep short but finishes
// the pass it has begun.
//
// All paths lie under one root folder ("/" in the installed program), so
// tests run against a temporary folder. File-system errors are ignored and
// retried on the next pass. The log (standard error in the program) gets
// the receive buffer the discovery's socket got, once, and a failure to
// listen for answers, once until it changes (see MdnsReceiver).
#pragma once

#include "MdnsClient.h"
#include "MdnsMessage.h"

#include <atomic>
#include <chrono>
#include <compare>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace netlocator {

// A scanner heard on the network.
struct ScannerRecord {
    std::string IPAddress;
    std::string ProductName;
    std::string SerialNumber;
    std::string DeviceName;
    std::string MacAddress;

    auto operator<=>(const ScannerRecord&) const = default;
};

// The multicast query: a script in tests. Left empty, the task asks the
// network with mdns_serviceMultiRqstIPv4 through its own receive socket,
// kept open from before the first query until the discovery thread ends.
using QueryFunction =
    std::function<int(const std::string& serviceType, const WantedModels& wanted, Answers& answers, int timeoutMs)>;

struct SearchTaskParams {
    std::filesystem::path root = "/";
    // Sleep after every pass of each thread (the record thread's: unless a
    // discovery pass ends first).
    std::chrono::milliseconds passInterval{5000};
    int queryTimeoutMs = 5000;
    QueryFunction query;
    // Where the lines of the log go; none: standard error, after
    // "netlocator: ".
    MdnsReceiver::Log log;
    // Accepted beginnings of a data source's bundle identifier, as
    // components; the identifier needs at least one component more.
    std::vector<std::vector<std::string>> bundlePrefixes = {{"com", "orvatElectronics"}};
};

// The locator's folders under `root`.
struct LocatorPaths {
    explicit LocatorPaths(const std::filesystem::path& root);
    std::filesystem::path dataSources;     // "Library/Image Capture/TWAIN Data Sources"
    std::filesystem::path records;         // "Library/Preferences/Orvat Electronics/Scanner drivers/NetworkDriver"
    std::filesystem::path templateBundle;  // "Library/Application Support/Orvat Electronics/NetworkDriver/PivotDS.ds"
};

class SearchTask {
public:
    using Clock = std::chrono::steady_clock;

    explicit SearchTask(SearchTaskParams params = {});
    // Terminates the threads when they still run.
    ~SearchTask();
    SearchTask(const SearchTask&) = delete;
    SearchTask& operator=(const SearchTask&) = delete;

    // Starts the discovery, record and data-source threads, in that order,
    // with an empty scanner list. Call once.
    void start();
    // Cancels the threads and waits until all three have finished.
    void terminate();

    // The wanted models: for every "*.ds" bundle of the data-source folder
    // (in name order) whose "Contents/Info.plist" has an accepted
    // "CFBundleIdentifier", the first of the "ProductNames" in
    // "Contents/Resources/DeviceInfo.plist" without " TWAIN", paired with an
    // empty text. Bundles with a missing or unreadable plist, a missing key
    // or an empty name are skipped.
    WantedModels enumerateDomainList() const;

    // One pass of each thread, as the threads run them. The end of a
    // discovery pass makes a record pass due at once.
    void discoveryPass();
    // A record pass begun at `now`; false when the record folder cannot be
    // made (the thread then ends).
    bool recordPass(Clock::time_point now = Clock::now());
    void dataSourcePass();
    // When the record thread's next pass is due: never before the first
    // discovery pass; at once (Clock::time_point::min()) when a discovery
    // pass has ended since the last record pass began; else the interval
    // after that began.
    Clock::time_point recordPassDue() const;

    // Copies the template bundle for the record of `address`, named after
    // its "ProductNameNoHyphen"; nothing when the record, the key or a
    // plain name is missing, or the copy fails.
    void createDataSourceFile(const std::string& address);
    // Removes the data-source entry `name` + ".ds".
    void removeDataSourceFile(const std::string& name);
    // Four decimal numbers 0 to 255 without leading zeros, separated by
    // single dots, nothing before or after.
    static bool isValidAddress(std::string_view text);

    // Snapshots for tests.
    std::set<ScannerRecord> scanners() const;
    std::map<std::string, int> lifeCounts() const;
    // True once the record thread has ended for want of its folder.
    bool recordThreadGaveUp() const { return m_recordThreadGaveUp; }
    const LocatorPaths& paths() const { return m_paths; }

private:
    // The thread bodies.
    void discoverScanner();
    void settingFileManagement();
    void dataSourceManagement();

    // Sleeps `duration` or until cancelled; false when cancelled.
    bool sleepFor(std::chrono::milliseconds duration);
    // Sleeps until a record pass is due; false when cancelled.
    bool waitForRecordPass();
    bool cancelled();
    Clock::time_point recordPassDueLocked() const;
    bool acceptedIdentifier(const std::string& identifier) const;

    const SearchTaskParams m_params;
    const LocatorPaths m_paths;

    // The object's lock: the record and data-source passes.
    std::mutex m_objectLock;
    // The list's lock: the scanner list, the life counts and the wanted
    // models of the latest discovery pass.
    mutable std::mutex m_listLock;
    std::set<ScannerRecord> _discoverScannerList;
    std::map<std::string, int> _lifeCountDict;
    WantedModels m_latestWanted;
    std::atomic<bool> _firstSearchFinished{false};
    std::atomic<bool> m_recordThreadGaveUp{false};
    // The discovery's receive socket, kept between its passes.
    MdnsReceiver m_receiver;

    // The threads' waits: cancelling, and when the record pass is due.
    mutable std::mutex m_waitLock;
    std::condition_variable m_wake;
    bool m_cancelled = false;
    bool m_discoveryPassEnded = false;  // since the last record pass began
    std::optional<Clock::time_point> m_lastRecordPass;

    std::thread _discoverScannerThread;
    std::thread _settingFileManagementThread;
    std::thread _dataSourceManagementThread;
};

}  // namespace netlocator
