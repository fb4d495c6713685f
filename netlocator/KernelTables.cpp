#include "KernelTables.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace netlocator {

namespace {

// The route query's socket, closed on every way out.
struct RouteSocket {
    explicit RouteSocket(int descriptor) : fd(descriptor) {}
    ~RouteSocket() {
        if (fd >= 0)
            ::close(fd);
    }
    RouteSocket(const RouteSocket&) = delete;
    RouteSocket& operator=(const RouteSocket&) = delete;
    int fd;
};

}  // namespace

// Index of the interface the routing table sends `group` out of, as the
// kernel answers a route query (what a join without an interface uses); 0
// when there is no route or the table cannot be asked.
unsigned routeInterface(in_addr group, int waitMs) {
    const RouteSocket s(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (s.fd < 0)
        return 0;
    struct {
        nlmsghdr header;
        rtmsg route;
        unsigned char destination[RTA_SPACE(sizeof(in_addr))];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_SPACE(sizeof(in_addr));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    request.route.rtm_dst_len = 32;
    const rtattr destination{static_cast<unsigned short>(RTA_LENGTH(sizeof(in_addr))), RTA_DST};
    std::memcpy(request.destination, &destination, sizeof destination);
    std::memcpy(request.destination + RTA_LENGTH(0), &group, sizeof group);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(s.fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(request.header.nlmsg_len))
        return 0;
    pollfd p{s.fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, waitMs);
    } while (ready < 0 && errno == EINTR);
    unsigned char reply[8192];
    const ssize_t got = ready == 1 ? ::recv(s.fd, reply, sizeof reply, MSG_DONTWAIT) : -1;
    if (got <= 0)
        return 0;
    // The answer: one RTM_NEWROUTE message whose RTA_OIF attribute is the
    // interface, or an error message. Every length is checked against what
    // came.
    const std::size_t size = static_cast<std::size_t>(got);
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
        nlmsghdr header;
        std::memcpy(&header, reply + at, sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - at || header.nlmsg_type == NLMSG_ERROR)
            return 0;
        if (header.nlmsg_type == RTM_NEWROUTE && header.nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg))) {
            const std::size_t end = at + header.nlmsg_len;
            for (std::size_t a = at + NLMSG_LENGTH(sizeof(rtmsg)); a + sizeof(rtattr) <= end;) {
                rtattr attribute;
                std::memcpy(&attribute, reply + a, sizeof attribute);
                if (attribute.rta_len < sizeof attribute || attribute.rta_len > end - a)
                    break;
                if (attribute.rta_type == RTA_OIF && attribute.rta_len >= RTA_LENGTH(sizeof(int))) {
                    int index = 0;
                    std::memcpy(&index, reply + a + RTA_LENGTH(0), sizeof index);
                    return index > 0 ? static_cast<unsigned>(index) : 0;
                }
                a += RTA_ALIGN(attribute.rta_len);
            }
        }
        at += NLMSG_ALIGN(header.nlmsg_len);
    }
    return 0;
}

// Whether interface `index` is a member of `group` for any socket of the
// host (the kernel's table of IPv4 memberships for the thread's network
// namespace); nothing when the table cannot be read.
std::optional<bool> interfaceHoldsGroup(unsigned index, in_addr group) {
    std::FILE* table = std::fopen("/proc/thread-self/net/igmp", "re");
    if (table == nullptr)
        return std::nullopt;
    // An interface's line begins with its index; its groups follow on
    // indented lines, each address as the hexadecimal value of its four
    // bytes in memory (224.0.0.251 is FB0000E0 on a little-endian machine).
    bool held = false;
    unsigned current = 0;
    char line[256];
    while (!held && std::fgets(line, sizeof line, table) != nullptr) {
        if (std::isdigit(static_cast<unsigned char>(line[0]))) {
            current = static_cast<unsigned>(std::strtoul(line, nullptr, 10));
        } else if (current == index && (line[0] == '\t' || line[0] == ' ')) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(line, &end, 16);
            held = end != line && value == group.s_addr;
        }
    }
    std::fclose(table);
    return held;
}

}  // namespace netlocator
