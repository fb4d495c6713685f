// Result codes of the image library, in one place.
//
// Stages answer Kez::Morvi::tagRTN; a chain of stages stops at the first
// non-zero result. The C-style descriptor routines answer 0 or one of the
// 0x8000000x codes below and leave it in the process-wide last error
// (IpGetLastError). Nothing is ever thrown across either kind of boundary.
#pragma once

#include <cstdint>

namespace Kez::Morvi {

enum tagRTN : int {
    RTN_OK = 0,
    RTN_NOSPT = 1,  // not applicable to this image or state
    RTN_PAR = 2,    // bad parameter record or image
    RTN_NOMEM = 3,  // out of memory
    RTN_DEBUG = 4,  // internal error, also an unrecognised image state
    RTN_SEQ = 5,    // forbidden combination of stages
};

// The name of a stage result as the logs write it ("RTN_OK" ... "RTN_SEQ");
// "unknown" for any other value.
constexpr const char* rtnName(int result) noexcept {
    switch (result) {
        case RTN_OK: return "RTN_OK";
        case RTN_NOSPT: return "RTN_NOSPT";
        case RTN_PAR: return "RTN_PAR";
        case RTN_NOMEM: return "RTN_NOMEM";
        case RTN_DEBUG: return "RTN_DEBUG";
        case RTN_SEQ: return "RTN_SEQ";
        default: return "unknown";
    }
}

}  // namespace Kez::Morvi

namespace Kez {

// Codes of the C-style descriptor routines.
inline constexpr std::uint32_t IPERR_OK = 0;
inline constexpr std::uint32_t IPERR_UNSUPPORTED = 0x80000001u;  // unsupported image
inline constexpr std::uint32_t IPERR_NOMEM = 0x80000002u;        // out of memory
inline constexpr std::uint32_t IPERR_PARAM = 0x80000003u;        // bad parameter
inline constexpr std::uint32_t IPERR_SIZE = 0x80000008u;         // wrong record size or state
// A threshold-image binarisation that found no usable level; its entry
// falls back to a fixed threshold and never returns this.
inline constexpr std::uint32_t IPERR_DECLINED = 0xA0000001u;

// Further codes of the geometry and detection routines. Inside them
// failures travel as thrown codes; the exported entries return them and
// leave them as the last error.
inline constexpr int GEOERR_FORMAT = -1;        // unsupported pixel format
inline constexpr int GEOERR_NODETECTOR = 1;     // an operation without its inner detector
inline constexpr int GEOERR_RESOLUTION = 2;     // unsupported resolution
inline constexpr int GEOERR_NOMEM = 8;          // out of memory or missing image
inline constexpr int GEOERR_MISUSE = 13;        // misuse of the resolution detector
inline constexpr int GEOERR_PARAM = 87;         // bad parameter or command
inline constexpr int GEOERR_UNSUPPORTED = 120;  // detector type without a detector

}  // namespace Kez

// The process-wide last error of the descriptor routines (Kez/LastError.cpp).
// Plain and unsynchronised, as the routines that set it are.
extern "C" int IpGetLastError() noexcept;
extern "C" void IpSetLastError(int code) noexcept;
