// Colour-gap correction: the class map and judge table, the entry's strip
// and whole-page paths (which must agree byte for byte), its refusals, and
// the correction of coloured fringes along black strokes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "KezIp/ColorGap.h"

namespace {

std::uint32_t rgb(int r, int g, int b) {
    return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b) << 16;
}

std::uint32_t mapIndex(int r, int g, int b) {
    return static_cast<std::uint32_t>(r >> 3) << 10 | static_cast<std::uint32_t>(g >> 3) << 5 |
           static_cast<std::uint32_t>(b >> 3);
}

std::vector<std::uint8_t> builtMap(std::int32_t resolution, const tagGAPPARAM* param = nullptr) {
    std::vector<std::uint8_t> m(kColorGapMapSize);
    CBuildDefColorGapMap b;
    b.Init(resolution, param);
    if (!b.OutputTable(m.data(), kColorGapMapSize)) m.clear();
    return m;
}

// A 24-bit pixel-order page with a padded line pitch.
struct Page {
    std::int64_t width = 0, height = 0, pitch = 0;
    std::vector<std::uint8_t> bytes;
    Page(std::int64_t w, std::int64_t h, std::int64_t res = 300)
        : width(w), height(h), pitch(w * 3 + 5), bytes(static_cast<std::size_t>(h * (w * 3 + 5)), 0), yres(res) {}
    std::int64_t yres;
    std::uint8_t* px(std::int64_t x, std::int64_t y) { return bytes.data() + y * pitch + 3 * x; }
    void set(std::int64_t x, std::int64_t y, int r, int g, int b) {
        std::uint8_t* p = px(x, y);
        p[0] = static_cast<std::uint8_t>(r);
        p[1] = static_cast<std::uint8_t>(g);
        p[2] = static_cast<std::uint8_t>(b);
    }
    tagKEZIMAGEINFO desc(std::int64_t firstLine = 0, std::int64_t lines = -1) {
        if (lines < 0) lines = height - firstLine;
        tagKEZIMAGEINFO d{};
        d.ulSize = sizeof(d);
        d.lpImage = lines > 0 ? bytes.data() + firstLine * pitch : nullptr;
        d.lWidth = width;
        d.lHeight = lines;
        d.lSync = pitch;
        d.tImageSize = static_cast<std::uint64_t>(lines * pitch);
        d.lBps = 8;
        d.lSpp = 3;
        d.dwRGBOrder = 0;
        d.lXResolution = d.lYResolution = yres;
        return d;
    }
};

// Black text strokes with coloured seams above and below, as a scanner's
// colour registration error leaves them, on white paper, and one big red
// patch that must stay red.
Page fringedPage(std::int64_t w, std::int64_t h) {
    Page p(w, h);
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) p.set(x, y, 248, 248, 248);
    for (std::int64_t top = 6; top + 10 < h; top += 24) {
        for (std::int64_t x = 4; x < w / 2; ++x) {
            p.set(x, top, 230, 60, 40);  // red seam above
            for (std::int64_t y = top + 1; y < top + 7; ++y) p.set(x, y, 10, 10, 10);
            p.set(x, top + 7, 40, 60, 230);  // blue seam below
        }
    }
    for (std::int64_t y = 2; y < h - 2; ++y)
        for (std::int64_t x = w / 2 + 4; x < w - 4; ++x) p.set(x, y, 230, 20, 20);
    return p;
}

// A random page of colours the map tells apart, with features in blocks so
// that runs open and close.
Page randomPage(std::mt19937& rng, std::int64_t w, std::int64_t h) {
    Page p(w, h);
    const int palette[][3] = {{248, 248, 248}, {10, 10, 10}, {128, 128, 128}, {230, 40, 30}, {30, 40, 230},
                              {40, 200, 60},   {220, 220, 30}, {20, 60, 200}, {200, 200, 200}};
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) {
            const auto& c = palette[(rng() % 9)];
            const bool keep = y > 0 && rng() % 4 != 0;
            if (keep) {
                std::memcpy(p.px(x, y), p.px(x, y - 1), 3);
            } else {
                p.set(x, y, c[0], c[1], c[2]);
            }
        }
    for (std::uint8_t& b : p.bytes) b = static_cast<std::uint8_t>(b ^ (rng() % 8));  // noise below the map's bits
    return p;
}

COLORGAPINFO record(bool last) {
    COLORGAPINFO r{};
    r.ulSize = kColorGapInfoSize;
    r.bLast = last ? 1 : 0;
    return r;
}

// The page corrected whole, in one call.
std::vector<std::uint8_t> correctedWhole(Page p) {
    tagKEZIMAGEINFO d = p.desc();
    COLORGAPINFO r = record(true);
    EXPECT_EQ(ColorGapCorrect(&d, &d, &r), 0);
    EXPECT_EQ(r.hColorGap, nullptr);
    EXPECT_EQ(d.lHeight, p.height);
    return p.bytes;
}

// The page corrected in strips of the given heights into a separate output;
// the last call brings the last strip (possibly empty).
std::vector<std::uint8_t> correctedInStrips(Page p, const std::vector<std::int64_t>& heights) {
    Page out(p.width, p.height + 13);
    std::int64_t in = 0, emitted = 0;
    COLORGAPINFO r = record(false);
    for (std::size_t k = 0; k < heights.size(); ++k) {
        r.bLast = k + 1 == heights.size() ? 1 : 0;
        tagKEZIMAGEINFO s = p.desc(in, heights[k]);
        tagKEZIMAGEINFO d = out.desc(emitted, heights[k] + 13);
        EXPECT_EQ(ColorGapCorrect(&d, &s, &r), 0) << "strip " << k;
        in += heights[k];
        emitted += d.lHeight;
    }
    EXPECT_EQ(emitted, p.height);
    EXPECT_EQ(r.hColorGap, nullptr);
    out.bytes.resize(p.bytes.size());
    return out.bytes;
}

}  // namespace

TEST(ColorGapMap, RuleForTheLowestBandClassifiesTellingColours) {
    const std::vector<std::uint8_t> m = builtMap(150);
    ASSERT_EQ(m.size(), kColorGapMapSize);
    struct Case { int r, g, b; std::uint8_t code; };
    const Case cases[] = {{0, 0, 0, 19},     {248, 248, 248, 27}, {128, 128, 128, 23}, {248, 0, 0, 4},
                          {0, 0, 248, 5},    {0, 248, 0, 31},     {248, 248, 0, 4},    {0, 248, 248, 5},
                          {248, 0, 248, 31}};
    CBuildDefColorGapMap b;
    b.Init(150, nullptr);
    for (const Case& c : cases) {
        EXPECT_EQ(m[mapIndex(c.r, c.g, c.b)], c.code) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(b.IsDoubtColor(rgb(c.r, c.g, c.b)), c.code);
    }
    // Every value is a class code; 28-30 never come out of the rule.
    for (std::uint8_t v : m) EXPECT_TRUE(v <= 27 || v == 31) << int(v);
}

TEST(ColorGapMap, ResolutionPicksTheBandAndACallersSetWinsAtAnyResolution) {
    EXPECT_NE(builtMap(150), builtMap(151));
    EXPECT_EQ(builtMap(151), builtMap(200));
    EXPECT_NE(builtMap(400), builtMap(401));
    EXPECT_EQ(builtMap(301), builtMap(400));
    EXPECT_TRUE(builtMap(0).empty());
    EXPECT_TRUE(builtMap(-5).empty());

    tagGAPPARAM own = ColorGapBandParam(GAPBAND_ABOVE);
    EXPECT_EQ(builtMap(100, &own), builtMap(600));
    own.dwGapParamSize = 55;  // ignored: the band's set
    EXPECT_EQ(builtMap(100, &own), builtMap(150));

    // The corrector falls back to the built-in map without a resolution.
    Page p(4, 2, 0);
    tagKEZIMAGEINFO s = p.desc();
    CKezColorGap g;
    COLORGAPINFO r = record(true);
    ASSERT_TRUE(g.Initialize(&s, &r));
    EXPECT_EQ(0, std::memcmp(g.classMap(), ByteColorMap.data(), kColorGapMapSize));
}

TEST(ColorGapMap, JudgeTableMarksTheListedTransitions) {
    int ones = 0;
    for (std::uint32_t i = 0; i < kColorGapJudgeSize; ++i) ones += ColorGapBoolMap[i] != 0;
    EXPECT_EQ(ones, 271);
    auto at = [](int prev, int cur) { return ColorGapBoolMap[prev << 5 | cur]; };
    EXPECT_EQ(at(27, 4), 1);   // white to red
    EXPECT_EQ(at(4, 19), 1);   // red to black
    EXPECT_EQ(at(4, 4), 0);    // red stays red
    EXPECT_EQ(at(31, 1), 0);   // the last row is empty
    EXPECT_EQ(at(20, 8), 1);
    EXPECT_EQ(at(20, 10), 0);
}

// The built-in class map is a table of valid codes, read by indexing it
// as the corrector looks a pixel up.
TEST(ColorGapMap, BuiltInMapIsATableOfClassCodes) {
    auto at = [](int r, int g, int b) { return ByteColorMap[(r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)]; };
    const struct {
        int r, g, b;
        int code;
    } entries[] = {
        {0, 0, 0, 19},     {248, 248, 248, 27}, {128, 128, 128, 23}, {248, 0, 0, 4},
        {0, 0, 248, 5},    {248, 248, 0, 4},    {0, 248, 248, 5},    {248, 0, 248, 31},
    };
    for (const auto& e : entries) EXPECT_EQ(at(e.r, e.g, e.b), e.code) << e.r << " " << e.g << " " << e.b;
    for (std::uint32_t i = 0; i < kColorGapMapSize; ++i)
        ASSERT_TRUE(ByteColorMap[i] <= 27 || ByteColorMap[i] == 31) << i;
}

TEST(ColorGapMap, ChannelRearrangements) {
    std::vector<std::uint8_t> start(kColorGapMapSize);
    for (std::uint32_t i = 0; i < kColorGapMapSize; ++i) start[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    std::vector<std::uint8_t> m = start;
    ASSERT_TRUE(CorrectColorGapTableInLightOrder(m.data(), kColorGapMapSize, 1));
    EXPECT_NE(m, start);
    // Code 1 swaps red and blue: the new (r, g, b) is the old (b, g, r).
    EXPECT_EQ(m[1 << 10 | 2 << 5 | 3], start[3 << 10 | 2 << 5 | 1]);
    ASSERT_TRUE(CorrectColorGapTableInLightOrder(m.data(), kColorGapMapSize, 1));
    EXPECT_EQ(m, start);
    ASSERT_TRUE(CorrectColorGapTableInLightOrder(m.data(), kColorGapMapSize, 3));
    ASSERT_TRUE(CorrectColorGapTableInLightOrder(m.data(), kColorGapMapSize, 5));
    EXPECT_EQ(m, start);
    for (std::uint32_t code : {0u, 6u, 99u}) {
        EXPECT_TRUE(CorrectColorGapTableInLightOrder(m.data(), kColorGapMapSize, code));
        EXPECT_EQ(m, start);
    }
    EXPECT_FALSE(CorrectColorGapTableInLightOrder(m.data(), kColorGapMapSize - 1, 1));
    EXPECT_EQ(m, start);
}

TEST(ColorGapCorrect, FringesAlongBlackStrokesTurnGrayAndColourPatchesStay) {
    const Page before = fringedPage(60, 60);
    Page after = before;
    after.bytes = correctedWhole(before);
    const std::int64_t top = 6;
    for (std::int64_t x = 6; x < 26; ++x) {
        for (std::int64_t y : {top - 1, top, top + 1, top + 6, top + 7, top + 8}) {
            const std::uint8_t* q = after.px(x, y);
            EXPECT_TRUE(q[0] == q[1] && q[1] == q[2]) << x << "," << y;
        }
        // Far from the strokes nothing changes.
        EXPECT_EQ(0, std::memcmp(after.px(x, top + 14), const_cast<Page&>(before).px(x, top + 14), 3));
    }
    for (std::int64_t y = 0; y < 60; ++y)
        for (std::int64_t x = 34; x < 56; ++x)
            ASSERT_EQ(0, std::memcmp(after.px(x, y), const_cast<Page&>(before).px(x, y), 3)) << x << "," << y;

    // For review: before above after, as a binary PPM, when asked for.
    if (const char* dir = std::getenv("KEZ_REVIEW_DIR")) {
        std::ofstream f(std::string(dir) + "/colourgap-before-after.ppm", std::ios::binary);
        f << "P6\n" << before.width << " " << 2 * before.height << "\n255\n";
        for (const Page* p : {&before, static_cast<const Page*>(&after)})
            for (std::int64_t y = 0; y < p->height; ++y)
                f.write(reinterpret_cast<const char*>(p->bytes.data() + y * p->pitch), p->width * 3);
    }
}

TEST(ColorGapCorrect, WholePageEqualsStripsOfRandomHeights) {
    std::mt19937 rng(1913);
    for (int round = 0; round < 25; ++round) {
        const std::int64_t w = 1 + rng() % 70, h = 16 + rng() % 90;
        const Page p = round % 5 == 0 ? fringedPage(w, h) : randomPage(rng, w, h);
        const std::vector<std::uint8_t> whole = correctedWhole(p);
        std::vector<std::int64_t> heights;
        for (std::int64_t left = h; left > 0;) {
            const std::int64_t s = std::min<std::int64_t>(left, 1 + rng() % 30);
            heights.push_back(s);
            left -= s;
        }
        if (rng() % 2 == 0) heights.push_back(0);  // an empty last strip only flushes
        EXPECT_EQ(correctedInStrips(p, heights), whole) << "round " << round << " " << w << "x" << h;
    }
}

TEST(ColorGapCorrect, LinesEmittedByEachCall) {
    // A short page in one call emits every line; a first strip emits its
    // height less 13; a middle strip its own height; the last call adds 13.
    struct Case { std::vector<std::int64_t> heights; std::vector<std::int64_t> out; };
    const Case cases[] = {{{1}, {1}},          {{13}, {13}},           {{15}, {15}},
                          {{10, 20, 0}, {0, 17, 13}}, {{30, 5, 7}, {17, 5, 20}}, {{14, 1, 0}, {1, 1, 13}}};
    for (const Case& c : cases) {
        std::int64_t total = 0;
        for (std::int64_t h : c.heights) total += h;
        Page p = fringedPage(20, total);
        Page out(20, total + 13);
        COLORGAPINFO r = record(false);
        std::int64_t in = 0, emitted = 0;
        for (std::size_t k = 0; k < c.heights.size(); ++k) {
            r.bLast = k + 1 == c.heights.size();
            tagKEZIMAGEINFO s = p.desc(in, c.heights[k]);
            tagKEZIMAGEINFO d = out.desc(emitted, c.heights[k] + 13);
            ASSERT_EQ(ColorGapCorrect(&d, &s, &r), 0);
            EXPECT_EQ(d.lHeight, c.out[k]) << "call " << k;
            EXPECT_EQ(r.lDelayLines, 13);
            in += c.heights[k];
            emitted += d.lHeight;
        }
    }
}

TEST(ColorGapCorrect, DestinationTooSmallIsRefusedBeforeAnythingIsTakenIn) {
    Page p = fringedPage(24, 60);
    const std::vector<std::uint8_t> whole = correctedWhole(p);
    Page out(24, 80);
    COLORGAPINFO r = record(false);
    tagKEZIMAGEINFO s = p.desc(0, 30);
    tagKEZIMAGEINFO d = out.desc(0, 16);  // the first strip emits 17
    EXPECT_EQ(ColorGapCorrect(&d, &s, &r), 13);
    EXPECT_EQ(r.hColorGap, nullptr);
    d = out.desc(0, 17);
    ASSERT_EQ(ColorGapCorrect(&d, &s, &r), 0);
    ASSERT_NE(r.hColorGap, nullptr);
    // A middle strip of 20 lines into room for 19: refused, corrector unchanged.
    s = p.desc(30, 20);
    d = out.desc(17, 19);
    EXPECT_EQ(ColorGapCorrect(&d, &s, &r), 13);
    d = out.desc(17, 20);
    ASSERT_EQ(ColorGapCorrect(&d, &s, &r), 0);
    // The last strip without room for the held lines: taken in, its own lines
    // emitted, 13 answered; an empty last call with room flushes.
    s = p.desc(50, 10);
    d = out.desc(37, 12);
    r.bLast = 1;
    EXPECT_EQ(ColorGapCorrect(&d, &s, &r), 13);
    EXPECT_EQ(d.lHeight, 10);
    ASSERT_NE(r.hColorGap, nullptr);
    tagKEZIMAGEINFO none{};
    d = out.desc(47, 13);
    ASSERT_EQ(ColorGapCorrect(&d, &none, &r), 0);
    EXPECT_EQ(d.lHeight, 13);
    EXPECT_EQ(r.hColorGap, nullptr);
    out.bytes.resize(p.bytes.size());
    EXPECT_EQ(out.bytes, whole);
}

TEST(ColorGapCorrect, RefusesBadCallsAndLeavesTheRecordAlone) {
    Page p = fringedPage(10, 20);
    struct Case { const char* what; void (*spoil)(tagKEZIMAGEINFO&, COLORGAPINFO&); int code; };
    const Case cases[] = {
        {"short record", [](tagKEZIMAGEINFO&, COLORGAPINFO& r) { r.ulSize = 23; }, 13},
        {"width 0", [](tagKEZIMAGEINFO& s, COLORGAPINFO&) { s.lWidth = 0; }, 13},
        {"height 0", [](tagKEZIMAGEINFO& s, COLORGAPINFO&) { s.lHeight = 0; }, 13},
        {"gray", [](tagKEZIMAGEINFO& s, COLORGAPINFO&) { s.lSpp = 1; }, 13},
        {"16 bits", [](tagKEZIMAGEINFO& s, COLORGAPINFO&) { s.lBps = 16; }, 13},
        {"planes", [](tagKEZIMAGEINFO& s, COLORGAPINFO&) { s.dwRGBOrder = 1; }, 13},
        {"rows past the buffer", [](tagKEZIMAGEINFO& s, COLORGAPINFO&) { s.tImageSize -= 1; }, 13},
        {"pitch below a line", [](tagKEZIMAGEINFO& s, COLORGAPINFO&) { s.lSync = 29; }, 13},
    };
    for (const Case& c : cases) {
        tagKEZIMAGEINFO s = p.desc(), d = p.desc();
        COLORGAPINFO r = record(true);
        c.spoil(s, r);
        const std::vector<std::uint8_t> before = p.bytes;
        EXPECT_EQ(ColorGapCorrect(&d, &s, &r), c.code) << c.what;
        EXPECT_EQ(r.hColorGap, nullptr) << c.what;
        EXPECT_EQ(p.bytes, before) << c.what;
    }
    tagKEZIMAGEINFO s = p.desc();
    COLORGAPINFO r = record(true);
    EXPECT_EQ(ColorGapCorrect(nullptr, &s, &r), 13);
    EXPECT_EQ(ColorGapCorrect(&s, nullptr, &r), 13);
    EXPECT_EQ(ColorGapCorrect(&s, &s, nullptr), 13);
    // A whole page into a destination of another height: 8, nothing written.
    Page other(10, 21);
    tagKEZIMAGEINFO d = other.desc();
    const std::vector<std::uint8_t> blank = other.bytes;
    EXPECT_EQ(ColorGapCorrect(&d, &s, &r), 8);
    EXPECT_EQ(other.bytes, blank);
    ReleaseColorGapHandle(nullptr);
}

TEST(ColorGapCorrect, LaterStripsOfAnotherWidthOrFormatAreRefused) {
    Page p = fringedPage(12, 40), wide = fringedPage(13, 40);
    Page out(12, 60);
    COLORGAPINFO r = record(false);
    tagKEZIMAGEINFO s = p.desc(0, 20), d = out.desc(0, 20);
    ASSERT_EQ(ColorGapCorrect(&d, &s, &r), 0);
    void* const held = r.hColorGap;
    ASSERT_NE(held, nullptr);
    tagKEZIMAGEINFO w = wide.desc(20, 10);
    d = out.desc(7, 10);
    EXPECT_EQ(ColorGapCorrect(&d, &w, &r), 13);
    tagKEZIMAGEINFO g = p.desc(20, 10);
    g.lSpp = 1;
    EXPECT_EQ(ColorGapCorrect(&d, &g, &r), 13);
    tagKEZIMAGEINFO narrowDst = Page(11, 10).desc();
    s = p.desc(20, 10);
    EXPECT_EQ(ColorGapCorrect(&narrowDst, &s, &r), 13);
    EXPECT_EQ(r.hColorGap, held);
    ReleaseColorGapHandle(&r);
    EXPECT_EQ(r.hColorGap, nullptr);
}

TEST(ColorGapCorrect, LightOrderAndCallersTables) {
    Page p = fringedPage(30, 40);
    const std::vector<std::uint8_t> plain = correctedWhole(p);
    auto corrected = [&](COLORGAPINFO r) {
        Page q = p;
        tagKEZIMAGEINFO d = q.desc();
        EXPECT_EQ(ColorGapCorrect(&d, &d, &r), 0);
        return q.bytes;
    };
    // The map a corrector works with: built and rearranged for the order
    // (read only from records longer than 152 bytes), or the caller's as it
    // stands.
    const std::vector<std::uint8_t> map = builtMap(300);
    std::vector<std::uint8_t> swapped = map;
    ASSERT_TRUE(CorrectColorGapTableInLightOrder(swapped.data(), kColorGapMapSize, 1));
    auto classMap = [&](const COLORGAPINFO& r) {
        tagKEZIMAGEINFO s = p.desc();
        CKezColorGap g;
        EXPECT_TRUE(g.Initialize(&s, &r));
        return std::vector<std::uint8_t>(g.classMap(), g.classMap() + kColorGapMapSize);
    };
    COLORGAPINFO r = record(true);
    r.ulLightOrder = 1;
    EXPECT_EQ(classMap(r), swapped);
    r.ulSize = 153;
    EXPECT_EQ(classMap(r), swapped);
    r.ulSize = 152;
    EXPECT_EQ(classMap(r), map);
    r = record(true);
    r.pByteTable = swapped.data();
    r.ulByteTableSize = kColorGapMapSize;
    r.ulLightOrder = 1;
    EXPECT_EQ(classMap(r), swapped);
    r.ulByteTableSize = 100;  // the wrong size: built
    EXPECT_EQ(classMap(r), swapped);
    r.ulLightOrder = 0;
    EXPECT_EQ(classMap(r), map);
    // A judge table that marks nothing corrects nothing.
    const std::vector<std::uint8_t> none(kColorGapJudgeSize, 0);
    r = record(true);
    r.pJudgeTable = none.data();
    r.ulJudgeTableSize = kColorGapJudgeSize;
    EXPECT_EQ(corrected(r), p.bytes);
    r.ulJudgeTableSize = 1023;  // the wrong size: ignored
    EXPECT_EQ(corrected(r), plain);
}

TEST(ColorGapMap, KeptMapsAreTheMapsTheRuleBuilds) {
    // The corrector takes a band's map from those built once; a caller's
    // set equal to a band's, or another set, must give what the rule builds.
    Page p(4, 2);
    auto correctorMap = [&](std::int64_t resolution, const tagGAPPARAM* param) {
        Page q = p;
        tagKEZIMAGEINFO s = q.desc();
        s.lXResolution = s.lYResolution = resolution;
        COLORGAPINFO r = record(true);
        r.pGapParam = param;
        CKezColorGap g;
        EXPECT_TRUE(g.Initialize(&s, &r));
        return std::vector<std::uint8_t>(g.classMap(), g.classMap() + kColorGapMapSize);
    };
    for (const std::int64_t res : {75, 150, 151, 200, 300, 301, 400, 600, 1200}) {
        SCOPED_TRACE(res);
        EXPECT_EQ(correctorMap(res, nullptr), builtMap(static_cast<std::int32_t>(res)));
    }
    tagGAPPARAM own = ColorGapBandParam(GAPBAND_400);
    EXPECT_EQ(correctorMap(150, &own), builtMap(400));
    own.T5 += 8;
    EXPECT_EQ(correctorMap(150, &own), builtMap(150, &own));
    EXPECT_NE(correctorMap(150, &own), builtMap(400));
}

TEST(ColorGapCorrect, EightColumnPassAgreesWithTheColumnByColumnStep) {
    // Where the pixels above and here are all achromatic, eight columns are
    // passed at once. A judge table that also marks a change between two
    // codes the map never gives (28 and 29, both achromatic) corrects the
    // same, but column by column throughout.
    std::vector<std::uint8_t> judge(ColorGapBoolMap.begin(), ColorGapBoolMap.end());
    judge[28 << 5 | 29] = 1;
    std::mt19937 rng(808);
    for (int round = 0; round < 12; ++round) {
        const std::int64_t w = 1 + rng() % 90, h = 16 + rng() % 60;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const Page p = round % 3 == 0 ? fringedPage(w, h) : randomPage(rng, w, h);
        Page q = p;
        tagKEZIMAGEINFO d = q.desc();
        COLORGAPINFO r = record(true);
        r.pJudgeTable = judge.data();
        r.ulJudgeTableSize = kColorGapJudgeSize;
        ASSERT_EQ(ColorGapCorrect(&d, &d, &r), 0);
        EXPECT_EQ(q.bytes, correctedWhole(p));
    }
}
