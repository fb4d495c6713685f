/*
 * Checks the edge filters behind the EdgeFunc calls: which class a record selects, what its level
 * table holds, and which bytes come out for whole images, strips, narrow pages and the vector and
 * plain paths. Small builders make images and records; `whole` and `inStrips` take a record by
 * value, run it and return the output bytes for comparison. The handle word ties the calls
 * together: it starts as a layout code or null, then holds the filter until a call or a release
 * clears it. Strips go in as one start, continuing calls, and one finish.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <typeinfo>
#include <vector>

#include "Kez/KezResult.h"
#include "Kez/VectorPaths.h"
#include "KezIp/CEdgeFunc.h"
#include "KezIp/EdgeFunc.h"
#include "KezIp/EdgeFuncColor.h"
#include "KezIp/EdgeFuncKernels.h"
#include "support/RawImage.h"
#include "support/VectorPaths.h"

using KezTest::RawImage;

namespace {

// Gray has one sample per pixel, Pixel has three samples side by side, and Planar stores each
// image line as three consecutive one-channel lines.
enum class Kind { Gray, Pixel, Planar };

// The code goes into the record's handle word before a filter exists, so the word can be a small
// number or a pointer.
std::uintptr_t codeOf(Kind k) {
    return k == Kind::Gray ? EDGE_CODE_GRAY : k == Kind::Pixel ? EDGE_CODE_PIXEL : EDGE_CODE_PLANAR;
}

// An image of `kind` with the given bytes (stored rows, minimum line length).
RawImage image(Kind kind, std::int64_t w, std::int64_t h, const std::vector<std::uint8_t>& bytes = {}) {
    // For Planar this is the length of one channel's line, so a full image line takes three times
    // as much; `inStrips` has to allow for that when it steps through rows.
    const std::int64_t sync = kind == Kind::Pixel ? 3 * w : w;
    RawImage img(w, h, sync, 8, kind == Kind::Gray ? 1 : 3, 0, kind == Kind::Planar ? 1 : 0);
    if (!bytes.empty()) img.bytes = bytes;
    // Assigning the vector can move its storage, so the descriptor is pointed at the buffer again.
    img.info.lpImage = img.bytes.data();
    return img;
}

// The fixed seed makes a failure repeatable. About three bytes in four are 0 or 255, and the
// others are arbitrary.
RawImage randomImage(Kind kind, std::int64_t w, std::int64_t h, std::uint32_t seed) {
    RawImage img = image(kind, w, h);
    std::mt19937 rng(seed);
    // Mostly flat with strong steps, so every band of every table is reached.
    for (auto& b : img.bytes) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : (rng() % 2) * 255);
    return img;
}

// Everything not set here is zero, so the record has no coefficients and no lines counted. Because
// it carries a code and no filter, it can be copied freely; each copy then gets a filter of its
// own.
tagEDGEINFO record(std::uint32_t type, Kind kind) {
    tagEDGEINFO e{};
    e.cbSize = kEdgeInfoShortSize;
    e.ulType = type;
    e.hEdgeFunc = reinterpret_cast<void*>(codeOf(kind));
    return e;
}

// Both the full size and the flag are needed for the coefficients to count. With 100, 3, 2, 20, 1,
// 4 a response of 21 gives 21 * 1 / 4 = 5, and 101 gives 101 * 3 / 2 = 151; up to 20 the level is
// 0.
tagEDGEINFO coefficientRecord(Kind kind, std::int64_t ut, std::int64_t un, std::int64_t ud, std::int64_t lt,
                              std::int64_t ln, std::int64_t ld) {
    tagEDGEINFO e = record(2, kind);
    e.cbSize = kEdgeInfoSize;
    e.bUseParameter = 1;
    e.lUpperThreshold = ut;
    e.lUpperNumerator = un;
    e.lUpperDivisor = ud;
    e.lLowerThreshold = lt;
    e.lLowerNumerator = ln;
    e.lLowerDivisor = ld;
    return e;
}

// The whole image through EdgeFuncEx into a separate buffer.
std::vector<std::uint8_t> whole(RawImage& src, tagEDGEINFO e) {
    RawImage dst = image(Kind::Gray, 1, 1);
    // The 0xCD fill makes a byte that the filter failed to write show up in the comparison.
    dst.bytes.assign(src.bytes.size(), 0xCD);
    // The destination takes over the source's size and layout; the buffer pointer copied with them
    // has to be replaced at once, or the run would overwrite the source.
    dst.info = src.info;
    dst.info.lpImage = dst.bytes.data();
    EXPECT_EQ(EdgeFuncEx(dst.desc(), src.desc(), &e), 0);
    EXPECT_EQ(dst.info.lHeight, src.info.lHeight);
    // A pass-through filter is still in the record after a whole-image run, so it is released
    // here; for the other filters the handle is already null.
    ReleaseEdgeFuncHandle(&e);
    return dst.bytes;
}

// The page in strips of the given heights; each strip's output heights are
// collected, the output lines concatenated.
std::vector<std::uint8_t> inStrips(RawImage& src, tagEDGEINFO e, const std::vector<std::int64_t>& heights,
                                   std::vector<std::int64_t>& outHeights) {
    // Bytes per image line: a planar line consists of three channel lines of lSync bytes.
    const std::int64_t dist = src.info.dwRGBOrder == 1 ? src.info.lSync * 3 : src.info.lSync;
    std::vector<std::uint8_t> out;
    std::int64_t row = 0;
    for (std::size_t k = 0; k < heights.size(); ++k) {
        const bool last = k + 1 == heights.size();
        tagKEZIMAGEINFO s = src.info;
        s.lpImage = src.bytes.data() + row * dist;
        s.lHeight = heights[k];
        s.tImageSize = static_cast<std::uint64_t>(heights[k] * dist);
        // One line more than the strip, because the last call also writes the line held back from
        // the strip before. Even a closing strip of height 0 needs that room.
        std::vector<std::uint8_t> buf(static_cast<std::size_t>((heights[k] + 1) * dist), 0xCD);
        tagKEZIMAGEINFO d = s;
        d.lpImage = buf.data();
        d.lHeight = heights[k] + (last ? 1 : 0);
        d.tImageSize = buf.size();
        int r;
        // The first strip goes to the start call even if it is also the last, so `heights` needs
        // at least two entries for the finish call to be reached and the handle cleared.
        if (k == 0)
            r = EdgeFuncStartEx(&d, &s, &e);
        else if (!last)
            r = EdgeFuncContEx(&d, &s, &e);
        else
            r = EdgeFuncFinishEx(&d, &s, &e);
        EXPECT_EQ(r, 0) << "strip " << k;
        // The last call leaves lHeight alone: its lines are the rest of the page.
        const std::int64_t done = static_cast<std::int64_t>(out.size()) / dist;
        // With strips of 10, 10, 10 a delaying filter has written 9 + 10 lines, so the last call
        // accounts for 30 - 19 = 11. A filter without delay leaves 30 - 20 = 10, although room for
        // 11 was offered.
        const std::int64_t written = last ? src.info.lHeight - done : d.lHeight;
        outHeights.push_back(written);
        out.insert(out.end(), buf.begin(), buf.begin() + written * dist);
        row += heights[k];
    }
    // The finish call deletes the filter itself, which is why nothing is released here.
    EXPECT_EQ(e.hEdgeFunc, nullptr);
    return out;
}

std::vector<std::uint8_t> wholeOf(Kind kind, std::int64_t w, std::int64_t h, tagEDGEINFO e,
                                  const std::vector<std::uint8_t>& bytes) {
    RawImage img = image(kind, w, h, bytes);
    return whole(img, e);
}

// The flat-image test and the vector test both run through these two lists, so a type added here
// is covered by both.
const std::vector<std::uint32_t> kGrayTypes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1025, 1026, 1027, 1028, 1029,
                                               3073, 3074, 3075, 3076, 3077};
const std::vector<std::uint32_t> kPixelTypes = {1, 2, 3, 4, 5, 513, 514, 515, 516, 517};

// Filters the record's type would make, for reading level tables.
const CEdgeFuncGray* startedFilter(tagEDGEINFO& e, RawImage& img) {
    // The image serves as source and destination, since callers want the table and not the pixels.
    // The filter stays in the caller's record, which has to be released after the last use of the
    // returned pointer.
    EXPECT_EQ(EdgeFuncStartEx(img.desc(), img.desc(), &e), 0);
    // The handle is a plain void pointer to the base class; the dynamic cast yields null if the
    // filter has no gray base, and the callers assert on that.
    return dynamic_cast<const CEdgeFuncGray*>(static_cast<CEdgeFunc*>(e.hEdgeFunc));
}

}  // namespace

TEST(EdgeFunc, RecordLayoutAndClassChoice) {
    struct Case {
        const char* what;
        tagEDGEINFO rec;
        const std::type_info* made;  // null: nothing
    };
    // Full size but no flag: the coefficients are ignored and type 2 decides the class.
    tagEDGEINFO coeffNoFlag = coefficientRecord(Kind::Gray, 1, 1, 1, 1, 1, 1);
    coeffNoFlag.bUseParameter = 0;
    const Case cases[] = {
        {"code 5, type 3", record(3, Kind::Pixel), &typeid(CEdgeFuncColorRGB3)},
        {"code 5, type 515", record(515, Kind::Pixel), &typeid(CEdgeFuncColorV2RGB3)},
        {"code 5, type 513", record(513, Kind::Pixel), &typeid(CEdgeFuncColorV2RGB1)},
        {"code 5, type 6", record(6, Kind::Pixel), nullptr},
        {"code 1, type 11", record(11, Kind::Gray), nullptr},
        {"code 1, type 1", record(1, Kind::Gray), &typeid(CEdgeFunc1)},
        {"code 0, type 10", tagEDGEINFO{24, 10, 0, 0, nullptr, 0, {}, 0, 0, 0, 0, 0, 0}, &typeid(CEdgeFuncA)},
        {"code 1, type 1027", record(1027, Kind::Gray), &typeid(CEdgeFuncMS3)},
        {"code 1, type 3076", record(3076, Kind::Gray), &typeid(CEdgeFuncMSforGray4)},
        {"code 3, any type", record(99, Kind::Planar), &typeid(CEdgeFuncColor)},
        {"gray coefficients, any type", coefficientRecord(Kind::Gray, 1, 1, 1, 1, 1, 1), &typeid(CEdgeFuncV3)},
        {"colour coefficients", coefficientRecord(Kind::Pixel, 1, 1, 1, 1, 1, 1), &typeid(CEdgeFuncColorV3RGB)},
        {"80 bytes without the flag is a 24-byte record", coeffNoFlag, &typeid(CEdgeFunc2)},
    };
    // Each case is copied because creating a filter writes to the record.
    for (Case c : cases) {
        void* h = CreateEdgeFuncHandle(&c.rec);
        // The result and the handle word have to agree. For the cases that make nothing this also
        // means that the layout code is replaced by null.
        EXPECT_EQ(h, c.rec.hEdgeFunc) << c.what;
        if (c.made == nullptr) {
            EXPECT_EQ(h, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(h, nullptr) << c.what;
        // Dereferencing gives the object's real class, so a base or sibling class would not pass.
        // The null assertion above has to come first, because typeid on a null dereference throws.
        EXPECT_EQ(typeid(*static_cast<CEdgeFunc*>(h)), *c.made) << c.what;
        // A record that already holds a filter gets it back unchanged.
        EXPECT_EQ(CreateEdgeFuncHandle(&c.rec), h) << c.what;
        ReleaseEdgeFuncHandle(&c.rec);
        EXPECT_EQ(c.rec.hEdgeFunc, nullptr);
    }
}

TEST(EdgeFunc, LevelTablesMatchTheirRules) {
    struct Case {
        tagEDGEINFO rec;
        std::vector<std::pair<std::int32_t, std::int32_t>> levels;  // r, L[r]
    };
    // One zero divisor discards all six coefficients, not just the lower ones: 193 gives 193 / 32
    // = 6, where the 3 / 2 passed here would have reached the clamp at 255.
    tagEDGEINFO noLowerDivisor = coefficientRecord(Kind::Gray, 100, 3, 2, 20, 1, 0);
    // The pairs sit on both sides of each band limit. For type 2, 192 still gives 0, 193 gives 193
    // / 16 = 12, 255 gives 15, and from 256 the divisor is 8, so 256 gives 32. For type 3075, 679
    // * 3 / 8 is cut to 254 and 680 * 3 / 8 is exactly 255.
    const Case cases[] = {
        {record(2, Kind::Gray), {{160, 0}, {192, 0}, {193, 12}, {255, 15}, {256, 32}, {800, 100}, {-800, -100}}},
        {record(5, Kind::Gray), {{64, 0}, {65, 32}, {192, 96}, {193, 193}, {300, 255}, {-300, -255}}},
        {record(6, Kind::Gray), {{1020, 15}, {-255, -15}, {255, 15}, {31, 1}}},
        {record(10, Kind::Gray), {{255, 255}, {1020, 255}, {-17, -17}}},
        {record(1029, Kind::Gray), {{15, 0}, {16, 32}, {128, 255}, {-4080, -255}}},
        {record(1028, Kind::Gray), {{20, 0}, {21, 31}, {170, 255}}},
        {record(3075, Kind::Gray), {{82, 0}, {83, 31}, {680, 255}, {679, 254}}},
        {record(1025, Kind::Gray), {{4080, 0}, {-4080, 0}}},
        {coefficientRecord(Kind::Gray, 100, 3, 2, 20, 1, 4),
         {{20, 0}, {21, 5}, {100, 25}, {101, 151}, {170, 255}, {-101, -151}}},
        // A zero divisor takes the defaults 255, 1, 16, 192, 1, 32.
        {noLowerDivisor, {{192, 0}, {193, 6}, {255, 7}, {256, 16}, {-1024, -64}}},
        // Upper threshold below the lower: the lower band is empty.
        {coefficientRecord(Kind::Gray, 10, 1, 1, 50, 1, 100), {{10, 0}, {11, 11}, {60, 60}}},
        // Coefficients whose products pass 64 bits still clamp.
        {coefficientRecord(Kind::Gray, 0, INT64_MAX, 1, 0, 1, 1), {{1, 255}, {-1020, -255}}},
        {coefficientRecord(Kind::Gray, -5, -3, 1, 0, 1, 1), {{0, 0}, {1, -3}, {-1, 3}, {200, -255}}},
    };
    for (Case c : cases) {
        RawImage img = image(Kind::Gray, 8, 4);
        const CEdgeFuncGray* f = startedFilter(c.rec, img);
        ASSERT_NE(f, nullptr);
        ASSERT_NE(f->LevelTable(), nullptr);
        // The reference points into the filter, so the record is released after the last lookup.
        const EdgeLevels::CLevelTable& L = *f->LevelTable();
        for (auto [r, want] : c.levels) EXPECT_EQ(L[r], want) << "type " << c.rec.ulType << " r " << r;
        // Levels are odd around zero: division cuts toward zero, so -101 * 3 / 2 gives -151 just
        // as 101 gives 151. A rounding shift in its place would break this for negative responses.
        for (std::int32_t r = 1; r < L.Half(); ++r) ASSERT_EQ(L[-r], -L[r]) << "type " << c.rec.ulType;
        ReleaseEdgeFuncHandle(&c.rec);
    }
    // The softening table of type 513: s/8 throughout.
    tagEDGEINFO soft = record(513, Kind::Pixel);
    RawImage colour = image(Kind::Pixel, 4, 3);
    const CEdgeFuncGray* f = startedFilter(soft, colour);
    ASSERT_NE(f, nullptr);
    // -1020 / 8 is -127.5 and is cut toward zero to -127.
    EXPECT_EQ((*f->LevelTable())[-1020], -127);
    EXPECT_EQ((*f->LevelTable())[255], 31);
    ReleaseEdgeFuncHandle(&soft);
}

TEST(EdgeFunc, WorkedPixelExamples) {
    // Type 2, middle line: 100 among 60s stays 100; 200 among 0s becomes 255.
    EXPECT_EQ(wholeOf(Kind::Gray, 3, 3, record(2, Kind::Gray), {60, 60, 60, 60, 100, 60, 60, 60, 60})[4], 100);
    // r = 4 * 200 - 0 = 800, the level is 100, and 200 + 100 is clamped to 255. In the line above,
    // r = 400 - 240 = 160 stays under the first limit, so the level is 0.
    EXPECT_EQ(wholeOf(Kind::Gray, 3, 3, record(2, Kind::Gray), {0, 0, 0, 0, 200, 0, 0, 0, 0})[4], 255);
    // Type 6, a lone 255: stays 255, its four neighbours (r = -255) stay 0.
    std::vector<std::uint8_t> lone(25, 0);
    // Index 12 is the centre of the 5x5 image. Its response 1020 gives 15, and 255 + 15 is
    // clamped; each neighbour gets 0 - 15, clamped to 0.
    lone[12] = 255;
    std::vector<std::uint8_t> out = wholeOf(Kind::Gray, 5, 5, record(6, Kind::Gray), lone);
    EXPECT_EQ(out, lone);
    // Type 513, a lone white pixel: 128, its four neighbours 31, every channel.
    std::vector<std::uint8_t> rgb(75, 0);
    // Byte 36 is pixel (2, 2): (2 * 5 + 2) * 3.
    for (int c = 0; c < 3; ++c) rgb[36 + c] = 255;
    out = wholeOf(Kind::Pixel, 5, 5, record(513, Kind::Pixel), rgb);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(out[36 + c], 128);
        // Bytes 21, 33, 39 and 51 begin the pixels above, left, right and below. Softening adds an
        // eighth of neighbours minus pixel: 255 / 8 = 31 here, and 255 - 127 = 128 in the centre.
        for (int n : {21, 33, 39, 51}) EXPECT_EQ(out[n + c], 31) << n;
        EXPECT_EQ(out[0 + c], 0);
    }
    // 3x5, last line: pixel 0 weights the line above -1, -1, -2 over columns 0-2
    // and itself 4 with its right neighbours 1, -1: r = 400 - (10 + 20 + 60) = 310,
    // type 3074 (r/4 above 123) gives 100 + 77.
    std::vector<std::uint8_t> wide(18, 0);
    // With six pixels per line, indices 6 to 8 are columns 0 to 2 of the middle line and 12 is the
    // first pixel of the last line.
    wide[6] = 10, wide[7] = 20, wide[8] = 30, wide[12] = 100;
    EXPECT_EQ(wholeOf(Kind::Gray, 6, 3, record(3074, Kind::Gray), wide)[12], 177);
    // Its last pixel is computed around itself: above -2 -1 -1, centre -1 1 4.
    wide.assign(18, 0);
    // Index 17 is the last pixel, 16 its left neighbour with weight 1, and 9 is column 3 of the
    // line above with weight -2. The weights of both border forms add up to 0, so flat areas give
    // no response.
    wide[17] = 100, wide[9] = 40, wide[16] = 8;
    // r = 400 + 8 - 2 * 40 = 328 -> 82.
    EXPECT_EQ(wholeOf(Kind::Gray, 6, 3, record(3074, Kind::Gray), wide)[17], 182);
}

TEST(EdgeFunc, FourNeighbourKernelCountsOnlyExistingNeighbours) {
    // The response of every pixel, borders and corners included, computed
    // from the definition, through the filter's own table.
    for (std::uint32_t type : {2u, 5u, 7u, 10u}) {
        // In the 2x2 image every pixel is a corner with two neighbours; the other sizes add edges
        // and, where there are at least three lines, pixels with all four.
        for (auto [w, h] : {std::pair{7, 5}, {2, 2}, {3, 2}, {40, 3}}) {
            RawImage src = randomImage(Kind::Gray, w, h, type * 31 + w);
            tagEDGEINFO e = record(type, Kind::Gray);
            // The table depends on the record and not on the pixels, so a blank image is enough to
            // start a filter and read it. The image under test runs through a second filter of its
            // own.
            RawImage probe = image(Kind::Gray, w, h);
            const CEdgeFuncGray* f = startedFilter(e, probe);
            ASSERT_NE(f, nullptr);
            const EdgeLevels::CLevelTable& L = *f->LevelTable();
            const std::vector<std::uint8_t> out = whole(src, record(type, Kind::Gray));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // A lambda cannot capture a structured binding in C++17, so the width goes in
                    // through an init-capture.
                    auto at = [&, w = w](int xx, int yy) { return static_cast<int>(src.bytes[yy * w + xx]); };
                    // k is the weight of the pixel itself. A corner has k = 2 and r = 2 * p -
                    // (right + below), so a missing neighbour counts neither as black nor as a
                    // copy of the edge.
                    int k = 0, sum = 0;
                    for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}})
                        if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h) ++k, sum += at(x + dx, y + dy);
                    const int want = std::clamp(at(x, y) + L[k * at(x, y) - sum], 0, 255);
                    ASSERT_EQ(out[y * w + x], want) << "type " << type << " " << w << "x" << h << " at " << x << "," << y;
                }
            ReleaseEdgeFuncHandle(&e);
        }
    }
}

// On a flat image every response is 0 and level 0 is 0, so any change means that a kernel's
// weights do not cancel, most likely at a border.
TEST(EdgeFunc, FlatImagesPassUnchangedThroughEveryFilter) {
    std::vector<std::pair<Kind, tagEDGEINFO>> recs;
    for (std::uint32_t t : kGrayTypes) recs.push_back({Kind::Gray, record(t, Kind::Gray)});
    for (std::uint32_t t : kPixelTypes) recs.push_back({Kind::Pixel, record(t, Kind::Pixel)});
    for (std::uint32_t t = 1; t <= 5; ++t) recs.push_back({Kind::Planar, record(t, Kind::Planar)});
    // With a lower threshold of 0 and a ratio of 1 / 1, a response of 1 already moves the pixel by
    // 1, so a small error is not hidden by a dead band.
    recs.push_back({Kind::Gray, coefficientRecord(Kind::Gray, 10, 3, 1, 0, 1, 1)});
    recs.push_back({Kind::Pixel, coefficientRecord(Kind::Pixel, 10, 3, 1, 0, 1, 1)});
    for (auto& [kind, rec] : recs) {
        // At 0 and 255 the clamp hides errors in one direction; 77 shows both.
        for (std::uint8_t level : {0, 77, 255}) {
            RawImage img = image(kind, 23, 6);
            img.bytes.assign(img.bytes.size(), level);
            EXPECT_EQ(whole(img, rec), img.bytes) << "type " << rec.ulType << " level " << int(level);
        }
    }
}

TEST(EdgeFunc, StripsGiveTheWholeImageResult) {
    struct Case {
        Kind kind;
        tagEDGEINFO rec;
        // True if the filter holds back the last line of a strip until it has seen the line below.
        // The two pass-through cases, gray type 1 and planar type 2, have no need of that.
        bool delayed;
    };
    const Case cases[] = {
        {Kind::Gray, record(2, Kind::Gray), true},         {Kind::Gray, record(1, Kind::Gray), false},
        {Kind::Gray, record(1027, Kind::Gray), true},      {Kind::Gray, record(3077, Kind::Gray), true},
        {Kind::Pixel, record(4, Kind::Pixel), true},       {Kind::Pixel, record(514, Kind::Pixel), true},
        {Kind::Planar, record(3, Kind::Planar), true},     {Kind::Planar, record(2, Kind::Planar), false},
        {Kind::Gray, coefficientRecord(Kind::Gray, 100, 3, 2, 20, 1, 4), true},
        {Kind::Pixel, coefficientRecord(Kind::Pixel, 100, 3, 2, 20, 1, 4), true},
    };
    // One generator serves all cases, so each case gets different random splits.
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        // 10, 10, 10 as the worked example; then random heights, a first strip of one line among them.
        std::vector<std::vector<std::int64_t>> splits = {{10, 10, 10}, {1, 29}, {1, 1, 28}, {29, 1}, {30, 0}};
        for (int k = 0; k < 12; ++k) {
            std::vector<std::int64_t> s;
            std::int64_t left = 30;
            while (left > 0) {
                const std::int64_t n = std::min<std::int64_t>(left, 1 + rng() % 9);
                s.push_back(n);
                left -= n;
            }
            if (s.size() < 2) s.push_back(0);
            splits.push_back(s);
        }
        RawImage src = randomImage(c.kind, 17, 30, c.rec.ulType);
        const std::vector<std::uint8_t> want = whole(src, c.rec);
        // In {30, 0} the last call brings no source lines and just writes out a held one. In {1,
        // 29} and {1, 1, 28} the first strip cannot produce a line, because the line below it is
        // still to come.
        for (const auto& split : splits) {
            std::vector<std::int64_t> heights;
            EXPECT_EQ(inStrips(src, c.rec, split, heights), want) << "type " << c.rec.ulType;
            if (split == std::vector<std::int64_t>{10, 10, 10}) {
                EXPECT_EQ(heights, (c.delayed ? std::vector<std::int64_t>{9, 10, 11} : split)) << "type " << c.rec.ulType;
            }
        }
    }
}

TEST(EdgeFunc, StripStateAndFilterLifetime) {
    RawImage src = randomImage(Kind::Gray, 12, 8, 3);
    // A first strip of one line: nothing out, ulLines 1; the next gives all its lines.
    tagEDGEINFO e = record(2, Kind::Gray);
    // One line more than the source, to leave room for a held line.
    RawImage out = image(Kind::Gray, 12, 9);
    tagKEZIMAGEINFO s = src.info, d = out.info;
    s.lHeight = 1;
    EXPECT_EQ(EdgeFuncStartEx(&d, &s, &e), 0);
    // The single line has no line below it yet, so it is held and the output height drops to 0.
    EXPECT_EQ(d.lHeight, 0);
    EXPECT_EQ(e.ulLines, 1u);
    s.lpImage = src.row(1);
    s.lHeight = 4;
    // The start call set the height in `d` to 0, so the descriptor is renewed before it offers
    // room again.
    d = out.info;
    EXPECT_EQ(EdgeFuncContEx(&d, &s, &e), 0);
    // Five lines have gone in and one is held, which leaves four to write.
    EXPECT_EQ(d.lHeight, 4);
    // The page is dropped halfway; the release deletes the filter without a finish call.
    ReleaseEdgeFuncHandle(&e);
    EXPECT_EQ(e.hEdgeFunc, nullptr);

    // Whole image: a ring filter is deleted, a pass-through one stays.
    tagEDGEINFO six = record(6, Kind::Gray);
    EXPECT_EQ(EdgeFuncEx(out.desc(), src.desc(), &six), 0);
    EXPECT_EQ(six.hEdgeFunc, nullptr);
    tagEDGEINFO one = record(1, Kind::Gray);
    RawImage copy = image(Kind::Gray, 12, 8);
    EXPECT_EQ(EdgeFuncEx(copy.desc(), src.desc(), &one), 0);
    EXPECT_EQ(copy.bytes, src.bytes);
    // This filter outlives the call, so the caller has to release it.
    EXPECT_NE(one.hEdgeFunc, nullptr);
    ReleaseEdgeFuncHandle(&one);

    // Continuing or finishing without a filter, or with only a layout code.
    for (std::uintptr_t code : {std::uintptr_t{0}, std::uintptr_t{1}, std::uintptr_t{3}, std::uintptr_t{5}}) {
        tagEDGEINFO none = record(2, Kind::Gray);
        // Small values are layout codes and not addresses, so these calls have to tell them from a
        // filter before using the word as a pointer.
        none.hEdgeFunc = reinterpret_cast<void*>(code);
        EXPECT_EQ(EdgeFuncContEx(out.desc(), src.desc(), &none), -1);
        EXPECT_EQ(EdgeFuncFinishEx(out.desc(), src.desc(), &none), -1);
    }
    // Records under 24 bytes are refused by every entry and left alone.
    for (std::uint32_t cb : {20u, 12u, 0u}) {
        tagEDGEINFO small = record(2, Kind::Gray);
        small.cbSize = cb;
        const std::vector<std::uint8_t> before = out.bytes;
        EXPECT_EQ(EdgeFuncEx(out.desc(), src.desc(), &small), -1);
        EXPECT_EQ(EdgeFuncStartEx(out.desc(), src.desc(), &small), -1);
        EXPECT_EQ(EdgeFuncContEx(out.desc(), src.desc(), &small), -1);
        EXPECT_EQ(EdgeFuncFinishEx(out.desc(), src.desc(), &small), -1);
        EXPECT_EQ(CreateEdgeFuncHandle(&small), nullptr);
        ReleaseEdgeFuncHandle(&small);
        // The release has to check the size too: it leaves the layout code in place instead of
        // clearing the word.
        EXPECT_EQ(small.hEdgeFunc, reinterpret_cast<void*>(EDGE_CODE_GRAY));
        EXPECT_EQ(small.ulLines, 0u);
        EXPECT_EQ(out.bytes, before);
    }
    // A last strip without room for the held line.
    tagEDGEINFO held = record(2, Kind::Gray);
    // The start call takes four lines and holds one. The finish call brings four more, so five are
    // due where `tight` has four, and it has to refuse before writing the first of them.
    tagKEZIMAGEINFO first = src.info;
    first.lHeight = 4;
    d = out.info;
    ASSERT_EQ(EdgeFuncStartEx(&d, &first, &held), 0);
    RawImage tight = image(Kind::Gray, 12, 4);
    tagKEZIMAGEINFO rest = src.info;
    rest.lpImage = src.row(4);
    rest.lHeight = 4;
    const std::vector<std::uint8_t> before = tight.bytes;
    EXPECT_EQ(EdgeFuncFinishEx(tight.desc(), &rest, &held), -1);
    EXPECT_EQ(IpGetLastError(), static_cast<int>(Kez::IPERR_PARAM));
    EXPECT_EQ(tight.bytes, before);
    ReleaseEdgeFuncHandle(&held);
}

TEST(EdgeFunc, LayoutCodesAndDomainEdges) {
    // A code in the handle word creates the filter; no code takes it from the
    // source, and a 3-sample pixel-order source of types 1-5 gets the
    // pixel-order filter, not the planar one.
    RawImage rgb = randomImage(Kind::Pixel, 9, 7, 11);
    for (std::uint32_t type = 1; type <= 5; ++type) {
        // The Gray code set by `record` is removed again in the next line, so the choice rests on
        // the image alone.
        tagEDGEINFO none = record(type, Kind::Gray);
        none.hEdgeFunc = nullptr;
        EXPECT_EQ(whole(rgb, none), whole(rgb, record(type, Kind::Pixel))) << type;
    }
    // A colour type without a pixel-order filter leaves the image as it is
    // (in place, as the edge-emphasis stage runs it).
    tagEDGEINFO six = record(6, Kind::Gray);
    six.hEdgeFunc = nullptr;
    const std::vector<std::uint8_t> before = rgb.bytes;
    EXPECT_EQ(EdgeFuncEx(rgb.desc(), rgb.desc(), &six), 0);
    EXPECT_EQ(rgb.bytes, before);
    ReleaseEdgeFuncHandle(&six);
    // A sample count no filter has is refused.
    RawImage odd = randomImage(Kind::Gray, 9, 7, 12);
    // Just the descriptor changes; the buffer still has one sample per pixel. With no code in the
    // handle, the sample count decides, and two samples match no filter.
    odd.info.lSpp = 2;
    tagEDGEINFO byCount = record(2, Kind::Gray);
    byCount.hEdgeFunc = nullptr;
    EXPECT_EQ(EdgeFuncEx(odd.desc(), odd.desc(), &byCount), -1);
    EXPECT_EQ(byCount.hEdgeFunc, nullptr);

    // Lines narrower than the kernel and pages of one line pass unchanged.
    struct Case {
        std::uint32_t type;
        std::int64_t w, h;
    } const cases[] = {{2, 1, 6}, {1027, 3, 6}, {2, 9, 1}, {1027, 9, 1}, {3075, 5, 1}};
    for (const Case& c : cases) {
        RawImage img = randomImage(Kind::Gray, c.w, c.h, c.type);
        EXPECT_EQ(whole(img, record(c.type, Kind::Gray)), img.bytes) << c.type << " " << c.w << "x" << c.h;
        std::vector<std::int64_t> heights;
        // The empty closing strip checks the same pages through the strip calls. Whether the lines
        // come out in the first or the last call does not matter to the comparison.
        EXPECT_EQ(inStrips(img, record(c.type, Kind::Gray), {c.h, 0}, heights), img.bytes);
    }
}

TEST(EdgeFunc, InPlaceEqualsSeparateBuffers) {
    for (auto [kind, rec] : {std::pair{Kind::Gray, record(4, Kind::Gray)}, {Kind::Gray, record(1029, Kind::Gray)},
                             {Kind::Pixel, record(515, Kind::Pixel)}, {Kind::Planar, record(5, Kind::Planar)}}) {
        RawImage img = randomImage(kind, 33, 21, rec.ulType);
        // The separate run has to come first, because the next call overwrites the source. In
        // place, a filter needs the old values of lines it has already replaced.
        const std::vector<std::uint8_t> separate = whole(img, rec);
        EXPECT_EQ(EdgeFuncEx(img.desc(), img.desc(), &rec), 0);
        EXPECT_EQ(img.bytes, separate) << rec.ulType;
        ReleaseEdgeFuncHandle(&rec);
    }
}

TEST(EdgeFunc, ColourFiltersFollowTheGrayOnes) {
    const std::int64_t w = 19, h = 11;
    RawImage gray = randomImage(Kind::Gray, w, h, 5);
    // Pixel order with three equal channels: each channel is the gray result.
    RawImage rgb = image(Kind::Pixel, w, h);
    // Each gray byte is repeated three times, so a channel that picked up a neighbouring sample
    // would differ from the gray result.
    for (std::size_t i = 0; i < gray.bytes.size(); ++i)
        for (int c = 0; c < 3; ++c) rgb.bytes[i * 3 + c] = gray.bytes[i];
    auto channel = [](const std::vector<std::uint8_t>& v, int c) {
        std::vector<std::uint8_t> out;
        for (std::size_t i = c; i < v.size(); i += 3) out.push_back(v[i]);
        return out;
    };
    std::vector<std::pair<tagEDGEINFO, tagEDGEINFO>> pairs;
    for (std::uint32_t t = 2; t <= 5; ++t) pairs.push_back({record(t, Kind::Pixel), record(t, Kind::Gray)});
    pairs.push_back({coefficientRecord(Kind::Pixel, 100, 3, 2, 20, 1, 4), coefficientRecord(Kind::Gray, 100, 3, 2, 20, 1, 4)});
    for (auto& [colour, grayRec] : pairs) {
        const std::vector<std::uint8_t> out = whole(rgb, colour), want = whole(gray, grayRec);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(channel(out, c), want) << "type " << colour.ulType << " channel " << c;
    }
    // Channels stay apart: three different gray images side by side.
    RawImage planes[3] = {randomImage(Kind::Gray, w, h, 21), randomImage(Kind::Gray, w, h, 22),
                          randomImage(Kind::Gray, w, h, 23)};
    RawImage mixed = image(Kind::Pixel, w, h);
    RawImage planar = image(Kind::Planar, w, h);
    for (int c = 0; c < 3; ++c)
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
                // With w = 19, sample c = 2 of pixel x = 0, y = 1 lies at (19 + 0) * 3 + 2 = 59 in
                // pixel order and, in the next line, at (3 + 2) * 19 = 95 in the planar image.
                mixed.bytes[(y * w + x) * 3 + c] = planes[c].bytes[y * w + x];
                planar.bytes[(y * 3 + c) * w + x] = planes[c].bytes[y * w + x];
            }
    const std::vector<std::uint8_t> mixedOut = whole(mixed, record(3, Kind::Pixel));
    const std::vector<std::uint8_t> planarOut = whole(planar, record(3, Kind::Planar));
    for (int c = 0; c < 3; ++c) {
        const std::vector<std::uint8_t> want = whole(planes[c], record(3, Kind::Gray));
        EXPECT_EQ(channel(mixedOut, c), want) << c;
        std::vector<std::uint8_t> plane;
        for (std::int64_t y = 0; y < h; ++y)
            plane.insert(plane.end(), planarOut.begin() + (y * 3 + c) * w, planarOut.begin() + (y * 3 + c + 1) * w);
        EXPECT_EQ(plane, want) << c;
    }
    // Planar type 2 and pixel-order type 516 leave the pixels alone; 516 still delays.
    EXPECT_EQ(whole(planar, record(2, Kind::Planar)), planar.bytes);
    EXPECT_EQ(whole(mixed, record(516, Kind::Pixel)), mixed.bytes);
    std::vector<std::int64_t> heights;
    EXPECT_EQ(inStrips(mixed, record(516, Kind::Pixel), {4, 4, 3}, heights), mixed.bytes);
    // Type 516 changes no pixel but keeps the timing of a delaying filter: 3, 4, then 11 - 7 = 4.
    EXPECT_EQ(heights, (std::vector<std::int64_t>{3, 4, 4}));
    // `inStrips` appends to the list, so the old heights have to go first.
    heights.clear();
    inStrips(planar, record(2, Kind::Planar), {4, 4, 3}, heights);
    EXPECT_EQ(heights, (std::vector<std::int64_t>{4, 4, 3}));
}

TEST(EdgeFunc, VectorAndPlainPathsWriteTheSameBytes) {
    if (!EdgeKernels::VectorPathAvailable()) GTEST_SKIP() << "no vector path on this processor";
    std::vector<std::pair<Kind, tagEDGEINFO>> recs;
    for (std::uint32_t t : kGrayTypes) recs.push_back({Kind::Gray, record(t, Kind::Gray)});
    for (std::uint32_t t : kPixelTypes) recs.push_back({Kind::Pixel, record(t, Kind::Pixel)});
    recs.push_back({Kind::Gray, coefficientRecord(Kind::Gray, 100, 3, 2, 20, 1, 4)});
    recs.push_back({Kind::Gray, coefficientRecord(Kind::Gray, 255, 1, 16, 192, 1, 32)});
    recs.push_back({Kind::Pixel, coefficientRecord(Kind::Pixel, 40, 7, 3, 9, 2, 5)});
    for (auto& [kind, rec] : recs) {
        // The widths lie around 16 and 32: without the two border pixels, 18 leaves 16 and 34
        // leaves 32, while the others leave a rest. Width 4 is too short for a 16-byte step.
        for (std::int64_t w : {4, 17, 18, 19, 34, 35, 50, 131}) {
            RawImage img = randomImage(kind, w, 9, static_cast<std::uint32_t>(rec.ulType * 7 + w));
            std::vector<std::uint8_t> out[2];
            // Slot 0 gets the vector result and slot 1 the plain one, which is also the reference
            // for the 16-byte run below.
            KezTest::underBothPaths([&, &rec = rec](bool vector) { out[vector ? 0 : 1] = whole(img, rec); });
            EXPECT_EQ(out[0], out[1]) << "type " << rec.ulType << " width " << w;
            // The 16-byte path alone, as on processors without AVX2.
            const Kez::VectorLevel cap = Kez::vectorLevelCap();
            if (Kez::vectorPathsEnabled() && Kez::vectorLevel() > Kez::VectorLevel::SSE2) {
                Kez::capVectorLevel(Kez::VectorLevel::SSE2);
                EXPECT_EQ(whole(img, rec), out[1]) << "16-byte path, type " << rec.ulType << " width " << w;
                // The cap is not tied to an object and would stay in force for later tests. The
                // check above uses EXPECT, so a mismatch still reaches this line.
                Kez::capVectorLevel(cap);
            }
        }
    }
}
