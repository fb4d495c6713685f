// Recognition of the host application that opened the source.
//
// A few hosts need small deviations from the standard behaviour. The host is
// recognised once per OPENDS from its identity and from the process's launch
// information, and the other parts ask this object, keyed by the host code,
// never by names at the point of use.
//
// An identity's strings may be length-byte strings (a first byte of 33 or
// less) or C strings; both are decoded to their text, never reading past the
// 34-byte field, before anything is compared.
#pragma once

#include <cstdint>
#include <string>

#include "Halvo/Core/Twain.h"

// What recognition needs of the host process's launch information.
struct SHostProcess {
    bool backgroundOnly = false;  // the "LSBackgroundOnly" entry's value, false without one
};

class CClientApp {
public:
    // Host codes; 0 when the host is not recognised.
    enum : std::int32_t {
        kUnknown = 0,
        kTwainBridge = 1,
        kImageCapture = 2,
        kImageCaptureTwain = 3,
        kPascalAdobe = 4,
        kPhotoshop = 5,
        kMicrosoft = 6,
        kAcrobat = 7,
        kCStringAdobe = 8,
        kScanModule = 9,
        kOwnApplication = 10,
    };

    // Recognises the host and installs this object as sClientApp, deleting
    // any earlier instance. The first form asks sProcessReader for the launch
    // information (none set: not background-only).
    explicit CClientApp(const TW_IDENTITY* host);
    CClientApp(const TW_IDENTITY* host, const SHostProcess& process);
    ~CClientApp();
    CClientApp(const CClientApp&) = delete;
    CClientApp& operator=(const CClientApp&) = delete;

    std::int32_t GetHostCode() const { return m_hostCode; }
    // Hosts that need a fresh transfer request for each part of a batch.
    bool RequireNextTransferRequest() const;
    bool IsBackgroundOnly() const { return m_backgroundOnly; }
    // Every recognised host but the C-string Adobe one and the maker's own.
    bool IsDisableDetectPageType() const;

    // The host code of an identity alone.
    static std::int32_t Recognise(const TW_IDENTITY& host);
    // The text of an identity string field: a length byte of 33 or less and
    // that many characters, else a C string of at most the field's 34 bytes.
    static std::string FieldText(const TW_STR32& field);

    static CClientApp* sClientApp;
    // Reads the process's launch information; set by the platform glue.
    static SHostProcess (*sProcessReader)();

private:
    std::int32_t m_hostCode = kUnknown;
    bool m_backgroundOnly = false;
};
