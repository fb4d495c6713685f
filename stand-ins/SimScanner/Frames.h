// The byte stream between the transport stand-in ("KezUSBLinux.so") and
// the simulated scanner's program: one request frame per call, one reply
// frame per request, little-endian.
//
// Request: kind (1 byte), CDB length (1 byte, at most 16), 2 zero bytes,
// data length (4 bytes), calling thread (8 bytes), the CDB, then the data
// for the kinds that carry data out (init: the device name; write).
// For read, descriptor and control the data length is the buffer's.
//
// Reply: the request's kind, 3 zero bytes, status (4 bytes, signed, 0
// good), data length (4 bytes), the data (read, descriptor, control). A
// reply whose kind differs from the request's, or that carries more data
// than the request's buffer, or data for a kind that takes none, disagrees
// with the call: the call fails and the stream is not used again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace KezSim {

enum class FrameKind : std::uint8_t { Init = 1, Write = 2, Read = 3, None = 4, Descriptor = 5, Control = 6 };

inline constexpr int kMaxFrameCdb = 16;
// The most data one frame carries (a READ buffer of the host's).
inline constexpr std::uint32_t kMaxFrameData = 64u << 20;

struct Request {
    FrameKind kind = FrameKind::None;
    std::uint8_t cdb[kMaxFrameCdb] = {};
    int cdbLength = 0;
    std::uint32_t length = 0;  // data out, or the buffer to fill
    std::uint64_t thread = 0;
    std::vector<std::uint8_t> data;  // data out
};

struct Reply {
    FrameKind kind = FrameKind::None;
    std::int32_t status = 0;
    std::vector<std::uint8_t> data;
};

// Starts `program` (the simulated scanner's, by path) with one end of a
// stream socket as its standard input and output, in the environment as it
// stands; the other end is returned, and the program's id is put in `pid`.
// -1 when the socket or the program cannot be made. Closing the end ends
// the program; the caller reaps it.
int spawnOverStream(const char* program, pid_t& pid);

// Whole-frame I/O on a descriptor, retrying short transfers and EINTR;
// false at the end of the stream, on an error or on a malformed frame.
bool writeRequest(int fd, const Request& request);
bool readRequest(int fd, Request& request);
bool writeReply(int fd, const Reply& reply);
bool readReply(int fd, Reply& reply);

// The same for the sides that hold a reply's data in a buffer of their
// own, so that a page's bytes are not copied once more on each side of the
// stream. writeReply sends `n` bytes of `data` as the reply's data;
// readReplyInto reads the reply's data into `into` (room for `capacity`
// bytes, `delivered` set to the count, reply.data left empty) and also
// fails when the reply disagrees with `request` (replyAgrees) or carries
// more than `capacity` bytes: the stream is then of no further use.
bool writeReply(int fd, FrameKind kind, std::int32_t status, const std::uint8_t* data, std::size_t n);
bool readReplyInto(int fd, const Request& request, Reply& reply, std::uint8_t* into, std::size_t capacity,
                   std::size_t& delivered);

// True when `reply` answers `request` (see above).
bool replyAgrees(const Request& request, const Reply& reply);

}  // namespace KezSim
