// The netlocator program end to end, as it is installed (5 s passes, a 5 s
// query), in the locator namespace of the fixture (see NetnsFixture.h) with
// temporary roots: avahi publishes a scanner in the responder namespace and
// our responder sends hostile answers from another address; two locators
// share one link; the data source as the build stages it finds its
// scanner. Skipped with a message when namespaces or avahi are not
// available.
#include "LocatorRoot.h"
#include "NetnsFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace NetlocatorTest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

template <class F>
bool waitUntil(Clock::time_point deadline, F condition) {
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// What the program wrote so far (sanitizer reports, if any).
std::string outputOf(Child& child) {
    child.waitFor("", 100);
    return child.output();
}

// Each case runs in a fresh pair of namespaces; the first also needs avahi.
class LocatorEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = netnsUnavailable();
        if (!why.empty())
            GTEST_SKIP() << "locator end-to-end test skipped: " << why;
        pair = std::make_unique<NetnsPair>();
        if (!pair->ok())
            GTEST_SKIP() << "locator end-to-end test skipped: cannot make network namespaces: " << pair->error();
    }

    std::unique_ptr<NetnsPair> pair;
};

}  // namespace

TEST_F(LocatorEndToEnd, AvahiPublishedScannerIsRecordedAndForgotten) {
    const std::string why = AvahiPeer::unavailable();
    if (!why.empty())
        GTEST_SKIP() << "locator end-to-end test skipped: " << why;
    NetnsPair& net = *pair;

    LocatorRoot dir;
    dir.addHalvoBundle();
    dir.addTemplate();
    dir.addRecord("192.0.2.30.json", R"({"ProductNameNoHyphen":"ABX10","AutoDelete":0})");
    const fs::path records = dir.paths().records;
    const fs::path sources = dir.paths().dataSources;

    AvahiPeer avahi(net);
    std::string error;
    ASSERT_TRUE(avahi.start(error)) << error;
    auto published = avahi.publish({"-s", "Scanner SN0001", "_scanner._tcp", "9100", "mdl=Orvat AB-X10",
                                    "SERIAL=SN0001", "device=scanner", "ethaddr=02:00:00:00:00:01"});
    ASSERT_TRUE(published);
    ASSERT_TRUE(net.addResponderAddress("192.0.2.40")) << net.error();
    auto hostile = net.startResponder({"--from", "192.0.2.40", "--hostile"});
    ASSERT_TRUE(hostile);

    auto program = net.spawn(net.locator(), {NETLOCATOR_PROGRAM, "--root", dir.root().string()});
    ASSERT_TRUE(program);
    const auto started = Clock::now();

    // The record and the copies, after the first discovery pass and a
    // data-source pass.
    const fs::path record = records / "192.0.2.20.json";
    const fs::path copy = sources / "ABX10_192.0.2.20.ds";
    const fs::path keptRecord = records / "192.0.2.30.json";
    const fs::path keptCopy = sources / "ABX10_192.0.2.30.ds";
    ASSERT_TRUE(waitUntil(started + 25s, [&] { return present(record) && present(copy) && present(keptCopy); }))
        << outputOf(*program);
    const double recorded = seconds(Clock::now() - started);
    EXPECT_EQ(nlohmann::json::parse(LocatorRoot::readFile(record)), scannerRecord());
    EXPECT_EQ(describeTree(copy), describeTree(dir.paths().templateBundle));
    EXPECT_TRUE(fs::is_symlink(copy / "Contents/Current"));

    // A hang-up leaves it running.
    EXPECT_TRUE(program->signal(SIGHUP));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(program->running()) << outputOf(*program);

    // Two passes with hostile answers from 192.0.2.40 have begun; the
    // responder goes on answering every pass below.
    EXPECT_TRUE(hostile->waitFor("answered\nanswered\n", 15000)) << hostile->output();

    // The scanner goes away: avahi's withdrawal is a goodbye, no answer, so
    // the record goes after two silent passes, then the copy.
    const auto withdrawn = Clock::now();
    published->stop();
    EXPECT_TRUE(waitUntil(withdrawn + 50s, [&] { return !present(record); })) << outputOf(*program);
    const double recordGone = seconds(Clock::now() - withdrawn);
    EXPECT_TRUE(waitUntil(withdrawn + 60s, [&] { return !present(copy); })) << outputOf(*program);
    const double copyGone = seconds(Clock::now() - withdrawn);
    EXPECT_TRUE(present(keptRecord));
    EXPECT_TRUE(present(keptCopy));
    EXPECT_EQ(folderNames(records), std::vector<std::string>{"192.0.2.30.json"});
    EXPECT_EQ(folderNames(sources), (std::vector<std::string>{"ABX10_192.0.2.30.ds", "Halvo.ds"}));
    EXPECT_TRUE(program->running()) << outputOf(*program);
    EXPECT_TRUE(hostile->waitFor("answered\nanswered\nanswered\n", 1000)) << hostile->output();

    // SIGTERM ends it with 0 (under the sanitizers: with no leak reported).
    const auto terminated = Clock::now();
    program->signal(SIGTERM);
    EXPECT_TRUE(waitUntil(terminated + 10s, [&] { return !program->running(); }));
    const double ended = seconds(Clock::now() - terminated);
    EXPECT_EQ(program->stop(), 0) << outputOf(*program);
    std::printf("locator end-to-end case ran: record and copies after %.1f s; after the withdrawal the record went "
                "after %.1f s, the copy after %.1f s; SIGTERM ended it in %.1f s; %.1f s in all\n",
                recorded, recordGone, copyGone, ended, seconds(Clock::now() - started));
}

// Two computers on one link, both running the locator, the second started
// 0.4 s after the first, and a scanner whose responder does not multicast
// the same answer again within a while (avahi's is 1 s; 3 s here, so that
// the second locator's first query falls inside it however slowly the two
// start on a busy machine): its answers to the first locator's query reach
// the second one's kept socket, so both record the scanner within two
// passes (10 s each) and a record pass (5 s).
TEST_F(LocatorEndToEnd, TwoLocatorsOnOneLinkBothRecordTheScanner) {
    NetnsPair& net = *pair;

    LocatorRoot first;
    LocatorRoot second;
    for (LocatorRoot* dir : {&first, &second}) {
        dir->addHalvoBundle();
        dir->addTemplate();
    }
    auto responder = net.startResponder({"--from", "192.0.2.20", "--suppress", "3000", "--message",
                                         "mdl=Orvat AB-X10|SERIAL=SN0001|device=scanner|ethaddr=02:00:00:00:00:01"});
    ASSERT_TRUE(responder);

    auto one = net.spawn(net.locator(), {NETLOCATOR_PROGRAM, "--root", first.root().string()});
    const auto started = Clock::now();
    std::this_thread::sleep_for(400ms);
    auto two = net.spawn(net.locator(), {NETLOCATOR_PROGRAM, "--root", second.root().string()});
    ASSERT_TRUE(one && two);
    const fs::path firstRecord = first.paths().records / "192.0.2.20.json";
    const fs::path secondRecord = second.paths().records / "192.0.2.20.json";
    double firstAt = 0;
    double secondAt = 0;
    const bool both = waitUntil(started + 400ms + 27s, [&] {
        if (firstAt == 0 && present(firstRecord))
            firstAt = seconds(Clock::now() - started);
        if (secondAt == 0 && present(secondRecord))
            secondAt = seconds(Clock::now() - started - 400ms);
        return firstAt != 0 && secondAt != 0;
    });
    EXPECT_TRUE(both) << "first locator " << (firstAt != 0 ? "recorded" : "did not record")
                      << " the scanner, the second " << (secondAt != 0 ? "did" : "did not");
    if (both) {
        EXPECT_EQ(nlohmann::json::parse(LocatorRoot::readFile(firstRecord)), scannerRecord());
        EXPECT_EQ(nlohmann::json::parse(LocatorRoot::readFile(secondRecord)), scannerRecord());
    }
    // The second locator's own queries went unanswered at least once.
    EXPECT_TRUE(responder->waitFor("suppressed", 100)) << responder->output();
    for (Child* program : {one.get(), two.get()}) {
        program->signal(SIGTERM);
        EXPECT_TRUE(waitUntil(Clock::now() + 10s, [&] { return !program->running(); }));
        EXPECT_EQ(program->stop(), 0) << outputOf(*program);
    }
    std::printf("two locators on one link: the first recorded the scanner after %.1f s, the second after %.1f s\n",
                firstAt, secondAt);
}

// The project's own data source, as the build stages it, installed under the
// root: its DeviceInfo.plist makes its scanners wanted, and a scanner that
// announces itself as the simulated Halvo scanner's INQUIRY does (vendor,
// product) is recorded, with a copy of the template named after it.
TEST_F(LocatorEndToEnd, StagedHalvoSourceFindsItsScanner) {
    NetnsPair& net = *pair;

    LocatorRoot dir;
    dir.addTemplate();
    fs::create_directories(dir.paths().dataSources);
    fs::copy(NETLOCATOR_HALVO_BUNDLE, dir.paths().dataSources / "Halvo.ds",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    auto responder = net.startResponder({"--from", "192.0.2.20", "--message",
                                         "mdl=ORVAT HALVO SIM 1|SERIAL=HS0001|device=halvo|ethaddr=02:00:00:00:00:20"});
    ASSERT_TRUE(responder);

    netlocator::SearchTaskParams params;
    params.root = dir.root();
    params.queryTimeoutMs = 1500;
    netlocator::SearchTask task(params);
    EXPECT_EQ(task.enumerateDomainList(), (netlocator::WantedModels{{"Orvat Halvo", ""}}));
    net.in(net.locator(), [&] { task.discoveryPass(); });
    ASSERT_TRUE(task.recordPass());
    task.dataSourcePass();

    const auto record = nlohmann::json::parse(LocatorRoot::readFile(dir.paths().records / "192.0.2.20.json"));
    EXPECT_EQ(record["ProductName"], "Orvat Halvo");
    EXPECT_EQ(record["SerialNumber"], "HS0001");
    EXPECT_EQ(record["ProductNameNoHyphen"], "Halvo");
    EXPECT_EQ(folderNames(dir.paths().dataSources), (std::vector<std::string>{"Halvo.ds", "Halvo_192.0.2.20.ds"}));
}
