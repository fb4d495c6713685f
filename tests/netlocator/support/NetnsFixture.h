// Two private network namespaces joined by a veth pair, for tests that
// need real multicast traffic without sending any of it onto the machine's
// own network:
//   locator   192.0.2.10/24  fe80::10  on "enloc"   (lo up, 224.0.0.0/4 routed)
//   responder 192.0.2.20/24  fe80::20  on "enresp"  (lo up, 224.0.0.0/4 routed)
// Tests of a changing network may add a second pair (198.51.100.10/24 on
// "enloc2", 198.51.100.20/24 on "enresp2", no multicast route), re-create
// the first one as a replugged adapter comes back, and move the locator's
// multicast route from one link to the other.
// The interfaces are made inside the namespaces, so their names never meet
// the machine's; the namespace names carry the test's pid and a counter.
//
// Everything the fixture starts goes away with it: child processes are
// stopped by pid and reaped, then the namespaces are deleted. A child also
// dies with the test process (PR_SET_PDEATHSIG), and namespaces left by a
// test process that died are deleted by the next fixture.
//
// Making namespaces needs root. netnsUnavailable() says why they cannot be
// made, for a skip message.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace NetlocatorTest {

inline const char* const kLocatorAddress = "192.0.2.10";
inline const char* const kResponderAddress = "192.0.2.20";
inline const char* const kLocatorLinkAddress = "fe80::10";
inline const char* const kResponderLinkAddress = "fe80::20";
inline const char* const kLocatorInterface = "enloc";
inline const char* const kResponderInterface = "enresp";
inline const char* const kSecondLocatorAddress = "198.51.100.10";
inline const char* const kSecondResponderAddress = "198.51.100.20";
inline const char* const kSecondLocatorInterface = "enloc2";
inline const char* const kSecondResponderInterface = "enresp2";

// A process started by the fixture, with its standard output and error in
// one pipe. Stopped (SIGTERM, then SIGKILL after 2 s) and reaped when
// destroyed.
class Child {
public:
    Child(pid_t pid, int output) : m_pid(pid), m_output(output) {}
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    // Reads output until it contains `text` (an empty text: until it
    // ends), for at most `timeoutMs`. Everything read is kept in output().
    bool waitFor(const std::string& text, int timeoutMs);
    const std::string& output() const { return m_seen; }
    // Sends `signal`; true while the process still runs afterwards.
    bool signal(int signal);
    bool running();
    // Stops and reaps the process; its exit status (or 128 + signal).
    int stop();

private:
    pid_t m_pid;
    int m_output;
    int m_status = -1;
    std::string m_seen;
};

// Why the namespace tests cannot run here, or an empty text.
std::string netnsUnavailable();

class NetnsPair {
public:
    NetnsPair();
    ~NetnsPair();
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    // False when the namespaces could not be made; error() says why.
    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    // True when the link-local IPv6 addresses could be set up.
    bool ipv6() const { return m_ipv6; }

    const std::string& locator() const { return m_locator; }
    const std::string& responder() const { return m_responder; }
    // A fresh folder for files of the test, removed with the fixture.
    const std::string& folder() const { return m_folder; }

    // Adds a further IPv4 address (e.g. 192.0.2.40) to the responder's side.
    bool addResponderAddress(const std::string& dotted);
    // Deletes the first veth pair and makes it again, with its addresses
    // and multicast routes. The interfaces get new indexes, or with
    // `sameIndex` the locator's end gets the index it had (as a device
    // moved into another namespace and back keeps its index).
    bool recreateLink(bool sameIndex = false);
    // Moves the locator's end of the first pair into a namespace of its own
    // and back, where it keeps its index but has lost its IPv4 address and
    // multicast route, which are set again (not its IPv6 address); false
    // when a step fails or the index changed.
    bool moveLinkAwayAndBack();
    // Adds the second veth pair, up, without a multicast route.
    bool addSecondLink();
    // Points the locator's multicast route to `interface` and takes the
    // first link's locator end down.
    bool moveLocatorRoute(const std::string& interface);
    // Deletes the locator's multicast route, or puts it back on the first
    // link.
    bool removeLocatorRoute();
    bool restoreLocatorRoute();

    // Starts `argv` (argv[0] an absolute path) inside namespace `ns`, with
    // the environment of the test plus `env` ("NAME=value").
    std::unique_ptr<Child> spawn(const std::string& ns, const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env = {});

    // Starts the test responder in the responder namespace (or in `ns`)
    // with `args` and waits until it listens; null when it does not come up.
    std::unique_ptr<Child> startResponder(const std::vector<std::string>& args);
    std::unique_ptr<Child> startResponderIn(const std::string& ns, const std::vector<std::string>& args);

    // Runs `fn` on the calling thread inside namespace `ns`, then returns
    // the thread to its own namespace.
    template <class F>
    auto in(const std::string& ns, F fn) {
        Entered entered(ns);
        return fn();
    }

private:
    // Makes a veth pair between the namespaces, each end with its IPv4
    // address (and IPv6 link-local address) up, with a multicast route
    // when `routed`, the locator's end with interface index `index` when it
    // is not 0; false with error() set when a step fails.
    bool link(const std::string& locatorEnd, const std::string& responderEnd, const std::string& locatorV4,
              const std::string& responderV4, const std::string& locatorV6, const std::string& responderV6,
              bool routed, int index = 0);

    // The index of the locator's end of the first pair in its namespace
    // (or in `ns`); 0 when it is not there.
    int locatorIndex(const std::string& ns = {});
    // Runs ip with `args`, again for a while when it fails and `done` (when
    // given) does not say the change went through; false with error() set.
    bool settle(const std::vector<std::string>& args, const std::function<bool()>& done = {});

    class Entered {
    public:
        explicit Entered(const std::string& ns);
        ~Entered();

    private:
        int m_home;
    };

    std::string m_locator;
    std::string m_responder;
    std::string m_folder;
    std::string m_error;
    bool m_ipv6 = false;
};

// Path of the test responder program.
std::string responderPath();

// avahi-daemon as an independent peer in the responder namespace: a
// private dbus-daemon listening in the fixture's folder (the system bus
// configuration copied, without its user, fork, syslog and pid-file lines,
// its system.d folder made absolute), and avahi-daemon with a
// configuration of its own (IPv4 only, the responder's veth only, D-Bus
// on), in a mount namespace of its own with a tmpfs over /run, so its pid
// file and socket stay inside it. Nothing is written under /etc or /run, and
// a daemon of the machine or of another test is no obstacle.
class AvahiPeer {
public:
    explicit AvahiPeer(NetnsPair& net) : m_net(net) {}

    // Why avahi cannot run here (a program missing), or an empty text.
    static std::string unavailable();

    // Starts both daemons; false with the reason in `error`.
    bool start(std::string& error);
    // Runs avahi-publish with `args` and waits until the service is
    // established; null when it is not within 10 s.
    std::unique_ptr<Child> publish(const std::vector<std::string>& args);

private:
    NetnsPair& m_net;
    std::string m_busAddress;
    std::unique_ptr<Child> m_bus;
    std::unique_ptr<Child> m_avahi;
};

}  // namespace NetlocatorTest
