// The wire between the application's process and the source's: messages on
// two socket pairs, one pipe and one shared memory file.
//
// The source runs in a process of its own; the bundle's loadable module (the
// entry, Bundle/Entry.cpp) forwards each triplet to it and makes the calls
// the source makes into the application. Two sequenced-packet socket pairs
// join them, each message a header and at most kInlineBytes of payload:
//  - the triplet channel: a triplet goes to the source, and its reply comes
//    back; a callback the source makes while a triplet runs comes back on
//    it too, before the reply, and its answer goes to the source (the
//    application's triplets from inside that callback nest the same way).
//    The bytes of the application's memory that the source reads (a set
//    container's items, a pass-through command's data) are such callbacks:
//    the source asks for them when it reads them, so the entry reads no
//    byte of the application's that the source would not;
//  - the event channel: the callbacks the source makes outside a triplet
//    (the window's, its timers', device events), in order, taken by the
//    entry's event thread; a device event's answer goes back on it.
// A payload longer than kInlineBytes crosses in pieces, one message each,
// all but the last marked `more`. The image bytes of the transfers lie in
// the shared memory file, written in place by the source, which alone grows
// the file; where it cannot (a file-size limit the application set), they
// cross in the reply's payload instead. The source's standard error is a
// pipe of the entry's, relayed to the application's standard error.
//
// Every length read off the wire is checked against what arrived; a peer
// that sends less than a header, or a header that claims more than it
// brought, is a broken peer (Received::Broken), never an overrun. Writes
// never raise SIGPIPE. The descriptors are close-on-exec.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Halvo/Core/Base/DataSource.h"
#include "Halvo/Core/Base/Twain.h"
#include "Platform/Alerts.h"

namespace HalvoProcess {

enum class Kind : std::uint32_t {
    Triplet = 1,     // entry -> source, triplet channel
    Reply,           // source -> entry, triplet channel: the triplet's answer
    Callback,        // source -> entry: a callback to the application
    CallbackAnswer,  // entry -> source: its return code
};

// Where a callback goes in the application's process.
enum class Target : std::uint16_t {
    Manager = 0,  // the manager's entry: DSM_Entry(source, application, DG_CONTROL, DAT_NULL, msg, null)
    Network = 1,  // the function of an OPENDS's network record, with the TW_CALLBACK of the payload
    AlertLookup = 2,  // whether the application exports the alert presenter named in the payload (0: it does)
    Alert = 3,        // that presenter shows the payload's alert; the answer's payload holds its answer
    // Bytes of the application's data for the triplet in flight (a Span in
    // the payload, the bytes in the answer's): a set capability's container,
    // a pass-through command's data.
    ContainerBytes = 4,
    PassThroughBytes = 5,
};

// Where a transfer's image bytes lie in its reply.
enum class Placed : std::uint8_t {
    SharedFile = 0,  // at the start of the shared file
    Inline = 1,      // after the reply's record, in its payload
};

// A run of bytes the source asks for.
struct Span {
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
};
// The most bytes one request asks for, and the most one payload carries.
inline constexpr std::size_t kMostSpanBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMostPayloadBytes = std::size_t{1} << 30;

struct Header {
    Kind kind = Kind::Triplet;
    std::uint32_t dg = 0;
    std::uint16_t dat = 0;
    std::uint16_t msg = 0;
    std::uint16_t rc = 0;         // a reply's or an answer's return code
    std::uint16_t condition = 0;  // a reply's condition code, when the source failed it
    std::uint16_t target = 0;     // a callback's Target
    std::uint16_t flags = 0;      // kHasData, kWantsAnswer
    std::uint32_t session = 0;    // the source's session a callback belongs to
    std::uint32_t bytes = 0;      // the whole payload's length
    std::uint32_t more = 0;       // nonzero: more pieces of the payload follow this message's
};
static_assert(sizeof(Header) == 32, "the header is the wire's fixed record");

inline constexpr std::uint16_t kHasData = 1;     // a triplet's data pointer was not null
inline constexpr std::uint16_t kWantsAnswer = 2;  // an event-channel callback that is answered
inline constexpr std::size_t kInlineBytes = 60 * 1024;
inline constexpr std::size_t kMessageBytes = sizeof(Header) + kInlineBytes;

// The shared memory file: made by the entry, grown only by the source's
// process (so no file-size limit of the application's ever applies to the
// application's process), mapped whole on each side and mapped again when
// the source grew it.
class Shared {
public:
    Shared() = default;
    explicit Shared(int fd) : m_fd(fd) {}
    ~Shared();
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // A new file, close-on-exec; -1 when none could be made.
    static int Make();
    int fd() const { return m_fd; }
    // The source's side: at least `bytes` of the file, grown when it holds
    // fewer, mapped; null when it cannot be had (a file-size limit: the
    // source's process ignores SIGXFSZ, so the growth fails with EFBIG).
    std::uint8_t* Reserve(std::size_t bytes);
    // The first `bytes` of the file as the other side wrote them; null when
    // the file holds fewer. Never grows it.
    const std::uint8_t* View(std::size_t bytes);
    // Unmaps and forgets the descriptor without closing it (a forked
    // child's copy, or a number that is no longer the entry's).
    void Forget();
    void Close();

private:
    bool MapWhole(std::size_t bytes);
    int m_fd = -1;
    std::uint8_t* m_map = nullptr;
    std::size_t m_mapped = 0;
};

enum class Received { Message, Closed, Broken, Interrupted };

// Sends a message, its payload in pieces when it is longer than one
// message holds. False when the peer is gone or the payload is too long.
bool Send(int fd, Header header, const void* payload, std::size_t bytes);

// Receives one message of at most `size` bytes into `bytes` (MSG_TRUNC:
// the answer may be larger, the message's whole length); the first
// descriptor that came along goes to `passed` (close-on-exec), any other is
// closed, all are when `passed` is null. -1 with errno on failure.
ssize_t ReceiveMessage(int fd, void* bytes, std::size_t size, int flags, int* passed);

// Waits for the next message on `fd` (all its pieces), or for `wake`
// (another descriptor, -1 for none) to become readable, which answers
// Interrupted. A descriptor that comes along on a message is closed.
Received Receive(int fd, int wake, Header& header, std::vector<std::uint8_t>& payload);

// A payload's fields, read in order; a read past the end fails and leaves
// every later read failing.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    explicit Reader(const std::vector<std::uint8_t>& payload) : Reader(payload.data(), payload.size()) {}
    bool Take(void* out, std::size_t bytes);
    const std::uint8_t* Skip(std::size_t bytes);  // the bytes' place, or null
    template <class T>
    bool Take(T& out) {
        return Take(&out, sizeof out);
    }
    bool TakeText(std::string& text);
    bool ok() const { return m_ok; }
    std::size_t left() const { return m_ok ? m_size - m_at : 0; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
    bool m_ok = true;
};

class Writer {
public:
    void PutText(const std::string& text);
    void Put(const void* data, std::size_t bytes);
    template <class T>
    void Put(const T& value) {
        Put(&value, sizeof value);
    }
    std::vector<std::uint8_t>& bytes() { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

// How a triplet's data crosses: a fixed record both ways, or one of the
// kinds that hold pointers into the application's memory, each handled by
// both sides (the entry packs the application's data and writes the answer
// back into it; the source's process makes the data the source reads).
// Triplets of any other kind cross without data: the source answers them
// as it answers any triplet it does not know.
enum class Shape { None, Record, Capability, MemoryTransfer, NativeTransfer, PassThrough, FileTransfer };
struct TripletShape {
    Shape shape = Shape::None;
    std::size_t recordBytes = 0;  // the record, or the fixed part of the kinds with pointers
};
TripletShape ShapeOf(TW_UINT32 dg, TW_UINT16 dat);


// An alert as it crosses to the application's presenter, and its answer.
void PutAlert(Writer& writer, const Kez::Platform::Alert& alert);
bool TakeAlert(Reader& reader, Kez::Platform::Alert& alert);
void PutAlertAnswer(Writer& writer, const Kez::Platform::AlertAnswer& answer);
bool TakeAlertAnswer(Reader& reader, Kez::Platform::AlertAnswer& answer);

// The executable of the source's process, beside the entry's module in the
// bundle (its name holds no ".ds": a manager takes every such file for a
// source), and its starter: a small program the entry runs, which starts
// the source's process and ends at once, so that the source's process is
// never the application's child (the application's wait() never meets it).
inline constexpr const char* kSourceExecutable = "halvo-source";
inline constexpr const char* kStarterExecutable = "halvo-start";
// The descriptors the source's process starts with: the triplet channel,
// the event channel, the shared file (its standard error is the entry's
// pipe). The starter has one more: the socket on which it tells the entry
// the source's process id, its pidfd where the kernel has them, and the
// error of a start that failed (a StartReport, the pidfd along).
inline constexpr int kTripletFd = 3;
inline constexpr int kEventFd = 4;
inline constexpr int kSharedFd = 5;
inline constexpr int kReportFd = 6;
// The source's process and its starter: a process group of their own (a
// terminal's Ctrl-C is the application's), no signal blocked, every handler
// the default.
inline void SetOwnGroupPlainSignals(posix_spawnattr_t& attributes) {
    sigset_t none, all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}
struct StartReport {
    std::int32_t pid = -1;     // the source's process, -1 when it could not be started
    std::int32_t error = 0;    // errno of the failed start
    std::int32_t hasPidfd = 0;  // a pidfd came along
};
// The application's executable and the folder it was run in, for the
// source's host recognition and its main bundle.
inline constexpr const char* kHostExecutableVariable = "HALVO_HOST_EXECUTABLE";
// The application's process id: which application a source's process
// serves, for a person (or a test) looking at the processes.
inline constexpr const char* kHostProcessVariable = "HALVO_HOST_PROCESS";
// The executable's other use: `halvo-source --button-status WORD TEXT`
// answers the panel button's query for the bundle's GetQZButtonStatus, as
// "<return code> <status word, hexadecimal> <the text's first 8 bytes, hexadecimal>".
inline constexpr const char* kButtonStatusMode = "--button-status";

}  // namespace HalvoProcess
