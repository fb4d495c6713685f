// The scanner's light curves: loading the block, refusing what lies outside
// it, choosing the curve and rescaling the white reference; the hostile
// block harness on its seeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "MorviZeddik/AdjustLight.h"
#include "MorviZeddik/AdjustLightCurve.h"
#include "harness/LightCurveHarness.h"
#include "support/HarnessRun.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Brenik;

namespace {

// The tests treat this as the one accepted block length: LoadData and CheckTimeStamp both answer
// RTN_PAR when given kBlock - 1.
constexpr std::size_t kBlock = 0x80000;

// Writes the low `bytes` bytes of v, least significant first, so put(b, 8, 2, 4) stores 02 00 00
// 00 from byte 8. There is no bounds check: at + bytes must stay within the vector.
void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The defaults describe a curve that loads and changes nothing: every value equals the divisor, so
// the factor is 4096 / 4096 = 1. The stride of 8 bytes is exactly 4 samples of 2 bytes, which puts
// the channels back to back. A test then alters only the field it is about.
struct Entry {
    std::uint16_t headerSize = 34, side = 0, channels = 3, bits = 16;
    std::uint32_t divisor = 4096, samples = 4, stride = 8;
    std::uint16_t resolution = 300, layout = 1;
    std::int32_t flags = 1;
    std::uint8_t dropout = 0, emphasis = 0;
    // When given, it must hold samples values for each channel written, 3 x 4 = 12 by default,
    // because makeBlock indexes it by c * samples + j without checking its size.
    std::vector<std::uint32_t> values;  // channel after channel; empty: all the divisor
    std::int64_t dataSize = -1;         // -1: what the values need
};

// A block with the given entries from byte 12.
std::vector<std::uint8_t> makeBlock(const std::vector<Entry>& entries, std::int32_t stamp = 5) {
    std::vector<std::uint8_t> b(kBlock, 0);
    put(b, 0, static_cast<std::uint32_t>(stamp), 4);
    // The entry count sits at byte 8. Tests that need a count which disagrees with the entries
    // overwrite these four bytes afterwards.
    put(b, 8, entries.size(), 4);
    std::size_t at = 12;
    for (const Entry& e : entries) {
        const int perSample = e.bits / 8;
        // Any channel count other than 3 gets a single plane of samples, so an entry can claim
        // 65535 channels without needing data for them.
        const std::uint32_t planes = e.channels == 3 ? 3 : 1;
        // The stride is the distance between channel starts, and the last channel needs only its
        // own samples: 8 x 2 + 4 x 2 = 24 bytes for the default entry. A dataSize of 0 or more is
        // written as given, even when it contradicts the samples.
        const std::uint64_t size = e.dataSize >= 0 ? static_cast<std::uint64_t>(e.dataSize)
                                                   : e.stride * (planes - 1) + e.samples * perSample;
        put(b, at, e.headerSize, 2);
        put(b, at + 2, e.side, 2);
        put(b, at + 4, e.channels, 2);
        put(b, at + 6, e.bits, 2);
        put(b, at + 8, e.divisor, 4);
        put(b, at + 12, e.samples, 4);
        put(b, at + 16, e.stride, 4);
        put(b, at + 20, size, 4);
        put(b, at + 24, e.resolution, 2);
        put(b, at + 26, e.layout, 2);
        put(b, at + 28, static_cast<std::uint32_t>(e.flags), 4);
        // The drop-out and emphasis bytes lie at 32 and 33, so only a header longer than 32 bytes
        // has room for them.
        if (e.headerSize > 32) {
            b[at + 32] = e.dropout;
            b[at + 33] = e.emphasis;
        }
        const std::size_t data = at + e.headerSize;
        for (std::uint32_t c = 0; c < planes; ++c)
            for (std::uint32_t j = 0; j < e.samples; ++j) {
                const std::uint32_t v = e.values.empty() ? e.divisor : e.values[c * e.samples + j];
                const std::size_t p = data + c * e.stride + j * perSample;
                // Samples that would fall outside the block are left out, so an entry may be laid
                // out past the end. The header writes above have no such guard, and the header
                // itself must fit.
                if (p + perSample <= b.size()) put(b, p, v, perSample);
            }
        // The next entry starts after the claimed size, not after the samples really written,
        // which is also how a reader has to step through the block.
        at = data + size;
    }
    return b;
}

// A one-line 16-bit reference of `width` pixels with every sample `v`.
CImg reference(std::int64_t width, std::int64_t spp, std::uint64_t order, std::uint16_t v, std::int64_t dpi = 300) {
    // The default resolution of 300 matches the one in Entry; a curve for another resolution does
    // not fit. The check below is an EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    CImg img;
    EXPECT_TRUE(img.createImg(width, 1, 16, spp, order, dpi, dpi));
    auto* p = static_cast<std::uint16_t*>(img.info().lpImage);
    for (std::uint64_t i = 0; i < img.info().tImageSize / 2; ++i) p[i] = v;
    return img;
}

// Copies the whole buffer, any line padding included, so that a snapshot taken before a call can
// be compared with the state after it.
std::vector<std::uint16_t> samples(const CImg& img) {
    const auto* p = static_cast<const std::uint16_t*>(img.info().lpImage);
    return {p, p + img.info().tImageSize / 2};
}

// AdjustData takes the black reference before the white one, the reverse of this helper's order.
// The white image is rescaled in its own buffer, so callers look for the result in `white`.
tagRTN adjust(CLightCurveAdjustData& d, CImg& white, CImg& black, int dropout = 0, int emphasis = 0,
              tagSIDE side = SIDE_FRONT) {
    return d.AdjustData(*static_cast<Kez::tagIMAGEINFO*>(black), *static_cast<Kez::tagIMAGEINFO*>(white), side,
                        dropout, emphasis);
}

}  // namespace

// The result is black + ((white - black) x value + divisor / 2) / divisor, cut to a whole number
// and held to 65535. With 4095 over 0 the half divisor gives 4095.5, which is cut back to 4095.
// White at or below black yields black, so the difference cannot wrap below zero, and a divisor of
// 0 returns the white unchanged instead of dividing.
TEST(LightCurve, AdjustedSample) {
    struct Case {
        std::uint16_t w, b;
        std::uint32_t v, divisor;
        std::uint16_t expected;
    };
    const Case cases[] = {
        {3000, 200, 4608, 4096, 3350},   // 200 + (2800 x 4608 + 2048) / 4096
        {150, 200, 9000, 4096, 200},     // below black: black
        {200, 200, 9000, 4096, 200},
        {60000, 0, 4779, 4096, 65535},   // 70000 and more: 65535
        {3000, 200, 9000, 0, 3000},      // divisor 0: unchanged
        {4095, 0, 4096, 4096, 4095},     // the divisor leaves it
        {65535, 0, 0xFFFFFFFF, 1, 65535},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CLightCurveAdjustData::LightCurveAdjPixel(c.w, c.b, c.v, c.divisor), c.expected) << c.w << " " << c.v;
}

TEST(LightCurve, BlocksRefusedWhole) {
    CLightCurveAdjustData d;
    std::vector<std::uint8_t> good = makeBlock({Entry{}});
    EXPECT_EQ(d.LoadData(nullptr, kBlock), RTN_PAR);
    EXPECT_EQ(d.LoadData(good.data(), kBlock - 1), RTN_PAR);
    // The entry is the same as in the good block, so only the stamp of -1 can cause the refusal.
    std::vector<std::uint8_t> none = makeBlock({Entry{}}, -1);
    EXPECT_EQ(d.LoadData(none.data(), kBlock), RTN_PAR);
    // The answer is 0 for the stamp the block holds (5, the helper's default), 1 for a different
    // one and RTN_PAR for a wrong length, so a caller has to tell three results apart.
    EXPECT_EQ(CLightCurveAdjustData::CheckTimeStamp(good.data(), kBlock, 5), 0);
    EXPECT_EQ(CLightCurveAdjustData::CheckTimeStamp(good.data(), kBlock, 6), 1);
    EXPECT_EQ(CLightCurveAdjustData::CheckTimeStamp(good.data(), kBlock - 1, 5), RTN_PAR);

    // No entries loads, but nothing fits afterwards.
    std::vector<std::uint8_t> empty = makeBlock({});
    ASSERT_EQ(d.LoadData(empty.data(), kBlock), RTN_OK);
    CImg white = reference(4, 3, Kez::PIXEL_ORDER, 3000), black = reference(4, 3, Kez::PIXEL_ORDER, 200);
    EXPECT_EQ(adjust(d, white, black), RTN_PAR);

    // More entries than the block could hold is refused before anything is
    // allocated for them.
    std::vector<std::uint8_t> many = makeBlock({});
    // Only the count is changed, to 4294967295 entries, far beyond what 524288 bytes can hold.
    put(many, 8, 0xFFFFFFFF, 4);
    EXPECT_EQ(d.LoadData(many.data(), kBlock), RTN_PAR);
    EXPECT_EQ(d.count(), 0u);
}

// Each block opens with a well-formed entry followed by the bad one, so a single bad entry must
// make the whole load fail, even after another was read without trouble.
TEST(LightCurve, EntriesOutsideTheBlockOrTheirDataAreRefused) {
    struct Case {
        const char* what;
        Entry e;
    };
    Entry headerZero;
    headerZero.headerSize = 0;
    Entry noData;
    noData.dataSize = 0;
    Entry badBits;
    badBits.bits = 12;
    // With a stride of 100 the third channel begins at byte 200 of only 40 bytes of data.
    Entry strideOut;  // the third channel starts past the data
    strideOut.stride = 100;
    strideOut.dataSize = 40;
    // 1000 samples of 2 bytes need 2000 bytes for one channel, but the entry declares 24.
    Entry samplesOut;
    samplesOut.samples = 1000;
    samplesOut.dataSize = 24;
    // The 8 bytes of data keep this case apart from the one without raw data: here only the sample
    // count is zero.
    Entry noSamples;
    noSamples.samples = 0;
    noSamples.dataSize = 8;
    Entry pastBlock;  // claims more data than the block holds
    pastBlock.dataSize = kBlock;
    const Case cases[] = {{"header size 0", headerZero},     {"no raw data", noData},
                          {"12-bit samples", badBits},      {"a channel past the data", strideOut},
                          {"samples past the data", samplesOut}, {"no samples", noSamples},
                          {"data past the block", pastBlock}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> b = makeBlock({Entry{}, c.e});
        CLightCurveAdjustData d;
        EXPECT_EQ(d.LoadData(b.data(), kBlock), RTN_PAR) << c.what;
    }
    // A header that runs past the end of the block: the entry before it
    // fills the block up to its last 20 bytes. Nothing past the block is
    // read (the address sanitizer would say).
    Entry filler;
    filler.channels = 1;
    filler.bits = 8;
    filler.samples = 1;
    // That is 524222 bytes, so the filler ends at 12 + 34 + 524222 = 524268, 20 bytes before the
    // end, while a second header of 34 bytes would need 14 more.
    filler.dataSize = static_cast<std::int64_t>(kBlock) - 12 - 34 - 20;
    std::vector<std::uint8_t> b = makeBlock({filler});
    // The count is raised by hand, because makeBlock would write the second header beyond the
    // vector.
    put(b, 8, 2, 4);
    CLightCurveAdjustData d;
    EXPECT_EQ(d.LoadData(b.data(), kBlock), RTN_PAR);
}

TEST(LightCurve, WideChannelCountsKeepOneChannel) {
    // 65535 channels over 8-bit samples: only the first is read and held.
    Entry e;
    e.channels = 65535;
    e.bits = 8;
    e.samples = 16;
    // The values default to the divisor and are stored in one byte here, so it has to stay below
    // 256; 4096 would be cut to 0.
    e.divisor = 100;
    std::vector<std::uint8_t> b = makeBlock({e});
    CLightCurveAdjustData d;
    ASSERT_EQ(d.LoadData(b.data(), kBlock), RTN_OK);
    EXPECT_EQ(d.entry(0).values(), 16u);
    // The 8-bit samples are widened to 32 bits when loaded, so the size and stride describe the
    // widened data: 16 values x 4 bytes = 64. Holding every claimed channel would take 65535 times
    // that.
    EXPECT_EQ(d.entry(0).usBitsPerSample, 32);
    EXPECT_EQ(d.entry(0).ulDataSize, 64u);
    EXPECT_EQ(d.entry(0).ulPlaneStride, 64u);
}

TEST(LightCurve, TheFirstFittingCurveRescalesTheWhiteReference) {
    // Two front curves for the same resolution: the first one counts. The
    // reference is wider than the curve: the last column stays.
    Entry first;
    // Values run channel after channel, four each. Over white 3000 and black 200, 4608 gives 200 +
    // 2800 x 1.125 = 3350, 8192 gives 200 + 5600 = 5800, and 2048 in the third channel gives 200 +
    // 1400 = 1600.
    first.values = {4608, 4096, 8192, 4096, 4096, 4096, 4096, 4096, 2048, 2048, 2048, 2048};
    Entry second;
    // This curve doubles everything, so choosing it by mistake would show as 5800 in the first
    // sample instead of 3350.
    second.values = std::vector<std::uint32_t>(12, 8192);
    std::vector<std::uint8_t> b = makeBlock({first, second});
    CLightCurveAdjustData d;
    ASSERT_EQ(d.LoadData(b.data(), kBlock), RTN_OK);
    ASSERT_EQ(d.count(), 2u);
    // Only the white reference changes its sample order while the black one stays in pixel order,
    // so the two must be addressed independently.
    for (const std::uint64_t order : {Kez::PIXEL_ORDER, Kez::LINE_ORDER}) {
        CImg white = reference(5, 3, order, 3000), black = reference(5, 3, Kez::PIXEL_ORDER, 200);
        ASSERT_EQ(adjust(d, white, black), RTN_OK);
        // Reads column j of colour c in either layout: planes lie lSync bytes apart in line order,
        // while in pixel order the three colours of a pixel are neighbours.
        auto at = [&](int j, int c) {
            const auto* p = static_cast<const std::uint8_t*>(white.info().lpImage);
            std::uint16_t v;
            std::memcpy(&v, order == Kez::LINE_ORDER ? p + c * white.info().lSync + 2 * j : p + 2 * (3 * j + c), 2);
            return v;
        };
        EXPECT_EQ(at(0, 0), 3350);
        EXPECT_EQ(at(1, 0), 3000);
        EXPECT_EQ(at(2, 0), 5800);
        EXPECT_EQ(at(0, 2), 1600);
        // The curve has 4 samples for 5 columns, so column 4 has no value and keeps its 3000.
        EXPECT_EQ(at(4, 0), 3000) << "past the curve's samples";
        EXPECT_EQ(at(4, 2), 3000);
    }
}

TEST(LightCurve, CurvesChosenBySideKindAndResolution) {
    // Front curves: a drop-out curve (3 channels, first channel x3, second
    // x4), colour white-light (x2) and a gray emphasis curve (x5); a back
    // colour curve (x6); one without its use flag. A drop-out takes the
    // first three-channel curve of its side.
    auto curve = [](std::uint16_t side, std::uint16_t channels, std::uint32_t factor, std::uint8_t dropout,
                    std::uint8_t emphasis) {
        Entry e;
        e.side = side;
        e.channels = channels;
        e.dropout = dropout;
        e.emphasis = emphasis;
        // The values are multiples of the default divisor, so the factor can be read off the
        // result: 100 + 1000 x factor, or 3100 for a factor of 3.
        e.values.assign(channels == 3 ? 12 : 4, factor * 4096);
        // Values 4 to 7 are the second channel, so a drop-out curve must be built with three
        // channels; a one-channel curve has only four values.
        if (dropout) std::fill(e.values.begin() + 4, e.values.begin() + 8, 4 * 4096);
        return e;
    };
    // It comes first in the block and would turn 1100 into 9100, so choosing it in spite of its
    // cleared flag would show at once.
    Entry unusable = curve(0, 1, 9, 0, 0);
    unusable.flags = 0;
    std::vector<std::uint8_t> b = makeBlock(
        {unusable, curve(0, 3, 3, 1, 0), curve(0, 3, 2, 0, 0), curve(0, 1, 5, 0, 1), curve(1, 3, 6, 0, 0)});
    CLightCurveAdjustData d;
    ASSERT_EQ(d.LoadData(b.data(), kBlock), RTN_OK);
    struct Case {
        const char* what;
        std::int64_t spp;
        tagSIDE side;
        int dropout, emphasis;
        std::int64_t dpi;
        tagRTN result;
        std::uint16_t first;  // the first white sample after (white 1100 over black 100)
    };
    // The expected first sample names the curve used: 2100 shows that colour under white light
    // passes over the drop-out curve in front of it. The gray emphasis case asks for 2 and is met
    // by a curve marked 1, so the two numbers need not be equal. A refused request leaves 1100.
    const Case cases[] = {
        {"colour, white light", 3, SIDE_FRONT, 0, 0, 300, RTN_OK, 2100},
        {"gray drop-out of green uses the curve's second channel", 1, SIDE_FRONT, 2, 0, 300, RTN_OK, 4100},
        {"gray drop-out of red", 1, SIDE_FRONT, 1, 0, 300, RTN_OK, 3100},
        {"gray emphasis", 1, SIDE_FRONT, 0, 2, 300, RTN_OK, 5100},
        {"gray white light: only the unusable one", 1, SIDE_FRONT, 0, 0, 300, RTN_PAR, 1100},
        {"back colour", 3, SIDE_BACK, 0, 0, 300, RTN_OK, 6100},
        {"another resolution", 3, SIDE_FRONT, 0, 0, 600, RTN_PAR, 1100},
        {"colour emphasis: no curve", 3, SIDE_FRONT, 0, 1, 300, RTN_PAR, 1100},
        {"both kinds", 1, SIDE_FRONT, 1, 1, 300, RTN_PAR, 1100},
        {"drop-out 4", 1, SIDE_FRONT, 4, 0, 300, RTN_PAR, 1100},
    };
    for (const Case& c : cases) {
        // Both references carry the case's resolution, so the 600 case differs from the first one
        // only in having no curve made for it.
        CImg white = reference(4, c.spp, Kez::PIXEL_ORDER, 1100, c.dpi);
        CImg black = reference(4, c.spp, Kez::PIXEL_ORDER, 100, c.dpi);
        EXPECT_EQ(adjust(d, white, black, c.dropout, c.emphasis, c.side), c.result) << c.what;
        EXPECT_EQ(samples(white)[0], c.first) << c.what;
    }
}

TEST(LightCurve, RefusalsComeBeforeAnySampleChanges) {
    std::vector<std::uint8_t> b = makeBlock({Entry{}});
    CLightCurveAdjustData d;
    ASSERT_EQ(d.LoadData(b.data(), kBlock), RTN_OK);
    struct Case {
        const char* what;
        CImg white, black;
    };
    // The array is not const because the 8-bit black is created in place below, and because
    // AdjustData works on the images themselves.
    Case cases[] = {
        {"black narrower than the curve covers", reference(4, 3, Kez::PIXEL_ORDER, 3000),
         reference(2, 3, Kez::PIXEL_ORDER, 100)},
        {"8-bit black", reference(4, 3, Kez::PIXEL_ORDER, 3000), CImg()},
        {"missing black", reference(4, 3, Kez::PIXEL_ORDER, 3000), CImg()},
    };
    ASSERT_TRUE(cases[1].black.createImg(4, 1, 8, 3, Kez::PIXEL_ORDER, 300, 300));
    for (Case& c : cases) {
        const std::vector<std::uint16_t> before = samples(c.white);
        EXPECT_EQ(adjust(d, c.white, c.black), RTN_PAR) << c.what;
        EXPECT_EQ(samples(c.white), before) << c.what;
    }
    // A white descriptor claiming more pixels than its buffer holds.
    CImg white = reference(4, 3, Kez::PIXEL_ORDER, 3000), black = reference(4, 3, Kez::PIXEL_ORDER, 100);
    // The image really holds 4 x 3 x 2 = 24 bytes; 10 bytes cannot cover the 4 columns the line
    // still claims.
    static_cast<Kez::tagIMAGEINFO*>(white)->tImageSize = 10;
    EXPECT_EQ(adjust(d, white, black), RTN_PAR);
    // Read straight from the buffer, since samples() goes by the shortened size.
    EXPECT_EQ(static_cast<const std::uint16_t*>(white.info().lpImage)[0], 3000);
    // The true size is put back before the image is destroyed.
    static_cast<Kez::tagIMAGEINFO*>(white)->tImageSize = 24;
}

TEST(LightCurve, TheLightSourcePicksTheCurveKind) {
    Entry emphasis;
    emphasis.emphasis = 2;
    emphasis.values.assign(12, 2 * 4096);
    std::vector<std::uint8_t> b = makeBlock({emphasis});
    CAdjustLight a;
    tagADJUSTINFO info{};
    // Light source 5 asks for an emphasis curve, which the block has: 100 + 1000 x 2 = 2100. The
    // source comes from the record's front field because the side is SIDE_FRONT.
    info.FrontLightSorce = 5;
    CImg white = reference(4, 3, Kez::PIXEL_ORDER, 1100), black = reference(4, 3, Kez::PIXEL_ORDER, 100);
    EXPECT_EQ(a.AdjustLightCurve(white, black, &info, SIDE_FRONT, b.data(), kBlock), RTN_OK);
    EXPECT_EQ(samples(white)[0], 2100);
    info.FrontLightSorce = 0;  // white light: no emphasis curve fits
    EXPECT_EQ(a.AdjustLightCurve(white, black, &info, SIDE_FRONT, b.data(), kBlock), RTN_PAR);
    EXPECT_EQ(a.AdjustLightCurve(white, black, &info, SIDE_FRONT, b.data(), kBlock - 1), RTN_PAR);
}

TEST(LightCurve, HostileBlocks) {
    KezTest::runHarness("LightCurve", KezFuzz::runLightCurve, 0x11C7, 120, 600);
}
