#include "MdnsClient.h"

#include "KernelTables.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

namespace netlocator {

struct ReceiverAccess {
    static int& fd(MdnsReceiver& receiver) { return receiver.m_fd; }
    static void opened(MdnsReceiver& receiver, int fd) { receiver.opened(fd); }
    static void failed(MdnsReceiver& receiver, const std::string& why) { receiver.failed(why); }
};

void MdnsReceiver::close() {
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

int MdnsReceiver::bufferSize() const {
    int size = 0;
    socklen_t length = sizeof size;
    if (m_fd < 0 || ::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return 0;
    return size;
}

namespace {

constexpr int kPauseMs = 100;
constexpr int kMaxWaitMs = 1000;
// The receive buffer asked for (the kernel counts twice that).
constexpr int kReceiveBuffer = 4 << 20;

}  // namespace

void MdnsReceiver::opened(int fd) {
    m_fd = fd;
    if (!m_failure.empty() && m_log)
        m_log("listening for multicast DNS answers again");
    m_failure.clear();
    if (m_bufferTold || !m_log)
        return;
    m_bufferTold = true;
    const int granted = bufferSize();
    std::string line = "receive buffer of " + std::to_string(granted) + " bytes as the kernel counts them";
    if (granted < 2 * kReceiveBuffer)
        line += " (" + std::to_string(2 * kReceiveBuffer) +
                " asked for: without CAP_NET_ADMIN, net.core.rmem_max bounds it at twice its value)";
    m_log(line);
}

void MdnsReceiver::failed(const std::string& why) {
    if (why == m_failure)
        return;
    m_failure = why;
    if (m_log)
        m_log("cannot listen for multicast DNS answers: " + why + "; each pass tries again");
}

namespace {

class Socket {
public:
    explicit Socket(int family, int protocol = 0) : m_fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol)) {}
    ~Socket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }
    // Hands the descriptor over to the caller.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Where a query goes, and whether the group options apply.
struct Destination {
    int family = AF_INET;
    sockaddr_storage address{};
    socklen_t size = 0;
    bool group = true;
    unsigned scope = 0;  // IPv6 interface of the group
};

bool setInt(int fd, int level, int option, int value) {
    return ::setsockopt(fd, level, option, &value, sizeof value) == 0;
}

// A socket of `family` bound to port 5353 of `group` (IPv4 only) or of
// every address, shared with the other sockets on that port.
bool bindShared(const Socket& s, int family, const in_addr* group = nullptr) {
    if (!s.ok() || !setInt(s.fd(), SOL_SOCKET, SO_REUSEADDR, 1) || !setInt(s.fd(), SOL_SOCKET, SO_REUSEPORT, 1))
        return false;
    if (family == AF_INET) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(kMdnsPort);
        local.sin_addr.s_addr = group != nullptr ? group->s_addr : htonl(INADDR_ANY);
        return ::bind(s.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    }
    // The IPv4 exchange has port 5353 of IPv4 to itself.
    if (!setInt(s.fd(), IPPROTO_IPV6, IPV6_V6ONLY, 1))
        return false;
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(kMdnsPort);
    any.sin6_addr = in6addr_any;
    return ::bind(s.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
}

bool sendQuery(const Destination& to, const std::vector<std::uint8_t>& query) {
    Socket s(to.family);
    if (!bindShared(s, to.family))
        return false;
    if (to.group) {
        if (to.family == AF_INET) {
            const unsigned char ttl = 1;
            if (::setsockopt(s.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
                return false;
        } else if (!setInt(s.fd(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 1) ||
                   (to.scope != 0 && !setInt(s.fd(), IPPROTO_IPV6, IPV6_MULTICAST_IF, static_cast<int>(to.scope)))) {
            return false;
        }
    }
    ssize_t sent;
    do {
        sent = ::sendto(s.fd(), query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&to.address), to.size);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(query.size());
}

// Makes `fd` a member of the group on interface `index` (IPv4; 0: the one
// the multicast route uses) or on the group's interface (IPv6). A socket
// that is a member there already fails with EADDRINUSE.
bool joinGroup(int fd, const Destination& to, unsigned index = 0) {
    if (to.family == AF_INET) {
        ip_mreqn membership{};
        membership.imr_multiaddr = reinterpret_cast<const sockaddr_in&>(to.address).sin_addr;
        membership.imr_address.s_addr = htonl(INADDR_ANY);
        membership.imr_ifindex = static_cast<int>(index);
        return ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
    }
    ipv6_mreq membership{};
    membership.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6&>(to.address).sin6_addr;
    membership.ipv6mr_interface = to.scope;
    return ::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &membership, sizeof membership) == 0;
}

std::string errorText(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

// A receive socket on port 5353, for the group a member of it; an empty
// text, or what failed. An IPv4 group socket is bound to the group's
// address: bound to every address it would take the unicast datagrams to
// port 5353 from the host's own responder (the kernel gives them to the
// latest socket bound there, or shares them out among sockets of one
// user). Its buffer holds a burst of answers until the round reads it:
// several hundred services of a busy link answer at once, each in a
// datagram of up to about 1.5 KB that the kernel counts at twice that and
// more. The size is asked beyond the system's limit where the process may
// (with CAP_NET_ADMIN), within it otherwise, and is a wish only.
std::string openReceiver(const Socket& s, const Destination& to) {
    const in_addr* group =
        to.group && to.family == AF_INET ? &reinterpret_cast<const sockaddr_in&>(to.address).sin_addr : nullptr;
    if (!bindShared(s, to.family, group))
        return errorText("binding port 5353");
    if (!setInt(s.fd(), SOL_SOCKET, SO_RCVBUFFORCE, kReceiveBuffer))
        setInt(s.fd(), SOL_SOCKET, SO_RCVBUF, kReceiveBuffer);
    if (to.group && !joinGroup(s.fd(), to, group != nullptr ? routeInterface(*group, kMaxWaitMs) : 0))
        return errorText("joining the group on the multicast route's interface");
    return {};
}

// Whether the kept socket still hears the group on the interface the
// multicast route uses now. Joining there again answers it in part: a
// join that succeeds means the route's interface is a new one to the
// socket (a re-created interface, a route moved to another link), and a
// join that fails otherwise than with "already a member" that the group
// cannot be reached now. "Already a member" is not enough: the kernel keys
// a socket's memberships by interface index and keeps them after the
// device has gone, so a device that comes back with the index it had (re-
// created with it, or moved into another namespace and back) finds the
// socket "a member" while it holds no membership of the group itself and
// drops the group's datagrams. The interface's own list of groups settles
// it. When the socket does not hear the group it is to be opened afresh, a
// member of the route's interface alone (a socket may hold only some 20
// memberships, and those of interfaces that are gone stay until it is
// closed). Leaving or closing counts down the membership of whatever
// device now has a gone interface's index, even one another program holds
// there; so a socket whose interface holds the group is kept: it hears the
// group, by its own membership or another program's, and should that
// program leave, the next exchange finds the interface without it.
bool stillHearsGroup(int fd, const Destination& to) {
    const in_addr group = reinterpret_cast<const sockaddr_in&>(to.address).sin_addr;
    const unsigned index = routeInterface(group, kMaxWaitMs);
    if (joinGroup(fd, to, index) || errno != EADDRINUSE)
        return false;
    return index == 0 || interfaceHoldsGroup(index, group).value_or(true);
}

std::string senderText(const sockaddr_storage& from) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* address = from.ss_family == AF_INET
                              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(from).sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(from).sin6_addr);
    if (::inet_ntop(from.ss_family, address, text, sizeof text) == nullptr)
        return {};
    return text;
}

bool answeredBefore(const Answers& answers, const std::string& sender) {
    return std::any_of(answers.begin(), answers.end(), [&](const Answer& a) {
        return !a.empty() && ::strcasecmp(a[0].c_str(), sender.c_str()) == 0;
    });
}

// Sleeps `ms` milliseconds, the rest of it again after a signal.
void pause(int ms) {
    timespec rest{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

int exchange(const Labels& labels, const Destination& to, const WantedModels& wanted, Answers& answers,
             int timeoutMs, MdnsReceiver* kept = nullptr) {
    answers.clear();
    const std::vector<std::uint8_t> query = createServiceRequest(labels, !to.group);
    if (query.empty())
        return -1;
    // The receive socket is a member of the group before the query goes
    // out: joining takes the kernel's network-configuration lock, which
    // another program changing interfaces or namespaces may hold for longer
    // than a responder waits before it answers.
    std::optional<Socket> own;
    if (kept != nullptr && kept->isOpen() && !stillHearsGroup(ReceiverAccess::fd(*kept), to))
        kept->close();
    if (kept == nullptr || !kept->isOpen()) {
        own.emplace(to.family);
        const std::string failure = own->ok() ? openReceiver(*own, to) : errorText("opening a socket");
        if (!failure.empty()) {
            if (kept != nullptr)
                ReceiverAccess::failed(*kept, failure);
            return -1;
        }
        if (kept != nullptr)
            ReceiverAccess::opened(*kept, own->release());
    }
    if (!sendQuery(to, query))
        return -1;
    const int fd = kept != nullptr ? ReceiverAccess::fd(*kept) : own->fd();
    const auto fail = [&] {
        if (kept != nullptr)
            kept->close();
        return -1;
    };

    const auto ready = std::chrono::steady_clock::now();
    const auto elapsedMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ready).count();
    };
    auto buffer = std::make_unique<std::uint8_t[]>(kMaxReceive);
    for (;;) {
        pause(kPauseMs);
        const long long left = timeoutMs - elapsedMs();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kMaxWaitMs)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail();
        // Every message that is waiting, while the time lasts.
        while (n > 0 && elapsedMs() < timeoutMs) {
            sockaddr_storage from{};
            socklen_t fromSize = sizeof from;
            ssize_t got;
            do {
                got = ::recvfrom(fd, buffer.get(), kMaxReceive, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                 &fromSize);
            } while (got < 0 && errno == EINTR);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (got < 0)
                return fail();
            const std::string sender = senderText(from);
            if (sender.empty() || answeredBefore(answers, sender))
                continue;
            getSrvReply(wanted, buffer.get(), static_cast<std::size_t>(got), answers, sender);
        }
    }
    return answers.empty() ? -1 : 0;
}

Destination groupIPv4() {
    Destination to;
    auto& address = reinterpret_cast<sockaddr_in&>(to.address);
    address.sin_family = AF_INET;
    address.sin_port = htons(kMdnsPort);
    ::inet_pton(AF_INET, "224.0.0.251", &address.sin_addr);
    to.size = sizeof address;
    return to;
}

}  // namespace

int getServiceIPv4(const Labels& labels, const in_addr* targetHost, const WantedModels& wanted, Answers& answers,
                   int timeoutMs) {
    Destination to = groupIPv4();
    if (targetHost != nullptr) {
        reinterpret_cast<sockaddr_in&>(to.address).sin_addr = *targetHost;
        to.group = false;
    }
    return exchange(labels, to, wanted, answers, timeoutMs);
}

int mdns_serviceMultiRqstIPv4(const std::string& serviceType, const WantedModels& wanted, Answers& answers,
                              int timeoutMs) {
    answers.clear();
    const Labels labels = getSrvDomainName(serviceType);
    if (labels.empty())
        return -1;
    return getServiceIPv4(labels, nullptr, wanted, answers, timeoutMs);
}

int mdns_serviceMultiRqstIPv4(const std::string& serviceType, const WantedModels& wanted, Answers& answers,
                              int timeoutMs, MdnsReceiver& receiver) {
    answers.clear();
    const Labels labels = getSrvDomainName(serviceType);
    if (labels.empty())
        return -1;
    return exchange(labels, groupIPv4(), wanted, answers, timeoutMs, &receiver);
}

unsigned getScopeID_IPv6() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return 0;
    unsigned scope = 0;
    for (const ifaddrs* i = list; i != nullptr && scope == 0; i = i->ifa_next)
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET6 && std::strncmp(i->ifa_name, "en", 2) == 0)
            scope = ::if_nametoindex(i->ifa_name);
    ::freeifaddrs(list);
    return scope;
}

int getServiceIPv6(const Labels& labels, const sockaddr_in6* targetHost, const WantedModels& wanted,
                   Answers& answers, int timeoutMs) {
    Destination to;
    to.family = AF_INET6;
    auto& address = reinterpret_cast<sockaddr_in6&>(to.address);
    if (targetHost != nullptr) {
        address = *targetHost;
        address.sin6_port = htons(kMdnsPort);
        to.group = false;
    } else {
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(kMdnsPort);
        ::inet_pton(AF_INET6, "ff02::fb", &address.sin6_addr);
        to.scope = getScopeID_IPv6();
        address.sin6_scope_id = to.scope;
    }
    to.size = sizeof address;
    return exchange(labels, to, wanted, answers, timeoutMs);
}

int mdns_serviceMultiRqstIPv6(const std::string& serviceType, const WantedModels& wanted, Answers& answers,
                              int timeoutMs) {
    answers.clear();
    const Labels labels = getSrvDomainName(serviceType);
    if (labels.empty())
        return -1;
    return getServiceIPv6(labels, nullptr, wanted, answers, timeoutMs);
}

int mdns_serviceUniRqst(const std::string& host, const std::string& serviceType, const WantedModels& wanted,
                        Answers& answers, int timeoutMs) {
    answers.clear();
    const Labels labels = getSrvDomainName(serviceType);
    if (labels.empty())
        return -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return -1;
    int result = -1;
    if (found->ai_family == AF_INET) {
        const in_addr target = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        ::freeaddrinfo(found);
        result = getServiceIPv4(labels, &target, wanted, answers, timeoutMs);
    } else if (found->ai_family == AF_INET6) {
        const sockaddr_in6 target = *reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
        ::freeaddrinfo(found);
        result = getServiceIPv6(labels, &target, wanted, answers, timeoutMs);
    } else {
        ::freeaddrinfo(found);
    }
    return result;
}

}  // namespace netlocator
