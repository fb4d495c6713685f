// The locator's worker object in process: a temporary root, a scripted
// query in place of the network, and its passes called one by one (or its
// threads with short intervals).
#include "DebugLog.h"
#include "LocatorFiles.h"
#include "LocatorRoot.h"
#include "SearchTask.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

using namespace netlocator;
using namespace NetlocatorTest;
namespace fs = std::filesystem;

namespace {

const Answer kScanner20 = {"192.0.2.20", "Orvat AB-X10", "SN0001", "scanner", "02:00:00:00:00:01"};
const Answer kScanner21 = {"192.0.2.21", "Orvat AB-X10", "SN0002", "scanner", "02:00:00:00:00:02"};

// The network as the tests script it: the answers of the next passes.
class ScriptedNetwork {
public:
    void answer(Answers answers) {
        std::lock_guard lock(m_lock);
        m_result = answers.empty() ? -1 : 0;
        m_answers = std::move(answers);
    }
    // Holds every query until release().
    void hold() {
        std::lock_guard lock(m_lock);
        m_held = true;
    }
    void release() {
        {
            std::lock_guard lock(m_lock);
            m_held = false;
        }
        m_released.notify_all();
    }
    int calls() {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    WantedModels lastWanted() {
        std::lock_guard lock(m_lock);
        return m_lastWanted;
    }
    QueryFunction query() {
        return [this](const std::string& type, const WantedModels& wanted, Answers& answers, int) {
            std::unique_lock lock(m_lock);
            m_released.wait(lock, [this] { return !m_held; });
            ++m_calls;
            m_lastWanted = wanted;
            EXPECT_EQ(type, "_scanner._tcp");
            answers = m_answers;
            return m_result;
        };
    }

private:
    std::mutex m_lock;
    std::condition_variable m_released;
    bool m_held = false;
    int m_result = -1;
    Answers m_answers;
    int m_calls = 0;
    WantedModels m_lastWanted;
};

class Locator : public ::testing::Test {
protected:
    // A task on the temporary root; the threads, when started, pass every
    // `interval`.
    SearchTask& task(std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
        if (!m_task) {
            SearchTaskParams params;
            params.root = dir.root();
            params.passInterval = interval;
            params.query = network.query();
            m_task = std::make_unique<SearchTask>(params);
        }
        return *m_task;
    }
    // One discovery pass that hears `answers` (none: the query fails).
    void pass(Answers answers) {
        network.answer(std::move(answers));
        task().discoveryPass();
    }
    std::set<std::string> listedAddresses() {
        std::set<std::string> addresses;
        for (const ScannerRecord& r : task().scanners())
            addresses.insert(r.IPAddress);
        return addresses;
    }
    // Waits up to 10 s for `condition`.
    template <class F>
    static bool eventually(F condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    LocatorRoot dir;
    ScriptedNetwork network;

private:
    std::unique_ptr<SearchTask> m_task;
};

}  // namespace

TEST(LocatorAddress, OnlyFourPlainDecimalNumbersUpTo255) {
    for (const char* good : {"192.0.2.20", "255.255.255.255", "0.0.0.0", "10.0.0.1"})
        EXPECT_TRUE(SearchTask::isValidAddress(good)) << good;
    for (const char* bad : {"192.0.2.256", "192.0.02.20", "192.0.2.20.", "1.2.3.4.5", " 192.0.2.20", "192.0.2.20 ",
                            "\xD9\xA1\xD9\xA9\xD9\xA2.0.2.20", "192.0.2", "192..0.2", ".192.0.2.20", "1234.0.2.20",
                            "192.0.2.-1", "192.0.2.2x", ""})
        EXPECT_FALSE(SearchTask::isValidAddress(bad)) << bad;
}

TEST_F(Locator, WantedModelsComeFromTheMakersBundles) {
    const std::vector<std::string> abx10{"Orvat AB-X10 TWAIN", "Orvat AB-X20 TWAIN"};
    const std::vector<std::string> cd20{"Orvat CD-20 TWAIN"};
    const std::vector<std::string> other{"Orvat EF-30 TWAIN"};
    const std::vector<std::string> empty;
    dir.addBundle("Halvo.ds", "com.orvatElectronics.halvo", &abx10);
    dir.addBundle("Binary.ds", "com.orvatElectronics.cd20", &cd20, PlistFormat::Binary);
    // Skipped: two components only, another maker, no DeviceInfo.plist, no
    // "ProductNames", no identifier, an empty list, not a "ds" bundle, an
    // unreadable plist.
    dir.addBundle("TwoParts.ds", "com.orvatElectronics", &other);
    dir.addBundle("Foreign.ds", "com.example.scanner", &other);
    dir.addBundle("NoDevice.ds", "com.orvatElectronics.nodevice", nullptr);
    dir.addBundle("NoKey.ds", "com.orvatElectronics.nokey", nullptr);
    LocatorRoot::writeFile(dir.paths().dataSources / "NoKey.ds/Contents/Resources/DeviceInfo.plist",
                           "<plist version=\"1.0\"><dict/></plist>");
    dir.addBundle("NoIdentifier.ds", "", &other);
    dir.addBundle("EmptyList.ds", "com.orvatElectronics.empty", &empty);
    dir.addBundle("Halvo.bundle", "com.orvatElectronics.halvo", &other);
    dir.addBundle("Garbage.ds", "com.orvatElectronics.garbage", &other);
    LocatorRoot::writeFile(dir.paths().dataSources / "Garbage.ds/Contents/Info.plist", "<plist><dict><key>");

    EXPECT_EQ(task().enumerateDomainList(), (WantedModels{{"Orvat CD-20", ""}, {"Orvat AB-X10", ""}}));
    pass({});
    EXPECT_EQ(network.lastWanted(), (WantedModels{{"Orvat CD-20", ""}, {"Orvat AB-X10", ""}}));
}

TEST_F(Locator, NoBundleOfTheMakerGivesNoWantedModels) {
    const std::vector<std::string> names{"Orvat AB-X10 TWAIN"};
    EXPECT_TRUE(task().enumerateDomainList().empty());  // no data-source folder at all
    dir.addBundle("Foreign.ds", "com.example.scanner", &names);
    EXPECT_TRUE(task().enumerateDomainList().empty());
}

// Each step: what the pass hears (nothing: the query fails), and which
// addresses are listed after it.
struct AgingStep {
    Answers heard;
    std::set<std::string> listed;
};

TEST_F(Locator, ScannerIsForgottenAfterTwoSilentPasses) {
    const Answer scanner10 = {"192.0.2.20", "Orvat ABC-10", "SN0001", "scanner", "02:00:00:00:00:01"};
    const Answer scanner100 = {"192.0.2.20", "Orvat ABC-100", "SN0001", "scanner", "02:00:00:00:00:01"};
    const Answer noSerial = {"192.0.2.20", "Orvat AB-X10"};
    const std::vector<std::pair<const char*, std::vector<AgingStep>>> cases = {
        {"failed queries",
         {{{kScanner20}, {"192.0.2.20"}}, {{}, {"192.0.2.20"}}, {{}, {}}}},
        {"another scanner answers",
         {{{kScanner20, kScanner21}, {"192.0.2.20", "192.0.2.21"}},
          {{kScanner21}, {"192.0.2.20", "192.0.2.21"}},
          {{kScanner21}, {"192.0.2.21"}}}},
        {"an answer in between starts over",
         {{{kScanner20}, {"192.0.2.20"}}, {{}, {"192.0.2.20"}}, {{kScanner20}, {"192.0.2.20"}},
          {{}, {"192.0.2.20"}}, {{}, {}}}},
        // One scanner matching two wanted models: both records go together.
        {"two records of one address, failed queries",
         {{{scanner100, scanner10}, {"192.0.2.20"}}, {{}, {"192.0.2.20"}}, {{}, {}}}},
        {"two records of one address, another scanner answers",
         {{{scanner100, scanner10, kScanner21}, {"192.0.2.20", "192.0.2.21"}},
          {{kScanner21}, {"192.0.2.20", "192.0.2.21"}},
          {{kScanner21}, {"192.0.2.21"}}}},
        // An answer without a serial number keeps a known scanner alive but
        // lists nobody new.
        {"short answers", {{{noSerial}, {}}, {{kScanner20}, {"192.0.2.20"}}, {{}, {"192.0.2.20"}}, {{noSerial}, {"192.0.2.20"}}}},
    };
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        SearchTaskParams params;
        params.root = dir.root();
        params.query = network.query();
        SearchTask fresh(params);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            network.answer(steps[i].heard);
            fresh.discoveryPass();
            std::set<std::string> listed;
            for (const ScannerRecord& r : fresh.scanners())
                listed.insert(r.IPAddress);
            EXPECT_EQ(listed, steps[i].listed) << "after pass " << i + 1;
            std::set<std::string> counted;
            for (const auto& [address, count] : fresh.lifeCounts())
                counted.insert(address);
            EXPECT_EQ(counted, steps[i].listed) << "after pass " << i + 1;
        }
    }
}

TEST_F(Locator, TwoRecordsOfOneAddressGiveOneFileFromTheFirstWantedModel) {
    // Wanted in this order: ABC-100 (A.ds), then ABC-10 (B.ds); the scanner's
    // model value "ABC-100 Series" matches both.
    const std::vector<std::string> abc100{"Orvat ABC-100 TWAIN"};
    const std::vector<std::string> abc10{"Orvat ABC-10 TWAIN"};
    dir.addBundle("A.ds", "com.orvatElectronics.abc100", &abc100);
    dir.addBundle("B.ds", "com.orvatElectronics.abc10", &abc10);
    pass({{"192.0.2.20", "Orvat ABC-100", "SN0001", "scanner", "m"}, {"192.0.2.20", "Orvat ABC-10", "SN0001", "scanner", "m"}});
    ASSERT_EQ(task().scanners().size(), 2u);
    ASSERT_TRUE(task().recordPass());
    EXPECT_EQ(folderNames(dir.paths().records), std::vector<std::string>{"192.0.2.20.json"});
    const auto record = nlohmann::json::parse(LocatorRoot::readFile(dir.paths().records / "192.0.2.20.json"));
    EXPECT_EQ(record["ProductName"], "Orvat ABC-100");
    EXPECT_EQ(record["ProductNameNoHyphen"], "ABC100");
}

TEST_F(Locator, RecordFileAndCopyOfAScanner) {
    dir.addHalvoBundle();
    dir.addTemplate();
    pass({kScanner20});
    ASSERT_TRUE(task().recordPass());
    task().dataSourcePass();

    const fs::path file = dir.paths().records / "192.0.2.20.json";
    const std::string text = LocatorRoot::readFile(file);
    EXPECT_EQ(text.find_first_of("\n "), text.find(' '));  // compact: the only spaces are inside values
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(text), scannerRecord());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    EXPECT_EQ(folderNames(dir.paths().dataSources), (std::vector<std::string>{"ABX10_192.0.2.20.ds", "Halvo.ds"}));
    const fs::path copy = dir.paths().dataSources / "ABX10_192.0.2.20.ds";
    EXPECT_EQ(describeTree(copy), describeTree(dir.paths().templateBundle));
    EXPECT_TRUE(fs::is_symlink(copy / "Contents/Current"));
    EXPECT_EQ(fs::status(copy).permissions(), fs::status(dir.paths().templateBundle).permissions());
}

// Files laid out before the passes, the scanners heard, and what the two
// folders hold after a record pass and a data-source pass.
struct FilesCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> records;  // record folder: name, contents
    std::vector<std::string> copies;                           // data-source folder: empty bundles
    Answers heard;
    std::vector<std::string> recordsAfter;
    std::vector<std::string> copiesAfter;  // "Halvo.ds" is always there
};

TEST_F(Locator, RecordAndCopyPasses) {
    const std::string keep = R"({"ProductNameNoHyphen":"ABX10","AutoDelete":0})";
    const std::string drop = R"({"ProductNameNoHyphen":"ABX10","AutoDelete":1})";
    const std::vector<FilesCase> cases = {
        {"a listed scanner", {}, {}, {kScanner20}, {"192.0.2.20.json"}, {"ABX10_192.0.2.20.ds", "Halvo.ds"}},
        {"AutoDelete 0 keeps the file and its copy", {{"192.0.2.30.json", keep}}, {"ABX10_192.0.2.30.ds"}, {},
         {"192.0.2.30.json"}, {"ABX10_192.0.2.30.ds", "Halvo.ds"}},
        {"AutoDelete 0 keeps the file, and it gets a copy", {{"192.0.2.30.json", keep}}, {}, {},
         {"192.0.2.30.json"}, {"ABX10_192.0.2.30.ds", "Halvo.ds"}},
        {"a forgotten scanner's record goes, then its copy", {{"192.0.2.31.json", drop}}, {"ABX10_192.0.2.31.ds"},
         {}, {}, {"Halvo.ds"}},
        {"a record without AutoDelete stays", {{"192.0.2.32.json", R"({"ProductNameNoHyphen":"ABX10"})"}}, {}, {},
         {"192.0.2.32.json"}, {"ABX10_192.0.2.32.ds", "Halvo.ds"}},
        {"a record that is no JSON stays, without a copy", {{"192.0.2.33.json", "{"}}, {}, {}, {"192.0.2.33.json"},
         {"Halvo.ds"}},
        {"printer.json is deleted, never copied", {{"printer.json", drop}}, {}, {}, {}, {"Halvo.ds"}},
        {"printer.json with AutoDelete 0 stays, never copied", {{"printer.json", keep}}, {}, {}, {"printer.json"},
         {"Halvo.ds"}},
        {"a copy whose last part is not an address is left alone", {}, {"ABX10_192.0.2.256.ds", "Other_x.ds"}, {},
         {}, {"ABX10_192.0.2.256.ds", "Halvo.ds", "Other_x.ds"}},
        {"a copy without its record goes", {}, {"ABX10_192.0.2.34.ds", "192.0.2.35.ds"}, {}, {}, {"Halvo.ds"}},
        {"a copy under another model name counts", {{"192.0.2.30.json", keep}}, {"XY_192.0.2.30.ds"}, {},
         {"192.0.2.30.json"}, {"Halvo.ds", "XY_192.0.2.30.ds"}},
        {"a name that is not one plain entry gives no copy",
         {{"192.0.2.36.json", R"({"ProductNameNoHyphen":"../x","AutoDelete":0})"},
          {"192.0.2.37.json", R"({"ProductNameNoHyphen":"..","AutoDelete":0})"},
          {"192.0.2.38.json", R"({"ProductNameNoHyphen":"","AutoDelete":0})"},
          {"192.0.2.39.json", R"({"ProductNameNoHyphen":"A\tB","AutoDelete":0})"},
          {"192.0.2.40.json", R"({"ProductNameNoHyphen":7,"AutoDelete":0})"}},
         {},
         {},
         {"192.0.2.36.json", "192.0.2.37.json", "192.0.2.38.json", "192.0.2.39.json", "192.0.2.40.json"},
         {"Halvo.ds"}},
    };
    for (const FilesCase& c : cases) {
        SCOPED_TRACE(c.name);
        LocatorRoot root;
        root.addHalvoBundle();
        root.addTemplate();
        for (const auto& [name, text] : c.records)
            root.addRecord(name, text);
        for (const std::string& name : c.copies)
            fs::create_directories(root.paths().dataSources / name);
        SearchTaskParams params;
        params.root = root.root();
        params.query = network.query();
        SearchTask fresh(params);
        network.answer(c.heard);
        fresh.discoveryPass();
        ASSERT_TRUE(fresh.recordPass());
        fresh.dataSourcePass();
        EXPECT_EQ(folderNames(root.paths().records), c.recordsAfter);
        EXPECT_EQ(folderNames(root.paths().dataSources), c.copiesAfter);
        // Nothing outside the root's folders appeared ("../x").
        EXPECT_EQ(folderNames(root.paths().dataSources.parent_path()), std::vector<std::string>{"TWAIN Data Sources"});
    }
}

TEST_F(Locator, AutoDeleteValues) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"({"AutoDelete":1})", true},    {R"({"AutoDelete":-3})", true},    {R"({"AutoDelete":true})", true},
        {R"({"AutoDelete":"1"})", true},  {R"({"AutoDelete":2.5})", true},   {R"({"AutoDelete":0})", false},
        {R"({"AutoDelete":0.5})", false}, {R"({"AutoDelete":false})", false}, {R"({"AutoDelete":"no"})", false},
        {R"({"AutoDelete":null})", false}, {R"({"AutoDelete":[1]})", false}, {R"({"autodelete":1})", false},
        {"[1]", false},                    {"1", false},                      {"", false},
    };
    for (const auto& [text, deleted] : cases) {
        SCOPED_TRACE(text);
        dir.addRecord("192.0.2.50.json", text);
        ASSERT_TRUE(task().recordPass());
        EXPECT_EQ(fs::exists(dir.paths().records / "192.0.2.50.json"), !deleted);
        fs::remove(dir.paths().records / "192.0.2.50.json");
    }
}

TEST_F(Locator, ListHoldsWhatTheLatestAnswerSaid) {
    dir.addHalvoBundle();
    pass({kScanner20});
    ASSERT_TRUE(task().recordPass());
    const fs::path file = dir.paths().records / "192.0.2.20.json";
    const std::string first = LocatorRoot::readFile(file);

    // The scanner was renamed: the list holds its new record alone. The
    // file stays as it is until the user deletes it; then it is written
    // again with the new name.
    Answer renamed = kScanner20;
    renamed[3] = "third-floor";
    pass({renamed});
    EXPECT_EQ(task().scanners(),
              (std::set<ScannerRecord>{{"192.0.2.20", "Orvat AB-X10", "SN0001", "third-floor", "02:00:00:00:00:01"}}));
    ASSERT_TRUE(task().recordPass());
    EXPECT_EQ(LocatorRoot::readFile(file), first);
    fs::remove(file);
    ASSERT_TRUE(task().recordPass());
    EXPECT_EQ(nlohmann::json::parse(LocatorRoot::readFile(file))["DeviceName"], "third-floor");

    // An answer without a serial number keeps the record as it is.
    pass({{"192.0.2.20", "Orvat AB-X10"}});
    EXPECT_EQ(task().scanners().size(), 1u);
    EXPECT_EQ(task().scanners().begin()->DeviceName, "third-floor");
}

TEST_F(Locator, RecordIsNeverRewritten) {
    dir.addHalvoBundle();
    const std::string old = R"({"IPAddress":"192.0.2.20","SerialNumber":"OLD","AutoDelete":1})";
    dir.addRecord("192.0.2.20.json", old);
    pass({kScanner20});
    ASSERT_TRUE(task().recordPass());
    EXPECT_EQ(LocatorRoot::readFile(dir.paths().records / "192.0.2.20.json"), old);
    // A link in its place is neither followed nor replaced.
    const fs::path target = dir.root() / "target";
    fs::remove(dir.paths().records / "192.0.2.20.json");
    fs::create_symlink(target, dir.paths().records / "192.0.2.20.json");
    ASSERT_TRUE(task().recordPass());
    EXPECT_TRUE(fs::is_symlink(dir.paths().records / "192.0.2.20.json"));
    EXPECT_FALSE(fs::exists(target));
}

// A pass killed while it copied the template leaves the copy under its
// hidden temporary name; the next pass removes it, and only names of that
// form, then makes the copy.
TEST_F(Locator, HalfMadeCopiesUnderTheirTemporaryNamesGo) {
    dir.addTemplate();
    dir.addRecord("192.0.2.20.json", R"({"ProductNameNoHyphen":"ABX10","AutoDelete":0})");
    const fs::path ds = dir.paths().dataSources;
    const std::vector<std::string> leftovers = {".ABX10_192.0.2.20.ds.a1B2c3", ".ABX10_192.0.2.99.ds.ZZZZZZ"};
    const std::vector<std::string> others = {
        ".ABX10_192.0.2.20.ds.a1B2c",    // five characters
        ".ABX10_192.0.2.20.ds.a1B2c-",   // not a letter or digit
        ".ABX10_192.0.2.256.ds.a1B2c3",  // no address
        ".Other.ds.a1B2c3",              // no address part
        ".ABX10_192.0.2.20.json.a1B2c3", // no copy
        "ABX10_192.0.2.20.ds.a1B2c3",    // not hidden
        ".hidden",
    };
    for (const std::string& name : leftovers)
        LocatorRoot::writeFile(ds / name / "Contents/Info.plist", "half");
    for (const std::string& name : others)
        LocatorRoot::writeFile(ds / name / "Contents/Info.plist", "kept");
    LocatorRoot::writeFile(ds / ".ABX10_192.0.2.21.ds.q9Q9q9", "a file under such a name goes too");
    task().dataSourcePass();
    std::vector<std::string> expected = others;
    expected.push_back("ABX10_192.0.2.20.ds");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderNames(ds), expected);
    EXPECT_EQ(describeTree(ds / "ABX10_192.0.2.20.ds"), describeTree(dir.paths().templateBundle));

    EXPECT_EQ(temporaryOf(".ABX10_192.0.2.20.ds.a1B2c3"), "ABX10_192.0.2.20.ds");
    for (const char* entry : {".a1B2c3", "..a1B2c3", "x.ds.a1B2c3", ".x.ds_a1B2c3", ""})
        EXPECT_FALSE(temporaryOf(entry)) << entry;
}

TEST_F(Locator, CopiesFollowNoLink) {
    dir.addTemplate();
    dir.addRecord("192.0.2.20.json", R"({"ProductNameNoHyphen":"ABX10","AutoDelete":0})");
    const fs::path ds = dir.paths().dataSources;
    fs::create_directories(ds);
    // A dangling link at the destination: the copy fails, the link stays.
    const fs::path elsewhere = dir.root() / "elsewhere";
    fs::create_symlink(elsewhere, ds / "ABX10_192.0.2.20.ds");
    task().createDataSourceFile("192.0.2.20");
    EXPECT_TRUE(fs::is_symlink(ds / "ABX10_192.0.2.20.ds"));
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_EQ(folderNames(ds), std::vector<std::string>{"ABX10_192.0.2.20.ds"});  // no temporary left

    // A stale copy that is a link: the link goes, its target stays.
    fs::create_directories(elsewhere / "Contents");
    fs::create_symlink(elsewhere, ds / "ABX10_192.0.2.21.ds");
    task().dataSourcePass();
    EXPECT_FALSE(fs::exists(fs::symlink_status(ds / "ABX10_192.0.2.21.ds")));
    EXPECT_TRUE(fs::exists(elsewhere / "Contents"));
    task().removeDataSourceFile("ABX10_192.0.2.20");
    EXPECT_TRUE(folderNames(ds).empty());
    EXPECT_TRUE(fs::exists(elsewhere / "Contents"));

    // A template that is a link is not copied; a missing one leaves nothing.
    const fs::path real = dir.root() / "RealPivot.ds";
    fs::rename(dir.paths().templateBundle, real);
    fs::create_symlink(real, dir.paths().templateBundle);
    task().createDataSourceFile("192.0.2.20");
    fs::remove(dir.paths().templateBundle);
    task().createDataSourceFile("192.0.2.20");
    EXPECT_TRUE(folderNames(ds).empty());
}

TEST_F(Locator, RecordsThatAreLinksOrPipes) {
    dir.addTemplate();
    const fs::path records = dir.paths().records;
    const fs::path real = dir.root() / "real.json";
    LocatorRoot::writeFile(real, R"({"ProductNameNoHyphen":"ABX10","AutoDelete":1})");
    fs::create_directories(records);
    fs::create_symlink(real, records / "192.0.2.20.json");
    ASSERT_EQ(::mkfifo((records / "192.0.2.21.json").c_str(), 0644), 0);
    ASSERT_TRUE(task().recordPass());  // it returns: the pipe did not block it
    // The link is read, and deleted itself; the pipe is no record and stays.
    EXPECT_EQ(folderNames(records), std::vector<std::string>{"192.0.2.21.json"});
    EXPECT_TRUE(fs::exists(real));
    task().dataSourcePass();
    EXPECT_TRUE(folderNames(dir.paths().dataSources).empty());
}

TEST_F(Locator, ThreadsKeepTheFilesAndStopPromptly) {
    dir.addHalvoBundle();
    dir.addTemplate();
    network.answer({kScanner20});
    network.hold();
    // Long sleeps: terminate must cut them short.
    SearchTask& t = task(std::chrono::seconds(60));
    t.start();
    // The record thread waits for the first discovery pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(dir.paths().records));
    network.release();
    EXPECT_TRUE(eventually([&] { return fs::exists(dir.paths().records / "192.0.2.20.json"); }));
    // A record pass follows every discovery pass, long before the record
    // thread's own minute is out: two passes of the test's without an
    // answer forget the scanner, and its record goes.
    network.answer({});
    t.discoveryPass();
    t.discoveryPass();
    EXPECT_TRUE(eventually([&] { return !fs::exists(dir.paths().records / "192.0.2.20.json"); }));
    const auto start = std::chrono::steady_clock::now();
    t.terminate();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(network.calls(), 3);
}

// The passes in the order the threads run them, on the test's own clock,
// for 20 minutes: a discovery pass's query takes 5.1 s (5 s, then the last
// round's pause) and the thread sleeps 5 s after it, so its passes end
// every 10.1 s; the record thread passes when recordPassDue() says. A
// scanner answers 0.1 s after each query that starts while it is up, and
// comes and goes (up 61.3 s, down 47.9 s), so it stops at every phase of
// the passes. Its record comes at the end of the discovery pass that heard
// it, and goes at the end of the one that forgot it: 25.2 s after its last
// answer, 15 to 25.2 s after it stopped.
TEST_F(Locator, RecordFollowsTheDecidingDiscoveryPassAtAnyPhase) {
    using namespace std::chrono_literals;
    using Clock = SearchTask::Clock;
    dir.addHalvoBundle();
    SearchTask& t = task(5000ms);
    const Clock::duration query = 5100ms;
    const Clock::duration cycle = 61300ms + 47900ms;
    const Clock::time_point begin{};
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const fs::path record = dir.paths().records / "192.0.2.20.json";

    Clock::time_point now = begin;
    Clock::time_point queryStart = begin;
    Clock::time_point lastAnswer = begin;
    Clock::time_point decided = begin;  // end of the latest pass that listed or forgot the scanner
    int came = 0;
    int went = 0;
    while (now < begin + 20min) {
        const Clock::time_point passEnd = queryStart + query;
        if (const Clock::time_point due = t.recordPassDue(); due <= passEnd) {
            now = std::max(now, due);
            const bool had = fs::exists(record);
            ASSERT_TRUE(t.recordPass(now));
            if (had == fs::exists(record))
                continue;
            SCOPED_TRACE("at " + std::to_string(seconds(now - begin)) + " s");
            EXPECT_EQ(seconds(now - decided), 0.0) << "after the discovery pass that decided it";
            if (had) {
                ++went;
                const Clock::time_point stopped = begin + (lastAnswer - begin) / cycle * cycle + 61300ms;
                EXPECT_NEAR(seconds(now - lastAnswer), 25.2, 0.01);
                EXPECT_GE(seconds(now - stopped), 15.0);
                EXPECT_LE(seconds(now - stopped), 25.2);
            } else {
                ++came;
            }
            continue;
        }
        now = passEnd;
        const Clock::time_point answerAt = queryStart + 100ms;
        const bool up = (answerAt - begin) % cycle < 61300ms;
        if (up)
            lastAnswer = answerAt;
        const bool listed = !t.scanners().empty();
        network.answer(up ? Answers{kScanner20} : Answers{});
        t.discoveryPass();
        if (listed != !t.scanners().empty())
            decided = now;
        queryStart = passEnd + 5000ms;
    }
    EXPECT_GE(came, 10);
    EXPECT_GE(went, 10);
}

TEST_F(Locator, RecordFolderThatCannotBeMadeEndsOnlyTheRecordThread) {
    dir.addHalvoBundle();
    dir.addTemplate();
    const fs::path obstacle = dir.root() / "Library/Preferences/Orvat Electronics";
    LocatorRoot::writeFile(obstacle, "not a folder");
    fs::create_directories(dir.paths().dataSources / "ABX10_192.0.2.9.ds");
    network.answer({kScanner20});
    task().start();
    // The data-source thread goes on: the stale copy goes.
    EXPECT_TRUE(eventually([&] { return !fs::exists(dir.paths().dataSources / "ABX10_192.0.2.9.ds"); }));
    ASSERT_TRUE(eventually([&] { return task().recordThreadGaveUp(); }));
    // With the obstacle gone, a record thread that still ran would make the
    // folder within a pass; the discovery thread goes on.
    fs::remove(obstacle);
    const int calls = network.calls();
    EXPECT_TRUE(eventually([&] { return network.calls() >= calls + 5; }));
    EXPECT_FALSE(fs::exists(dir.paths().records));
    task().terminate();
}

TEST(LocatorDebugLog, WritesOnlyAtLevelZeroOrBelow) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::uint8_t bytes[17] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    debugLogFd(1, fds[1], "hidden %d", 1);
    memoryCheckFd(1, fds[1], bytes, sizeof bytes);
    debugLogFd(0, fds[1], "pass %d of %s", 2, "discovery");
    memoryCheckFd(-1, fds[1], bytes, sizeof bytes);
    ::close(fds[1]);
    char buffer[512] = {};
    std::string out;
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(out,
              "pass 2 of discovery\n"
              "00 01 7f 80 ff 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
              "10\n");
}

TEST(LocatorProgram, RefusesWhatItDoesNotKnow) {
    // Each exits before it starts any thread or touches the network.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"--help"}, 0},
        {{"--verbose"}, 2},
        {{"--root"}, 2},
        {{"--root", "/nonexistent/netlocator-root"}, 1},
        {{"--root", NETLOCATOR_PROGRAM}, 1},
    };
    for (const auto& [args, status] : cases) {
        std::vector<std::string> argv{NETLOCATOR_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string command;
        for (const std::string& a : argv)
            command += "'" + a + "' ";
        SCOPED_TRACE(command);
        const int result = std::system((command + ">/dev/null 2>&1").c_str());
        ASSERT_TRUE(WIFEXITED(result));
        EXPECT_EQ(WEXITSTATUS(result), status);
    }
}
