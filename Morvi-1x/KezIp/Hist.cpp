#include "KezIp/Hist.h"

#include <cstring>
#include <new>

#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"

namespace Kez::Morvi {

void countLevels(const std::uint8_t* data, std::size_t n, unsigned* table) noexcept {
    if (n < 4096) {
        for (std::size_t i = 0; i < n; ++i) ++table[data[i]];
        return;
    }
    LevelCounts counts;
    counts.add(data, n);
    counts.addTo(table);
}

void LevelCounts::add(const std::uint8_t* data, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++m_part[0][data[i]];
        ++m_part[1][data[i + 1]];
        ++m_part[2][data[i + 2]];
        ++m_part[3][data[i + 3]];
    }
    for (; i < n; ++i) ++m_part[0][data[i]];
}

void LevelCounts::addTo(unsigned* table) const noexcept {
    for (int v = 0; v < 256; ++v) table[v] += m_part[0][v] + m_part[1][v] + m_part[2][v] + m_part[3][v];
}

}  // namespace Kez::Morvi

CHist::CHist(unsigned* table, unsigned total) : m_dwTotal(total) {
    if (table != nullptr) {
        m_pHist = table;
        return;
    }
    m_pHist = new (std::nothrow) unsigned[256];
    if (m_pHist != nullptr) {
        std::memset(m_pHist, 0, 256 * sizeof(unsigned));
        m_bOwnTable = 1;
    }
}

CHist::~CHist() {
    if (m_bOwnTable) delete[] m_pHist;
}

void CHist::Init() {
    if (m_bOwnTable && m_pHist != nullptr) std::memset(m_pHist, 0, 256 * sizeof(unsigned));
}

unsigned CHist::Add(const unsigned char* data, unsigned long n) {
    m_dwTotal += static_cast<std::uint32_t>(n);
    if (m_pHist != nullptr && data != nullptr) Kez::Morvi::countLevels(data, n, m_pHist);
    return m_dwTotal;
}

unsigned CHist::Add(const unsigned char* data, long width, long height, long step) {
    if (width <= 0 || height <= 0) return m_dwTotal;
    for (long y = 0; y < height; ++y) {
        m_dwTotal += static_cast<std::uint32_t>(width);
        if (m_pHist != nullptr && data != nullptr)
            Kez::Morvi::countLevels(data + y * step, static_cast<std::size_t>(width), m_pHist);
    }
    return m_dwTotal;
}

unsigned CHist::Add(const tagKEZIMAGEINFO* image) {
    if (image == nullptr) return m_dwTotal;
    return Add(static_cast<const unsigned char*>(image->lpImage), image->lWidth, image->lHeight, image->lSync);
}

int CHist::GetColorNum() const { return (m_pHist != nullptr && m_pHist[0] != 0) ? 256 : 0; }

void CHist::GetPeek(long* peek1, long* peek2) {
    if (!m_bPeekDone && m_pHist != nullptr) {
        std::uint64_t sum = 0;
        double weighted = 0.0;
        for (int i = 0; i < 256; ++i) {
            sum += m_pHist[i];
            weighted += static_cast<double>(i) * m_pHist[i];
        }
        const double mean = sum != 0 ? weighted / static_cast<double>(sum) : 0.0;
        const long meanLevel = static_cast<long>(mean);

        long dark = 0;
        if (meanLevel >= 1) {
            for (long i = 1; i <= meanLevel && i < 256; ++i)
                if (m_pHist[i] > m_pHist[dark]) dark = i;
        }
        long light;
        if (meanLevel <= 253) {
            light = meanLevel + 1;
            for (long i = meanLevel + 2; i < 256; ++i)
                if (m_pHist[i] > m_pHist[light]) light = i;
        } else {
            light = meanLevel + 1;
        }
        m_lPeek1 = dark;
        m_lPeek2 = light;
        m_bPeekDone = 1;
    }
    if (peek1 != nullptr) *peek1 = m_lPeek1;
    if (peek2 != nullptr) *peek2 = m_lPeek2;
}

long CHist::Peek1() {
    long p1 = 0;
    GetPeek(&p1, nullptr);
    return p1;
}

long CHist::Peek2() {
    long p2 = 0;
    GetPeek(nullptr, &p2);
    return p2;
}

namespace {

bool mulFits(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

namespace {

// GetHistogram answers the pixels counted (0 for a missing or short record);
// a failure inside leaves its reason as the last error.
constexpr unsigned kNothingCounted = 0;
constexpr Kez::EntryFaults<unsigned> kHistogramFaults = Kez::descriptorFaults(kNothingCounted);

unsigned histogram(tagKEZIMAGEINFO* image, tagHISTOGRAMINFO* record) {
    IpSetLastError(0);
    if (record == nullptr) return kNothingCounted;
    // A record shorter than its table is never written.
    if (record->dwSize < sizeof(tagHISTOGRAMINFO)) {
        IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
        return kNothingCounted;
    }
    CHist hist(record->dwHistogram, record->dwTotal);

    auto finish = [record]() {
        std::uint32_t total = 0;
        for (std::uint32_t c : record->dwHistogram) total += c;
        record->dwTotal = total;
        return total;
    };
    if (image == nullptr) return finish();

    const std::int64_t width = image->lWidth;
    const std::int64_t height = image->lHeight;
    const std::int64_t sync = image->lSync;
    const std::int64_t spp = image->lSpp;
    const bool lineOrder = image->dwRGBOrder == Kez::LINE_ORDER;

    // The buffer holds lHeight x lSync bytes, times lSpp for line order.
    std::int64_t size = 0;
    std::int64_t rows = height;
    if (width < 0 || height < 0 || sync < 0 || (lineOrder && !mulFits(height, spp, rows)) || !mulFits(rows, sync, size)) {
        IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
        return finish();
    }
    // A buffer the caller says is smaller than its rows is not read.
    if (image->tImageSize != 0 && image->tImageSize < static_cast<std::uint64_t>(size)) {
        IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
        return finish();
    }
    image->tImageSize = static_cast<std::uint64_t>(size);

    // Bytes of one stored row and the number of stored rows to count.
    std::int64_t rowBytes = 0;
    std::int64_t rowCount = 0;
    if (spp == 3 && lineOrder) {
        rowBytes = width;
        rowCount = height * 3;
    } else if (spp == 3) {
        if (!mulFits(width, 3, rowBytes)) rowBytes = -1;
        rowCount = height;
    } else if (spp == 1) {
        rowBytes = width;
        rowCount = height;
    } else {
        return finish();
    }
    if (rowBytes < 0 || rowBytes > sync || (image->lpImage == nullptr && size != 0)) {
        // Lines longer than their stride would read past the buffer.
        IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
        return finish();
    }
    const auto* data = static_cast<const unsigned char*>(image->lpImage);
    if (rowBytes == sync)
        hist.Add(data, static_cast<unsigned long>(size));
    else
        hist.Add(data, rowBytes, rowCount, sync);
    return finish();
}

}  // namespace

extern "C" unsigned GetHistogram(tagKEZIMAGEINFO* image, tagHISTOGRAMINFO* record) noexcept {
    return Kez::guardEntry(kHistogramFaults, [&] { return histogram(image, record); });
}

long get_median_range(long res) { return get_median_range_ex(res, 1000); }

long get_median_range_ex(long res, long micrometres) {
    const long q = res * micrometres / 25400;
    return q <= 0 ? 3 : 2 * q + 1;
}
