/*
 * Works out from the manufacturer and product texts of a TW_IDENTITY which host is calling, keeps
 * the result as a code and answers questions about that host's special handling from it. The
 * newest object registers itself in sClientApp and deletes the one before it, so objects have to
 * be created with new.
 */
#include "Halvo/Core/Base/ClientApp.h"

#include <cstring>
#include <iterator>

#include "Platform/ProcessInfo.h"

CClientApp* CClientApp::sClientApp = nullptr;

namespace {

// Recognise takes the first row whose two texts both occur in the host's, so order matters: the
// kSuiteHost texts are contained in those of kReaderHost and kPhotoEditorHost and must come after
// them.
constexpr SHostRow kBuiltInRows[] = {
    {"Corlen Systems", "Relay", CClientApp::kBridgeHost},
    {"Corlen Systems, Ltd.", "Gatherer", CClientApp::kCaptureHost},
    {"Corlen", "Gatherer TWAIN", CClientApp::kCaptureTwainHost},
    {"Vastrel", "Vastrel Viewer", CClientApp::kReaderHost},
    {"Vastrel Media, Ltd.", "Vastrel Canvas 3", CClientApp::kPhotoEditorHost},
    {"Vastrel", "Vastrel", CClientApp::kSuiteHost},
    {"Mirrow", "Mirrow", CClientApp::kOfficeHost},
    {"DelmarkLtd", "PageDesk", CClientApp::kPartnerHost},
};

}  // namespace

constinit const SHostTable CClientApp::kBuiltInHostTable{kBuiltInRows, std::size(kBuiltInRows), "Delmark"};
constinit const SHostTable* CClientApp::sHostTable = &CClientApp::kBuiltInHostTable;

namespace {

constexpr std::uint8_t kLongestPascal = 33;

bool IsPrefixOf(const std::string& text, const char* literal) {
    return literal && text.size() <= std::strlen(literal) && std::memcmp(text.data(), literal, text.size()) == 0;
}

}  // namespace

std::string CClientApp::FieldText(const TW_STR32& field) {
    // A first byte up to 33 is taken as a length, the most that fits after it in the 34-byte
    // field; letters lie above that, so 'A' (65) marks a C string.
    const auto length = static_cast<std::uint8_t>(field[0]);
    if (length <= kLongestPascal) return std::string(field + 1, length);
    return std::string(field, strnlen(field, sizeof(TW_STR32)));
}

std::int32_t CClientApp::Recognise(const TW_IDENTITY& host) {
    const std::string manufacturer = FieldText(host.Manufacturer);
    const std::string product = FieldText(host.ProductName);
    std::int32_t code = kUnknown;
    const SHostTable* table = sHostTable;
    for (std::size_t i = 0; table && i < table->count; ++i) {
        const SHostRow& row = table->rows[i];
        // Texts with a NUL inside match as far as the NUL, like C strings.
        if (row.manufacturer && row.product && std::strstr(manufacturer.c_str(), row.manufacturer) &&
            std::strstr(product.c_str(), row.product)) {
            code = row.code;
            break;
        }
    }
    if (code == kSuiteHost && static_cast<std::uint8_t>(host.Manufacturer[0]) > kLongestPascal)
        code = kSuiteHostCStrings;
    // These tests come after the table and override its result; the partner test runs last and so
    // wins over both.
    if (IsPrefixOf(manufacturer, kOwnMaker)) code = kOwnApplication;
    if (table && IsPrefixOf(manufacturer, table->partnerMaker)) code = kPartnerHost;
    return code;
}

SHostProcess CClientApp::ReadHostProcess() {
    return SHostProcess{Kez::Platform::ProcessInfo::information()->get("LSBackgroundOnly").asBool()};
}

CClientApp::CClientApp(const TW_IDENTITY* host) : CClientApp(host, ReadHostProcess()) {}

CClientApp::CClientApp(const TW_IDENTITY* host, const SHostProcess& process)
    : m_hostCode(host ? Recognise(*host) : kUnknown), m_backgroundOnly(process.backgroundOnly) {
    CClientApp* earlier = sClientApp;
    // Set before the delete, so the earlier object's destructor sees it is no longer current and
    // leaves the new pointer alone.
    sClientApp = this;
    delete earlier;
}

CClientApp::~CClientApp() {
    if (sClientApp == this) sClientApp = nullptr;
}

// kSuiteHostCStrings is a code of its own and gives false here, unlike kSuiteHost.
bool CClientApp::RequireNextTransferRequest() const {
    return m_hostCode == kCaptureHost || m_hostCode == kCaptureTwainHost || m_hostCode == kSuiteHost ||
           m_hostCode == kPhotoEditorHost;
}

bool CClientApp::IsDisableDetectPageType() const {
    return m_hostCode != kUnknown && m_hostCode != kSuiteHostCStrings && m_hostCode != kOwnApplication;
}
