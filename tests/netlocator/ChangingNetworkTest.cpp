// The locator's kept receive socket on a network that changes under it,
// inside the namespaces of NetnsFixture.h: an interface that is re-created
// and a multicast route that moves to another link, the host's own
// responder beside it, a burst of answers from a busy link, and a scanner
// that says goodbye. The passes run one by one on the test's thread inside
// the locator namespace (short queries), except where the program itself
// runs. Skipped with a message when namespaces cannot be made.
#include "LocatorRoot.h"
#include "MdnsClient.h"
#include "NetnsFixture.h"
#include "SearchTask.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace netlocator;
using namespace NetlocatorTest;
namespace fs = std::filesystem;

namespace {

constexpr int kQueryMs = 1000;
const std::string kFirstScannerTxt = "mdl=Orvat AB-X10|SERIAL=SN0001|device=scanner|ethaddr=02:00:00:00:00:01";
const std::string kSecondScannerTxt = "mdl=Orvat AB-X10|SERIAL=SN0002|device=scanner|ethaddr=02:00:00:00:00:02";

class ChangingNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = netnsUnavailable();
        if (!why.empty())
            GTEST_SKIP() << "changing-network tests skipped: " << why;
        net = std::make_unique<NetnsPair>();
        if (!net->ok())
            GTEST_SKIP() << "changing-network tests skipped: cannot make network namespaces: " << net->error();
        dir.addHalvoBundle();
    }

    // A worker object on `dir` whose passes the test runs; what it logs
    // goes to logged().
    std::unique_ptr<SearchTask> task() {
        SearchTaskParams params;
        params.root = dir.root();
        params.queryTimeoutMs = kQueryMs;
        params.log = [this](const std::string& line) {
            std::lock_guard lock(m_logLock);
            m_logged.push_back(line);
        };
        return std::make_unique<SearchTask>(params);
    }
    // The lines logged so far that contain `text`.
    std::vector<std::string> logged(const std::string& text) {
        std::lock_guard lock(m_logLock);
        std::vector<std::string> lines;
        std::copy_if(m_logged.begin(), m_logged.end(), std::back_inserter(lines),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
        return lines;
    }

    // One discovery pass in the locator namespace, then a record pass;
    // true when `address` answered in it (its life count is 1 again).
    bool pass(SearchTask& t, const std::string& address) {
        net->in(net->locator(), [&] { t.discoveryPass(); });
        EXPECT_TRUE(t.recordPass());
        const auto counts = t.lifeCounts();
        const auto count = counts.find(address);
        return count != counts.end() && count->second == 1;
    }

    // Whether `address` is heard within two passes, and then has its record.
    bool heardWithinTwoPasses(SearchTask& t, const std::string& address) {
        for (int i = 0; i < 2; ++i)
            if (pass(t, address))
                return fs::exists(dir.paths().records / (address + ".json"));
        return false;
    }

    std::unique_ptr<NetnsPair> net;
    LocatorRoot dir;

private:
    std::mutex m_logLock;
    std::vector<std::string> m_logged;
};

}  // namespace

// A replugged adapter (the veth pair deleted and made again, same addresses
// and route, new interface indexes), then the multicast route moved to a
// second link with the first one down: each time the scanner on the link
// the route now uses is heard again within two passes.
TEST_F(ChangingNetwork, ReCreatedInterfaceAndMovedRouteAreHeardWithinTwoPasses) {
    ASSERT_TRUE(net->addSecondLink()) << net->error();
    auto first = net->startResponder({"--from", kResponderAddress, "--message", kFirstScannerTxt});
    auto second = net->startResponder({"--from", kSecondResponderAddress, "--message", kSecondScannerTxt});
    ASSERT_TRUE(first && second);
    const auto t = task();
    ASSERT_TRUE(pass(*t, kResponderAddress));

    // The responder's own membership went with the old interface: it starts
    // again, as a scanner's responder does when its link comes back.
    first.reset();
    ASSERT_TRUE(net->recreateLink()) << net->error();
    first = net->startResponder({"--from", kResponderAddress, "--message", kFirstScannerTxt});
    ASSERT_TRUE(first);
    EXPECT_TRUE(heardWithinTwoPasses(*t, kResponderAddress)) << "after the interface was re-created";

    ASSERT_TRUE(net->moveLocatorRoute(kSecondLocatorInterface)) << net->error();
    EXPECT_TRUE(heardWithinTwoPasses(*t, kSecondResponderAddress)) << "after the route moved";
    EXPECT_TRUE(second->waitFor("answered", 100)) << second->output();
}

// An interface that comes back with the index it had: re-created with it,
// then moved into another namespace and back (as container and VPN tools
// do). The kernel keys a socket's memberships by interface index and keeps
// them after the device has gone, so the kept socket is "already a member"
// on the returned device, which holds no membership of the group: the
// socket must see that and join again. The receive buffer is logged once,
// and nothing else.
TEST_F(ChangingNetwork, InterfaceBackWithItsOldIndexIsHeardWithinTwoPasses) {
    auto responder = net->startResponder({"--from", kResponderAddress, "--message", kFirstScannerTxt});
    ASSERT_TRUE(responder);
    const auto t = task();
    ASSERT_TRUE(pass(*t, kResponderAddress));

    // The responder's own membership went with the old pair.
    responder.reset();
    ASSERT_TRUE(net->recreateLink(true)) << net->error();
    responder = net->startResponder({"--from", kResponderAddress, "--message", kFirstScannerTxt});
    ASSERT_TRUE(responder);
    EXPECT_TRUE(heardWithinTwoPasses(*t, kResponderAddress)) << "after the pair was re-created with the index";

    ASSERT_TRUE(net->moveLinkAwayAndBack()) << net->error();
    EXPECT_TRUE(heardWithinTwoPasses(*t, kResponderAddress)) << "after the interface came back from a namespace";

    EXPECT_EQ(logged("receive buffer").size(), 1u);
    EXPECT_EQ(logged("").size(), 1u) << logged("")[0];
}

// Without a multicast route nothing can be joined: that is logged once,
// however many passes fail, and the way back once; a second loss of the
// route is logged again.
TEST_F(ChangingNetwork, FailureToJoinIsLoggedOncePerChange) {
    auto responder = net->startResponder({"--from", kResponderAddress, "--message", kFirstScannerTxt});
    ASSERT_TRUE(responder);
    const auto t = task();
    ASSERT_TRUE(pass(*t, kResponderAddress));
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(net->removeLocatorRoute()) << net->error();
        EXPECT_FALSE(pass(*t, kResponderAddress));
        EXPECT_FALSE(pass(*t, kResponderAddress));
        EXPECT_EQ(logged("joining the group").size(), static_cast<std::size_t>(round));
        ASSERT_TRUE(net->restoreLocatorRoute()) << net->error();
        EXPECT_TRUE(heardWithinTwoPasses(*t, kResponderAddress));
        EXPECT_EQ(logged("answers again").size(), static_cast<std::size_t>(round));
    }
}

// The host's own responder, bound before the locator as responders bind
// (0.0.0.0 port 5353, SO_REUSEADDR and SO_REUSEPORT), keeps answering the
// unicast queries other hosts send to the host's address while the locator
// runs: the locator's receive socket takes only the group's datagrams.
TEST_F(ChangingNetwork, LocalResponderAnswersUnicastQueriesWhileTheLocatorRuns) {
    auto local = net->startResponderIn(net->locator(), {"--from", kLocatorAddress, "--message", "mdl=Local printer"});
    ASSERT_TRUE(local);
    auto program = net->spawn(net->locator(), {NETLOCATOR_PROGRAM, "--root", dir.root().string()});
    ASSERT_TRUE(program);
    // The locator's first query reached the local responder: its sockets
    // are open.
    ASSERT_TRUE(local->waitFor("answered", 5000)) << local->output();

    const std::vector<std::uint8_t> query = createServiceRequest(getSrvDomainName("_scanner._tcp"), true);
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_port = htons(kMdnsPort);
    ::inet_pton(AF_INET, kLocatorAddress, &host.sin_addr);
    constexpr int kQueries = 10;
    int answered = 0;
    net->in(net->responder(), [&] {
        // Each from a port of its own, as one-shot resolvers ask.
        for (int i = 0; i < kQueries; ++i) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&host), sizeof host),
                      static_cast<ssize_t>(query.size()));
            pollfd p{fd, POLLIN, 0};
            answered += ::poll(&p, 1, 1000) == 1;
            ::close(fd);
        }
    });
    EXPECT_EQ(answered, kQueries);
    EXPECT_TRUE(program->running()) << program->output();
}

// 200 answers at once, as a link with many services sends them, the wanted
// scanner's last: all of them wait in the kept socket until the exchange
// reads them, and the scanner is heard in the first exchange. The burst is
// sized to the buffer the socket got: about 1 to 1.4 KB a datagram, a
// quarter of it at most (the kernel counts a datagram at about twice its
// bytes).
TEST_F(ChangingNetwork, BurstOfAnswersWaitsWholeForTheExchange) {
    MdnsReceiver kept;
    const auto exchange = [&](Answers& answers, int timeoutMs) {
        return net->in(net->locator(), [&] {
            return mdns_serviceMultiRqstIPv4("_scanner._tcp", {{"Orvat AB-X10", ""}}, answers, timeoutMs, kept);
        });
    };
    Answers none;
    EXPECT_EQ(exchange(none, 200), -1);
    ASSERT_TRUE(kept.isOpen());
    constexpr int kBurst = 200;
    const int buffer = kept.bufferSize();
    const int bytes = std::clamp(buffer / (kBurst * 4), 1000, 1400);
    auto responder = net->startResponder({"--from", kResponderAddress, "--filler",
                                          std::to_string(kBurst - 1) + ":" + std::to_string(bytes), "--message",
                                          kFirstScannerTxt});
    ASSERT_TRUE(responder);
    Answers answers;
    EXPECT_EQ(exchange(answers, kQueryMs), 0) << kBurst << " datagrams of " << bytes << " bytes, buffer " << buffer;
    EXPECT_EQ(answers, (Answers{{kResponderAddress, "Orvat AB-X10", "SN0001", "scanner", "02:00:00:00:00:01"}}));
    EXPECT_TRUE(responder->waitFor("answered", 1000));
}

// A scanner that leaves says goodbye (its records with TTL 0) while the
// locator sleeps: the goodbye waits in the kept socket for the next pass,
// where it is no answer, so the scanner goes after two passes without
// one, as a scanner that merely fell silent.
TEST_F(ChangingNetwork, GoodbyeBetweenPassesKeepsNoRecordAlive) {
    auto responder = net->startResponder({"--from", kResponderAddress, "--message", kFirstScannerTxt});
    ASSERT_TRUE(responder);
    const auto t = task();
    ASSERT_TRUE(pass(*t, kResponderAddress));
    responder.reset();
    auto goodbye = net->startResponder({"--from", kResponderAddress, "--goodbye", "--message", kFirstScannerTxt});
    ASSERT_TRUE(goodbye && goodbye->waitFor("goodbye", 1000));

    EXPECT_FALSE(pass(*t, kResponderAddress));
    EXPECT_EQ(t->lifeCounts(), (std::map<std::string, int>{{kResponderAddress, 0}}));
    EXPECT_FALSE(pass(*t, kResponderAddress));
    EXPECT_TRUE(t->scanners().empty());
    EXPECT_FALSE(fs::exists(dir.paths().records / (std::string(kResponderAddress) + ".json")));
}
