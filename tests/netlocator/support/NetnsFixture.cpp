/*
 * Runs test programs as child processes and gives them a private network: two namespaces joined by
 * virtual Ethernet pairs, set up through the ip program. Setup errors are collected as text in the
 * pair, and after the first one the retried changes do nothing, so a test must look at that text
 * before using the pair. Programs are started inside a namespace with their output in a pipe, and
 * waiting for a known line in that output tells when they are ready. On top of this, a private
 * message bus and an Avahi daemon can be run in the responder's namespace, the bus first because
 * the daemon connects to it.
 */
#include "NetnsFixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace NetlocatorTest {

namespace {

namespace fs = std::filesystem;

const std::string kNetnsFolder = "/run/netns/";
// Marks the namespaces made here. The stale cleanup deletes by this prefix and reads the process
// id right after it, so names must keep the form prefix, pid, "x", number.
const std::string kPrefix = "nlt";

using Clock = std::chrono::steady_clock;

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Gives the full path, which execve needs because it does not search PATH, or an empty string when
// no folder has the program.
std::string findProgram(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (executable(dir + name))
            return dir + name;
    return {};
}

// Starts `argv` with `env`, optionally inside the namespace open as
// `nsFd`, its output in a pipe; the child dies with this process.
std::unique_ptr<Child> startChild(int nsFd, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    // Both pointer arrays are built before the fork, because allocating memory in the child of a
    // threaded process can deadlock. They point into strings that stay alive until then.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back(*e);
    environment.insert(environment.end(), env.begin(), env.end());
    // Collected only once `environment` is complete: a growing vector moves its strings, and
    // pointers taken earlier would dangle.
    std::vector<char*> envp;
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps other children from inheriting the write end, which would hold the pipe
    // open and hide the end of output. The copies that dup2 makes on 1 and 2 do not have the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return nullptr;
    // Read before the fork so the child can tell whether its parent died before the death signal
    // was armed; in that case nothing would ever kill it.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return nullptr;
    }
    // The death signal follows the thread that forked, so a child started on a short-lived thread
    // is killed when that thread ends.
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        // Only the child switches, so the caller stays in its own namespace. Exit status 126 means
        // the switch failed, 127 that the parent was gone or the program could not be run.
        if (nsFd >= 0 && ::setns(nsFd, CLONE_NEWNET) != 0)
            ::_exit(126);
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The new object takes over the pid and the read end of the pipe.
    return std::make_unique<Child>(pid, pipeFds[0]);
}

// Runs a command to its end; its exit status, its output in `output`.
int run(const std::vector<std::string>& argv, std::string* output = nullptr) {
    auto child = startChild(-1, argv, {});
    if (!child)
        return -1;
    // An empty text matches nothing, so this reads until the command closes its output or 10
    // seconds pass. stop() then ends a command that is still running; one that dies from SIGTERM
    // reports 128 + 15 = 143.
    child->waitFor("", 10000);
    if (output)
        *output = child->output();
    return child->stop();
}

int runIp(const std::vector<std::string>& args, std::string* output = nullptr) {
    // Looked up once per process. If ip is missing the path is empty, execve fails and the result
    // is 127.
    static const std::string ip = findProgram("ip");
    std::vector<std::string> argv{ip};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, output);
}

// Deletes the namespaces of test processes that are gone.
void removeStaleNamespaces() {
    DIR* dir = ::opendir(kNetnsFolder.c_str());
    if (dir == nullptr)
        return;
    // Names are gathered first and deleted after the folder is closed, so the listing does not
    // change while it is being read.
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.compare(0, kPrefix.size(), kPrefix) != 0)
            continue;
        // strtol stops at the "x", so "nlt4321x0l" gives 4321.
        const long pid = std::strtol(name.c_str() + kPrefix.size(), nullptr, 10);
        // Signal 0 only tests whether the process exists. Just ESRCH counts as gone, since EPERM
        // means it is there under another user, and a pid of 0 would address the caller's own
        // group.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            stale.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : stale)
        runIp({"netns", "del", name});
}

int openNamespace(const std::string& ns) { return ::open((kNetnsFolder + ns).c_str(), O_RDONLY | O_CLOEXEC); }

}  // namespace

Child::~Child() { stop(); }

// Searches everything the child has printed so far, including output read by earlier calls, and
// reads more until the text appears, the output ends or the time is up. With an empty text,
// success means that the end of output was reached.
bool Child::waitFor(const std::string& text, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t scanned = 0;
    const auto found = [&] {
        // Starts a little before the end of the part already searched, so a text split across two
        // reads is found: with 100 bytes scanned and a text of 5, the search begins at 95.
        return !text.empty() && m_seen.find(text, scanned > text.size() ? scanned - text.size() : 0) != std::string::npos;
    };
    for (;;) {
        if (found())
            return true;
        scanned = m_seen.size();
        // Recomputed on each round, so interruptions and small reads do not extend the total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || m_output < 0)
            return false;
        pollfd p{m_output, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = ::read(m_output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ::close(m_output);
            m_output = -1;
            // The last bytes were searched before this read, so only an empty text can still
            // succeed here.
            return text.empty() || found();
        }
        m_seen.append(buffer, static_cast<std::size_t>(got));
    }
}

bool Child::signal(int signal) {
    // After the child has been reaped its pid may belong to another process, so no signal is sent
    // then.
    if (m_status < 0)
        ::kill(m_pid, signal);
    return running();
}

// Polls without blocking and stores the status once the child has ended; a negative m_status means
// it has not been reaped yet.
bool Child::running() {
    if (m_status >= 0)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == 0)
        return true;
    // An exit code is kept as it is, and death by a signal becomes 128 plus its number, so SIGKILL
    // gives 137. A failing waitpid is recorded as 255, which also ends further polling.
    m_status = r == m_pid ? (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) : 255;
    return false;
}

// Asks with SIGTERM, polls for up to two seconds, then kills. Calling it again is harmless: the
// stored status is returned, and the pipe is closed once.
int Child::stop() {
    if (running()) {
        ::kill(m_pid, SIGTERM);
        const auto end = Clock::now() + std::chrono::seconds(2);
        while (running() && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (running()) {
            ::kill(m_pid, SIGKILL);
            // This wait may block because SIGKILL cannot be caught or ignored.
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_status = 128 + SIGKILL;
        }
    }
    if (m_output >= 0) {
        ::close(m_output);
        m_output = -1;
    }
    return m_status;
}

std::string netnsUnavailable() {
    if (::geteuid() != 0)
        return "network namespaces need root";
    if (findProgram("ip").empty())
        return "the ip program (iproute2) is missing";
    return {};
}

// Reports failure through m_error instead of throwing, so a test can skip or fail with the reason.
NetnsPair::NetnsPair() {
    m_error = netnsUnavailable();
    if (!m_error.empty())
        return;
    removeStaleNamespaces();
    static std::atomic<int> counter{0};
    // The pid separates test processes running at the same time, and the counter separates pairs
    // within one process.
    const std::string base = kPrefix + std::to_string(::getpid()) + "x" + std::to_string(counter++);
    char folder[] = "/tmp/netlocator-test-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        m_error = "cannot make a temporary folder";
        return;
    }
    m_folder = folder;

    std::string output;
    // Each member gets its name only after the namespace exists, so the destructor deletes just
    // what was made.
    for (std::string* ns : {&m_locator, &m_responder}) {
        const std::string name = base + (ns == &m_locator ? "l" : "r");
        if (runIp({"netns", "add", name}, &output) != 0) {
            m_error = "ip netns add failed: " + output;
            return;
        }
        *ns = name;
    }
    m_ipv6 = link(kLocatorInterface, kResponderInterface, kLocatorAddress, kResponderAddress, kLocatorLinkAddress,
                  kResponderLinkAddress, true);
}

// Makes one virtual cable and configures both ends. Failures of the retried steps end up in
// m_error; the result is also false when only the IPv6 addresses were refused, so callers that can
// do without IPv6 look at m_error instead.
bool NetnsPair::link(const std::string& locatorEnd, const std::string& responderEnd, const std::string& locatorV4,
                     const std::string& responderV4, const std::string& locatorV6, const std::string& responderV6,
                     bool routed, int index) {
    // One command creates both ends, each directly in its namespace, so neither name appears in
    // the namespace of the test process. Index 0 leaves the choice to the kernel.
    std::vector<std::string> add{"-n", m_locator, "link", "add", locatorEnd};
    if (index != 0)
        add.insert(add.end(), {"index", std::to_string(index)});
    add.insert(add.end(), {"type", "veth", "peer", "name", responderEnd, "netns", m_responder});
    settle(add);
    bool ipv6 = true;
    for (const auto& [ns, dev, v4, v6] : {std::tuple{m_locator, locatorEnd, locatorV4, locatorV6},
                                          std::tuple{m_responder, responderEnd, responderV4, responderV6}}) {
        // Fixed link-local addresses only, so the tests know the senders.
        runIp({"-n", ns, "link", "set", dev, "addrgenmode", "none"});
        settle({"-n", ns, "addr", "replace", v4 + "/24", "dev", dev});
        settle({"-n", ns, "link", "set", "lo", "up"});
        settle({"-n", ns, "link", "set", dev, "up"});
        // This range covers all IPv4 multicast, so the route decides which interface multicast
        // packets leave by.
        if (routed)
            settle({"-n", ns, "route", "replace", "224.0.0.0/4", "dev", dev});
        // The command stands before `&& ipv6` so that it runs for the second end even if the first
        // was refused. With nodad the address is usable at once, without waiting for duplicate
        // address detection.
        ipv6 = runIp({"-n", ns, "addr", "add", v6 + "/64", "dev", dev, "nodad"}) == 0 && ipv6;
    }
    return m_error.empty() && ipv6;
}

// Returns 0 when the device or its namespace is not found; real interface indexes start at 1.
int NetnsPair::locatorIndex(const std::string& ns) {
    // "N: enloc@ifM: <...": the index leads the device's line. ip may put
    // a note of its own before it on the same output ("Error: Peer netns
    // reference is invalid." while the peer's namespace is being looked up).
    std::string shown;
    if (runIp({"-n", ns.empty() ? m_locator : ns, "-o", "link", "show", "dev", kLocatorInterface}, &shown) != 0)
        return 0;
    const std::string name = std::string(": ") + kLocatorInterface;
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);) {
        // Gives the length of the leading number. For "7: enloc@if6: ..." it is 1, and the
        // comparison begins at the colon; lines that do not start with a digit are passed over.
        const std::size_t digits = line.find_first_not_of("0123456789");
        if (digits > 0 && digits != std::string::npos && line.compare(digits, name.size(), name) == 0)
            return std::atoi(line.c_str());
    }
    return 0;
}

bool NetnsPair::settle(const std::vector<std::string>& args, const std::function<bool()>& done) {
    // The first error stops all later changes, so m_error keeps the original cause.
    if (!m_error.empty())
        return false;
    // The kernel refuses some changes for a moment while it is still busy
    // with the device (on a loaded machine): they are tried again for a
    // while. One that went through is done, whatever ip answered.
    std::string output;
    // Twenty tries with pauses of 100 ms give the kernel about two seconds, plus the time ip
    // itself takes.
    for (int tries = 0; tries < 20; ++tries) {
        // `done` checks the actual state after a reported failure. Without it, a deletion that
        // took effect would be repeated and fail each time because the thing is gone.
        if (runIp(args, &output) == 0 || (done && done()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string command = "ip";
    for (const std::string& a : args)
        command += " " + a;
    m_error = command + " failed: " + output;
    return false;
}

bool NetnsPair::recreateLink(bool sameIndex) {
    // Has to be read before the deletion, since the number vanishes with the device.
    const int index = sameIndex ? locatorIndex() : 0;
    if (sameIndex && index <= 0) {
        m_error = "the locator's end has no index to keep";
        return false;
    }
    // Deleting one end of a veth pair removes the other too, so both names are free for the new
    // link.
    if (!settle({"-n", m_locator, "link", "del", kLocatorInterface}, [&] { return locatorIndex() == 0; }))
        return false;
    // The result is ignored because it mixes in IPv6; m_error alone tells whether the link stands.
    link(kLocatorInterface, kResponderInterface, kLocatorAddress, kResponderAddress, kLocatorLinkAddress,
         kResponderLinkAddress, true, index);
    if (!m_error.empty())
        return false;
    if (sameIndex && locatorIndex() != index) {
        m_error = "the re-created end has index " + std::to_string(locatorIndex()) + ", not " + std::to_string(index);
        return false;
    }
    return true;
}

// Sends the locator's end through a temporary namespace and back, and checks that it returns with
// the same index.
bool NetnsPair::moveLinkAwayAndBack() {
    const int index = locatorIndex();
    if (index <= 0) {
        m_error = "the locator's end has no index to keep";
        return false;
    }
    // Keeps the common prefix and pid, so the stale cleanup finds this namespace too if the
    // process dies midway.
    const std::string away = m_locator + "t";
    const bool moved =
        settle({"netns", "add", away}, [&] { return ::access((kNetnsFolder + away).c_str(), F_OK) == 0; }) &&
        settle({"-n", m_locator, "link", "set", kLocatorInterface, "netns", away},
               [&] { return locatorIndex(away) > 0; }) &&
        settle({"-n", away, "link", "set", kLocatorInterface, "netns", m_locator},
               [&] { return locatorIndex() > 0; });
    // Runs even when a move failed, so the temporary namespace does not stay behind.
    runIp({"netns", "del", away});
    if (!moved)
        return false;
    if (locatorIndex() != index) {
        m_error = "the end came back with index " + std::to_string(locatorIndex()) + ", not " + std::to_string(index);
        return false;
    }
    // Changing namespaces takes a device down and drops its addresses and routes, so they are set
    // again, with the device up before the route. The IPv6 address is not added again here.
    return settle({"-n", m_locator, "addr", "replace", std::string(kLocatorAddress) + "/24", "dev",
                   kLocatorInterface}) &&
           settle({"-n", m_locator, "link", "set", kLocatorInterface, "up"}) &&
           settle({"-n", m_locator, "route", "replace", "224.0.0.0/4", "dev", kLocatorInterface});
}

bool NetnsPair::addSecondLink() {
    // Not routed, so multicast from either side stays on the first link until a test moves the
    // route.
    link(kSecondLocatorInterface, kSecondResponderInterface, kSecondLocatorAddress, kSecondResponderAddress,
         "fe80::11", "fe80::21", false);
    return m_error.empty();
}

// Replaces the route before taking the first link down. `interface` must be an end in the
// locator's namespace that is already up.
bool NetnsPair::moveLocatorRoute(const std::string& interface) {
    return settle({"-n", m_locator, "route", "replace", "224.0.0.0/4", "dev", interface}) &&
           settle({"-n", m_locator, "link", "set", kLocatorInterface, "down"});
}

bool NetnsPair::removeLocatorRoute() {
    // A second deletion fails once the route is gone, so the check lists the routes instead. The
    // listing itself must succeed, or an error would pass for an empty table.
    return settle({"-n", m_locator, "route", "del", "224.0.0.0/4"}, [&] {
        std::string routes;
        return runIp({"-n", m_locator, "route", "show", "224.0.0.0/4"}, &routes) == 0 &&
               routes.find("224.0.0.0/4") == std::string::npos;
    });
}

// Leaves the device state alone, so it undoes removeLocatorRoute but not moveLocatorRoute, which
// also takes the device down.
bool NetnsPair::restoreLocatorRoute() {
    return settle({"-n", m_locator, "route", "replace", "224.0.0.0/4", "dev", kLocatorInterface});
}

// Deleting the names does not end processes still running inside, so children should be destroyed
// before the pair.
NetnsPair::~NetnsPair() {
    for (const std::string& ns : {m_locator, m_responder})
        if (!ns.empty())
            runIp({"netns", "del", ns});
    if (!m_folder.empty()) {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
}

bool NetnsPair::addResponderAddress(const std::string& dotted) {
    return settle({"-n", m_responder, "addr", "replace", dotted + "/24", "dev", kResponderInterface});
}

// Null means the namespace could not be opened or the fork failed. A program that cannot be
// executed still yields a child, which ends with 127.
std::unique_ptr<Child> NetnsPair::spawn(const std::string& ns, const std::vector<std::string>& argv,
                                        const std::vector<std::string>& env) {
    const int fd = openNamespace(ns);
    if (fd < 0)
        return nullptr;
    auto child = startChild(fd, argv, env);
    ::close(fd);
    return child;
}

std::unique_ptr<Child> NetnsPair::startResponder(const std::vector<std::string>& args) {
    return startResponderIn(m_responder, args);
}

std::unique_ptr<Child> NetnsPair::startResponderIn(const std::string& ns, const std::vector<std::string>& args) {
    std::vector<std::string> argv{responderPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = spawn(ns, argv);
    // Returning null destroys the child, which stops a responder that did not report ready in
    // time.
    if (child && !child->waitFor("ready", 5000))
        return nullptr;
    return child;
}

// setns moves only the calling thread, hence thread-self. The object must be destroyed on the
// thread that made it, and threads that already exist stay where they were.
NetnsPair::Entered::Entered(const std::string& ns) : m_home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    const int fd = openNamespace(ns);
    const bool entered = m_home >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!entered) {
        // The destructor does not run when a constructor throws, so the descriptor is closed here.
        if (m_home >= 0)
            ::close(m_home);
        throw std::runtime_error("cannot enter network namespace " + ns);
    }
}

NetnsPair::Entered::~Entered() {
    if (::setns(m_home, CLONE_NEWNET) != 0)
        std::abort();  // the rest of the test process must not run in a test namespace
    ::close(m_home);
}

std::string responderPath() { return NETLOCATOR_TEST_RESPONDER; }

// Names the first thing that is missing, or gives an empty text when a start can be tried.
std::string AvahiPeer::unavailable() {
    for (const char* program : {"avahi-daemon", "avahi-publish", "dbus-daemon", "unshare", "mount", "sh"})
        if (findProgram(program).empty())
            return std::string(program) + " is not installed";
    if (!fs::exists("/usr/share/dbus-1/system.conf"))
        return "the system bus configuration is missing";
    return {};
}

bool AvahiPeer::start(std::string& error) {
    error = unavailable();
    if (!error.empty())
        return false;
    const std::string folder = m_net.folder();

    // Derives a private configuration from the system's, one line at a time. The dropped settings
    // would change the user, detach the daemon from the pid being tracked, send its messages away
    // from the pipe, or write a pid file.
    std::ifstream in("/usr/share/dbus-1/system.conf");
    std::ofstream bus(folder + "/bus.conf");
    for (std::string line; std::getline(in, line);) {
        if (line.find("<user>") != std::string::npos || line.find("<fork/>") != std::string::npos ||
            line.find("<syslog/>") != std::string::npos || line.find("<pidfile>") != std::string::npos)
            continue;
        if (line.find("<listen>") != std::string::npos)
            line = "  <listen>unix:path=" + folder + "/bus</listen>";
        // A relative folder is resolved against the configuration file, which now lies in the
        // temporary folder, so the path is made absolute.
        if (line.find("<includedir>system.d</includedir>") != std::string::npos)
            line = "  <includedir>/usr/share/dbus-1/system.d</includedir>";
        bus << line << '\n';
    }
    // Closed so that the whole text is on disk before the daemon reads it.
    bus.close();
    m_busAddress = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + folder + "/bus";

    std::ofstream conf(folder + "/avahi-daemon.conf");
    conf << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" << kResponderInterface
         << "\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    conf.close();

    m_bus = m_net.spawn(m_net.responder(), {findProgram("dbus-daemon"), "--config-file=" + folder + "/bus.conf",
                                            "--nofork", "--print-address"});
    // The daemon prints its address once it is listening, so seeing it means that clients can
    // connect.
    if (!m_bus || !m_bus->waitFor("unix:path=", 5000)) {
        error = "the private dbus-daemon did not start: " + (m_bus ? m_bus->output() : std::string());
        return false;
    }
    // Its pid file and socket have fixed names in /run/avahi-daemon: they go
    // into a tmpfs of a mount namespace of its own, so neither the machine's
    // runtime folder nor another daemon (of the machine or of another test)
    // sees them. unshare and sh exec in turn: the child's pid is the daemon's.
    m_avahi = m_net.spawn(m_net.responder(),
                          {findProgram("unshare"), "--mount", "--propagation", "private", "--", findProgram("sh"), "-c",
                           "mount -t tmpfs -o mode=0755 netlocator-test /run && mkdir /run/avahi-daemon && exec \"$@\"",
                           "sh", findProgram("avahi-daemon"), "-f", folder + "/avahi-daemon.conf", "--no-drop-root",
                           "--no-chroot", "--no-rlimits"},
                          {m_busAddress});
    if (!m_avahi || !m_avahi->waitFor("Server startup complete", 10000)) {
        error = "avahi-daemon did not start: " + (m_avahi ? m_avahi->output() : std::string());
        return false;
    }
    return true;
}

// Needs a successful start(), which sets the bus address. The service stays published while the
// returned child runs; destroying it withdraws the service.
std::unique_ptr<Child> AvahiPeer::publish(const std::vector<std::string>& args) {
    std::vector<std::string> argv{findProgram("avahi-publish")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = m_net.spawn(m_net.responder(), argv, {m_busAddress});
    if (child && !child->waitFor("Established under name", 10000))
        return nullptr;
    return child;
}

}  // namespace NetlocatorTest
