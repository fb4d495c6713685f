// Raw sensor lines to image lines: the segment order, the dummy samples, the
// mirrored back, packed 12-bit samples, the refusals that keep a
// collection inside its lines, and bands giving the joined page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "MorviZeddik/CollectArray.h"
#include "MorviZeddik/CollectArrayForJpeg.h"
#include "MorviZeddik/NormalFilter.h"
#include "ScanSim/SensorRaw.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Brenik;

namespace {

// Packs two samples into three bytes, low bits first. The even sample fills byte 0 and the low
// nibble of byte 1; the odd one takes the high nibble of byte 1 and byte 2. So 0xABC, 0x123 become
// BC 3A 12. The masks keep the nibble the other sample owns.
std::vector<std::uint8_t> pack12(const std::vector<std::uint16_t>& s) {
    // The count is rounded up to a whole pair, so an odd last sample still gets three bytes, the
    // unused bits staying zero.
    std::vector<std::uint8_t> out((s.size() + 1) / 2 * 3, 0);
    for (std::size_t k = 0; k < s.size(); ++k) {
        std::uint8_t* t = &out[k / 2 * 3];
        if (k % 2 == 0) {
            t[0] = static_cast<std::uint8_t>(s[k]);
            t[1] = static_cast<std::uint8_t>((t[1] & 0xF0) | (s[k] >> 8 & 0x0F));
        } else {
            t[1] = static_cast<std::uint8_t>((t[1] & 0x0F) | (s[k] & 0x0F) << 4);
            t[2] = static_cast<std::uint8_t>(s[k] >> 4);
        }
    }
    return out;
}

// A raw page in line order: `width` samples per plane row of `bits` bits.
CImg collectRawPage(std::int64_t width, std::int64_t height, std::int64_t spp, int bits, std::int64_t dpi) {
    Kez::tagIMAGEINFO d{};
    d.ulSize = Kez::kImageInfoSize;
    d.lWidth = width;
    d.lHeight = height;
    // Bytes of one plane row, rounded up for depths that do not end on a byte: 5184 samples of 12
    // bits take 7776 bytes.
    d.lSync = (width * bits + 7) / 8;
    // In line order a line is spp consecutive plane rows, so the buffer holds height * spp rows of
    // lSync bytes.
    d.tImageSize = static_cast<std::uint64_t>(d.lSync * height * spp);
    d.lBps = bits;
    d.lSpp = spp;
    d.ulRGBOrder = Kez::LINE_ORDER;
    d.lXResolution = dpi;
    d.lYResolution = dpi;
    CImg img;
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
    // in a function that returns an image.
    EXPECT_TRUE(img.createImg(d));
    return img;
}

// The smallest record the tests need: a size of 64, the output width and the sensor mode. The
// stage test below raises the size to 72 to have it refused.
tagCOLLECTARRAYINFO collectRecord(std::int64_t width, int mode) {
    tagCOLLECTARRAYINFO r{};
    r.ulSize = 64;
    r.lWidth = width;
    r.lHeight = -1;
    r.nSensorMode = mode;
    return r;
}

// Reads one collected sample. `row` counts plane rows, so plane p of line y is row y * spp + p.
// Any depth other than 8 is read as 16-bit, which is what 12-bit input has become after
// collection; calling this on a packed raw line would give nonsense.
std::uint16_t sampleAt(const CImg& img, std::int64_t row, std::int64_t x) {
    const auto* p = static_cast<const std::uint8_t*>(img.info().lpImage) + row * img.info().lSync;
    if (img.info().lBps == 8) return p[x];
    std::uint16_t v;
    // Copied bytewise, since the byte pointer carries no promise of 16-bit alignment.
    std::memcpy(&v, p + 2 * x, 2);
    return v;
}

// The position in each vector is the place in the collected line, the value is the index of the
// raw sample that landed there. `back` stays empty for one-sided lines.
struct Sides {
    std::vector<std::int64_t> front, back;
};

// Which raw sample each collected position comes from: the line is collected
// twice, its samples carrying the low and the high bits of their own index.
Sides sourceIndices(int bits, std::int64_t dpi, int mode, bool duplex, std::int64_t recordWidth = 0) {
    const std::int64_t groups = dpi == 300 ? 864 : 1728;
    // Three samples a group and side: at 600 dpi 5184 one-sided and 10368 two-sided, at 300 dpi
    // half of that.
    const std::int64_t count = 3 * groups * (duplex ? 2 : 1);
    // An index can exceed one sample's range, hence two passes. At 8 bits raw sample 5021 is sent
    // as 157 and then 19, and 19 * 256 + 157 gives 5021 back; at 12 bits it is sent as 925 and
    // then 1.
    const int shift = bits == 8 ? 8 : 12;
    Sides result;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::uint16_t> s(static_cast<std::size_t>(count));
        for (std::int64_t k = 0; k < count; ++k)
            s[static_cast<std::size_t>(k)] =
                static_cast<std::uint16_t>(pass == 0 ? k & ((1 << shift) - 1) : k >> shift);
        CImg img = collectRawPage(count, 1, 1, bits, dpi);
        std::vector<std::uint8_t> bytes = s.size() > 0 && bits == 12 ? pack12(s) : std::vector<std::uint8_t>();
        if (bits == 8)
            for (std::size_t k = 0; k < s.size(); ++k) bytes.push_back(static_cast<std::uint8_t>(s[k]));
        std::memcpy(img.info().lpImage, bytes.data(), bytes.size());
        // The full collected length, which is shorter than the raw line: 5184 samples give 5104,
        // the other 80 being dummies.
        const std::int64_t out = dpi == 300 ? 2552 : 5104;
        const std::int64_t width = recordWidth > 0 ? recordWidth : out;
        CImg back;
        // Collection works in place: `img` becomes the front, and only the two-sided call fills
        // `back`.
        const tagRTN r = duplex ? CCollectArrayForDuplex::CollectArray(img, back, collectRecord(width, mode))
                                : CCollectArrayForSimplex::CollectArray(img, collectRecord(width, mode));
        EXPECT_EQ(r, RTN_OK);
        EXPECT_EQ(img.info().lWidth, width);
        EXPECT_EQ(img.info().lBps, bits == 8 ? 8 : 16);
        // The first pass gets zeros from this resize. In the second it changes nothing, so the low
        // bits already gathered survive for the OR below.
        result.front.resize(static_cast<std::size_t>(out));
        result.back.resize(duplex ? static_cast<std::size_t>(out) : 0);
        // Runs over the full collected length even when the record is narrower, so the caller can
        // also check what lies behind the record's width.
        for (std::int64_t x = 0; x < out; ++x) {
            result.front[static_cast<std::size_t>(x)] |= std::int64_t{sampleAt(img, 0, x)} << (pass * shift);
            if (duplex) result.back[static_cast<std::size_t>(x)] |= std::int64_t{sampleAt(back, 0, x)} << (pass * shift);
        }
    }
    return result;
}

}  // namespace

TEST(CollectArray, SimplexLineAt600DpiInSensorMode0TakesBThenAThenC) {
    for (int bits : {8, 12}) {
        SCOPED_TRACE(bits);
        const Sides s = sourceIndices(bits, 600, 0, false);
        ASSERT_EQ(s.front.size(), 5104u);
        EXPECT_EQ(s.front[0], 79);
        EXPECT_EQ(s.front[1], 82);
        EXPECT_EQ(s.front[1702], 0);
        EXPECT_EQ(s.front[1703], 3);
        EXPECT_EQ(s.front[3430], 2);
        EXPECT_EQ(s.front[5103], 5021);
        for (std::int64_t p = 0; p < 5104; ++p) {
            // Three runs, each stepping one group. B skips 26 groups and starts at 26 * 3 + 1 = 79
            // for 1702 positions, A gives its whole 1728 from sample 0, and C gives 1674 from
            // sample 2, ending at 2 + 3 * 1673 = 5021. Together they make 5104.
            const std::int64_t want = p < 1702 ? 79 + 3 * p : p < 3430 ? 3 * (p - 1702) : 2 + 3 * (p - 3430);
            ASSERT_EQ(s.front[static_cast<std::size_t>(p)], want) << "position " << p;
        }
    }
}

// A record narrower than the collected line mirrors only its own width of
// the line laid down from the end: the order's last samples come first, the
// rest of the line keeps the order backwards.
TEST(CollectArray, NarrowerRecordMirrorsItsOwnWidth) {
    const Sides full = sourceIndices(8, 600, 0, false);
    const Sides narrow = sourceIndices(8, 600, 0, false, 5000);
    for (std::size_t i = 0; i < 5104; ++i) {
        // The line is first laid down backwards, so place j holds full[5103 - j]. Mirroring the
        // first 5000 places puts place 4999 - i at i, which is full[104 + i]. Places from 5000 on
        // are not mirrored: 5000 holds full[103] and 5103 holds full[0].
        const std::size_t want = i < 5000 ? 104 + i : 5103 - i;
        ASSERT_EQ(narrow.front[i], full.front[want]) << "position " << i;
    }
}

TEST(CollectArray, LayoutEndsByResolutionAndSensorMode) {
    struct Case {
        std::int64_t dpi;
        int mode;
        bool duplex;
        // Raw indices expected at both ends of each side, written as group * samples per group +
        // offset. Mode 1 skips no groups at the start, so its last segment stops sooner, at group
        // 1647 instead of 1673. The back is mirrored: its first entry is the end of the last
        // segment and its last entry the start of the first. The -1 entries of one-sided cases are
        // not compared.
        std::int64_t front0, frontLast, back0, backLast;
    };
    // Front A, B, C at 2, 4, 5 of a six-sample group, back at 3, 0, 1.
    const Case cases[] = {
        {600, 1, false, 1, 1647 * 3 + 2, -1, -1},
        {300, 0, false, 13 * 3 + 1, 836 * 3 + 2, -1, -1},
        {300, 1, false, 1, 823 * 3 + 2, -1, -1},
        {600, 1, true, 4, 1647 * 6 + 5, 1647 * 6 + 1, 0},
        {600, 0, true, 26 * 6 + 4, 1673 * 6 + 5, 1673 * 6 + 1, 26 * 6 + 0},
        {300, 0, true, 13 * 6 + 4, 836 * 6 + 5, 836 * 6 + 1, 13 * 6 + 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi, mode " << c.mode << (c.duplex ? " duplex" : " simplex"));
        for (int bits : {8, 12}) {
            const Sides s = sourceIndices(bits, c.dpi, c.mode, c.duplex);
            EXPECT_EQ(s.front.front(), c.front0);
            EXPECT_EQ(s.front.back(), c.frontLast);
            if (c.duplex) {
                EXPECT_EQ(s.back.front(), c.back0);
                EXPECT_EQ(s.back.back(), c.backLast);
            }
        }
    }
}

// The simulated scanner's raw lines of a page, collected, give the page back.
TEST(CollectArray, SensorLinesCollectBackToThePage) {
    // A fixed seed makes the page the same on each run, so a failing row and x can be reproduced.
    std::mt19937 rng(56);
    for (bool duplex : {false, true})
        for (std::int64_t dpi : {300, 600})
            for (int bits : {8, 12})
                for (int mode : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << (duplex ? "duplex " : "simplex ") << dpi << " dpi " << bits
                                                    << " bits, mode " << mode);
                    // Width and group count come from the simulator, so the raw line is built and
                    // judged by the same geometry.
                    const KezSim::SensorGeometry g = KezSim::sensorGeometry(dpi);
                    const std::int64_t height = 3, planes = 3;
                    const std::int64_t rawWidth = 3 * g.groups * (duplex ? 2 : 1);
                    CImg img = collectRawPage(rawWidth, height, planes, bits, dpi);
                    const std::uint16_t top = bits == 8 ? 255 : 4095;
                    std::vector<std::vector<std::uint16_t>> fronts, backs;
                    // Each plane row is a sensor line of its own, so the three planes of a line
                    // get independent samples and a mix-up between planes shows.
                    for (std::int64_t row = 0; row < height * planes; ++row) {
                        std::vector<std::uint16_t> f(static_cast<std::size_t>(g.width)), b(f.size());
                        for (auto& v : f) v = static_cast<std::uint16_t>(rng() % (top + 1));
                        for (auto& v : b) v = static_cast<std::uint16_t>(rng() % (top + 1));
                        auto* raw = static_cast<std::uint8_t*>(img.info().lpImage) + row * img.info().lSync;
                        // A null back pointer asks for a one-sided line; `b` is still drawn and
                        // stored so that `backs` keeps the same row numbers as `fronts`.
                        KezSim::sensorRawLine(raw, f.data(), duplex ? b.data() : nullptr, dpi, mode, bits, top);
                        fronts.push_back(f);
                        backs.push_back(b);
                    }
                    CImg back;
                    const tagRTN r = duplex ? CCollectArrayForDuplex::CollectArray(img, back, collectRecord(g.width, mode))
                                            : CCollectArrayForSimplex::CollectArray(img, collectRecord(g.width, mode));
                    ASSERT_EQ(r, RTN_OK);
                    ASSERT_EQ(img.info().lWidth, g.width);
                    // The height counts lines, not plane rows, and must not change although nine
                    // rows are collected.
                    ASSERT_EQ(img.info().lHeight, height);
                    for (std::int64_t row = 0; row < height * planes; ++row)
                        for (std::int64_t x = 0; x < g.width; ++x) {
                            ASSERT_EQ(sampleAt(img, row, x), fronts[static_cast<std::size_t>(row)][static_cast<std::size_t>(x)])
                                << "front row " << row << " x " << x;
                            if (duplex) {
                                ASSERT_EQ(sampleAt(back, row, x), backs[static_cast<std::size_t>(row)][static_cast<std::size_t>(x)])
                                    << "back row " << row << " x " << x;
                            }
                        }
                }
}

// Every refusal comes before anything is made: the image keeps its buffer and
// descriptor, the back stays empty.
TEST(CollectArray, RefusesWhatWouldReadOrWritePastItsLines) {
    struct Case {
        const char* what;
        std::int64_t width;
        int bits;
        bool duplex;
        std::int64_t recordWidth;
        int mode;
        std::int64_t sync;  // 0: the minimum
    };
    // One group short means 5181 = 3 * 1727 or 10362 = 6 * 1727 samples. The case with sync 7776
    // has the byte length of a full 5184-sample line but declares only 5181, so checking bytes
    // alone would let it through. Width 5105 is one more than the 5104 positions a 600 dpi line
    // yields.
    const Case cases[] = {
        {"8-bit duplex with an odd line length", 10368, 8, true, 5104, 0, 10369},
        {"8-bit simplex one group short", 5181, 8, false, 5104, 0, 0},
        {"8-bit duplex one group short", 10362, 8, true, 5104, 0, 0},
        {"12-bit simplex one group short", 5181, 12, false, 5104, 0, 0},
        {"12-bit simplex samples short behind a long line", 5181, 12, false, 5104, 0, 7776},
        {"12-bit duplex one group short", 10362, 12, true, 5104, 1, 0},
        {"a record wider than the collected line", 5184, 8, false, 5105, 0, 0},
        {"a 12-bit record wider than the collected line", 5184, 12, false, 5105, 1, 0},
        {"a record of no width", 5184, 8, false, 0, 0, 0},
        {"sensor mode 2", 5184, 8, false, 5104, 2, 0},
        {"sensor mode -1", 10368, 12, true, 5104, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Kez::tagIMAGEINFO d{};
        d.ulSize = Kez::kImageInfoSize;
        d.lWidth = c.width;
        d.lHeight = 2;
        d.lSync = c.sync != 0 ? c.sync : (c.width * c.bits + 7) / 8;
        d.tImageSize = static_cast<std::uint64_t>(d.lSync * 2);
        d.lBps = c.bits;
        d.lSpp = 1;
        d.ulRGBOrder = Kez::LINE_ORDER;
        d.lXResolution = d.lYResolution = 600;
        CImg img;
        ASSERT_TRUE(img.createImg(d));
        // A copy taken before the call. It includes the buffer pointer, so the byte comparison
        // below also catches a buffer that was replaced by another of the same shape.
        const Kez::tagIMAGEINFO before = img.info();
        CImg back;
        const tagRTN r = c.duplex ? CCollectArrayForDuplex::CollectArray(img, back, collectRecord(c.recordWidth, c.mode))
                                  : CCollectArrayForSimplex::CollectArray(img, collectRecord(c.recordWidth, c.mode));
        EXPECT_EQ(r, RTN_PAR);
        EXPECT_EQ(std::memcmp(&before, &img.info(), sizeof before), 0);
        EXPECT_TRUE(back.isNull());
    }
}

TEST(CollectArray, OtherResolutions) {
    // 8-bit lines at 200 dpi have no layout: zero lines of the record's width.
    CImg img = collectRawPage(3456, 2, 1, 8, 200);
    // A non-zero fill, so the zeros counted below can only come from the collection.
    std::memset(img.info().lpImage, 0x7F, img.info().tImageSize);
    ASSERT_EQ(CCollectArrayForSimplex::CollectArray(img, collectRecord(3376, 0)), RTN_OK);
    EXPECT_EQ(img.info().lWidth, 3376);
    const auto* p = static_cast<const std::uint8_t*>(img.info().lpImage);
    // Counts over the whole buffer, row padding included.
    EXPECT_EQ(std::count(p, p + img.info().tImageSize, 0), static_cast<std::ptrdiff_t>(img.info().tImageSize));

    // 12-bit lines at 200 dpi are collected as at 600 dpi.
    std::vector<std::uint16_t> side(5104);
    // Values stay within 12 bits, and as 7 is odd no value returns within 4096 positions, so a
    // shifted or swapped segment cannot go unnoticed.
    for (std::size_t k = 0; k < side.size(); ++k) side[k] = static_cast<std::uint16_t>(k * 7 % 4096);
    CImg raw = collectRawPage(5184, 1, 1, 12, 200);
    // The line is laid out for 600 dpi while its image says 200, which is what shows that the 600
    // dpi layout is used.
    KezSim::sensorRawLine(static_cast<std::uint8_t*>(raw.info().lpImage), side.data(), nullptr, 600, 1, 12, 0);
    ASSERT_EQ(CCollectArrayForSimplex::CollectArray(raw, collectRecord(5104, 1)), RTN_OK);
    for (std::size_t x = 0; x < side.size(); ++x) ASSERT_EQ(sampleAt(raw, 0, static_cast<std::int64_t>(x)), side[x]);
}

TEST(CollectArray, StageRecordsAndTheWideningStage) {
    tagCOLLECTARRAYINFO rec = collectRecord(5104, 0);
    CImg planar = collectRawPage(5184, 1, 1, 8, 600);
    // Pixel order with three samples per pixel: the collection stages work on plane rows and must
    // refuse it.
    CImg interleaved;
    ASSERT_TRUE(interleaved.createImg(5184, 1, 8, 3, Kez::PIXEL_ORDER, 600, 600));
    CCollectArrayForSimplex simplex;
    CCollectArrayForDuplex duplex;
    CExtendBitData12To16 widen;
    EXPECT_EQ(simplex.setInfo(planar, &rec), RTN_OK);
    EXPECT_EQ(simplex.setInfo(interleaved, &rec), RTN_PAR);
    EXPECT_EQ(duplex.setInfo(interleaved, &rec), RTN_PAR);
    EXPECT_EQ(widen.setInfo(planar, nullptr), RTN_PAR);
    // Puts eight real bytes behind the record, so a size of 72 describes memory that exists and
    // the refusal is about the size alone.
    struct Long {
        tagCOLLECTARRAYINFO r;
        std::uint64_t more;
    } longer{rec, 0};
    longer.r.ulSize = 72;
    EXPECT_EQ(widen.setInfo(planar, &longer), RTN_PAR);
    EXPECT_EQ(simplex.setInfo(planar, nullptr), RTN_PAR);

    // Depths other than 12 pass the widening stage untouched.
    ASSERT_EQ(widen.setInfo(planar, &rec), RTN_OK);
    for (int bits : {8, 16}) {
        CImg img = collectRawPage(64, 2, 1, bits, 600);
        std::memset(img.info().lpImage, 0x5A, img.info().tImageSize);
        const Kez::tagIMAGEINFO before = img.info();
        // Success without change: the descriptor, its buffer pointer included, and the contents
        // must be as before.
        EXPECT_EQ(widen.IP(img), RTN_OK);
        EXPECT_EQ(std::memcmp(&before, &img.info(), sizeof before), 0);
        const auto* p = static_cast<const std::uint8_t*>(img.info().lpImage);
        EXPECT_EQ(std::count(p, p + before.tImageSize, 0x5A), static_cast<std::ptrdiff_t>(before.tImageSize));
    }
    // A 12-bit page is widened in the collected order, its width kept.
    std::vector<std::uint16_t> side(5104);
    for (std::size_t k = 0; k < side.size(); ++k) side[k] = static_cast<std::uint16_t>(4095 - k % 4096);
    CImg raw = collectRawPage(5184, 1, 1, 12, 600);
    // Built for sensor mode 0, the mode in the record given to the stage above; another mode would
    // shift the segments.
    KezSim::sensorRawLine(static_cast<std::uint8_t*>(raw.info().lpImage), side.data(), nullptr, 600, 0, 12, 0);
    ASSERT_EQ(widen.IP(raw), RTN_OK);
    EXPECT_EQ(raw.info().lBps, 16);
    // The width stays that of the raw line, so only the first 5104 samples are page content and
    // the loop below stops there.
    EXPECT_EQ(raw.info().lWidth, 5184);
    for (std::size_t x = 0; x < side.size(); ++x) ASSERT_EQ(sampleAt(raw, 0, static_cast<std::int64_t>(x)), side[x]);
}

namespace {

// Bands of a raw line-order page, `heights` lines each (the last takes the
// rest); `extra` bytes past its rows in band `padded`'s buffer.
std::vector<CImg> rawBands(const CImg& page, const std::vector<std::int64_t>& heights, std::size_t padded = SIZE_MAX,
                           std::uint64_t extra = 0) {
    const Kez::tagIMAGEINFO& d = page.info();
    std::vector<CImg> bands;
    std::int64_t y = 0;
    // Runs until the lines are used up, not the heights. For 11 lines, heights {4, 6} give bands
    // of 4, 6 and 1, and {5} gives 5 and 6. Heights must be positive, or y would not advance.
    for (std::size_t i = 0; y < d.lHeight; ++i) {
        Kez::tagIMAGEINFO b = d;
        b.lHeight = i < heights.size() ? std::min(heights[i], d.lHeight - y) : d.lHeight - y;
        const auto bytes = static_cast<std::uint64_t>(b.lHeight * d.lSpp * d.lSync);
        // The rows are copied over the front of this fill, so 0x5A remains only in the extra
        // bytes. The default `padded` matches no band.
        std::vector<std::uint8_t> data(bytes + (i == padded ? extra : 0), 0x5A);
        std::memcpy(data.data(), static_cast<const std::uint8_t*>(d.lpImage) + y * d.lSpp * d.lSync, bytes);
        CImg band;
        EXPECT_TRUE(band.adoptCopy(b, data.data(), data.size()));
        bands.push_back(band);
        y += b.lHeight;
    }
    return bands;
}

// Takes the whole buffer, so comparisons cover row padding as well as samples.
std::vector<std::uint8_t> pageBytes(const CImg& img) {
    const auto* p = static_cast<const std::uint8_t*>(img.info().lpImage);
    return {p, p + img.info().tImageSize};
}

}  // namespace

// The collection stage is a whole-page stage: in bands it collects from the
// bands where they lie, and gives the page (one-sided, or both sides of a
// two-sided one) the joined bands would give.
TEST(CollectArray, BandsGiveTheJoinedPage) {
    std::mt19937 rng(57);
    const KezSim::SensorGeometry g = KezSim::sensorGeometry(300);
    for (const bool duplex : {false, true}) {
        SCOPED_TRACE(duplex ? "two-sided" : "one-sided");
        CImg raw = collectRawPage((duplex ? 6 : 3) * g.groups, 11, 3, 8, 300);
        auto* bytes = static_cast<std::uint8_t*>(raw.info().lpImage);
        for (std::uint64_t i = 0; i < raw.info().tImageSize; ++i) bytes[i] = static_cast<std::uint8_t>(rng());
        // The front's bytes, then the back's.
        const auto collected = [&](std::vector<CImg> bands) {
            // Each run gets a new controller and stage, so nothing held from one set of bands
            // reaches the next.
            CIPController<CIPBase> c;
            auto stage = std::make_unique<CCollectArrayForJpeg>(duplex);
            // The controller takes ownership below; this reference stays usable while `c` lives
            // and is needed to fetch the back at the end.
            CCollectArrayForJpeg& collect = *stage;
            c.setStage(std::move(stage), CIPController<CIPBase>::KIND_PAGE);
            tagCOLLECTARRAYINFO rec = collectRecord(g.width, 0);
            CImg out;
            for (std::size_t i = 0; i < bands.size(); ++i) {
                // A single band is a whole page. Otherwise the first and last must be marked as
                // such, since a whole-page stage has to know when the page is complete.
                const auto state = bands.size() == 1 ? CNormalFilter::IMAGESTATE_WHOLE
                                   : i == 0          ? CNormalFilter::IMAGESTATE_FIRST
                                   : i + 1 == bands.size() ? CNormalFilter::IMAGESTATE_LAST
                                                           : CNormalFilter::IMAGESTATE_MIDDLE;
                EXPECT_EQ(CNormalFilter::execIP(&c, bands[i], &rec, state), RTN_OK) << i;
                // A band may come back null while the page is still being gathered; what does come
                // out is appended in order.
                if (!bands[i].isNull()) out.attachImg(bands[i]);
            }
            EXPECT_EQ(out.info().lHeight, 11);
            EXPECT_EQ(out.info().lWidth, g.width);
            std::vector<std::uint8_t> sides = pageBytes(out);
            CImg back;
            collect.getBackImage(back);
            // The back is fetched only after the last band, and a one-sided run must leave none.
            EXPECT_EQ(back.isNull(), !duplex);
            if (duplex) {
                const std::vector<std::uint8_t> other = pageBytes(back);
                sides.insert(sides.end(), other.begin(), other.end());
            }
            return sides;
        };
        const std::vector<std::uint8_t> whole = collected({raw});
        for (const std::vector<std::int64_t>& heights :
             {std::vector<std::int64_t>{1, 1}, {4, 6}, {1, 3, 1, 5}, {10}, {5}})
            EXPECT_EQ(collected(rawBands(raw, heights)), whole) << heights.size() << " heights from " << heights[0];
        // A band whose buffer runs past its rows is joined as it always was:
        // its extra bytes shift the later rows, and the page is as long.
        std::vector<CImg> odd = rawBands(raw, {4, 3}, 0, 2 * raw.info().lSync);
        CImgList list;
        // The temporary vector lives until the loop ends, so the references into it stay valid.
        for (CImg& b : rawBands(raw, {4, 3}, 0, 2 * raw.info().lSync)) list.PushBack(b);
        CImg joined;
        list.SpliceAndPopAll(joined);
        const std::vector<std::uint8_t> fromJoin = collected({joined});
        const std::vector<std::uint8_t> fromBands = collected(std::move(odd));
        EXPECT_EQ(fromBands, fromJoin);
        // Guards the comparison above: if the extra bytes were dropped on both paths, the results
        // would agree and prove nothing.
        EXPECT_NE(fromBands, whole);
    }
}
