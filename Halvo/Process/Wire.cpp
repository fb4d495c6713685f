/*
 * Carries messages over sockets and bulk bytes through a file that both processes map. Send cuts a
 * payload into messages that each repeat the header; Receive joins them again and rejects a set
 * whose lengths disagree. Writer and Reader turn fields into payload bytes and back with no names
 * or types on the wire, so a Put function and its Take counterpart must keep the same field order.
 * Shared holds at most one mapping, so a pointer from Reserve or View lasts only until a later
 * call maps anew or the mapping is dropped.
 */
#include "Halvo/Process/Wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace HalvoProcess {

Shared::~Shared() { Close(); }

// With the descriptor set to -1, later calls to Reserve and View fail instead of reaching whatever
// file now has that number.
void Shared::Forget() {
    if (m_map) ::munmap(m_map, m_mapped);
    m_map = nullptr;
    m_mapped = 0;
    m_fd = -1;
}

void Shared::Close() {
    // Forget clears m_fd, so the number is kept here for the close.
    const int fd = m_fd;
    Forget();
    if (fd >= 0) ::close(fd);
}

// The new file has size zero, so nothing can be mapped until the first Reserve grows it.
int Shared::Make() { return ::memfd_create("halvo-source-shared", MFD_CLOEXEC); }

bool Shared::MapWhole(std::size_t bytes) {
    // A larger mapping serves a smaller request, which keeps the pointers already given out valid.
    if (m_map && m_mapped >= bytes) return true;
    struct stat st {};
    // The size is read afresh because the other process may have grown the file. Mapping past its
    // end would succeed, but touching those pages would raise SIGBUS.
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || st.st_size < 0 || static_cast<std::size_t>(st.st_size) < bytes) return false;
    const std::size_t whole = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (map == MAP_FAILED) return false;
    // The old mapping goes only once the new one stands, so a failed mmap leaves the object as it
    // was.
    if (m_map) ::munmap(m_map, m_mapped);
    m_map = static_cast<std::uint8_t*>(map);
    m_mapped = whole;
    return true;
}

std::uint8_t* Shared::Reserve(std::size_t bytes) {
    // mmap refuses a length of zero, so an empty request still maps one byte and gets a pointer
    // that is not null.
    if (bytes == 0) bytes = 1;
    if (MapWhole(bytes)) return m_map;
    if (m_fd < 0 || bytes > kMostPayloadBytes) return nullptr;
    // Grown in steps of a quarter, so a batch of growing pages maps seldom;
    // under a file-size limit, to what it must hold at least.
    for (const std::size_t grown : {bytes + bytes / 4, bytes}) {
        // A request for 8,000,000 bytes first tries a file of 10,000,000, then exactly 8,000,000
        // if that exceeds the limit.
        if (::ftruncate(m_fd, static_cast<off_t>(grown)) == 0) return MapWhole(bytes) ? m_map : nullptr;
        // Only EFBIG can be cured by asking for less; any other error ends the attempt.
        if (errno != EFBIG) return nullptr;
    }
    return nullptr;
}

const std::uint8_t* Shared::View(std::size_t bytes) { return MapWhole(bytes ? bytes : 1) ? m_map : nullptr; }

bool Send(int fd, Header header, const void* payload, std::size_t bytes) {
    if (bytes > kMostPayloadBytes) return false;
    header.bytes = static_cast<std::uint32_t>(bytes);
    const auto* from = static_cast<const std::uint8_t*>(payload);
    std::vector<std::uint8_t> message;
    std::size_t sentBytes = 0;
    // The body runs at least once, so an empty payload still sends its header. With kInlineBytes
    // at 61,440, a payload of 150,000 bytes crosses as 61,440, 61,440 and 27,120.
    do {
        const std::size_t piece = std::min(bytes - sentBytes, kInlineBytes);
        // A payload of exactly 122,880 bytes ends with its second full piece, already marked as
        // the last; no empty message follows.
        header.more = sentBytes + piece < bytes ? 1 : 0;
        message.resize(sizeof header + piece);
        std::memcpy(message.data(), &header, sizeof header);
        if (piece) std::memcpy(message.data() + sizeof header, from + sentBytes, piece);
        for (;;) {
            const ssize_t sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
            // The sockets keep message boundaries, so a message goes whole or not at all, and a
            // short count is a failure rather than something to resume.
            if (sent == static_cast<ssize_t>(message.size())) break;
            if (sent < 0 && errno == EINTR) continue;
            return false;
        }
        sentBytes += piece;
    } while (sentBytes < bytes);
    return true;
}

namespace {

// Waits until `fd` or `wake` is readable: false when `wake` is.
bool Readable(int fd, int wake, bool& failed) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    failed = false;
    for (;;) {
        const int n = ::poll(fds, wake >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed = true;
            return false;
        }
        // When both descriptors are ready the wake wins, and the waiting message stays unread.
        if (wake >= 0 && (fds[1].revents & POLLIN)) return false;
        // Any event counts, a hangup or error included, so that the receive that follows finds out
        // how the peer ended.
        if (fds[0].revents) return true;
    }
}

// One message: its length, or 0 when the peer has gone, -1 when broken.
ssize_t ReceiveOne(int fd, std::vector<std::uint8_t>& message) {
    message.resize(kMessageBytes);
    // MSG_TRUNC returns the message's real length even when it did not fit, which is how the check
    // below notices an oversized one.
    const ssize_t got = ReceiveMessage(fd, message.data(), message.size(), MSG_TRUNC, nullptr);
    if (got < 0) return errno == ECONNRESET ? 0 : -1;
    if (got > 0 && (static_cast<std::size_t>(got) > message.size() || static_cast<std::size_t>(got) < sizeof(Header)))
        return -1;
    return got;
}

}  // namespace

ssize_t ReceiveMessage(int fd, void* bytes, std::size_t size, int flags, int* passed) {
    if (passed) *passed = -1;
    iovec part{bytes, size};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr envelope{};
    envelope.msg_iov = &part;
    envelope.msg_iovlen = 1;
    envelope.msg_control = control;
    envelope.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = ::recvmsg(fd, &envelope, flags | MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    // The close calls below may overwrite errno, which callers read to tell a reset connection
    // from other failures.
    const int error = errno;
    for (cmsghdr* c = got > 0 ? CMSG_FIRSTHDR(&envelope) : nullptr; c; c = CMSG_NXTHDR(&envelope, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int arrived = -1;
            // Copied out bytewise, as the control data need not be aligned for an int.
            std::memcpy(&arrived, CMSG_DATA(c) + i * sizeof(int), sizeof arrived);
            if (passed && *passed < 0)
                *passed = arrived;
            else
                ::close(arrived);
        }
    }
    errno = error;
    return got;
}

Received Receive(int fd, int wake, Header& header, std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> message;
    payload.clear();
    bool first = true;
    for (;;) {
        bool failed = false;
        // The wake is also heeded between pieces; the payload then holds only the pieces taken so
        // far, and the rest remain on the socket.
        if (!Readable(fd, wake, failed)) return failed ? Received::Broken : Received::Interrupted;
        const ssize_t got = ReceiveOne(fd, message);
        if (got == 0) return Received::Closed;
        if (got < 0) return Received::Broken;
        Header piece;
        std::memcpy(&piece, message.data(), sizeof piece);
        const std::size_t inlineBytes = static_cast<std::size_t>(got) - sizeof piece;
        // The caller gets the first piece's header. Its length is checked before any byte is
        // stored, and later pieces must repeat its kind and length.
        if (first) {
            header = piece;
            if (header.bytes > kMostPayloadBytes) return Received::Broken;
            first = false;
        } else if (piece.kind != header.kind || piece.bytes != header.bytes) {
            return Received::Broken;
        }
        // A piece never brings more than the whole payload has left, and only
        // the last ends short of a message.
        if (inlineBytes > header.bytes - payload.size()) return Received::Broken;
        payload.insert(payload.end(), message.begin() + sizeof piece, message.begin() + static_cast<std::ptrdiff_t>(got));
        if (!piece.more) return payload.size() == header.bytes ? Received::Message : Received::Broken;
        // Requiring full pieces before the last also means each round makes progress: a peer
        // cannot keep the loop going with empty pieces marked as having more.
        if (inlineBytes != kInlineBytes) return Received::Broken;
    }
}

// On failure the output keeps its old value, so callers can rely on their initial values.
bool Reader::Take(void* out, std::size_t bytes) {
    const std::uint8_t* place = Skip(bytes);
    if (!place) return false;
    if (bytes) std::memcpy(out, place, bytes);
    return true;
}

const std::uint8_t* Reader::Skip(std::size_t bytes) {
    // Comparing with what is left, rather than adding to m_at, cannot overflow however large the
    // requested length; m_at never passes m_size.
    if (!m_ok || bytes > m_size - m_at) {
        m_ok = false;
        return nullptr;
    }
    const std::uint8_t* place = m_data + m_at;
    m_at += bytes;
    return place;
}

// A dat counts only under its own dg; any other pairing yields Shape::None with no record. The
// sizes are those of this build's structures, so both processes must be built with the same
// layouts.
TripletShape ShapeOf(TW_UINT32 dg, TW_UINT16 dat) {
    if (dg == DG_CONTROL) {
        switch (dat) {
        case DAT_IDENTITY:
            return {Shape::Record, sizeof(TW_IDENTITY)};
        case DAT_USERINTERFACE:
            return {Shape::Record, sizeof(TW_USERINTERFACE)};
        case DAT_CAPABILITY:
            return {Shape::Capability, sizeof(TW_CAPABILITY)};
        case DAT_PENDINGXFERS:
            return {Shape::Record, sizeof(TW_PENDINGXFERS)};
        case DAT_SETUPMEMXFER:
            return {Shape::Record, sizeof(TW_SETUPMEMXFER)};
        case DAT_STATUS:
            return {Shape::Record, sizeof(TW_STATUS)};
        case DAT_XFERGROUP:
            return {Shape::Record, sizeof(TW_UINT32)};
        case DAT_DEVICEEVENT:
            return {Shape::Record, sizeof(TW_DEVICEEVENT)};
        case DAT_PASSTHRU:
            return {Shape::PassThrough, sizeof(TW_PASSTHRU)};
        default:
            return {};
        }
    }
    if (dg == DG_IMAGE) {
        switch (dat) {
        case DAT_IMAGELAYOUT:
            return {Shape::Record, sizeof(TW_IMAGELAYOUT)};
        case DAT_IMAGEINFO:
            return {Shape::Record, sizeof(TW_IMAGEINFO)};
        case DAT_IMAGEMEMXFER:
            return {Shape::MemoryTransfer, sizeof(TW_IMAGEMEMXFER)};
        case DAT_IMAGENATIVEXFER:
            return {Shape::NativeTransfer, sizeof(TW_HANDLE)};
        case DAT_IMAGEFILEXFER:
            return {Shape::FileTransfer, sizeof(SImageFileXferRequest)};
        default:
            return {};
        }
    }
    return {};
}

// Skip checks the claimed length against the bytes left before the string is assigned, so a false
// length allocates nothing.
bool Reader::TakeText(std::string& text) {
    std::uint32_t length = 0;
    const std::uint8_t* bytes = Take(length) ? Skip(length) : nullptr;
    if (!bytes) return false;
    text.assign(reinterpret_cast<const char*>(bytes), length);
    return true;
}

// The length goes first, in four bytes, with no terminator: "OK" takes six bytes, and text holding
// null characters survives.
void Writer::PutText(const std::string& text) {
    Put(static_cast<std::uint32_t>(text.size()));
    Put(text.data(), text.size());
}

// Enums and flags are written at fixed widths, so the layout of Alert itself never matters on the
// wire. The button count precedes the buttons, since TakeAlert must know how many texts to read.
void PutAlert(Writer& writer, const Kez::Platform::Alert& alert) {
    writer.Put(static_cast<std::int32_t>(alert.style));
    writer.Put(static_cast<std::int32_t>(alert.presentation));
    writer.PutText(alert.message);
    writer.PutText(alert.informative);
    writer.Put(static_cast<std::uint32_t>(alert.buttons.size()));
    for (const std::string& button : alert.buttons) writer.PutText(button);
    writer.Put(static_cast<std::int32_t>(alert.returnButton));
    writer.Put(static_cast<std::int32_t>(alert.cancelButton));
    writer.Put(static_cast<std::uint8_t>(alert.showsSuppression));
    writer.PutText(alert.suppressionText);
}

bool TakeAlert(Reader& reader, Kez::Platform::Alert& alert) {
    std::int32_t style = 0, presentation = 0, returnButton = 0, cancelButton = 0;
    std::uint32_t buttons = 0;
    std::uint8_t suppression = 0;
    // The count is bounded before the resize below, so a damaged payload cannot demand a huge
    // vector. An alert with 17 buttons is refused. On failure the alert may already be partly
    // filled.
    if (!reader.Take(style) || !reader.Take(presentation) || !reader.TakeText(alert.message) ||
        !reader.TakeText(alert.informative) || !reader.Take(buttons) || buttons > 16)
        return false;
    // The numbers are checked before the casts, so no value outside 0 to 2 for the style or 0 to 1
    // for the presentation becomes an enum.
    if (style < 0 || style > 2 || presentation < 0 || presentation > 1) return false;
    alert.style = static_cast<Kez::Platform::Alert::Style>(style);
    alert.presentation = static_cast<Kez::Platform::Alert::Presentation>(presentation);
    alert.buttons.resize(buttons);
    for (std::string& button : alert.buttons)
        if (!reader.TakeText(button)) return false;
    if (!reader.Take(returnButton) || !reader.Take(cancelButton) || !reader.Take(suppression) ||
        !reader.TakeText(alert.suppressionText))
        return false;
    alert.returnButton = returnButton;
    alert.cancelButton = cancelButton;
    alert.showsSuppression = suppression != 0;
    return true;
}

void PutAlertAnswer(Writer& writer, const Kez::Platform::AlertAnswer& answer) {
    writer.Put(static_cast<std::int32_t>(answer.button));
    writer.Put(static_cast<std::uint8_t>(answer.suppressed));
}

// Both fields are read before either is stored, so a short payload leaves the answer untouched.
bool TakeAlertAnswer(Reader& reader, Kez::Platform::AlertAnswer& answer) {
    std::int32_t button = 0;
    std::uint8_t suppressed = 0;
    if (!reader.Take(button) || !reader.Take(suppressed)) return false;
    answer.button = button;
    answer.suppressed = suppressed != 0;
    return true;
}

// The source must not lie within m_bytes, because the insert may move the buffer while copying
// from it.
void Writer::Put(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + bytes);
}

}  // namespace HalvoProcess
