/*
 * Polls the first scanner found for its panel keys and, over USB, for paper, and answers with a
 * bit word and a return code from 0 down to -3. GetQZButtonStatus fetches the data source bundle's
 * dictionary and hands it to ButtonStatus, which takes the lock, chooses a network or USB search
 * from its input, builds a connection on the first listed descriptor and lets askScanner run the
 * session. The lock is held until ButtonStatus returns, so list, connection and session all live
 * under it.
 */
#include "Halvo/Core/Connection/ButtonStatus.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Halvo/Core/Base/DataSource.h"
#include "Halvo/Core/Base/ExclusiveLock.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Kez/EntryGuard.h"
#include "Platform/Bundle.h"

namespace {

constexpr int kOk = 0;
constexpr int kNoScanner = -1;
constexpr int kLockBusy = -2;
constexpr int kCommunication = -3;
constexpr std::uint64_t kNetworkRequest = 0xFFFFFFFF;
constexpr std::uint64_t kPaperPresent = 0x10000;
constexpr std::uint32_t kNetworkTimeout = 3000;  // ms
constexpr std::size_t kDeviceBytes = 8;
constexpr char kNetworkPrefix[] = "NET_";

// The lock "halvo", held for the life of the object.
class HeldLock {
public:
    HeldLock() : m_lock(CreateExclusiveLockObject(HalvoLock::kScannerLockName)) {
        // Creation and locking can both fail, which held() reports; the destructor unlocks only a
        // lock that was really taken.
        m_held = m_lock != nullptr && LockObject(m_lock, true, 0);
    }
    ~HeldLock() {
        if (m_held) UnlockObject(m_lock);
        DestroyExclusiveLockObject(m_lock);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return m_held; }

private:
    ExclusiveLock* m_lock;
    bool m_held = false;
};

// The bytes of the caller's text that may be written: its first 8, and
// none past its terminator.
std::size_t writableBytes(const char* device, std::size_t length) { return std::min(kDeviceBytes, length + 1); }

// "address[:port]" after the prefix.
bool parseNetwork(const std::string& text, SScannerDesc* request) {
    // Without a colon find gives npos, and substr then takes the whole text as the address,
    // leaving the port 0.
    const std::size_t colon = text.find(':');
    const std::string address = text.substr(0, colon);
    // The size must stay below the field's, because the copy further down includes the terminator.
    if (address.empty() || address.size() >= sizeof request->form.network.address) return false;
    unsigned long port = 0;
    if (colon != std::string::npos) {
        const std::string digits = text.substr(colon + 1);
        // Checking the digits first keeps out the blanks and signs strtoul would accept. Five
        // digits can still be too large, as in 99999, hence the range check after the conversion.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        port = std::strtoul(digits.c_str(), nullptr, 10);
        if (port > 0xFFFF) return false;
    }
    request->kind = kScannerKindNetwork;
    std::memcpy(request->form.network.address, address.c_str(), address.size() + 1);
    request->form.network.port = static_cast<std::uint16_t>(port);
    return true;
}

bool parseHexId(const Kez::Platform::Value& value, std::uint16_t* id) {
    const std::string* text = value.string();
    // Six characters leave room for "0x" and four digits: "0x1234" gives 4660. Six plain digits
    // such as "123456" pass here but fail the 0xFFFF limit below, and "12g4" fails because parsing
    // stops at the g.
    if (text == nullptr || text->empty() || text->size() > 6) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text->c_str(), &end, 16);
    if (errno != 0 || *end != '\0' || v > 0xFFFF) return false;
    *id = static_cast<std::uint16_t>(v);
    return true;
}

// The first USB scanner list of the dictionary's ids that exists.
Kez::Platform::Array* usbList(const Kez::Platform::Dictionary* info) {
    if (info == nullptr) return nullptr;
    const Kez::Platform::DictionaryRef usb = info->get("usb").dictionary();
    const Kez::Platform::ArrayRef devices = usb ? usb->get("IOUSBDevice").array() : nullptr;
    if (!devices) return nullptr;
    for (std::size_t i = 0; i < devices->size(); ++i) {
        const Kez::Platform::DictionaryRef entry = devices->at(i).dictionary();
        SScannerDesc request{};
        request.kind = kScannerKindUSB;
        if (!entry || !parseHexId(entry->get("vendor"), &request.form.usb.vendor) ||
            !parseHexId(entry->get("product"), &request.form.usb.product))
            continue;
        // Any list that is not null ends the search, even an empty one, and the caller has to
        // release it.
        if (Kez::Platform::Array* list = CDocUniversalScanner::CreateScannerList(&request)) return list;
    }
    return nullptr;
}

int askScanner(COrvaQZ& scanner, bool network, char* device, std::size_t room, std::uint64_t* status) {
    if (scanner.OpenSession() != 0) return kCommunication;
    int result = kCommunication;
    std::uint32_t keys = 0;
    if (!network) {
        if (device != nullptr) {
            const std::uint32_t location = scanner.GetLocationID();
            // Copies the raw bytes of the id in memory order, not as text. A caller's text of "ab"
            // leaves room for 3 bytes, so the last byte of the id is dropped; with room for 8, the
            // other four stay zero.
            std::memcpy(device, &location, std::min(room, sizeof location));
        }
        // Only USB brackets its queries with StartScan and FinishScan; when the start fails, the
        // session is closed without a FinishScan.
        if (scanner.StartScan(nullptr) != 0) {
            scanner.CloseSession();
            return kCommunication;
        }
    }
    if (scanner.GetStatus("OperationpanelEZKeyStatus", &keys) == 0) {
        *status = keys;
        result = kOk;
        if (!network) {
            std::uint32_t ready = 0;
            // Paper counts as present only with bit 3 set and bit 0 clear: 8 passes, 9 and 1 do
            // not. If this query fails the result is kCommunication, although the key bits are
            // already in the status word.
            if (scanner.GetStatus("DocumentReadyStatus", &ready) != 0) {
                result = kCommunication;
            } else if ((ready & 9) == 8) {
                *status |= kPaperPresent;
            }
        }
    }
    if (!network) scanner.FinishScan();
    scanner.CloseSession();
    return result;
}

}  // namespace

namespace HalvoLock {

int ButtonStatus(std::uint64_t* status, char* device, const Kez::Platform::Dictionary* info) {
    if (status == nullptr) return kNoScanner;
    // The input word is saved before it is cleared, since it helps to choose the network path
    // below.
    const std::uint64_t input = *status;
    *status = 0;
    HeldLock lock;
    if (!lock.held()) return kLockBusy;

    // The text is copied before the buffer is cleared, because the clearing wipes out the address
    // that parseNetwork still needs.
    const std::string text = device != nullptr ? device : "";
    const std::size_t room = device != nullptr ? writableBytes(device, text.size()) : 0;
    const bool network = device != nullptr && input == kNetworkRequest && text.rfind(kNetworkPrefix, 0) == 0;
    if (device != nullptr) std::memset(device, 0, room);

    Kez::Platform::Array* list = nullptr;
    if (network) {
        SScannerDesc request{};
        if (!parseNetwork(text.substr(std::strlen(kNetworkPrefix)), &request)) return kNoScanner;
        list = CDocUniversalScanner::CreateScannerList(&request);
    } else {
        list = usbList(info);
    }
    if (list == nullptr) return kNoScanner;
    if (list->empty()) {
        CDocUniversalScanner::ReleaseScannerList(list);
        return kNoScanner;
    }
    // The descriptor belongs to the list, so the connection is built before the list is released.
    // Being declared after the lock, the connection is also destroyed before the lock is given up.
    auto scanner = std::make_unique<COrvaQZ>(list->at(0).bytes());
    CDocUniversalScanner::ReleaseScannerList(list);
    if (network) scanner->SetTimeout(kNetworkTimeout);
    return askScanner(*scanner, network, network ? nullptr : device, room, status);
}

}  // namespace HalvoLock

extern "C" int GetQZButtonStatus(std::uint64_t* status, char* device) {
    static const Kez::EntryFaults<int> faults{{kCommunication}, {kCommunication}};
    return Kez::guardEntry(faults, [&] {
        const std::shared_ptr<Kez::Platform::Bundle> source =
            Kez::Platform::Bundle::withIdentifier(kDataSourceIdentifier);
        // Without the bundle the dictionary is null and a USB search ends in kNoScanner; parsing a
        // network address does not consult it.
        const Kez::Platform::DictionaryRef info = source ? source->infoDictionary() : nullptr;
        return HalvoLock::ButtonStatus(status, device, info.get());
    });
}

Kez::Platform::Array* HalvoLock::UsbScannerList(const Kez::Platform::Dictionary* info) { return usbList(info); }
