/*
 * Converts a capability pool to and from one fixed-size block of settings. A single constexpr
 * table gives each field's place, encoding and capability, and both directions walk it row by row,
 * so a field is added in one place. Flatten reads through the pool accessors into a zeroed block,
 * and Unflatten checks the whole record before it hands the first value back. Compile-time checks
 * hold the table to the record's size, so a slip in an offset that causes an overlap stops the
 * build.
 */
#include "Halvo/Core/Base/CapDataRecord.h"

#include <bit>
#include <cstring>
#include <iterator>

#include "Halvo/Core/Base/ByteIO.h"
#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/QZCapIds.h"

namespace CapDataRecord {
namespace {

// A new encoding needs a case in Flatten and in Unflatten, and in Bytes too unless it is four
// bytes wide, because Bytes falls back to 4.
enum class Encoding : std::uint8_t {
    U16,         // low 16 bits, unsigned accessors
    S16,         // low 16 bits, signed accessors
    U32,
    S32,
    FloatBE,     // the float's bytes, big-endian
    Resolution,  // 16 bits: ICAP_XRESOLUTION, restored to both axes
    Str32,       // whole items, length byte first
    Str64,
    Curve,       // a 256-byte tone curve
};

// The width a field takes in the record, not the width of the capability's own item. The default
// covers U32, S32 and FloatBE.
constexpr std::size_t Bytes(Encoding e) {
    switch (e) {
    case Encoding::U16:
    case Encoding::S16:
    case Encoding::Resolution:
        return 2;
    case Encoding::Str32:
        return 34;
    case Encoding::Str64:
        return 66;
    case Encoding::Curve:
        return 256;
    default:
        return 4;
    }
}

struct SField {
    std::uint16_t offset;
    Encoding encoding;
    TW_UINT16 id;
};

using E = Encoding;
constexpr TW_UINT16 kBackCurve = QZCAP_GAMMACURVE | kBackSide;
constexpr TW_UINT16 kBackGamma = QZCAP_GAMMAVALUE | kBackSide;

// The offsets are the stored format: moving one makes records already saved read back wrongly.
// Gaps are allowed and stay zero: CAP_XFERCOUNT takes bytes 0 and 1, and the next field starts at
// 4. Unflatten writes in this order as well.
constexpr SField kFields[] = {
    {0, E::S16, CAP_XFERCOUNT},
    {4, E::S32, QZCAP_FRAMELEFT},
    {8, E::S32, QZCAP_FRAMETOP},
    {12, E::S32, QZCAP_FRAMEWIDTH},
    {16, E::S32, QZCAP_FRAMELENGTH},
    {20, E::U32, QZCAP_UNITS},
    {24, E::U32, QZCAP_SCANAREA},
    {28, E::U32, QZCAP_MARGIN},
    {32, E::U16, ICAP_PIXELTYPE},
    {34, E::Str32, ICAP_HALFTONES},
    {68, E::U32, QZCAP_PRAMIX},
    {72, E::U32, QZCAP_AUTOCOLORMODE},
    {76, E::U32, QZCAP_AUTOCOLORLEVEL1},
    {80, E::U32, QZCAP_AUTOCOLORLEVEL2},
    {84, E::U32, QZCAP_AUTOCOLORBWTYPE},
    {88, E::U32, QZCAP_AUTOCOLORTYPE},
    {92, E::U32, QZCAP_AUTOCOLORLEVEL3},
    {96, E::U32, QZCAP_AUTOCOLORLEVEL4},
    {100, E::U32, QZCAP_EPUBFILTER},
    {104, E::Resolution, ICAP_XRESOLUTION},
    {106, E::U16, QZCAP_AUTORESOLUTION},
    {108, E::U16, CAP_DUPLEXENABLED},
    {112, E::U32, QZCAP_SKIPBLANKPAGE},
    {116, E::U32, QZCAP_FOLIO},
    {120, E::U32, QZCAP_BLANKSKIPLEVEL},
    {124, E::S32, QZCAP_PAPERSIZE},
    {128, E::U32, QZCAP_AUTOSIZE},
    {132, E::Str64, QZCAP_CUSTOMPAPERNAME},
    {200, E::U32, QZCAP_DESKEW},
    {204, E::U32, QZCAP_SKEWMETHOD},
    {208, E::U16, QZCAP_PHOTOMODE},
    {212, E::U32, QZCAP_REDUCEMOIRE},
    {216, E::U16, QZCAP_FEEDOPTION},
    {218, E::U16, QZCAP_REMOVESHADOW},
    {220, E::U16, QZCAP_COLORSATURATION},
    {224, E::FloatBE, ICAP_BRIGHTNESS},
    {228, E::FloatBE, QZCAP_BACKBRIGHTNESS},
    {232, E::U16, QZCAP_BACKBRIGHTNESSON},
    {236, E::FloatBE, ICAP_CONTRAST},
    {240, E::FloatBE, QZCAP_BACKCONTRAST},
    {244, E::U16, QZCAP_BACKCONTRASTON},
    {248, E::S32, QZCAP_PRAMIXBRIGHTNESS},
    {252, E::S32, QZCAP_PRAMIXCONTRAST},
    {256, E::U32, QZCAP_EDGEEMPHASIS},
    {260, E::U32, QZCAP_ROTATION},
    {264, E::U32, QZCAP_INVERSE},
    {268, E::U32, QZCAP_TEXTORIENTATION},
    {272, E::U32, QZCAP_BLEEDTHROUGH},
    {276, E::U32, QZCAP_BLEEDTHROUGHLEVEL},
    {280, E::U32, QZCAP_SIDEOPTION},
    {284, E::U32, QZCAP_DROPOUTCOLOR},
    {288, E::U32, QZCAP_BACKSIDEOPTION},
    {292, E::U32, QZCAP_BACKDROPOUTCOLOR},
    {296, E::U32, QZCAP_CONTINUEMODE},
    {300, E::U32, QZCAP_DOUBLEFEEDLENGTH},
    {304, E::U32, QZCAP_DOUBLEFEEDULTRASONIC},
    {308, E::U32, QZCAP_MANUALFEED},
    {312, E::U32, QZCAP_MANUALFEEDWAIT},
    {316, E::U16, QZCAP_ROTATEFEEDINGDIRECTION},
    {320, E::U32, QZCAP_PRESCAN},
    {324, E::Curve, QZCAP_GAMMACURVE},
    {580, E::Curve, QZCAP_GAMMACURVE + 1},
    {836, E::Curve, QZCAP_GAMMACURVE + 2},
    {1092, E::Curve, QZCAP_GAMMACURVE + 3},
    {1348, E::Curve, kBackCurve},
    {1604, E::Curve, kBackCurve + 1},
    {1860, E::Curve, kBackCurve + 2},
    {2116, E::Curve, kBackCurve + 3},
    {2372, E::FloatBE, QZCAP_GAMMAVALUE},
    {2376, E::FloatBE, QZCAP_GAMMAVALUE + 1},
    {2380, E::FloatBE, QZCAP_GAMMAVALUE + 2},
    {2384, E::FloatBE, QZCAP_GAMMAVALUE + 3},
    {2388, E::FloatBE, kBackGamma},
    {2392, E::FloatBE, kBackGamma + 1},
    {2396, E::FloatBE, kBackGamma + 2},
    {2400, E::FloatBE, kBackGamma + 3},
    {2404, E::U32, QZCAP_GAMMAMETHOD},
    {2408, E::U32, QZCAP_GAMMACURVEMASK},
    {2412, E::Str64, QZCAP_CUSTOMGAMMANAME},
    {2478, E::Str64, QZCAP_FAVORITENAME},
    {2544, E::U16, QZCAP_TRIMMING},
    {2548, E::U32, QZCAP_DFDEXCLUDESTART},
    {2552, E::U32, QZCAP_DFDEXCLUDEEND},
    {2556, E::U16, QZCAP_DFDEXCLUDE},
    {2558, E::U16, QZCAP_SKEWDETECT},
    {2560, E::U16, QZCAP_THINPAPER},
    {2562, E::U16, QZCAP_NONSEPARATIONFEED},
    {2564, E::U32, QZCAP_BINIPFILTER},
};

// Fields in ascending order, none overlapping the next, the last ending at
// the record's end.
constexpr bool LaidOut() {
    // Each field must end at or before the next one's start: ICAP_HALFTONES at 34 takes 34 bytes
    // and ends at 68, just where QZCAP_PRAMIX begins. The last row, at 2564 with 4 bytes, must end
    // at 2568 exactly.
    for (std::size_t i = 0; i + 1 < std::size(kFields); ++i)
        if (kFields[i].offset + Bytes(kFields[i].encoding) > kFields[i + 1].offset) return false;
    const SField& last = kFields[std::size(kFields) - 1];
    return last.offset + Bytes(last.encoding) == kSize;
}
static_assert(LaidOut());
// Catches a row lost or added where the layout check would see only a permitted gap.
static_assert(std::size(kFields) == 88);

using ByteIO::Load16;
using ByteIO::Load32;
using ByteIO::Store32;

// A 16-bit field: the low 16 bits of the value.
void Store16(std::uint8_t* p, std::uint32_t v) { ByteIO::Store16(p, static_cast<std::uint16_t>(v)); }

// Gives an integer whose bytes in memory are the float's, high byte first, once Store32 has copied
// it in machine order. For 1.0f the bits are 0x3F800000; a little-endian machine swaps them to
// 0x0000803F and so stores 3F 80 00 00.
std::uint32_t BigEndianBits(float f) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(bits);
    return bits;
}

// The inverse of BigEndianBits: the swap comes before the bits are taken as a float, so swapped
// bits never pass through a float value.
float FromBigEndianBits(std::uint32_t bits) {
    if constexpr (std::endian::native == std::endian::little) bits = __builtin_bswap32(bits);
    return std::bit_cast<float>(bits);
}

}  // namespace

CapData Flatten(CCapPool& pool, int* version) {
    // Zero-filled, so gaps have the same bytes in every record and equal settings give equal
    // records.
    Kez::Platform::Bytes record(kSize, 0);
    for (const SField& f : kFields) {
        std::uint8_t* at = record.data() + f.offset;
        switch (f.encoding) {
        case E::U16:
        case E::Resolution:
            Store16(at, GetCapUIntValue(&pool, f.id));
            break;
        case E::S16:
            // The sign survives the cut to 16 bits: -1 becomes 0xFFFFFFFF and is stored as 0xFFFF.
            Store16(at, static_cast<std::uint32_t>(GetCapSIntValue(&pool, f.id)));
            break;
        case E::U32:
            Store32(at, GetCapUIntValue(&pool, f.id));
            break;
        case E::S32:
            Store32(at, static_cast<std::uint32_t>(GetCapSIntValue(&pool, f.id)));
            break;
        case E::FloatBE:
            Store32(at, BigEndianBits(GetCapFloatValue(&pool, f.id)));
            break;
        case E::Str32:
        case E::Str64:
        case E::Curve: {
            // GetCapStrValue copies the capability's full item, up to 256 bytes, whatever the
            // field's width. Reading straight into the record could run over the following fields,
            // so the item lands here first and only the field's width is copied on. The zeros
            // remain when the capability is absent or not a string.
            std::uint8_t item[256] = {};
            GetCapStrValue(&pool, f.id, item);
            std::memcpy(at, item, Bytes(f.encoding));
            break;
        }
        }
    }
    if (version) *version = kVersion;
    return CapData(std::move(record));
}

void Unflatten(CCapPool& pool, const CapData& data, int version) {
    const Kez::Platform::Bytes* record = data.bytes();
    // Tests the bit rather than equality: version 3 is read, version 2 is not. The size check is
    // what keeps every offset below within the record, and it comes before any write, so a
    // rejected record changes nothing.
    if (!(version & kVersion) || !record || record->size() != kSize) return;
    for (const SField& f : kFields) {
        const std::uint8_t* at = record->data() + f.offset;
        switch (f.encoding) {
        case E::U16:
            SetCapUIntValue(&pool, f.id, Load16(at));
            break;
        case E::Resolution:
            // Only the X resolution was stored, so both axes end up equal even if they differed
            // when the record was made.
            SetCapUIntValue(&pool, ICAP_XRESOLUTION, Load16(at));
            SetCapUIntValue(&pool, ICAP_YRESOLUTION, Load16(at));
            break;
        case E::S16:
            // The cast to 16 bits signed must come before widening: 0xFFFF gives -1, where a plain
            // widening would give 65535.
            SetCapSIntValue(&pool, f.id, static_cast<std::int16_t>(Load16(at)));
            break;
        case E::U32:
            SetCapUIntValue(&pool, f.id, Load32(at));
            break;
        case E::S32:
            SetCapSIntValue(&pool, f.id, static_cast<std::int32_t>(Load32(at)));
            break;
        case E::FloatBE:
            SetCapFloatValue(&pool, f.id, FromBigEndianBits(Load32(at)));
            break;
        case E::Str32:
        case E::Str64:
        case E::Curve: {
            // SetCapStrValue is given no length and works by the capability's item size, so it
            // gets a full 256-byte buffer, zero beyond the field, rather than a pointer into the
            // record.
            std::uint8_t item[256] = {};
            std::memcpy(item, at, Bytes(f.encoding));
            SetCapStrValue(&pool, f.id, item);
            break;
        }
        }
    }
}

}  // namespace CapDataRecord
