// The exchange over real sockets, inside two network namespaces made for
// each test (see NetnsFixture.h): our own responder, and avahi as an
// independent peer. Skipped with a message when namespaces cannot be made.
#include "MdnsClient.h"
#include "NetnsFixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

using namespace netlocator;
using namespace NetlocatorTest;

namespace {

constexpr int kTimeoutMs = 1500;
const WantedModels kWanted = {{"Orvat AB-X10", ""}};
const std::string kScannerTxt = "mdl=Orvat AB-X10|SERIAL=SN0001|device=scanner|ethaddr=02:00:00:00:00:01";
const Answer kScanner = {"192.0.2.20", "Orvat AB-X10", "SN0001", "scanner", "02:00:00:00:00:01"};

int openDescriptors() {
    int count = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr)
            ++count;
        ::closedir(d);
    }
    return count;
}

// Watches the process's sockets while it lives: how many it saw, and how
// many of them lacked close-on-exec.
class SocketWatch {
public:
    SocketWatch() : m_thread([this] {
        while (!m_done) {
            scan();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }) {}
    ~SocketWatch() { stop(); }
    void stop() {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int seen() const { return m_seen; }
    int inherited() const { return m_inherited; }

private:
    void scan() {
        DIR* d = ::opendir("/proc/self/fd");
        if (d == nullptr)
            return;
        while (const dirent* e = ::readdir(d)) {
            char target[64] = {};
            const std::string fd = std::string("/proc/self/fd/") + e->d_name;
            if (::readlink(fd.c_str(), target, sizeof target - 1) <= 0 || std::strncmp(target, "socket:", 7) != 0)
                continue;
            std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
            for (std::string line; std::getline(info, line);) {
                if (line.compare(0, 6, "flags:") == 0) {
                    ++m_seen;
                    m_inherited += (std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC) == 0;
                }
            }
        }
        ::closedir(d);
    }

    std::atomic<bool> m_done{false};
    std::atomic<int> m_seen{0};
    std::atomic<int> m_inherited{0};
    std::thread m_thread;
};

class MdnsExchange : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = netnsUnavailable();
        if (!why.empty())
            GTEST_SKIP() << "namespace tests skipped: " << why;
        net = std::make_unique<NetnsPair>();
        if (!net->ok())
            GTEST_SKIP() << "namespace tests skipped: cannot make network namespaces: " << net->error();
    }

    // The locator's query, from inside the locator namespace.
    int query(Answers& answers, int timeoutMs = kTimeoutMs) {
        return net->in(net->locator(),
                       [&] { return mdns_serviceMultiRqstIPv4("_scanner._tcp", kWanted, answers, timeoutMs); });
    }

    // avahi publishes "Scanner SN0001" with these TXT strings from the
    // responder namespace; the locator's query finds that one scanner.
    void expectFoundThroughAvahi(const std::vector<std::string>& txt) {
        AvahiPeer avahi(*net);
        std::string error;
        ASSERT_TRUE(avahi.start(error)) << error;
        std::vector<std::string> arguments = {"-s", "Scanner SN0001", "_scanner._tcp", "9100"};
        arguments.insert(arguments.end(), txt.begin(), txt.end());
        auto published = avahi.publish(arguments);
        ASSERT_TRUE(published);
        Answers answers;
        EXPECT_EQ(query(answers), 0);
        EXPECT_EQ(answers, Answers{kScanner});
    }

    std::unique_ptr<NetnsPair> net;
};

}  // namespace

TEST_F(MdnsExchange, OneResponderGivesOneTuple) {
    auto responder = net->startResponder({"--from", "192.0.2.20", "--message", kScannerTxt});
    ASSERT_TRUE(responder);
    const int before = openDescriptors();
    SocketWatch watch;
    Answers answers;
    EXPECT_EQ(query(answers), 0);
    watch.stop();
    EXPECT_EQ(answers, Answers{kScanner});
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_GT(watch.seen(), 0);
    EXPECT_EQ(watch.inherited(), 0);
    EXPECT_TRUE(responder->waitFor("answered", 1000));
}

// A responder that answers the moment the question arrives, without the
// usual wait: the answer is heard, the asker having joined the group before
// it asked. (Joining only once the question was out lost one answer in
// five here.) An answer lost is lost for good, so each round waits as long
// as a query does: a loaded machine may run the responder late.
TEST_F(MdnsExchange, AnAnswerAtOnceIsHeard) {
    auto responder = net->startResponder({"--from", "192.0.2.20", "--at-once", "--message", kScannerTxt});
    ASSERT_TRUE(responder);
    for (int round = 0; round < 10; ++round) {
        Answers answers;
        EXPECT_EQ(query(answers), 0) << "round " << round;
        EXPECT_EQ(answers, Answers{kScanner}) << "round " << round;
    }
}

TEST_F(MdnsExchange, SecondResponseFromTheSameAddressIsIgnored) {
    auto responder = net->startResponder(
        {"--from", "192.0.2.20", "--message", kScannerTxt, "--message", "mdl=Orvat AB-X10|SERIAL=SN0002"});
    ASSERT_TRUE(responder);
    Answers answers;
    EXPECT_EQ(query(answers), 0);
    EXPECT_EQ(answers, Answers{kScanner});
}

TEST_F(MdnsExchange, TwoRespondersGiveTwoTuples) {
    ASSERT_TRUE(net->addResponderAddress("192.0.2.21")) << net->error();
    auto first = net->startResponder({"--from", "192.0.2.20", "--message", kScannerTxt});
    auto second = net->startResponder({"--from", "192.0.2.21", "--message", "mdl=Orvat AB-X10 Series|SERIAL=SN0002"});
    ASSERT_TRUE(first && second);
    Answers answers;
    EXPECT_EQ(query(answers), 0);
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (Answers{kScanner, {"192.0.2.21", "Orvat AB-X10", "SN0002"}}));
}

// Strings a real scanner may send beside the ones read, from four
// scanners: a 127- and a 200-byte note, a location in UTF-8, and a model
// name in UTF-8 (that one is not taken).
TEST_F(MdnsExchange, LongAndNonAsciiTxtStrings) {
    const std::string tail = "|SERIAL=SN0001|device=scanner|ethaddr=02:00:00:00:00:01";
    const std::vector<std::pair<std::string, std::string>> scanners = {
        {"192.0.2.21", "mdl=Orvat AB-X10|note=" + std::string(122, 'n') + tail},
        {"192.0.2.22", "mdl=Orvat AB-X10|note=" + std::string(195, 'n') + tail},
        {"192.0.2.23", "mdl=Orvat AB-X10|note=Salle \xC3\xA9t\xC3\xA9 2" + tail},
        {"192.0.2.24", "mdl=Orvat AB-X10 \xC3\xA9" + tail},
    };
    std::vector<std::unique_ptr<Child>> responders;
    for (const auto& [address, txt] : scanners) {
        ASSERT_TRUE(net->addResponderAddress(address)) << net->error();
        responders.push_back(net->startResponder({"--from", address, "--message", txt}));
        ASSERT_TRUE(responders.back()) << address;
    }
    Answers answers;
    EXPECT_EQ(query(answers), 0);
    std::sort(answers.begin(), answers.end());
    Answers expected;
    for (const char* address : {"192.0.2.21", "192.0.2.22", "192.0.2.23"}) {
        expected.push_back(kScanner);
        expected.back()[0] = address;
    }
    EXPECT_EQ(answers, expected);
}

// A responder that does not multicast the same answer again within 1 s, as
// avahi does. Another asker on the link queries 0.4 s before us: a receive
// socket opened with our own query hears nothing, one kept open since our
// previous exchange has that answer waiting.
TEST_F(MdnsExchange, KeptReceiverHearsTheAnswerToAnotherAsker) {
    auto responder = net->startResponder({"--from", "192.0.2.20", "--suppress", "1000", "--message", kScannerTxt});
    ASSERT_TRUE(responder);
    MdnsReceiver kept;
    Answers answers;
    EXPECT_EQ(net->in(net->locator(),
                      [&] { return mdns_serviceMultiRqstIPv4("_scanner._tcp", kWanted, answers, kTimeoutMs, kept); }),
              0);
    EXPECT_EQ(answers, Answers{kScanner});
    EXPECT_TRUE(kept.isOpen());

    // The other asker first, then us 0.4 s later (the exchanges last 1.5 s:
    // more than the responder's 1 s between two rounds).
    const auto afterAnother = [&](MdnsReceiver* receiver, Answers& ours) {
        Answers theirs;
        std::thread other([&] { EXPECT_EQ(query(theirs), 0); });
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const int result = net->in(net->locator(), [&] {
            return receiver != nullptr
                       ? mdns_serviceMultiRqstIPv4("_scanner._tcp", kWanted, ours, kTimeoutMs, *receiver)
                       : mdns_serviceMultiRqstIPv4("_scanner._tcp", kWanted, ours, kTimeoutMs);
        });
        other.join();
        EXPECT_EQ(theirs, Answers{kScanner});
        return result;
    };
    Answers late;
    EXPECT_EQ(afterAnother(nullptr, late), -1);
    EXPECT_TRUE(late.empty());
    EXPECT_TRUE(responder->waitFor("suppressed", 1000)) << responder->output();
    Answers heard;
    EXPECT_EQ(afterAnother(&kept, heard), 0);
    EXPECT_EQ(heard, Answers{kScanner});
    EXPECT_TRUE(kept.isOpen());
    kept.close();
    EXPECT_FALSE(kept.isOpen());
}

TEST_F(MdnsExchange, SilenceFailsAfterTheTimeOut) {
    const int before = openDescriptors();
    const auto start = std::chrono::steady_clock::now();
    Answers answers;
    EXPECT_EQ(query(answers), -1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(answers.empty());
    EXPECT_GE(ms.count(), kTimeoutMs);
    EXPECT_LT(ms.count(), kTimeoutMs + 1500);
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(MdnsExchange, HostileAnswersAreReadPast) {
    auto responder = net->startResponder({"--from", "192.0.2.20", "--hostile", "--message", kScannerTxt});
    ASSERT_TRUE(responder);
    Answers answers;
    // One message per 100 ms round: the good answer comes after the others.
    EXPECT_EQ(query(answers, 3000), 0);
    EXPECT_EQ(answers, Answers{kScanner});
}

TEST_F(MdnsExchange, SignalsDoNotEndTheExchange) {
    auto responder = net->startResponder({"--from", "192.0.2.20", "--message", kScannerTxt});
    ASSERT_TRUE(responder);
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &action, &previous);  // no SA_RESTART: every wait sees EINTR
    const pthread_t self = ::pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        while (!done) {
            ::pthread_kill(self, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });
    Answers answers;
    const int result = query(answers);
    done = true;
    interrupter.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(answers, Answers{kScanner});
}

TEST_F(MdnsExchange, PortHeldExclusivelyFails) {
    auto responder = net->startResponder({"--from", "192.0.2.20", "--message", kScannerTxt});
    ASSERT_TRUE(responder);
    net->in(net->locator(), [&] {
        const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(kMdnsPort);
        ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        const int before = openDescriptors();
        Answers answers;
        EXPECT_EQ(mdns_serviceMultiRqstIPv4("_scanner._tcp", kWanted, answers, kTimeoutMs), -1);
        EXPECT_TRUE(answers.empty());
        EXPECT_EQ(openDescriptors(), before);
        ::close(holder);
    });
}

TEST_F(MdnsExchange, UnicastQueryToOneHost) {
    auto responder = net->startResponder({"--from", "192.0.2.20", "--message", kScannerTxt});
    ASSERT_TRUE(responder);
    Answers answers;
    // The responder answers the unicast form (QCLASS 0) to the asker alone.
    EXPECT_EQ(net->in(net->locator(),
                      [&] { return mdns_serviceUniRqst("192.0.2.20", "_scanner._tcp", kWanted, answers, kTimeoutMs); }),
              0);
    EXPECT_EQ(answers, Answers{kScanner});
}

TEST_F(MdnsExchange, Ipv6MulticastOnTheLinkLocalPair) {
    if (!net->ipv6())
        GTEST_SKIP() << "no IPv6 in the test namespaces";
    auto responder = net->startResponder(
        {"--from", kResponderLinkAddress, "--interface", kResponderInterface, "--message", kScannerTxt});
    ASSERT_TRUE(responder);
    Answers answers;
    const int result = net->in(net->locator(), [&] {
        EXPECT_EQ(getScopeID_IPv6(), ::if_nametoindex(kLocatorInterface));
        return mdns_serviceMultiRqstIPv6("_scanner._tcp", kWanted, answers, kTimeoutMs);
    });
    EXPECT_EQ(result, 0);
    Answer expected = kScanner;
    expected[0] = kResponderLinkAddress;
    EXPECT_EQ(answers, Answers{expected});
}

TEST_F(MdnsExchange, AvahiPublishedScanner) {
    const std::string why = AvahiPeer::unavailable();
    if (!why.empty())
        GTEST_SKIP() << "avahi test skipped: " << why;
    expectFoundThroughAvahi({"mdl=Orvat AB-X10", "SERIAL=SN0001", "device=scanner", "ethaddr=02:00:00:00:00:01"});
}

// avahi as the scanner, with strings beside the ones read: a 200-byte note
// and a location in UTF-8.
TEST_F(MdnsExchange, AvahiPublishedScannerWithLongAndUtf8Strings) {
    const std::string why = AvahiPeer::unavailable();
    if (!why.empty())
        GTEST_SKIP() << "avahi test skipped: " << why;
    expectFoundThroughAvahi({"txtvers=1", "note=" + std::string(195, 'n'), "mdl=Orvat AB-X10", "SERIAL=SN0001",
                             "location=Salle \xC3\xA9t\xC3\xA9 2", "device=scanner", "ethaddr=02:00:00:00:00:01"});
}
