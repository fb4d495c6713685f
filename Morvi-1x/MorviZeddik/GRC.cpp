/*
 * Replaces the 8-bit samples of a page in place through lookup tables kept in m_info. setMode has
 * to come before setInfo, because setInfo builds the tables at once and the model's builder reads
 * the mode and flags from the stage. setInfo has to come before the first run, since the tables
 * start out as zeros. GRC then checks the page layout and maps it with a single table or with one
 * per channel, depending on m_bSameChannels.
 */
#include "MorviZeddik/GRC.h"

#include <algorithm>
#include <cstring>

#include "KezIp/ByteTableKernels.h"
#include "MorviZeddik/ModelProfiles.h"
#include "MorviZeddik/StageImage.h"
#include "MorviZeddik/StageRecord.h"

namespace Kez::Morvi {

namespace {

// p points at the first mapped column, not at the line start; samples are interleaved with the red
// table applied to the first byte of each pixel.
void mapColourRow(std::uint8_t* p, std::int64_t width, const std::uint8_t* r, const std::uint8_t* g,
                  const std::uint8_t* b) {
    for (std::int64_t x = 0; x < width; ++x, p += 3) {
        p[0] = r[p[0]];
        p[1] = g[p[1]];
        p[2] = b[p[2]];
    }
}

}  // namespace

CGRC::CGRC() { m_info.ulSize = sizeof(tagGRCINFO); }

unsigned char CGRC::contrastLevel(unsigned char contrast) {
    // Integer division makes seven steps: 1..36 give 1, 37 gives 2, 128 gives 4 and 219 gives 7.
    // The min is needed for 255, which would otherwise give 8.
    return static_cast<unsigned char>(std::min(7, 7 * contrast / 255 + 1));
}

void CGRC::setMode(ColorMode mode, bool photo, bool errorDiffusion) {
    m_mode = mode;
    // Both flags are cleared first, so a flag from the previous mode cannot carry over. Existing
    // tables are not rebuilt until the next setInfo.
    m_bPhoto = false;
    m_bErrorDiffusion = false;
    if (mode == COLORMODE_GRAY || mode == COLORMODE_COLOR) {
        m_bPhoto = photo;
    } else if (mode == COLORMODE_BINARY) {
        m_bErrorDiffusion = errorDiffusion;
    }
}

void CGRC::setGRCTable(tagINFO* info) {
    if (info->ucBrightness == 0 || info->ucContrast == 0) return;
    // A model without a builder keeps the tables that came in the record.
    if (auto* build = modelSteps().grcTableBuilder) build(*this, info);
}

tagRTN CGRC::setInfo(CImg& /*img*/, void* info) {
    auto* rec = stageRecord<tagINFO>(info);
    if (rec == nullptr) return RTN_PAR;
    // Writes into the caller's record, so it must run before the tables are copied out of it
    // below.
    setGRCTable(rec);
    m_info.ucBrightness = rec->ucBrightness;
    m_info.ucContrast = rec->ucContrast;
    std::memcpy(m_info.ucGrayTable, rec->ucGrayTable, sizeof m_info.ucGrayTable);
    std::memcpy(m_info.ucRedTable, rec->ucRedTable, sizeof m_info.ucRedTable);
    std::memcpy(m_info.ucGreenTable, rec->ucGreenTable, sizeof m_info.ucGreenTable);
    std::memcpy(m_info.ucBlueTable, rec->ucBlueTable, sizeof m_info.ucBlueTable);
    m_info.ulSize = sizeof(tagGRCINFO);
    // Compared after the copy, so it holds for built and given tables alike; equal tables let GRC
    // treat a colour line as a plain run of bytes.
    m_bSameChannels = std::memcmp(m_info.ucRedTable, m_info.ucGreenTable, 256) == 0 &&
                      std::memcmp(m_info.ucRedTable, m_info.ucBlueTable, 256) == 0;
    return RTN_OK;
}

tagRTN CGRC::GRC(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (d.lBps != 8) return RTN_PAR;
    if (d.lSpp == 3) {
        if (d.ulRGBOrder != Kez::PIXEL_ORDER) return RTN_NOSPT;
    } else if (d.lSpp != 1) {
        return RTN_NOSPT;
    } else if (d.ulRGBOrder >= Kez::JPEG_ORDER) {
        return RTN_NOSPT;  // a compressed stream, not samples
    }
    if (d.lSync < d.lWidth) return RTN_PAR;
    // The mapped columns must lie inside the line: lXpos from 0 on, and
    // (lXpos + lWidth) pixels of lSpp bytes within lSync.
    if (d.lXpos < 0 || d.lWidth < 0) return RTN_PAR;
    if (d.lWidth == 0) return RTN_OK;  // e.g. the empty half of a one-pixel folio page
    std::int64_t columns;
    // Comparing pixels with lSync / lSpp keeps the multiplication below from overflowing. With
    // lSync 2550 and 3 samples a line holds 850 pixels, so lXpos 10 with lWidth 850 is refused.
    if (__builtin_add_overflow(d.lXpos, d.lWidth, &columns) || columns > d.lSync / d.lSpp) return RTN_PAR;
    const std::int64_t end = columns * d.lSpp;
    if (!holdsRows(d, end, 1)) return RTN_PAR;

    const std::int64_t start = d.lXpos * d.lSpp;
    if (d.lSpp == 1 || m_bSameChannels) {
        // One table for every sample: a table that maps every value to
        // itself leaves the page as it is.
        const ByteTables::ByteTable table(d.lSpp == 1 ? m_info.ucGrayTable : m_info.ucRedTable);
        if (table.identity()) return RTN_OK;
        for (std::int64_t y = 0; y < d.lHeight; ++y) table.mapRow(rowAt(d, y) + start, end - start);
    } else {
        for (std::int64_t y = 0; y < d.lHeight; ++y) {
            mapColourRow(rowAt(d, y) + start, d.lWidth, m_info.ucRedTable, m_info.ucGreenTable, m_info.ucBlueTable);
        }
    }
    return RTN_OK;
}

}  // namespace Kez::Morvi
