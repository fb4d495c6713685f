// The locator's multicast DNS exchange: one PTR question for a service type
// in "local", then a fixed time of listening for the answers.
//
// The question goes out once, from a socket bound to port 5353, to the
// group 224.0.0.251 port 5353 (IPv4, multicast TTL 1) or FF02::FB (IPv6,
// one hop). The receive socket, bound to port 5353 and joined to the
// group, is opened just before it: responders wait only 20 to 120 ms
// before they answer, and joining the group can take longer than that on a
// busy machine. For the IPv4 group it is bound to 224.0.0.251 itself, so
// unicast datagrams to port 5353 still reach the host's own responder, and
// it asks for a 4 MiB buffer, so a burst of answers waits whole for the
// round that reads it (beyond net.core.rmem_max where the process may, with
// CAP_NET_ADMIN; an unprivileged process gets at most that limit). Until
// the time-out has passed (measured from the moment the query is out) each
// round pauses 100 ms, waits at most 1 s for a message and reads every
// message waiting, each of at most 65534 bytes. A sender that already gave an
// answer in this exchange is not heard again.
//
// Both sockets share port 5353 through SO_REUSEADDR and SO_REUSEPORT with
// any responder on the machine. A program that holds 5353 without
// SO_REUSEPORT keeps them from binding: the query then fails with -1.
//
// A caller that asks again and again (the locator's discovery thread) keeps
// the receive socket open between exchanges in an MdnsReceiver: opened
// before its first query, bound and joined until it is closed. A responder
// does not multicast the same answer again within about a second, so an
// asker that listened only from its own query on would hear nothing when
// another host on the link had asked just before; the kept socket queues
// those answers between exchanges, and the next exchange reads them with
// the answers to its own query. The network may change meanwhile, so each
// exchange first makes sure the socket still hears the group on the
// interface the multicast route uses now (see stillHearsGroup in the
// source); when it does not (an adapter replugged, the route moved to
// another link, a device back with the index it had), the socket is opened
// afresh there.
//
// Signals that interrupt the pause, the wait or the read are not failures:
// the round goes on (the locator catches SIGHUP, and a failed query ages
// every scanner it knows).
#pragma once

#include "MdnsMessage.h"

#include <netinet/in.h>

#include <functional>
#include <string>
#include <utility>

namespace netlocator {

inline constexpr std::uint16_t kMdnsPort = 5353;
inline constexpr std::size_t kMaxReceive = 65534;

// The receive socket kept between exchanges. Opened by the first exchange
// that is given it; closed by close(), by its destruction, by a receive
// error or a change of the multicast route's interface (the exchange opens
// it again). Used by one thread at a time.
//
// It tells `log` (one line, without an ending) the receive buffer it got,
// once, and a failure to open or join, once until the failure changes:
// the exchanges fail meanwhile, and the first that opens it again says so.
class MdnsReceiver {
public:
    using Log = std::function<void(const std::string& line)>;

    explicit MdnsReceiver(Log log = {}) : m_log(std::move(log)) {}
    ~MdnsReceiver() { close(); }
    MdnsReceiver(const MdnsReceiver&) = delete;
    MdnsReceiver& operator=(const MdnsReceiver&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    void close();
    // The receive buffer the socket got, in bytes as the kernel counts them
    // (SO_RCVBUF); 0 when it is closed.
    int bufferSize() const;

private:
    friend struct ReceiverAccess;
    void opened(int fd);
    void failed(const std::string& why);

    int m_fd = -1;
    Log m_log;
    bool m_bufferTold = false;
    std::string m_failure;
};

// Asks the local network by IPv4 multicast for `serviceType` (e.g.
// "_scanner._tcp") and collects an answer tuple for every responding
// scanner and wanted model it matches (see getSrvReply). Returns 0 with the
// tuples in `answers`, or -1: no answer, an empty service type, or a socket
// error.
int mdns_serviceMultiRqstIPv4(const std::string& serviceType, const WantedModels& wanted, Answers& answers,
                              int timeoutMs);
// The same, listening on `receiver`, which stays open afterwards: answers
// that reached it since the last exchange count too.
int mdns_serviceMultiRqstIPv4(const std::string& serviceType, const WantedModels& wanted, Answers& answers,
                              int timeoutMs, MdnsReceiver& receiver);

// The IPv4 exchange for `labels`. With a `targetHost` the query goes to
// that host instead of the group, in the unicast form (QCLASS 0), and
// neither socket sets group options. Returns 0 or -1 as above; after a
// receive error the tuples gathered so far stay in `answers`, with -1.
int getServiceIPv4(const Labels& labels, const in_addr* targetHost, const WantedModels& wanted, Answers& answers,
                   int timeoutMs);

// The same over IPv6: the group FF02::FB port 5353 on the interface of
// getScopeID_IPv6, or one `targetHost` (its scope id included).
int mdns_serviceMultiRqstIPv6(const std::string& serviceType, const WantedModels& wanted, Answers& answers,
                              int timeoutMs);
int getServiceIPv6(const Labels& labels, const sockaddr_in6* targetHost, const WantedModels& wanted,
                   Answers& answers, int timeoutMs);

// Index of the first interface whose name begins with "en" and that has an
// IPv6 address; 0 when there is none.
unsigned getScopeID_IPv6();

// Asks one host (an IPv4 or IPv6 address, looked up) directly, in the
// unicast form.
int mdns_serviceUniRqst(const std::string& host, const std::string& serviceType, const WantedModels& wanted,
                        Answers& answers, int timeoutMs);

}  // namespace netlocator
