// The wire between the application's process and the source's: messages on
// two socket pairs and one shared memory file.
//
// The source runs in a process of its own; the bundle's loadable module (the
// entry, Bundle/Entry.cpp) forwards each triplet to it and makes the calls
// the source makes into the application. Two sequenced-packet socket pairs
// join them, each message a header and at most kInlineBytes of payload:
//  - the triplet channel: a triplet goes to the source, and its reply comes
//    back; a callback the source makes while a triplet runs comes back on
//    it too, before the reply, and its answer goes to the source (the
//    application's triplets from inside that callback nest the same way);
//  - the event channel: the callbacks the source makes outside a triplet
//    (the window's, its timers', device events), in order, taken by the
//    entry's callback thread; a device event's answer goes back on it.
// A payload larger than kInlineBytes lies in the shared memory file instead
// (Shared): only one such payload is under way at a time, as the channels
// are strictly request and reply. The image bytes of the transfers go
// through that file as well, written in place by whoever makes them.
//
// Every length read off the wire is checked against what arrived; a peer
// that sends less than a header, or a header that claims more than it
// brought, is a broken peer (Received::Broken), never an overrun. Writes
// never raise SIGPIPE. The descriptors are close-on-exec.
#pragma once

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
};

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
    std::uint32_t bytes = 0;      // the payload's length
    std::uint32_t shared = 0;     // nonzero: the payload lies in the shared file, not in the message
};
static_assert(sizeof(Header) == 32, "the header is the wire's fixed record");

inline constexpr std::uint16_t kHasData = 1;     // a triplet's data pointer was not null
inline constexpr std::uint16_t kWantsAnswer = 2;  // an event-channel callback that is answered
inline constexpr std::size_t kInlineBytes = 60 * 1024;
inline constexpr std::size_t kMessageBytes = sizeof(Header) + kInlineBytes;

// The shared memory file: made by the entry, grown by either side, mapped
// whole on each side and mapped again when the other side grew it.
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
    // At least `bytes` of the file, mapped; null when it cannot be had.
    std::uint8_t* Reserve(std::size_t bytes);
    // The first `bytes` of the file as the other side wrote them; null when
    // the file holds fewer.
    const std::uint8_t* View(std::size_t bytes);
    void Close();

private:
    bool MapWhole(std::size_t bytes);
    int m_fd = -1;
    std::uint8_t* m_map = nullptr;
    std::size_t m_mapped = 0;
};

enum class Received { Message, Closed, Broken, Interrupted };

// Sends a message; its payload through `shared` when it is too long for the
// message (shared may then not be null). False when the peer is gone.
// `passing`, when not -1, is a descriptor that goes along (the
// application's standard error, when it changed).
bool Send(int fd, Header header, const void* payload, std::size_t bytes, Shared* shared, int passing = -1);

// Waits for the next message on `fd`, or for `wake` (another descriptor,
// -1 for none) to become readable, which answers Interrupted. The payload,
// from the message or the shared file, in `payload`.
// A descriptor that came along goes to `passed` (closed when that is null).
Received Receive(int fd, int wake, Header& header, std::vector<std::uint8_t>& payload, Shared* shared,
                 int* passed = nullptr);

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

// The bytes of a capability container of type `conType` whose fixed part
// starts at `container` (of which `available` bytes may be read), as its
// shape says (an enumeration's or an array's items counted); 0 when the
// fixed part is not all there or the shape is not one a capability holds.
std::size_t ContainerBytes(TW_UINT16 conType, const void* container, std::size_t available);
// The most bytes of one container that cross.
inline constexpr std::size_t kMostContainerBytes = std::size_t{16} << 20;

// An alert as it crosses to the application's presenter, and its answer.
void PutAlert(Writer& writer, const Kez::Platform::Alert& alert);
bool TakeAlert(Reader& reader, Kez::Platform::Alert& alert);
void PutAlertAnswer(Writer& writer, const Kez::Platform::AlertAnswer& answer);
bool TakeAlertAnswer(Reader& reader, Kez::Platform::AlertAnswer& answer);

// The executable of the source's process, beside the entry's module in the
// bundle (its name holds no ".ds": a manager takes every such file for a
// source).
inline constexpr const char* kSourceExecutable = "halvo-source";
// The descriptors the source's process starts with: the triplet channel,
// the event channel, the shared file.
inline constexpr int kTripletFd = 3;
inline constexpr int kEventFd = 4;
inline constexpr int kSharedFd = 5;
// The application's executable and the folder it was run in, for the
// source's host recognition and its main bundle.
inline constexpr const char* kHostExecutableVariable = "HALVO_HOST_EXECUTABLE";
// The executable's other use: `halvo-source --button-status WORD TEXT`
// answers the panel button's query for the bundle's GetQZButtonStatus, as
// "<return code> <status word, hexadecimal> <the text's first 8 bytes, hexadecimal>".
inline constexpr const char* kButtonStatusMode = "--button-status";

}  // namespace HalvoProcess
