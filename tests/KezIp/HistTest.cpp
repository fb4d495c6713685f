#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/Hist.h"
#include "support/DetectSizeRun.h"
#include "support/RawImage.h"
#include "support/VectorPaths.h"

namespace {

// An 8-bit descriptor over `data` (its size not given).
tagKEZIMAGEINFO descriptor(void* data, long width, long height, long sync, long spp, std::uint32_t order) {
    return KezTest::kezImageInfo(width, height, sync, 8, spp, order, 0, data);
}

}  // namespace

TEST(Hist, TwoTonePageGivesDarkAndLightPeaks) {
    std::vector<unsigned char> data(1000, 20);
    std::fill(data.begin() + 500, data.end(), 230);
    CHist hist;
    EXPECT_EQ(hist.Add(data.data(), data.size()), 1000u);
    long dark = 0, light = 0;
    hist.GetPeek(&dark, &light);
    EXPECT_EQ(dark, 20);
    EXPECT_EQ(light, 230);
    EXPECT_EQ((dark + light) / 2, 125);

    // The peaks are cached: later values do not move them.
    std::vector<unsigned char> more(5000, 100);
    hist.Add(more.data(), more.size());
    EXPECT_EQ(hist.Peek1(), 20);
    EXPECT_EQ(hist.Peek2(), 230);
}

TEST(Hist, PeakEdgeCases) {
    {  // all 255: mean level 255, dark 255, light 256
        std::vector<unsigned char> data(64, 255);
        CHist hist;
        hist.Add(data.data(), data.size());
        EXPECT_EQ(hist.Peek1(), 255);
        EXPECT_EQ(hist.Peek2(), 256);
    }
    {  // empty: dark 0, light the lowest of 1..255
        CHist hist;
        EXPECT_EQ(hist.Peek1(), 0);
        EXPECT_EQ(hist.Peek2(), 1);
    }
    {  // ties on one side of the mean take the lower level
        const unsigned char data[] = {10, 10, 30, 30, 200, 200, 200, 200, 200};
        CHist hist;
        hist.Add(data, sizeof data);
        EXPECT_EQ(hist.Peek1(), 10);
        EXPECT_EQ(hist.Peek2(), 200);
    }
}

TEST(Hist, CallerTableAndColourCount) {
    unsigned table[256] = {};
    table[7] = 3;
    CHist hist(table, 3);
    const unsigned char data[] = {1, 2, 2};
    EXPECT_EQ(hist.Add(data, 3), 6u);
    EXPECT_EQ(table[2], 2u);
    EXPECT_EQ(table[7], 3u);  // the caller's counts are kept
    EXPECT_EQ(hist.GetColorNum(), 0);  // level 0 is empty, whatever else is set
    hist.Init();  // a caller's table is not cleared
    EXPECT_EQ(table[2], 2u);
    const unsigned char zero = 0;
    hist.Add(&zero, 1);
    EXPECT_EQ(hist.GetColorNum(), 256);
}

TEST(Hist, RowsAreCountedWithoutTheirPadding) {
    // 3 pixels per line, 4 bytes apart; the padding byte 99 is not counted.
    unsigned char rows[] = {1, 1, 1, 99, 2, 2, 2, 99};
    CHist hist;
    EXPECT_EQ(hist.Add(rows, 3, 2, 4), 6u);
    EXPECT_EQ(hist.table()[1], 3u);
    EXPECT_EQ(hist.table()[2], 3u);
    EXPECT_EQ(hist.table()[99], 0u);
    tagKEZIMAGEINFO d = descriptor(rows, 3, 2, 4, 1, 0);
    CHist again;
    EXPECT_EQ(again.Add(&d), 6u);
    EXPECT_EQ(again.table()[99], 0u);
}

TEST(Hist, LargeRunsCountExactly) {
    // Long runs go through the split counting tables.
    std::vector<unsigned char> data(100003);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i % 7 == 0 ? 3 : 250);
    CHist hist;
    hist.Add(data.data(), data.size());
    EXPECT_EQ(hist.table()[3], 14287u);
    EXPECT_EQ(hist.table()[250], 100003u - 14287u);
}

TEST(GetHistogram, CountsEveryLayoutAndAccumulates) {
    struct Case {
        long width, height, sync, spp;
        std::uint32_t order;
        unsigned expected;  // bytes counted
    };
    // Padding bytes hold 200; pixel bytes hold 5.
    const Case cases[] = {
        {4, 3, 4, 1, 0, 12},   // packed gray: one run
        {4, 3, 6, 1, 0, 12},   // padded gray
        {2, 3, 6, 3, 0, 18},   // packed colour
        {2, 3, 8, 3, 0, 18},   // padded colour
        {4, 2, 4, 3, 1, 24},   // line order, packed sample lines
        {4, 2, 5, 3, 1, 24},   // line order, padded sample lines
        {4, 2, 8, 2, 0, 0},    // two samples: nothing
    };
    for (const Case& c : cases) {
        const long rows = c.order == 1 ? c.height * 3 : c.height;
        const long pixelBytes = c.order == 1 ? c.width : c.width * c.spp;
        std::vector<unsigned char> buffer(static_cast<std::size_t>(rows * c.sync), 200);
        for (long r = 0; r < rows; ++r) std::memset(buffer.data() + r * c.sync, 5, static_cast<std::size_t>(pixelBytes));
        tagKEZIMAGEINFO d = descriptor(buffer.data(), c.width, c.height, c.sync, c.spp, c.order);

        tagHISTOGRAMINFO rec{};
        rec.dwSize = sizeof rec;
        EXPECT_EQ(GetHistogram(&d, &rec), c.expected) << c.width << "x" << c.height << " sync " << c.sync;
        EXPECT_EQ(rec.dwHistogram[5], c.expected);
        EXPECT_EQ(rec.dwHistogram[200], 0u);
        EXPECT_EQ(d.tImageSize, static_cast<std::uint64_t>(rows * c.sync));
        EXPECT_EQ(IpGetLastError(), 0);
        // A second call adds to the same record.
        EXPECT_EQ(GetHistogram(&d, &rec), 2 * c.expected);
        EXPECT_EQ(rec.dwTotal, 2 * c.expected);
    }
}

// Colour pages of stretches of gray pixels (one level, noise of a few
// levels around a level, at the ends of the scale too, or any levels) and
// of coloured
// pixels, packed or padded, as wide as a vector block or a few pixels off:
// both paths count every sample byte, as a byte-by-byte count does.
TEST(GetHistogram, ColourPagesCountOnBothPaths) {
    struct Case {
        long width, height, padding;
    };
    const Case cases[] = {{1600, 9, 0}, {1037, 6, 5}, {1024, 3, 0}, {1023, 4, 3}, {5000, 2, 1}, {3, 40, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const long sync = 3 * c.width + c.padding;
        std::vector<unsigned char> page(static_cast<std::size_t>(sync * c.height), 77);
        KezTest::NoiseBytes next(static_cast<std::uint32_t>(c.width));
        // The first stretch, of one level, is long enough to fill the
        // vector path's byte counters.
        long left = 8400, kind = 4, level = 128;
        unsigned expected[256] = {};
        for (long y = 0; y < c.height; ++y) {
            for (long x = 0; x < c.width; ++x, --left) {
                if (left == 0) {
                    left = 1 + static_cast<long>(next() * next() / 8);
                    kind = next() % 5;
                    const int levels[] = {0, 2, 128, 251, 255, static_cast<int>(next())};
                    level = levels[next() % 6];
                }
                unsigned char* px = page.data() + y * sync + 3 * x;
                const int noisy = std::clamp(static_cast<int>(level) + static_cast<int>(next() % 7) - 3, 0, 255);
                const unsigned char v = static_cast<unsigned char>(kind == 2 ? next() : kind == 4 ? level : noisy);
                px[0] = px[1] = px[2] = v;
                if (kind == 3) px[next() % 3] = static_cast<unsigned char>(next());
                for (int i = 0; i < 3; ++i) ++expected[px[i]];
            }
        }
        tagKEZIMAGEINFO d = descriptor(page.data(), c.width, c.height, sync, 3, 0);
        KezTest::underBothPaths([&](bool vector) {
            SCOPED_TRACE(vector ? "vector" : "plain");
            tagHISTOGRAMINFO rec{};
            rec.dwSize = sizeof rec;
            EXPECT_EQ(GetHistogram(&d, &rec), static_cast<unsigned>(3 * c.width * c.height));
            for (int v = 0; v < 256; ++v) ASSERT_EQ(rec.dwHistogram[v], expected[v]) << "level " << v;
        });
    }
}

// A gray page with one sample a level off, at each byte of a few blocks
// in turn: the pixel is not taken for gray on either path.
TEST(GetHistogram, OneSampleOffGrayCountsOnBothPaths) {
    constexpr long kPixels = 2048;
    std::vector<unsigned char> page(3 * kPixels, 100);
    tagKEZIMAGEINFO d = descriptor(page.data(), kPixels, 1, 3 * kPixels, 3, 0);
    KezTest::underBothPaths([&](bool vector) {
        SCOPED_TRACE(vector ? "vector" : "plain");
        for (long at = 3 * 64; at < 3 * 128; ++at) {
            page[static_cast<std::size_t>(at)] = 101;
            tagHISTOGRAMINFO rec{};
            rec.dwSize = sizeof rec;
            GetHistogram(&d, &rec);
            EXPECT_EQ(rec.dwHistogram[101], 1u) << "byte " << at;
            page[static_cast<std::size_t>(at)] = 100;
        }
    });
}

TEST(GetHistogram, UnreadableDescriptorCountsNothing) {
    unsigned char pixels[16] = {};
    tagHISTOGRAMINFO rec{};
    rec.dwSize = sizeof rec;
    rec.dwHistogram[9] = 4;

    tagKEZIMAGEINFO shortSync = descriptor(pixels, 8, 2, 4, 1, 0);  // lines longer than their stride
    EXPECT_EQ(GetHistogram(&shortSync, &rec), 4u);
    EXPECT_EQ(IpGetLastError(), static_cast<int>(Kez::IPERR_PARAM));

    tagKEZIMAGEINFO negative = descriptor(pixels, 4, -1, 4, 1, 0);
    EXPECT_EQ(GetHistogram(&negative, &rec), 4u);
    tagKEZIMAGEINFO noBuffer = descriptor(nullptr, 4, 2, 4, 1, 0);
    EXPECT_EQ(GetHistogram(&noBuffer, &rec), 4u);
    EXPECT_EQ(GetHistogram(nullptr, &rec), 4u);
    EXPECT_EQ(GetHistogram(&noBuffer, nullptr), 0u);
}

TEST(MedianRange, OddWindowsFromLengths) {
    EXPECT_EQ(get_median_range(200), 15);
    EXPECT_EQ(get_median_range(300), 23);
    EXPECT_EQ(get_median_range(25), 3);
    EXPECT_EQ(get_median_range(0), 3);
    EXPECT_EQ(get_median_range_ex(300, 500), 11);
    EXPECT_EQ(get_median_range_ex(300, -500), 3);
}
