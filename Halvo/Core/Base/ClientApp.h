// Recognition of the host application that opened the source.
//
// A few hosts need small deviations from the standard behaviour. The host is
// recognised once per OPENDS from its identity and from the process's launch
// information, and the other parts ask this object, keyed by the host code,
// never by names at the point of use.
//
// The hosts are told apart by texts of their makers and products, kept in a
// table (the texts are data, not code; the built-in one is installed until a
// caller installs another): the first row
// whose manufacturer text occurs in the identity's Manufacturer and whose
// product text occurs in its ProductName gives the code. Then a host of row
// code 4 whose identity holds C strings becomes 8, a Manufacturer that is a
// prefix of the maker's own name gives 10 (its own scanning application), and
// one that is a prefix of the partner maker's name gives 9.
//
// An identity's strings may be length-byte strings (a first byte of 33 or
// less) or C strings; both are decoded to their text, never reading past the
// 34-byte field, before anything is compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Halvo/Core/Base/Twain.h"

// One row of the host table.
struct SHostRow {
    const char* manufacturer;  // occurs in the host's Manufacturer
    const char* product;       // occurs in the host's ProductName
    std::int32_t code;
};

struct SHostTable {
    const SHostRow* rows;  // searched in order
    std::size_t count;
    const char* partnerMaker;  // a Manufacturer that is a prefix of it gives 9; null: no such rule
};

// What recognition needs of the host process's launch information.
struct SHostProcess {
    bool backgroundOnly = false;  // the background-only entry's value, false without one
};

class CClientApp {
public:
    // Host codes; 0 when the host is not recognised.
    enum : std::int32_t {
        kUnknown = 0,
        kBridgeHost = 1,
        kCaptureHost = 2,
        kCaptureTwainHost = 3,
        kSuiteHost = 4,  // its identity in length-byte strings
        kPhotoEditorHost = 5,
        kOfficeHost = 6,
        kReaderHost = 7,
        kSuiteHostCStrings = 8,
        kPartnerHost = 9,
        kOwnApplication = 10,
    };

    // Recognises the host and installs this object as sClientApp, deleting
    // any earlier instance. The first form reads the launch information of
    // this process (ReadHostProcess).
    explicit CClientApp(const TW_IDENTITY* host);
    CClientApp(const TW_IDENTITY* host, const SHostProcess& process);
    ~CClientApp();
    CClientApp(const CClientApp&) = delete;
    CClientApp& operator=(const CClientApp&) = delete;

    std::int32_t GetHostCode() const { return m_hostCode; }
    // Hosts that need a fresh transfer request for each part of a batch.
    bool RequireNextTransferRequest() const;
    bool IsBackgroundOnly() const { return m_backgroundOnly; }
    // Every recognised host but the suite host with C strings and the maker's own.
    bool IsDisableDetectPageType() const;

    // The host code of an identity alone.
    static std::int32_t Recognise(const TW_IDENTITY& host);
    // The text of an identity string field: a length byte of 33 or less and
    // that many characters, else a C string of at most the field's 34 bytes.
    static std::string FieldText(const TW_STR32& field);

    // The maker's own name: its scanning application's Manufacturer is a prefix of it.
    static constexpr const char* kOwnMaker = "Orvat Electronics";

    static CClientApp* sClientApp;
    // The built-in host table: eight rows in their order, and the partner
    // maker. Its texts stand in for the hosts' own: a row's manufacturer
    // and product texts overlap the other rows' as the hosts' do (row 2's
    // manufacturer holds row 3's, rows 4 and 5 hold row 6's texts), so the
    // order decides as it does for them.
    static const SHostTable kBuiltInHostTable;
    // The host table, the built-in one unless a caller installs another;
    // none: only the maker's own application is recognised.
    static const SHostTable* sHostTable;
    // The launch information of this process: its "LSBackgroundOnly" entry.
    static SHostProcess ReadHostProcess();

private:
    std::int32_t m_hostCode = kUnknown;
    bool m_backgroundOnly = false;
};
