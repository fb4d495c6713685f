/*
 * Turns the identity of a host application into one numeric host code and answers behaviour
 * questions from that code. Construction decodes the manufacturer and product texts, searches a
 * table of substring pairs, then lets checks on the manufacturer override the result. The newest
 * object installs itself in sClientApp and deletes the one before it, so instances must come from
 * new.
 */
#include "Halvo/Core/ClientApp.h"

#include <cstring>

CClientApp* CClientApp::sClientApp = nullptr;
SHostProcess (*CClientApp::sProcessReader)() = nullptr;

namespace {

struct HostRow {
    const char* manufacturer;
    const char* product;
    std::int32_t code;
};

// Searched in order; the first row whose texts both occur wins.
constexpr HostRow kHosts[] = {
    {"Apple Computer", "TWAINBridge", CClientApp::kTwainBridge},
    {"Apple Computer, Inc.", "Image Capture", CClientApp::kImageCapture},
    {"Apple", "Image Capture TWAIN", CClientApp::kImageCaptureTwain},
    {"Adobe", "Adobe Acrobat", CClientApp::kAcrobat},
    {"Adobe Systems, Inc.", "Adobe Photoshop CS3", CClientApp::kPhotoshop},
    {"Adobe", "Adobe", CClientApp::kPascalAdobe},
    {"Microsoft", "Microsoft", CClientApp::kMicrosoft},
    {"NewSoftInc", "ScanModule", CClientApp::kScanModule},
};

constexpr std::uint8_t kLongestPascal = 33;

// True when the text is a leading part of the literal, not the reverse: "News" passes against
// "Newsoft", "Newsoft Inc" does not.
bool IsPrefixOf(const std::string& text, const char* literal) {
    return text.size() <= std::strlen(literal) && std::memcmp(text.data(), literal, text.size()) == 0;
}

}  // namespace

std::string CClientApp::FieldText(const TW_STR32& field) {
    const auto length = static_cast<std::uint8_t>(field[0]);
    // The bytes 5, A, d, o, b, e give "Adobe"; a first byte of 65 ('A') is over 33, so the field
    // is read as a C string.
    if (length <= kLongestPascal) return std::string(field + 1, length);
    return std::string(field, strnlen(field, sizeof(TW_STR32)));
}

std::int32_t CClientApp::Recognise(const TW_IDENTITY& host) {
    const std::string manufacturer = FieldText(host.Manufacturer);
    const std::string product = FieldText(host.ProductName);
    std::int32_t code = kUnknown;
    // The general Adobe row comes after the Acrobat and Photoshop rows because "Adobe Acrobat"
    // contains "Adobe" too.
    for (const HostRow& row : kHosts) {
        // Texts with a NUL inside match as far as the NUL, like C strings.
        if (std::strstr(manufacturer.c_str(), row.manufacturer) && std::strstr(product.c_str(), row.product)) {
            code = row.code;
            break;
        }
    }
    // The general Adobe row matches either string form, so the first byte decides between the two
    // codes.
    if (code == kPascalAdobe && static_cast<std::uint8_t>(host.Manufacturer[0]) > kLongestPascal)
        code = kCStringAdobe;
    if (IsPrefixOf(manufacturer, "Orvat Electronics")) code = kOwnApplication;
    if (IsPrefixOf(manufacturer, "Newsoft")) code = kScanModule;
    return code;
}

CClientApp::CClientApp(const TW_IDENTITY* host)
    : CClientApp(host, sProcessReader ? sProcessReader() : SHostProcess{}) {}

CClientApp::CClientApp(const TW_IDENTITY* host, const SHostProcess& process)
    : m_hostCode(host ? Recognise(*host) : kUnknown), m_backgroundOnly(process.backgroundOnly) {
    // The pointer is switched before the delete, so the earlier object's destructor finds it is no
    // longer current and leaves the new one installed.
    CClientApp* earlier = sClientApp;
    sClientApp = this;
    delete earlier;
}

CClientApp::~CClientApp() {
    if (sClientApp == this) sClientApp = nullptr;
}

bool CClientApp::RequireNextTransferRequest() const {
    return m_hostCode == kImageCapture || m_hostCode == kImageCaptureTwain || m_hostCode == kPascalAdobe ||
           m_hostCode == kPhotoshop;
}

bool CClientApp::IsDisableDetectPageType() const {
    return m_hostCode != kUnknown && m_hostCode != kCStringAdobe && m_hostCode != kOwnApplication;
}
