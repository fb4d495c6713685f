// A small multicast DNS responder for the locator's tests. It listens on
// port 5353 for PTR questions about "_scanner._tcp.local" and answers each
// one, 20 to 120 ms later as responders do, with its messages: to the group
// for a multicast question, to the asker for the unicast form (QCLASS 0).
// Every message leaves from the address given with --from, so several
// responders on one interface look like several scanners. With --suppress
// it sends no multicast answer within that many milliseconds of its last
// one, as responders do against duplicate answers on the link. With
// --filler it sends a burst of answers for a model nobody wants before its
// own, as a link with many services does; with --goodbye it only says
// goodbye (its messages once to the group, every TTL 0) and ends.
#include "HostileMessages.h"
#include "LocatorFiles.h"
#include "MdnsBuilder.h"
#include "MdnsMessage.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using NetlocatorTest::Bytes;

// In host byte order, so each socket address passes it through htons.
constexpr std::uint16_t kPort = 5353;

// Takes the stream because --help prints to stdout as a success, while a bad option prints to
// stderr.
void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: netlocator-test-responder --from ADDRESS [--interface NAME] [--message TXT[|TXT...]]...\n"
                 "                                 [--hostile] [--suppress MS] [--at-once] [--filler COUNT:BYTES]\n"
                 "                                 [--goodbye]\n"
                 "Answers multicast DNS questions for _scanner._tcp.local from ADDRESS (IPv4, or IPv6 with\n"
                 "--interface). Each --message is one answer message (PTR, TXT, SRV and A records) whose TXT\n"
                 "record holds the given strings; --hostile sends the malformed test messages first; --suppress MS\n"
                 "leaves multicast questions within MS ms of its last multicast answer unanswered (\"suppressed\");\n"
                 "--at-once answers without the usual random wait of 20 to 120 ms; --filler COUNT:BYTES sends COUNT\n"
                 "answers of about BYTES each for the model \"Filler\" before its messages; --goodbye sends its\n"
                 "messages once to the group with TTL 0 (\"goodbye\") and ends.\n"
                 "Prints \"ready\" once it listens; runs until it is killed.\n");
}

// Looks only at the first question of the packet and returns true if it is a PTR question for the
// scanner service. The class goes to the caller through qclass, which later picks between a
// unicast and a multicast answer; it means something only when the result is true.
bool isScannerQuestion(const std::uint8_t* m, std::size_t n, std::uint16_t& qclass) {
    // The length test has to come first, since the others read bytes of the 12-byte header. The
    // top bit of byte 2 marks a response: answers sent to the group arrive here too and must not
    // be answered in turn.
    if (n < 12 || (m[2] & 0x80) != 0 || (m[4] << 8 | m[5]) == 0)
        return false;
    std::string name;
    const long next = netlocator::getRecDomainName(m, n, 12, name);
    // Type and class take four bytes after the name, so a packet that ends sooner is dropped
    // before q is read. DNS names compare without regard to case.
    if (next < 0 || n - static_cast<std::size_t>(next) < 4 || strcasecmp(name.c_str(), "_scanner._tcp.local") != 0)
        return false;
    const std::uint8_t* q = m + next;
    // Both fields are big-endian: the bytes 00 0c 80 01 give type 12 (PTR) and class 0x8001, which
    // is not 0 and so counts as a multicast question.
    qclass = static_cast<std::uint16_t>(q[2] << 8 | q[3]);
    return (q[0] << 8 | q[1]) == netlocator::kTypePtr;
}

// What the socket and send helpers need. Only the source address that matches family is
// meaningful, and messages holds finished packets that go out in this order for each answer.
struct Options {
    int family = AF_INET;
    in_addr from4{};
    in6_addr from6{};
    // An index, not a name. It stays 0 for an IPv4 --from, even if --interface was given.
    unsigned interface = 0;
    std::vector<Bytes> messages;
};

// Returns a socket bound to the port and joined to the group, or -1 with errno left by the call
// that failed, which main prints.
int openSocket(const Options& o) {
    const int fd = ::socket(o.family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Both reuse options must be set before bind, or a second responder on this host could not
    // share the port. The same value later serves as the IPv6 hop limit.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    if (o.family == AF_INET) {
        // The address stays the wildcard: a socket bound to one unicast address would not receive
        // datagrams sent to the group. The --from address is applied per message in sendFrom
        // instead.
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(kPort);
        ip_mreq membership{};
        ::inet_pton(AF_INET, "224.0.0.251", &membership.imr_multiaddr);
        // For IPv4 the interface is picked by its address, so --from must belong to this host.
        membership.imr_interface = o.from4;
        // A TTL of 1 keeps the multicast answers on the local link.
        const unsigned char ttl = 1;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
            ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0 ||
            ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &o.from4, sizeof o.from4) != 0 ||
            ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
            return -1;
        return fd;
    }
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    // IPV6_V6ONLY is set before bind so that this socket leaves the IPv4 side of the port alone.
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(kPort);
    ipv6_mreq membership{};
    ::inet_pton(AF_INET6, "ff02::fb", &membership.ipv6mr_multiaddr);
    // ff02::fb is link-local and exists on every link, so only the index says which one to join.
    membership.ipv6mr_interface = o.interface;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &membership, sizeof membership) != 0 ||
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &o.interface, sizeof o.interface) != 0 ||
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &one, sizeof one) != 0)
        return -1;
    return fd;
}

// The multicast DNS group of the responder's family, port 5353.
sockaddr_storage groupAddress(const Options& o, socklen_t& size) {
    // Large enough for either family; size tells sendmsg how much of it is in use.
    sockaddr_storage to{};
    if (o.family == AF_INET) {
        auto& group = reinterpret_cast<sockaddr_in&>(to);
        group.sin_family = AF_INET;
        group.sin_port = htons(kPort);
        ::inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
        size = sizeof group;
    } else {
        auto& group = reinterpret_cast<sockaddr_in6&>(to);
        group.sin6_family = AF_INET6;
        group.sin6_port = htons(kPort);
        group.sin6_scope_id = o.interface;
        ::inet_pton(AF_INET6, "ff02::fb", &group.sin6_addr);
        size = sizeof group;
    }
    return to;
}

// Sends `message` to `to` with --from as its source address.
void sendFrom(int fd, const Options& o, const Bytes& message, const sockaddr_storage& to, socklen_t toSize) {
    // iovec has no const form; sendmsg only reads the data.
    iovec data{const_cast<std::uint8_t*>(message.data()), message.size()};
    // Sized for the IPv6 structure, the larger of the two, and aligned because it is accessed as a
    // cmsghdr. The length passed on below is that of the family in use.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    msghdr header{};
    header.msg_name = const_cast<sockaddr_storage*>(&to);
    header.msg_namelen = toSize;
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    cmsghdr* c = reinterpret_cast<cmsghdr*>(control);
    if (o.family == AF_INET) {
        header.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        // ipi_spec_dst sets the source address. The interface index stays 0, so IP_MULTICAST_IF
        // still decides where group messages leave.
        in_pktinfo info{};
        info.ipi_spec_dst = o.from4;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    } else {
        header.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
        c->cmsg_level = IPPROTO_IPV6;
        c->cmsg_type = IPV6_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
        in6_pktinfo info{};
        info.ipi6_addr = o.from6;
        info.ipi6_ifindex = o.interface;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    // A failed send is only reported, so the remaining messages still go out.
    if (::sendmsg(fd, &header, 0) < 0)
        std::fprintf(stderr, "send failed: %s\n", std::strerror(errno));
}

}  // namespace

// Parses the options, builds all packets once, then opens the socket and answers questions one at
// a time. Exits with 2 for bad arguments and 1 if it cannot listen.
int main(int argc, char** argv) {
    Options o;
    std::string from;
    std::string interface;
    std::vector<std::vector<std::string>> texts;
    bool hostile = false;
    bool atOnce = false;
    bool goodbye = false;
    long suppressMs = 0;
    unsigned long fillers = 0;
    unsigned long fillerBytes = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            usage(stdout);
            return 0;
        }
        if (a == "--hostile") {
            hostile = true;
        } else if (a == "--at-once") {
            atOnce = true;
        } else if (a == "--goodbye") {
            goodbye = true;
        } else if ((a == "--from" || a == "--interface" || a == "--message" || a == "--suppress" || a == "--filler") &&
                   i + 1 < argc) {
            const std::string value = argv[++i];
            if (a == "--filler") {
                char* end = nullptr;
                fillers = std::strtoul(value.c_str(), &end, 10);
                // For "3:500" the first call stops at the colon with 3, the second reads 500 and
                // leaves end at the terminator, which the check below requires.
                if (*end == ':')
                    fillerBytes = std::strtoul(end + 1, &end, 10);
                if (value.empty() || *end != '\0' || fillers == 0 || fillerBytes > 60000) {
                    std::fprintf(stderr, "netlocator-test-responder: --filler needs COUNT:BYTES, not %s\n",
                                 value.c_str());
                    return 2;
                }
            } else if (a == "--suppress") {
                char* end = nullptr;
                suppressMs = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || suppressMs < 0) {
                    std::fprintf(stderr, "netlocator-test-responder: --suppress needs milliseconds, not %s\n",
                                 value.c_str());
                    return 2;
                }
            } else if (a == "--from")
                from = value;
            else if (a == "--interface")
                interface = value;
            else
                texts.push_back(netlocator::splitAt(value, '|'));
        } else {
            // An option that takes a value also lands here when it is the last argument.
            std::fprintf(stderr, "netlocator-test-responder: unknown or incomplete option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    // IPv4 is tried first. An empty --from parses as neither family, which makes the option
    // mandatory.
    if (::inet_pton(AF_INET, from.c_str(), &o.from4) == 1) {
        o.family = AF_INET;
    } else if (::inet_pton(AF_INET6, from.c_str(), &o.from6) == 1 && !interface.empty() &&
               (o.interface = ::if_nametoindex(interface.c_str())) != 0) {
        o.family = AF_INET6;
    } else {
        std::fprintf(stderr, "netlocator-test-responder: --from needs an IPv4 address, or an IPv6 address and "
                             "an existing --interface\n");
        return 2;
    }
    // The hostile messages go first, so a good answer after them shows
    // that the asker read on.
    if (hostile)
        for (const auto& c : NetlocatorTest::hostileCases())
            o.messages.push_back(c.message);
    // The A record can hold only an IPv4 address, so an IPv6 responder puts in a placeholder.
    const std::string address = o.family == AF_INET ? from : "0.0.0.0";
    for (unsigned long i = 0; i < fillers; ++i) {
        std::vector<std::string> txt{"mdl=Filler", "SERIAL=F" + std::to_string(i)};
        Bytes message = NetlocatorTest::scannerResponse("Filler " + std::to_string(i), txt, address);
        // Notes of up to 255 bytes each until the message is about BYTES.
        while (message.size() + 8 <= fillerBytes) {
            // A string costs its length byte, "note=" and the n's. With BYTES 500 and a 200-byte
            // message, 250 n's add 256 bytes (456), then 37 add 43 (499), and the loop ends. Its
            // condition keeps the subtraction at 1 or more, and 250 n's make the 255 bytes a TXT
            // string may hold.
            txt.push_back("note=" + std::string(std::min<std::size_t>(250, fillerBytes - message.size() - 7), 'n'));
            message = NetlocatorTest::scannerResponse("Filler " + std::to_string(i), txt, address);
        }
        o.messages.push_back(std::move(message));
    }
    // Names follow the position of each --message, so a --goodbye run with the same list names the
    // same instances. TTL 0 tells caches to drop a record.
    for (std::size_t i = 0; i < texts.size(); ++i)
        o.messages.push_back(NetlocatorTest::scannerResponse("Scanner " + std::to_string(i + 1), texts[i], address,
                                                             goodbye ? 0 : 120));

    const int fd = openSocket(o);
    if (fd < 0) {
        std::fprintf(stderr, "netlocator-test-responder: cannot listen on port 5353: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("ready\n");
    // Output to a pipe is buffered, so without the flush a waiting test would not see the line. It
    // is printed only once the socket has joined the group.
    std::fflush(stdout);
    socklen_t groupSize = 0;
    const sockaddr_storage group = groupAddress(o, groupSize);
    if (goodbye) {
        for (const Bytes& m : o.messages)
            sendFrom(fd, o, m, group, groupSize);
        std::printf("goodbye\n");
        return 0;
    }

    // Seeded by process id so that responders started together do not all wait equally long.
    std::mt19937 rng(static_cast<unsigned>(::getpid()));
    using Clock = std::chrono::steady_clock;
    // Empty until the first multicast answer, which therefore is never suppressed.
    std::optional<Clock::time_point> lastMulticast;
    // Larger than any UDP payload, so no question is cut off.
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        sockaddr_storage asker{};
        // Set anew each round, because recvfrom overwrites it with the size of the sender's
        // address.
        socklen_t askerSize = sizeof asker;
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&asker), &askerSize);
        std::uint16_t qclass = 0;
        // The error test comes before the cast, which would turn -1 into a huge length.
        if (n < 0 || !isScannerQuestion(buffer.data(), static_cast<std::size_t>(n), qclass))
            continue;
        // The remainder is 0 to 100, giving 20 to 120 ms. Questions that arrive meanwhile queue in
        // the socket.
        if (!atOnce)
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 101));
        // Measured after the wait: with --suppress 1000, a question 950 ms after the last answer
        // that waits 80 ms is answered at 1030. With the default of 0 the test never holds.
        // Unicast questions are neither suppressed nor counted.
        if (qclass != 0 && lastMulticast && Clock::now() - *lastMulticast < std::chrono::milliseconds(suppressMs)) {
            std::printf("suppressed\n");
            std::fflush(stdout);
            continue;
        }
        if (qclass != 0)
            lastMulticast = Clock::now();
        const sockaddr_storage& to = qclass == 0 ? asker : group;
        const socklen_t toSize = qclass == 0 ? askerSize : groupSize;
        for (const Bytes& m : o.messages)
            sendFrom(fd, o, m, to, toSize);
        // One line per question answered, however many messages it took, so a test can count them.
        std::printf("answered\n");
        std::fflush(stdout);
    }
}
