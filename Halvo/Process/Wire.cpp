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

void Shared::Close() {
    if (m_map) ::munmap(m_map, m_mapped);
    m_map = nullptr;
    m_mapped = 0;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

int Shared::Make() { return ::memfd_create("halvo-source-shared", MFD_CLOEXEC); }

bool Shared::MapWhole(std::size_t bytes) {
    if (m_map && m_mapped >= bytes) return true;
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || st.st_size < 0 || static_cast<std::size_t>(st.st_size) < bytes) return false;
    const std::size_t whole = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (map == MAP_FAILED) return false;
    if (m_map) ::munmap(m_map, m_mapped);
    m_map = static_cast<std::uint8_t*>(map);
    m_mapped = whole;
    return true;
}

std::uint8_t* Shared::Reserve(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (MapWhole(bytes)) return m_map;
    if (m_fd < 0) return nullptr;
    // Grown in steps of a quarter, so a batch of growing pages maps seldom.
    const std::size_t grown = bytes + bytes / 4;
    if (::ftruncate(m_fd, static_cast<off_t>(grown)) != 0) return nullptr;
    return MapWhole(bytes) ? m_map : nullptr;
}

const std::uint8_t* Shared::View(std::size_t bytes) { return MapWhole(bytes ? bytes : 1) ? m_map : nullptr; }

bool Send(int fd, Header header, const void* payload, std::size_t bytes, Shared* shared, int passing) {
    if (bytes > UINT32_MAX) return false;
    header.bytes = static_cast<std::uint32_t>(bytes);
    header.shared = 0;
    std::vector<std::uint8_t> message(sizeof header);
    if (bytes > kInlineBytes) {
        std::uint8_t* place = shared ? shared->Reserve(bytes) : nullptr;
        if (!place) return false;
        std::memcpy(place, payload, bytes);
        header.shared = 1;
    } else if (bytes) {
        message.resize(sizeof header + bytes);
        std::memcpy(message.data() + sizeof header, payload, bytes);
    }
    std::memcpy(message.data(), &header, sizeof header);
    iovec part{message.data(), message.size()};
    msghdr envelope{};
    envelope.msg_iov = &part;
    envelope.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passing >= 0) {
        envelope.msg_control = control;
        envelope.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&envelope);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passing, sizeof passing);
    }
    for (;;) {
        const ssize_t sent = ::sendmsg(fd, &envelope, MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(message.size())) return true;
        if (sent < 0 && errno == EINTR) continue;
        return false;
    }
}

Received Receive(int fd, int wake, Header& header, std::vector<std::uint8_t>& payload, Shared* shared, int* passed) {
    if (passed) *passed = -1;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, wake >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Received::Broken;
        if (wake >= 0 && (fds[1].revents & POLLIN)) return Received::Interrupted;
        if (fds[0].revents) break;
    }
    std::vector<std::uint8_t> message(kMessageBytes);
    iovec part{message.data(), message.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr envelope{};
    envelope.msg_iov = &part;
    envelope.msg_iovlen = 1;
    envelope.msg_control = control;
    envelope.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = ::recvmsg(fd, &envelope, MSG_TRUNC | MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    for (cmsghdr* c = got > 0 ? CMSG_FIRSTHDR(&envelope) : nullptr; c; c = CMSG_NXTHDR(&envelope, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(sizeof(int))) continue;
        int arrived = -1;
        std::memcpy(&arrived, CMSG_DATA(c), sizeof arrived);
        if (passed && *passed < 0) {
            *passed = arrived;
        } else {
            ::close(arrived);
        }
    }
    if (got == 0) return Received::Closed;
    if (got < 0) return errno == ECONNRESET ? Received::Closed : Received::Broken;
    if (static_cast<std::size_t>(got) > message.size() || static_cast<std::size_t>(got) < sizeof header) return Received::Broken;
    std::memcpy(&header, message.data(), sizeof header);
    const std::size_t inlineBytes = static_cast<std::size_t>(got) - sizeof header;
    if (header.shared) {
        if (inlineBytes != 0 || !shared) return Received::Broken;
        const std::uint8_t* place = shared->View(header.bytes);
        if (!place) return Received::Broken;
        payload.assign(place, place + header.bytes);
    } else {
        if (inlineBytes != header.bytes) return Received::Broken;
        payload.assign(message.begin() + sizeof header, message.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return Received::Message;
}

bool Reader::Take(void* out, std::size_t bytes) {
    const std::uint8_t* place = Skip(bytes);
    if (!place) return false;
    if (bytes) std::memcpy(out, place, bytes);
    return true;
}

const std::uint8_t* Reader::Skip(std::size_t bytes) {
    if (!m_ok || bytes > m_size - m_at) {
        m_ok = false;
        return nullptr;
    }
    const std::uint8_t* place = m_data + m_at;
    m_at += bytes;
    return place;
}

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

std::size_t ContainerBytes(TW_UINT16 conType, const void* container, std::size_t available) {
    const auto* c = static_cast<const std::uint8_t*>(container);
    std::uint16_t itemType = 0;
    if (!c || available < sizeof itemType) return 0;
    std::memcpy(&itemType, c, sizeof itemType);
    const std::size_t item = TwainItemBytes(itemType);
    std::uint64_t bytes = 0;
    switch (conType) {
    case TWON_ONEVALUE:
        bytes = offsetof(TW_ONEVALUE, Item) + std::max<std::size_t>(item, 4);
        break;
    case TWON_RANGE:
        bytes = sizeof(TW_RANGE);
        break;
    case TWON_ENUMERATION:
    case TWON_ARRAY: {
        const std::size_t count = conType == TWON_ARRAY ? offsetof(TW_ARRAY, NumItems) : offsetof(TW_ENUMERATION, NumItems);
        const std::size_t items = conType == TWON_ARRAY ? offsetof(TW_ARRAY, ItemList) : offsetof(TW_ENUMERATION, ItemList);
        std::uint32_t n = 0;
        if (available < items || item == 0) return 0;
        std::memcpy(&n, c + count, sizeof n);
        bytes = items + std::uint64_t{n} * item;
        break;
    }
    default:
        return 0;
    }
    return bytes <= kMostContainerBytes ? static_cast<std::size_t>(bytes) : 0;
}

bool Reader::TakeText(std::string& text) {
    std::uint32_t length = 0;
    const std::uint8_t* bytes = Take(length) ? Skip(length) : nullptr;
    if (!bytes) return false;
    text.assign(reinterpret_cast<const char*>(bytes), length);
    return true;
}

void Writer::PutText(const std::string& text) {
    Put(static_cast<std::uint32_t>(text.size()));
    Put(text.data(), text.size());
}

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
    if (!reader.Take(style) || !reader.Take(presentation) || !reader.TakeText(alert.message) ||
        !reader.TakeText(alert.informative) || !reader.Take(buttons) || buttons > 16)
        return false;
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

bool TakeAlertAnswer(Reader& reader, Kez::Platform::AlertAnswer& answer) {
    std::int32_t button = 0;
    std::uint8_t suppressed = 0;
    if (!reader.Take(button) || !reader.Take(suppressed)) return false;
    answer.button = button;
    answer.suppressed = suppressed != 0;
    return true;
}

void Writer::Put(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + bytes);
}

}  // namespace HalvoProcess
