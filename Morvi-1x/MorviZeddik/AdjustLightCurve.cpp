/*
 * Corrects a side's white reference in place, column by column, with a light curve taken from a
 * block of little-endian data. AdjustLightCurve picks the side's light source and AdjustWhite
 * turns it into a dropout or emphasis number. LoadData must then succeed before AdjustData runs,
 * since it unpacks the block's entries into 32-bit curves. AdjustData searches those for the one
 * matching the side, resolution and kind of scan. The black reference is only read: each white
 * sample's height above it is scaled by curve value over divisor.
 */
#include "MorviZeddik/AdjustLightCurve.h"

#include <algorithm>
#include <new>

#include "Kez/DescriptorCheck.h"
#include "MorviZeddik/AdjustLight.h"

namespace Kez::Morvi::Brenik {

namespace {

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before its shift; p[3] << 24 as a plain int would reach the
// sign bit for bytes from 128 up.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t rawSample(const unsigned char* p, std::uint16_t bits) {
    return bits == 8 ? p[0] : bits == 16 ? le16(p) : le32(p);
}

// A reference's samples as the adjustment reads them: column j, channel c
// of the first line (pixel order: sample lSpp j + c; plane order: sample j
// of plane c).
struct Reference {
    unsigned char* base;
    std::int64_t spp, sync;
    bool planes;

    // In pixel order with spp 3, column 2 of channel 1 is sample 2 * 3 + 1 = 7, at byte 14. In
    // plane order sync is the byte distance from one channel's line to the next.
    unsigned char* at(std::int64_t j, std::int64_t c) const {
        return planes ? base + c * sync + 2 * j : base + 2 * (j * spp + c);
    }
};

// Whether a 16-bit reference holds `columns` columns of `channels`
// channels in its first line.
bool viewReference(const Kez::tagIMAGEINFO& d, std::int64_t columns, std::int64_t channels, Reference& out) {
    // More channels than asked for are accepted, so a three-channel black reference can serve a
    // one-channel white one; its channel 0 is then used.
    if (d.lpImage == nullptr || d.lBps != 16 || d.lSpp < channels || d.lHeight < 1) return false;
    if (d.ulRGBOrder != Kez::PIXEL_ORDER && d.ulRGBOrder != Kez::LINE_ORDER) return false;
    const bool planes = d.ulRGBOrder == Kez::LINE_ORDER;
    if (planes && d.lWidth < columns) return false;
    if (!planes && d.lWidth * d.lSpp < columns * channels) return false;
    std::int64_t bytes = 0;
    // Plane order needs 2 bytes per column in each of `channels` rows, pixel order one row of
    // whole pixels, including channels that are not read.
    if (__builtin_mul_overflow(columns, planes ? 2 : 2 * d.lSpp, &bytes)) return false;
    if (!Kez::rowsFit(d, {.rowBytes = bytes, .rows = planes ? channels : 1})) return false;
    out = {static_cast<unsigned char*>(d.lpImage), d.lSpp, d.lSync, planes};
    return true;
}

void put16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

// Layout 1 keeps each channel's samples together, any other layout interleaves three channels.
// With 100 samples, channel 2 at column 5 is value 205 in the first case and 17 in the second. An
// index past the end gives 0, which turns the white sample into the black one.
std::uint32_t CLightCurve::value(std::uint32_t c, std::uint32_t j) const {
    const std::uint64_t i = usLayout == 1 ? static_cast<std::uint64_t>(c) * ulSamples + j : 3ull * j + c;
    if (i >= values()) return 0;
    return le32(m_pBuffer + 4 * i);
}

// The old curves go first and the count is set last, so m_nCount never exceeds the curves held,
// even when the allocation fails.
tagRTN CLightCurveAdjustData::SetSize(unsigned int count) {
    m_pCurves.reset();
    m_nCount = 0;
    if (count == 0) return RTN_OK;
    m_pCurves.reset(new (std::nothrow) CLightCurve[count]);
    if (!m_pCurves) return RTN_NOMEM;
    m_nCount = count;
    return RTN_OK;
}

// Walks the entries by their own sizes and checks each range before reading it. A failure part way
// leaves the count set and the remaining curves unfilled, so the object must not be used after an
// error; AdjustWhite returns at once.
tagRTN CLightCurveAdjustData::LoadData(unsigned char* block, unsigned long length) {
    if (block == nullptr || length != kBlockSize) return RTN_PAR;
    if (static_cast<std::int32_t>(le32(block)) == -1) return RTN_PAR;
    const std::uint32_t count = le32(block + 8);
    // Each entry takes at least the 32 header bytes always read and one
    // raw byte.
    if (count > (length - kFirstEntry) / (kHeaderRead + 1)) return RTN_PAR;
    if (const tagRTN r = SetSize(count); r != RTN_OK) return r;

    std::uint64_t at = kFirstEntry;
    for (std::uint32_t n = 0; n < count; ++n) {
        if (at + kHeaderRead > length) return RTN_PAR;
        const unsigned char* h = block + at;
        tagLCAINFOHEADER head{};
        head.usHeaderSize = le16(h);
        head.usSide = le16(h + 2);
        head.usChannels = le16(h + 4);
        head.usBitsPerSample = le16(h + 6);
        head.ulDivisor = le32(h + 8);
        head.ulSamples = le32(h + 12);
        head.ulPlaneStride = le32(h + 16);
        head.ulDataSize = le32(h + 20);
        head.usResolution = le16(h + 24);
        head.usLayout = le16(h + 26);
        head.lFlags = static_cast<std::int32_t>(le32(h + 28));
        if (head.usHeaderSize == 0 || head.ulDataSize == 0) return RTN_PAR;
        // Summed in 64 bits, so a huge ulDataSize cannot wrap round and pass the length check.
        const std::uint64_t data = at + head.usHeaderSize;
        const std::uint64_t end = data + head.ulDataSize;
        if (end > length) return RTN_PAR;
        // Shorter headers leave both flags 0. Reading h[33] is in bounds even for a 33-byte
        // header, because at least one data byte follows it within the block.
        if (head.usHeaderSize > kHeaderRead) {
            head.bDropout = h[32];
            head.bEmphasis = h[33];
        }
        const std::uint16_t bits = head.usBitsPerSample;
        if (bits != 8 && bits != 16 && bits != 32) return RTN_PAR;
        if (head.ulSamples == 0) return RTN_PAR;

        // Every channel converted lies inside the entry's own data.
        const std::uint32_t channels = head.usChannels == 3 ? 3 : 1;
        const std::uint64_t run = static_cast<std::uint64_t>(head.ulSamples) * (bits / 8);
        const std::uint64_t last = static_cast<std::uint64_t>(head.ulPlaneStride) * (channels - 1);
        // Only the last channel's end needs testing. Three channels of 100 16-bit samples with a
        // stride of 200 end at 400 + 200 = 600 bytes, which ulDataSize must cover.
        if (last + run > head.ulDataSize) return RTN_PAR;

        CLightCurve& curve = m_pCurves[n];
        // The copied header still describes the raw data, so width, stride and size are rewritten
        // for the packed 32-bit values; side, resolution, layout, divisor and flags stay as read.
        static_cast<tagLCAINFOHEADER&>(curve) = head;
        curve.usBitsPerSample = 32;
        curve.ulPlaneStride = head.ulSamples * 4;
        curve.ulDataSize = head.ulSamples * 4 * channels;
        if (!curve.SetSize(static_cast<std::uint64_t>(head.ulSamples) * 4 * channels)) return RTN_PAR;
        unsigned char* values = curve.GetPtr();
        for (std::uint32_t c = 0; c < channels; ++c) {
            const unsigned char* raw = block + data + static_cast<std::uint64_t>(head.ulPlaneStride) * c;
            for (std::uint32_t i = 0; i < head.ulSamples; ++i) {
                const std::uint32_t v = rawSample(raw + static_cast<std::uint64_t>(i) * (bits / 8), bits);
                unsigned char* dst = values + 4 * (static_cast<std::uint64_t>(c) * head.ulSamples + i);
                dst[0] = static_cast<unsigned char>(v);
                dst[1] = static_cast<unsigned char>(v >> 8);
                dst[2] = static_cast<unsigned char>(v >> 16);
                dst[3] = static_cast<unsigned char>(v >> 24);
            }
        }
        at = end;
    }
    return RTN_OK;
}

// Rounds to nearest by adding half the divisor. White 3000, black 200, curve 1100 and divisor 1000
// give 200 + (2800 * 1100 + 500) / 1000 = 3280. White at or below black yields black, and the
// result is capped at 0xFFFF. The 16-bit by 32-bit product fits easily in 64 bits.
std::uint16_t CLightCurveAdjustData::LightCurveAdjPixel(std::uint16_t white, std::uint16_t black, std::uint32_t curve,
                                                        std::uint32_t divisor) {
    if (divisor == 0) return white;
    const std::uint64_t above = white > black ? white - black : 0;
    const std::uint64_t v = black + (above * curve + divisor / 2) / divisor;
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 0xFFFF));
}

// Dropout and emphasis exclude each other, and 0 for both means a plain scan. Note the order of
// the images: black comes first here, white first in AdjustWhite.
tagRTN CLightCurveAdjustData::AdjustData(Kez::tagIMAGEINFO& black, Kez::tagIMAGEINFO& white, tagSIDE side,
                                         int nDropout, int nEmphasis) {
    if (nDropout < 0 || nDropout > 3 || nEmphasis < 0 || nEmphasis > 3 || (nDropout != 0 && nEmphasis != 0))
        return RTN_PAR;
    if (m_nCount == 0) return RTN_PAR;
    const CLightCurve* fit = nullptr;
    // The first matching entry wins. Dropout takes a three-channel curve for a one-channel white
    // reference; emphasis only asks for a nonzero bEmphasis and does not compare it with
    // nEmphasis.
    for (unsigned int i = 0; i < m_nCount && fit == nullptr; ++i) {
        const CLightCurve& e = m_pCurves[i];
        if (e.usSide != static_cast<std::uint16_t>(side)) continue;
        bool kind;
        if (nDropout != 0)
            kind = e.usChannels == 3 && white.lSpp == 1;
        else if (nEmphasis != 0)
            kind = e.usChannels == white.lSpp && e.bEmphasis != 0;
        else
            kind = e.usChannels == white.lSpp && e.bDropout == 0 && e.bEmphasis == 0;
        // Bit 0 of lFlags must be set for an entry to be eligible, whatever its kind.
        if (kind && e.usResolution == white.lXResolution && (e.lFlags & 1) != 0) fit = &e;
    }
    if (fit == nullptr || fit->values() == 0) return RTN_PAR;

    // White columns beyond the curve's last sample keep their values.
    const std::int64_t n = std::min<std::int64_t>(fit->ulSamples, white.lWidth);
    if (n <= 0) return RTN_OK;
    const bool colour = white.lSpp == 3;
    const std::int64_t channels = colour ? 3 : 1;
    Reference w, b;
    if (!viewReference(white, n, channels, w) || !viewReference(black, n, channels, b)) return RTN_PAR;
    // A zero divisor leaves the white reference unchanged and still succeeds, but only after both
    // images have passed their checks.
    if (fit->ulDivisor == 0) return RTN_OK;

    // Dropout 1, 2 or 3 reads curve channel 0, 1 or 2.
    const std::uint32_t curveChannel = colour ? 0 : nDropout != 0 ? static_cast<std::uint32_t>(nDropout - 1) : 0;
    for (std::int64_t j = 0; j < n; ++j) {
        for (std::int64_t c = 0; c < channels; ++c) {
            std::uint32_t v;
            if (colour)
                v = fit->value(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(j));
            else if (nDropout != 0)
                v = fit->value(curveChannel, static_cast<std::uint32_t>(j));
            else
                v = j < static_cast<std::int64_t>(fit->values()) ? fit->value(0, static_cast<std::uint32_t>(j)) : 0;
            unsigned char* ws = w.at(j, c);
            put16(ws, LightCurveAdjPixel(le16(ws), le16(b.at(j, c)), v, fit->ulDivisor));
        }
    }
    return RTN_OK;
}

// Compares the block's first word with the stamp: 0 when equal, 1 when different, RTN_PAR for a
// null block or wrong length. Unlike LoadData it does not refuse a first word of -1.
int CLightCurveAdjustData::CheckTimeStamp(unsigned char* block, unsigned long length, unsigned int stamp) {
    if (block == nullptr || length != kBlockSize) return RTN_PAR;
    return le32(block) != stamp ? 1 : 0;
}

tagRTN CAdjustLight::AdjustLightCurve(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side,
                                      unsigned char* block, unsigned long length) {
    if (info == nullptr) return RTN_PAR;
    return CLightCurveAdjustData::AdjustWhite(white, black, side,
                                              side == SIDE_FRONT ? info->FrontLightSorce : info->BackLightSorce, block,
                                              length);
}

tagRTN CLightCurveAdjustData::AdjustWhite(CImg& white, CImg& black, tagSIDE side, std::int32_t lightSource,
                                          unsigned char* block, unsigned long length) {
    // Sources 1 to 3 pass through as the dropout number and 4 to 6 become emphasis 1 to 3, so 5
    // gives emphasis 2. Any other source gives 0 for both, the plain curve.
    const int dropout = lightSource >= 1 && lightSource <= 3 ? lightSource : 0;
    const int emphasis = lightSource >= 4 && lightSource <= 6 ? lightSource - 3 : 0;
    CLightCurveAdjustData data;
    if (const tagRTN r = data.LoadData(block, length); r != RTN_OK) return r;
    return data.AdjustData(*static_cast<Kez::tagIMAGEINFO*>(black), *static_cast<Kez::tagIMAGEINFO*>(white), side,
                           dropout, emphasis);
}

}  // namespace Kez::Morvi::Brenik
