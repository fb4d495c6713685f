/*
 * Shrinks a page to a lower resolution as its strips arrive, optionally blackening or recolouring
 * colour fringes first. CKezResCon::init fixes the sizes and block borders, image passes lines to
 * addLine, which sums them and writes an output row at each block's end, and getResultImage gives
 * the output away. CKezResCon2 puts a CStoreLine in front, pulling processed lines through
 * CLineIterator. Line counters and the window's ring live across strips, so a strip may end
 * anywhere in a block. ReviseColorGap drives the same window straight over an image's own rows.
 */
#include "KezIp/DetectColorReducer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Kez/DescriptorCheck.h"
#include "KezIp/DetectColorKernels.h"
#include "KezIp/DetectColorTables.h"
#include "KezIp/SpreadCountTable.h"

namespace Kez::Morvi {

namespace {

// Longest side a reducer takes, largest output it makes, longest window.
constexpr std::int64_t kMaxSide = std::int64_t{1} << 24;
// Held in 128 bits so that the product compared with it in init is not cut to 64.
constexpr unsigned __int128 kMaxOutputBytes = std::uint64_t{1} << 32;
constexpr long kMaxHalfWindow = 1024;

}  // namespace

// ---- line window ----------------------------------------------------------

void CStoreLine::option_init(long halfWindow, std::uint8_t darkLevel, std::uint32_t fringeColor) {
    // The ring is sized from m_half in start, while feed computes its slots from the current
    // m_half, so options have to be set before start and not changed while lines are being fed.
    m_half = halfWindow <= 0 ? 2 : std::min(halfWindow, kMaxHalfWindow);
    m_dark = darkLevel == 0 ? 50 : darkLevel;
    m_fringe[0] = static_cast<std::uint8_t>(fringeColor);
    m_fringe[1] = static_cast<std::uint8_t>(fringeColor >> 8);
    m_fringe[2] = static_cast<std::uint8_t>(fringeColor >> 16);
}

// Both buffers are emptied first: after any failure the ring stays empty, which is what makes feed
// return null.
bool CStoreLine::start(std::int64_t width) noexcept {
    m_fed = 0;
    m_ring.clear();
    m_line.clear();
    if (width <= 0 || width > kMaxSide || m_table == nullptr) return false;
    m_rowBytes = width * 3;
    try {
        m_ring.assign(static_cast<std::size_t>((2 * m_half + 1) * m_rowBytes), 0);
        m_line.assign(static_cast<std::size_t>(m_rowBytes), 0);
    } catch (const std::bad_alloc&) {
        m_ring.clear();
        m_line.clear();
        return false;
    }
    return true;
}

const std::uint8_t* CStoreLine::feed(const std::uint8_t* line) {
    if (m_ring.empty()) return nullptr;
    const std::int64_t n = 2 * m_half + 1;
    auto slot = [&](std::int64_t i) { return m_ring.data() + (i % n) * m_rowBytes; };
    const std::int64_t i = m_fed++;
    std::memcpy(slot(i), line, static_cast<std::size_t>(m_rowBytes));
    if (i < m_half) return nullptr;
    const std::int64_t k = i - m_half;
    // The painting is done on a copy, so the ring keeps the original samples. Painted in the ring,
    // a black fringe pixel would count as dark when later lines are judged.
    std::memcpy(m_line.data(), slot(k), static_cast<std::size_t>(m_rowBytes));
    DetectColorKernels::PaintFringeRow(m_line.data(), slot(std::max<std::int64_t>(k - m_half, 0)), slot(i),
                                       m_rowBytes / 3, m_table, m_dark, m_fringe);
    return m_line.data();
}

// ---- reducers -------------------------------------------------------------

int CKezResCon::init(std::int64_t inW, std::int64_t inH, std::int64_t inXres, std::int64_t inYres,
                     std::int64_t outXres, std::int64_t outYres) {
    if (inW <= 0 || inH <= 0 || inW > kMaxSide || inH > kMaxSide || inXres <= 0 || inYres <= 0 || outXres <= 0 ||
        outYres <= 0)
        return -2;
    // The product is formed in 128 bits, as a large resolution could overflow 64. A width of 2480
    // at 300 brought to 75 gives 620; fractions are dropped.
    const __int128 outW = static_cast<__int128>(inW) * outXres / inXres;
    const __int128 outH = static_cast<__int128>(inH) * outYres / inYres;
    if (outW < 1 || outH < 1 || outW > kMaxSide * 65535 || outH > kMaxSide * 65535 ||
        static_cast<unsigned __int128>(outW) * 3 * static_cast<unsigned __int128>(outH) > kMaxOutputBytes)
        return -2;
    m_inW = inW;
    m_inH = inH;
    m_outW = static_cast<std::int64_t>(outW);
    m_outH = static_cast<std::int64_t>(outH);
    m_outXres = outXres;
    m_outYres = outYres;
    std::vector<std::uint16_t> hTable;
    if (MakeSpreadCountTable(hTable, m_outW, inW) != 0 || MakeSpreadCountTable(m_vTable, m_outH, inH) != 0) return -2;
    // A non-zero entry closes a run at its column, and its size is not used: entries 0, 0, 1, 0, 1
    // give the ends 3 and 5.
    m_runEnd.clear();
    for (std::int64_t x = 0; x < inW; ++x)
        if (hTable[static_cast<std::size_t>(x)] != 0) m_runEnd.push_back(x + 1);
    m_acc.assign(static_cast<std::size_t>(inW * 3), 0);
    // Output rows that are never folded keep these zeros, for instance when a line window holds
    // back the last lines of the page.
    m_out.assign(static_cast<std::size_t>(m_outW * 3 * m_outH), 0);
    m_cursor = 0;
    m_writeRow = 0;
    m_linesInBlock = 0;
    return 0;
}

void CKezResCon::addLine(const std::uint8_t* line) {
    // Lines beyond the declared height, or after the last output row, are dropped, which keeps the
    // table index and the output pointer in range.
    if (m_writeRow >= m_outH || m_cursor >= m_inH) return;
    DetectColorKernels::AddRow(m_acc.data(), line, m_inW * 3);
    ++m_linesInBlock;
    if (m_vTable[static_cast<std::size_t>(m_cursor)] != 0) {
        DetectColorKernels::FoldRow(m_out.data() + m_writeRow * m_outW * 3, m_acc.data(), m_runEnd.data(),
                                    static_cast<std::int64_t>(m_runEnd.size()), m_linesInBlock);
        // The sums and the line count are cleared together, since FoldRow divides by that count.
        std::fill(m_acc.begin(), m_acc.end(), 0u);
        m_linesInBlock = 0;
        ++m_writeRow;
    }
    ++m_cursor;
}

void CKezResCon::image(const tagKEZIMAGEINFO* strip) {
    if (strip == nullptr || strip->lpImage == nullptr || strip->lHeight <= 0 || m_out.empty()) return;
    const auto* row = static_cast<const std::uint8_t*>(strip->lpImage);
    for (std::int64_t y = 0; y < strip->lHeight; ++y, row += strip->lSync) addLine(row);
}

void CKezResCon::getResultImage(tagKEZIMAGEINFO& info, std::vector<std::uint8_t>& buffer) {
    buffer.clear();
    // The swap moves the pixels without copying, so info.lpImage points into the caller's buffer
    // and holds only while that buffer is neither resized nor destroyed.
    buffer.swap(m_out);
    info = tagKEZIMAGEINFO{};
    info.ulSize = kImageInfoSize;
    info.lpImage = buffer.empty() ? nullptr : buffer.data();
    info.lWidth = m_outW;
    info.lHeight = m_outH;
    info.lSync = m_outW * 3;
    info.tImageSize = static_cast<std::uint64_t>(info.lSync * m_outH);
    info.lBps = 8;
    info.lSpp = 3;
    info.dwRGBOrder = PIXEL_ORDER;
    info.lXResolution = m_outXres;
    info.lYResolution = m_outYres;
}

void CKezResCon2::option_init(const std::uint8_t* table, long halfWindow, std::uint8_t darkLevel,
                              std::uint32_t fringeColor) {
    m_window.setTable(table);
    m_window.option_init(halfWindow, darkLevel, fringeColor);
    // Forces the next strip to start the window afresh with the new options; lines still held in
    // it are forgotten.
    m_started = false;
}

void CKezResCon2::image(const tagKEZIMAGEINFO* strip) {
    if (strip == nullptr || strip->lpImage == nullptr || strip->lHeight <= 0) return;
    // A window whose memory could not be had ignores the strip; the next
    // strip tries again.
    if (!m_started) m_started = m_window.start(inWidth());
    if (!m_started) return;
    for (CLineIterator it(m_window, *strip); it.IsNext(); it.Next()) addLine(it.ptr());
}

// m_end is computed from m_next, so m_next must stay declared before it. A null buffer or a height
// of 0 gives an empty range.
CLineIterator::CLineIterator(CStoreLine& window, const tagKEZIMAGEINFO& strip)
    : m_window(window),
      m_next(static_cast<const std::uint8_t*>(strip.lpImage)),
      m_end(m_next + (strip.lHeight > 0 && m_next != nullptr ? strip.lHeight * strip.lSync : 0)),
      m_sync(strip.lSync) {
    Next();
}

void CLineIterator::Next() {
    m_line = nullptr;
    // m_end lies a whole number of strides from the start, so the test for inequality meets it
    // exactly.
    while (m_line == nullptr && m_next != m_end) {
        m_line = m_window.feed(m_next);
        m_next += m_sync;
    }
}

}  // namespace Kez::Morvi

extern "C" int ReviseColorGap(tagKEZIMAGEINFO* image) {
    using namespace Kez::Morvi;
    if (image == nullptr || image->lBps != 8 || image->lSpp != 3 || image->dwRGBOrder != Kez::PIXEL_ORDER ||
        !Kez::descriptorHoldsRows(image))
        return -1;
    // Answered before start, which refuses a width of 0 and would turn an empty image into -2.
    if (image->lWidth == 0 || image->lHeight == 0) return 0;
    CStoreLine window;
    window.setTable(BuiltInChromaTable());
    window.option_init(2, 50, 0);
    if (!window.start(image->lWidth)) return -2;
    // The window holds copies of the lines it still needs, so each
    // processed line goes straight back over its own row.
    auto* base = static_cast<std::uint8_t*>(image->lpImage);
    const std::int64_t half = window.halfWindow();
    // Feeding row y returns row y - 2, already copied into the ring, so writing over it loses
    // nothing later rows need. Only the pixel bytes are written, not the padding of a row.
    for (std::int64_t y = 0; y < image->lHeight; ++y)
        if (const std::uint8_t* done = window.feed(base + y * image->lSync))
            std::memcpy(base + (y - half) * image->lSync, done, static_cast<std::size_t>(image->lWidth * 3));
    return 0;
}
