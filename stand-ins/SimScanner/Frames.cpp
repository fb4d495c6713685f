/*
 * Moves requests and replies over a descriptor as a fixed head followed by the variable parts. The
 * writers send the head first; the readers take the head, bound its lengths, and only then read
 * what follows. Nothing marks where a frame begins, so both ends must agree on every length, and a
 * call that fails partway leaves the stream at an unknown place.
 */
#include "SimScanner/Frames.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ;

namespace KezSim {
namespace {

bool writeAll(int fd, const void* bytes, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (n > 0) {
        // A socket peer that has gone must fail the call, not raise SIGPIPE.
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        // send works on sockets only; a pipe or a file gives ENOTSOCK and takes write instead.
        if (w < 0 && errno == ENOTSOCK) w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool readAll(int fd, void* bytes, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(bytes);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        // End of stream counts as failure even with part of the bytes read, so the caller must not
        // use the buffer.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Lowest byte first, whatever the machine's own order: 0x0102 in 4 bytes becomes 02 01 00 00.
void put(std::uint8_t* at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t get(const std::uint8_t* at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return v;
}

bool carriesDataOut(FrameKind kind) { return kind == FrameKind::Init || kind == FrameKind::Write; }
bool takesDataIn(FrameKind kind) {
    return kind == FrameKind::Read || kind == FrameKind::Descriptor || kind == FrameKind::Control;
}
bool knownKind(std::uint8_t kind) { return kind >= 1 && kind <= 6; }

constexpr int kRequestHead = 16;
constexpr int kReplyHead = 12;

}  // namespace

int spawnOverStream(const char* program, pid_t& pid) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both socket ends are close-on-exec, but dup2 makes copies without that flag, so the program
    // keeps the stream as descriptors 0 and 1 only. An inherited copy of our end would otherwise
    // hold the stream open after we close ours.
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (spawned != 0) {
        ::close(pair[0]);
        return -1;
    }
    return pair[0];
}

bool writeRequest(int fd, const Request& request) {
    if (request.cdbLength < 0 || request.cdbLength > kMaxFrameCdb) return false;
    // The reader takes exactly `length` bytes of data, so a mismatch would make it read the next
    // frame as data, or wait for bytes that never come.
    if (carriesDataOut(request.kind) && request.data.size() != request.length) return false;
    std::uint8_t head[kRequestHead] = {};
    head[0] = static_cast<std::uint8_t>(request.kind);
    head[1] = static_cast<std::uint8_t>(request.cdbLength);
    put(head + 4, request.length, 4);
    put(head + 8, request.thread, 8);
    return writeAll(fd, head, sizeof head) && writeAll(fd, request.cdb, static_cast<std::size_t>(request.cdbLength)) &&
           (!carriesDataOut(request.kind) || writeAll(fd, request.data.data(), request.data.size()));
}

bool readRequest(int fd, Request& request) {
    std::uint8_t head[kRequestHead];
    if (!readAll(fd, head, sizeof head)) return false;
    if (!knownKind(head[0]) || head[1] > kMaxFrameCdb) return false;
    request.kind = static_cast<FrameKind>(head[0]);
    request.cdbLength = head[1];
    request.length = static_cast<std::uint32_t>(get(head + 4, 4));
    request.thread = get(head + 8, 8);
    // Checked before the resize below, so a bad head cannot ask for more than 64 MiB.
    if (request.length > kMaxFrameData) return false;
    // Clears what a reused Request held past a shorter CDB.
    std::memset(request.cdb, 0, sizeof request.cdb);
    if (!readAll(fd, request.cdb, static_cast<std::size_t>(request.cdbLength))) return false;
    request.data.clear();
    if (carriesDataOut(request.kind)) {
        request.data.resize(request.length);
        if (!readAll(fd, request.data.data(), request.data.size())) return false;
    }
    return true;
}

bool writeReply(int fd, FrameKind kind, std::int32_t status, const std::uint8_t* data, std::size_t n) {
    std::uint8_t head[kReplyHead] = {};
    head[0] = static_cast<std::uint8_t>(kind);
    put(head + 4, static_cast<std::uint32_t>(status), 4);
    put(head + 8, n, 4);
    return writeAll(fd, head, sizeof head) && writeAll(fd, data, n);
}

bool writeReply(int fd, const Reply& reply) {
    return writeReply(fd, reply.kind, reply.status, reply.data.data(), reply.data.size());
}

namespace {

// A reply's head: its kind and status into `reply`, its data length into
// `length`.
bool readReplyHead(int fd, Reply& reply, std::uint64_t& length) {
    std::uint8_t head[kReplyHead];
    if (!readAll(fd, head, sizeof head)) return false;
    if (!knownKind(head[0])) return false;
    reply.kind = static_cast<FrameKind>(head[0]);
    // Goes through the unsigned 32-bit type, so FF FF FF FF comes back as -1.
    reply.status = static_cast<std::int32_t>(static_cast<std::uint32_t>(get(head + 4, 4)));
    length = get(head + 8, 4);
    return length <= kMaxFrameData;
}

bool agrees(const Request& request, FrameKind kind, std::uint64_t length) {
    if (kind != request.kind) return false;
    if (!takesDataIn(request.kind)) return length == 0;
    // For these kinds the request's length is the buffer's size: 100 bytes for a 4096-byte read
    // agrees, 5000 does not.
    return length <= request.length;
}

}  // namespace

bool readReply(int fd, Reply& reply) {
    std::uint64_t length = 0;
    if (!readReplyHead(fd, reply, length)) return false;
    reply.data.resize(static_cast<std::size_t>(length));
    return readAll(fd, reply.data.data(), reply.data.size());
}

bool readReplyInto(int fd, const Request& request, Reply& reply, std::uint8_t* into, std::size_t capacity,
                   std::size_t& delivered) {
    std::uint64_t length = 0;
    reply.data.clear();
    delivered = 0;
    // These checks come before the first data byte is read, so `into` is untouched when the reply
    // is refused here. `reply` may already hold the new kind and status by then.
    if (!readReplyHead(fd, reply, length) || !agrees(request, reply.kind, length) || length > capacity) return false;
    if (length > 0 && (into == nullptr || !readAll(fd, into, static_cast<std::size_t>(length)))) return false;
    delivered = static_cast<std::size_t>(length);
    return true;
}

bool replyAgrees(const Request& request, const Reply& reply) { return agrees(request, reply.kind, reply.data.size()); }

}  // namespace KezSim
