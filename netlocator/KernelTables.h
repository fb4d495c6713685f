// What the locator asks the kernel about multicast outside its sockets:
// the interface the routing table sends a group out of (a netlink route
// query) and whether an interface is a member of a group (the thread's
// network namespace's IPv4 membership table in /proc). Every length of an
// answer is checked against what came.
#pragma once

#include <netinet/in.h>

#include <optional>

namespace netlocator {

// Index of the interface the routing table sends `group` out of, as the
// kernel answers a route query within `waitMs` (what a join without an
// interface uses); 0 when there is no route or the table cannot be asked.
unsigned routeInterface(in_addr group, int waitMs);

// Whether interface `index` is a member of `group` for any socket of the
// host; nothing when the table cannot be read.
std::optional<bool> interfaceHoldsGroup(unsigned index, in_addr group);

}  // namespace netlocator
