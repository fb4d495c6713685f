// What the data source requires of a scanner bundle, shared with the
// bundles themselves: the request for a scanner list, the four C functions
// a bundle exports, and the transport object it hands out for one
// connection.
//
// A bundle ("QZUSBScanner.bundle", "QZNetworkScanner.bundle") sits in the
// Frameworks folder of the data source's bundle. Its scanner list is an
// array of the platform layer whose elements are data: each one a scanner
// descriptor whose first four bytes are a 32-bit word, passed unchanged to
// CreateScanner. The list belongs to the bundle and goes back to it through
// ReleaseScannerList; a transport goes back through ReleaseScanner, which
// closes the connection if it is still open.
//
// Transport results are 32-bit statuses, 0 for success. Read and write
// answer 0x1000 when the connection must be cleared before REQUEST SENSE is
// sent; read sets `*length` to the bytes received, never more than asked.
// Response writes the command's status word (0 good, 0x100000 check
// condition, anything else a transport failure) and, given a value pointer,
// the 32-bit value the scanner returned; it answers true when it leaves the
// 8-byte response container on the data stream for the caller to read.
// `limit` of read and write is the transport's business (the data source
// always passes 90000); `timeout` is in milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Value.h"

// The connection kinds, as four-character codes.
inline constexpr std::uint32_t kScannerKindUSB = 0x5F757362;      // "_usb"
inline constexpr std::uint32_t kScannerKindNetwork = 0x5F6E6574;  // "_net"

// The request for a scanner list. The bundle gets a pointer to `form`, the
// space after the kind.
struct SScannerDesc {
    struct SUSBForm {
        std::uint16_t vendor;
        std::uint16_t product;
    };
    struct SNetworkForm {
        char address[40];  // NUL-terminated
        std::uint16_t port;
    };

    std::uint32_t kind;
    union {
        SUSBForm usb;
        SNetworkForm network;
    } form;
};
static_assert(offsetof(SScannerDesc, form) == 4 && sizeof(SScannerDesc::form) == 42);

// The transport object of one connection. Its table, after the two
// destructor entries: open, close, an entry the data source never calls,
// read, write, clear, response.
class CScannerTransport {
public:
    virtual ~CScannerTransport() = default;
    virtual std::uint32_t Open() = 0;
    virtual std::uint32_t Close() = 0;
    virtual std::uint32_t Unused() = 0;
    virtual std::uint32_t Read(void* buffer, std::uint32_t* length, std::uint32_t limit, std::uint32_t timeout) = 0;
    virtual std::uint32_t Write(const void* buffer, std::uint32_t length, std::uint32_t limit,
                                std::uint32_t timeout) = 0;
    virtual std::uint32_t Clear() = 0;
    virtual bool Response(std::uint32_t* status, std::uint32_t* value) = 0;
};

// The bundle's four functions. `request` points at SScannerDesc::form; a
// descriptor is one data element of a list.
extern "C" {
using CreateScannerListFunc = Kez::Platform::Array* (*)(const void* request);
using ReleaseScannerListFunc = void (*)(Kez::Platform::Array* list);
using CreateScannerFunc = CScannerTransport* (*)(const Kez::Platform::Bytes* descriptor);
using ReleaseScannerFunc = void (*)(CScannerTransport* transport);
}

// Their exported names.
inline constexpr const char* kCreateScannerListName = "CreateScannerList";
inline constexpr const char* kReleaseScannerListName = "ReleaseScannerList";
inline constexpr const char* kCreateScannerName = "CreateScanner";
inline constexpr const char* kReleaseScannerName = "ReleaseScanner";
