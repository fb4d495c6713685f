// The collection stage's JPEG road: the two-sided split (header walk,
// alternating restart intervals, renumbered markers, the end-of-image
// marker), decoding by the record's height, and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Kez/ImgJpg.h"
#include "MorviZeddik/CollectArrayForJpeg.h"
#include "Kez/PageMemory.h"
#include "harness/JpegSplitHarness.h"
#include "support/HarnessRun.h"
#include "support/CodecStream.h"
#include "ScanSim/TwoSidedJpeg.h"
#include "support/ImageFixture.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Brenik;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The left side is taken by value and grown, so chains of + leave shared pieces such as kHeader
// unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A header whose application segment holds a restart marker's bytes (the
// walk must skip it whole), then a start of scan.
const Bytes kHeader = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x06, 0x01, 0x02, 0xFF, 0xD0, 0xFF, 0xDA, 0x00, 0x04, 0x09, 0x09};

// Each interval carries FF 00, a stuffed data byte that the split must not take for a marker. The
// outer bytes depend on k, so a misplaced interval shows up: k = 3 gives 13 FF 00 33.
Bytes interval(int k) { return {static_cast<std::uint8_t>(0x10 + k), 0xFF, 0x00, static_cast<std::uint8_t>(0x30 + k)}; }
Bytes marker(std::uint8_t code) { return {0xFF, code}; }

struct Split {
    tagRTN result;
    Bytes front, back;
};

// Each output buffer is as large as the whole stream, since one side may receive all of it.
// tImageSize works both ways: it holds the room before the call and the bytes written after it.
// When the split is refused, front and back stay empty.
Split split(const Bytes& stream) {
    Bytes f(stream.size()), b(stream.size());
    Kez::tagIMAGEINFO fd{}, bd{};
    fd.lpImage = f.data();
    fd.tImageSize = f.size();
    bd.lpImage = b.data();
    bd.tImageSize = b.size();
    Split s{CCollectArrayForJpeg::SplitIntervals(stream.data(), stream.size(), fd, bd), {}, {}};
    if (s.result == RTN_OK) {
        s.front.assign(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(fd.tImageSize));
        s.back.assign(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(bd.tImageSize));
    }
    return s;
}

// A baseline colour stream with a restart marker after every row of MCUs.
Bytes encode(const Bytes& rgb, int width, int height) {
    return KezTest::codecColourStream(rgb.data(), width, height, {.restartRows = 1});
}

// A stream's header (through the start-of-scan segment) and its restart
// intervals, found independently of the stage.
void parse(const Bytes& s, Bytes& header, std::vector<Bytes>& intervals) {
    // Starts behind the two-byte start-of-image marker. A segment's length counts its own two
    // bytes but not the marker, hence the extra 2. In kHeader the length 6 moves i from 2 to 10,
    // where the start of scan stands, and its length 4 moves i to 16, the header's end. The stream
    // has to contain a start of scan, or the walk does not stop.
    std::size_t i = 2;
    while (!(s[i] == 0xFF && s[i + 1] == 0xDA)) i += 2 + (s[i + 2] << 8 | s[i + 3]);
    i += 2 + (s[i + 2] << 8 | s[i + 3]);
    header.assign(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i));
    intervals.assign(1, {});
    for (; i < s.size(); ++i) {
        // Restart markers open a new interval and are dropped: the inner step and the loop's own
        // step pass over both bytes. A stuffed FF 00 falls through to the last branch and stays in
        // its interval. Reading s[i + 1] relies on the stream closing with an end-of-image marker.
        if (s[i] == 0xFF && s[i + 1] >= 0xD0 && s[i + 1] <= 0xD7) {
            intervals.emplace_back();
            ++i;
        } else if (s[i] == 0xFF && s[i + 1] == 0xD9) {
            break;
        } else {
            intervals.back().push_back(s[i]);
        }
    }
}

// The seed sets the horizontal slope of each channel, so sides made with different seeds differ
// and a swap of front and back is noticed. With seed 3 the pixel at x = 1, y = 0 is 3, 4, 5, and
// the one at x = 0, y = 1 is 3, 6, 9.
Bytes sidePixels(int width, int height, int seed) {
    Bytes rgb(static_cast<std::size_t>(width * height * 3));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[static_cast<std::size_t>((y * width + x) * 3 + c)] =
                    static_cast<std::uint8_t>((x * (seed + c) + y * 3 * (c + 1)) & 0xFF);
    return rgb;
}

// The height of 8 is only a filler: the tests below expect the decoded height to come from the
// stream or from the record. The width does matter, because a two-sided page is declared at twice
// the width of one side.
CImg jpegPage(const Bytes& stream, std::int64_t width) {
    CImg img;
    EXPECT_TRUE(img.createJpg(width, 8, 3, 300, 300, stream.size()));
    std::memcpy(img.info().lpImage, stream.data(), stream.size());
    return img;
}

// A negative height leaves the number of rows to the stream. Fields not set here stay zero.
tagCOLLECTARRAYINFO record(std::int64_t height) {
    tagCOLLECTARRAYINFO r{};
    r.ulSize = 64;
    r.lHeight = height;
    return r;
}

}  // namespace

TEST(CollectArrayForJpeg, SplitDealsIntervalsOutAndRenumbersMarkers) {
    const Bytes eoi = marker(0xD9);
    struct Case {
        const char* what;
        Bytes stream, front, back;
    };
    // Every restart marker in the input is D5, so the numbers expected on each side can only come
    // from renumbering. Even k goes to the front and odd k to the back, each side counting from D0
    // and wrapping after D7: interval 16 is the front's ninth, index 8, and is followed by D0
    // again.
    Bytes twenty = kHeader, front20 = kHeader, back20 = kHeader;
    const std::uint8_t frontMarkers[] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD0, 0xD1};
    const std::uint8_t backMarkers[] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD0};
    for (int k = 0; k < 20; ++k) {
        twenty = twenty + interval(k) + (k < 19 ? marker(0xD5) : eoi);
        if (k % 2 == 0) front20 = front20 + interval(k) + marker(frontMarkers[k / 2]);
        else back20 = back20 + interval(k) + (k < 19 ? marker(backMarkers[k / 2]) : eoi);
    }
    // The front's last interval, k = 18, was followed by a restart marker, which it keeps. The
    // end-of-image marker stands after interval 19 on the back, so the front needs its own copy.
    front20 = front20 + eoi;
    // An end-of-image marker in the input reaches both sides, even a back without intervals. If
    // the input has none, neither side is given one. When no scan data is found, both sides
    // receive the complete stream.
    const Case cases[] = {
        {"four intervals",
         kHeader + interval(0) + marker(0xD0) + interval(1) + marker(0xD1) + interval(2) + marker(0xD2) + interval(3) + eoi,
         kHeader + interval(0) + marker(0xD0) + interval(2) + marker(0xD1) + eoi,
         kHeader + interval(1) + marker(0xD0) + interval(3) + eoi},
        {"twenty intervals, bytes after the end dropped", twenty + Bytes{1, 2, 3}, front20, back20},
        {"no restart marker", kHeader + interval(0) + interval(1) + eoi, kHeader + interval(0) + interval(1) + eoi,
         kHeader + eoi},
        {"no end-of-image marker", kHeader + interval(0) + marker(0xD3) + interval(1),
         kHeader + interval(0) + marker(0xD0), kHeader + interval(1)},
        {"a restart marker ends the stream", kHeader + interval(0) + marker(0xD7), kHeader + interval(0) + marker(0xD0),
         kHeader},
        {"no start of scan: all header", Bytes{0xFF, 0xD8, 0xFF, 0xC8, 0x01, 0xFF, 0xD9},
         Bytes{0xFF, 0xD8, 0xFF, 0xC8, 0x01, 0xFF, 0xD9}, Bytes{0xFF, 0xD8, 0xFF, 0xC8, 0x01, 0xFF, 0xD9}},
        {"a segment reaching past the end: all header", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 0xFF, 0xD0},
         Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 0xFF, 0xD0}, Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 0xFF, 0xD0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Split s = split(c.stream);
        ASSERT_EQ(s.result, RTN_OK);
        EXPECT_EQ(s.front, c.front);
        EXPECT_EQ(s.back, c.back);
    }
    // A last byte 0xFF is a broken marker, in the header or in the data.
    EXPECT_EQ(split(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0xFF}).result, RTN_PAR);
    EXPECT_EQ(split(kHeader + interval(0) + Bytes{0xFF}).result, RTN_PAR);
    EXPECT_EQ(split(Bytes{}).result, RTN_PAR);
}

// A two-sided stream as the scanner sends it: two sides' intervals in turn
// under one header. The stage gives back each side's own pixels.
TEST(CollectArrayForJpeg, TwoSidedPageSplitsAndDecodesToEachSide) {
    const int width = 64, height = 80;  // five rows of MCUs
    const Bytes front = encode(sidePixels(width, height, 3), width, height);
    const Bytes back = encode(sidePixels(width, height, 7), width, height);
    Bytes header, other;
    std::vector<Bytes> fi, bi;
    parse(front, header, fi);
    parse(back, other, bi);
    // The joined stream has a single header for both sides, so the two encodings must agree on it
    // byte for byte.
    ASSERT_EQ(header, other);
    ASSERT_EQ(fi.size(), 5u);
    ASSERT_EQ(bi.size(), fi.size());
    Bytes stream = header;
    // Numbering runs on across both sides, as in one ordinary stream. Ten intervals need nine
    // markers: D0 to D7, then D0 after the front's fifth, while the back's fifth gets the
    // end-of-image marker.
    std::uint8_t rst = 0xD0;
    for (std::size_t k = 0; k < fi.size(); ++k) {
        stream = stream + fi[k] + marker(rst);
        rst = static_cast<std::uint8_t>(rst == 0xD7 ? 0xD0 : rst + 1);
        stream = stream + bi[k] + (k + 1 < fi.size() ? marker(rst) : marker(0xD9));
        rst = static_cast<std::uint8_t>(rst == 0xD7 ? 0xD0 : rst + 1);
    }

    // JPEG loses detail, so the source pixels cannot serve as the expected result. Decoding each
    // side's own stream gives a reference that can be compared byte for byte.
    CImg expectFront, expectBack;
    ASSERT_TRUE(CImgJpg::Decompress(front.data(), front.size(), expectFront));
    ASSERT_TRUE(CImgJpg::Decompress(back.data(), back.size(), expectBack));

    CCollectArrayForJpeg stage(true);
    CImg page = jpegPage(stream, 2 * width);
    tagCOLLECTARRAYINFO rec = record(-1);
    ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(page), RTN_OK);
    CImg gotBack;
    stage.getBackImage(gotBack);
    // After IP the page itself holds the front, while the back has to be fetched from the stage.
    for (auto [got, want] : {std::pair<CImg*, CImg*>{&page, &expectFront}, {&gotBack, &expectBack}}) {
        ASSERT_EQ(got->info().lWidth, width);
        ASSERT_EQ(got->info().lHeight, height);
        ASSERT_EQ(got->info().lSpp, 3);
        ASSERT_EQ(got->info().tImageSize, want->info().tImageSize);
        EXPECT_EQ(std::memcmp(got->info().lpImage, want->info().lpImage, got->info().tImageSize), 0);
    }
    EXPECT_EQ(page.info().lXResolution, 300);
}

TEST(CollectArrayForJpeg, OneSidedPageDecodesTheRecordsHeight) {
    CImg side;
    ASSERT_TRUE(side.createImg(40, 60, 8, 3, Kez::PIXEL_ORDER, 200, 200));
    std::memset(side.info().lpImage, 0x80, side.info().tImageSize);
    ASSERT_TRUE(side.convertToJpg(90));
    const Bytes stream(static_cast<std::uint8_t*>(side.info().lpImage),
                       static_cast<std::uint8_t*>(side.info().lpImage) + side.info().tImageSize);
    // The stream has 60 rows. 100 asks for more than it holds, 30 for fewer, and -1 takes the
    // stream's own 60.
    for (std::int64_t height : {100, 30, -1}) {
        SCOPED_TRACE(height);
        CCollectArrayForJpeg stage(false);
        CImg page = jpegPage(stream, 40);
        tagCOLLECTARRAYINFO rec = record(height);
        ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
        ASSERT_EQ(stage.IP(page), RTN_OK);
        EXPECT_EQ(page.info().lHeight, height < 0 ? 60 : height);
        EXPECT_EQ(page.info().lWidth, 40);
        EXPECT_EQ(page.info().ulRGBOrder, Kez::PIXEL_ORDER);
        // The size must describe the decoded rows and no longer the length of the compressed
        // stream.
        EXPECT_EQ(page.info().tImageSize, static_cast<std::uint64_t>(page.info().lHeight * page.info().lSync));
    }
}

TEST(CollectArrayForJpeg, RefusalsLeaveThePageAndTheBackAsTheyWere) {
    CCollectArrayForJpeg stage(true);
    CImg page = jpegPage(kHeader + interval(0) + marker(0xD0) + interval(1) + marker(0xD9), 63);
    EXPECT_EQ(stage.setInfo(page, nullptr), RTN_PAR);
    tagCOLLECTARRAYINFO rec = record(-1);
    ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
    EXPECT_EQ(stage.setInfoFirst(page, &rec), RTN_NOSPT);
    EXPECT_EQ(stage.IPFirst(page), RTN_NOSPT);

    CImg back;
    ASSERT_TRUE(back.createImg(4, 4, 8, 1, Kez::PIXEL_ORDER));
    // Kept to recognise the buffer itself: at the end the stage must hand back this very pointer,
    // so a replaced back image would be noticed even if its pixels were equal.
    void* const backBuffer = back.info().lpImage;
    stage.setBackImage(back);
    const Kez::tagIMAGEINFO before = page.info();
    // An odd width, a stream whose last byte is 0xFF, a stream that is no
    // image: the page and the back stay.
    EXPECT_EQ(stage.IP(page), RTN_PAR);
    CImg broken = jpegPage(kHeader + interval(0) + Bytes{0xFF}, 64);
    EXPECT_EQ(stage.IP(broken), RTN_PAR);
    // The width is even and the markers are well formed, so the split succeeds. The refusal comes
    // later, when the made-up header cannot be decoded, and the page must still be untouched at
    // that point.
    CImg garbage = jpegPage(kHeader + interval(0) + marker(0xD0) + interval(1) + marker(0xD9), 64);
    const Kez::tagIMAGEINFO garbageBefore = garbage.info();
    EXPECT_EQ(stage.IP(garbage), RTN_PAR);
    EXPECT_EQ(std::memcmp(&before, &page.info(), sizeof before), 0);
    EXPECT_EQ(std::memcmp(&garbageBefore, &garbage.info(), sizeof garbageBefore), 0);
    CImg out;
    stage.getBackImage(out);
    EXPECT_EQ(out.info().lpImage, backBuffer);
}

// The stage's pages are not cleared first: decoded onto recycled buffers
// left full of another page's bytes, the pages equal the ones decoded onto
// fresh (zero-filled) mappings. Whole streams, streams cut short and a
// record asking for more rows than the stream has (the codec makes up the
// rows it has no data for), one-sided and two-sided.
TEST(CollectArrayForJpeg, RecycledBuffersKeepNothingOfTheLastPage) {
    const int width = 640, height = 600;  // a side of 1.1 MB
    const Bytes oneSide = encode(sidePixels(width, height, 3), width, height);
    // Cut inside the scan data, so the header is whole but the last rows have no data behind them.
    // Those are the rows where bytes from an earlier page could show through.
    const Bytes cutSide(oneSide.begin(), oneSide.begin() + static_cast<std::ptrdiff_t>(oneSide.size() * 2 / 3));
    KezSim::TwoSidedJpegSpec spec;
    spec.width = width;
    spec.lines = height;
    const Bytes sheet = KezSim::makeTwoSidedJpeg(spec, sidePixels(width, height, 5), sidePixels(width, height, 9)).sheet;
    const Bytes cutSheet(sheet.begin(), sheet.begin() + static_cast<std::ptrdiff_t>(sheet.size() / 2));
    const struct {
        const char* name;
        const Bytes& stream;
        bool duplex;
        std::int64_t height;
    } cases[] = {
        {"one side", oneSide, false, -1},
        {"one side, more rows asked", oneSide, false, height + 70},
        {"one side, cut short", cutSide, false, -1},
        {"two-sided", sheet, true, -1},
        {"two-sided, cut short", cutSheet, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The front's and the back's bytes.
        auto run = [&](Bytes& front, Bytes& back) {
            CCollectArrayForJpeg stage(c.duplex);
            CImg page = jpegPage(c.stream, c.duplex ? 2 * width : width);
            tagCOLLECTARRAYINFO rec = record(c.height);
            ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
            ASSERT_EQ(stage.IP(page), RTN_OK);
            front = KezTest::allBytes(page);
            CImg other;
            stage.getBackImage(other);
            back = KezTest::allBytes(other);
        };
        // Empties the pool so that the reference run does not pick up buffers left by the previous
        // case.
        Kez::PageMemory::trimPool();
        Bytes front, back;
        run(front, back);
        // Guards the comparison below against a reference of the wrong size. With 70 more rows
        // asked, 640 * 670 * 3 makes 1286400 bytes.
        ASSERT_EQ(front.size(), static_cast<std::size_t>(width * (c.height < 0 ? height : c.height) * 3));
        // Two patterns are needed because a leftover byte could happen to equal the expected one.
        // It cannot equal both 0x5A and 0xFF, so at least one of the runs would differ.
        for (std::uint8_t pattern : {0x5A, 0xFF}) {
            // A buffer for each page the stage makes: each side.
            if (c.duplex)
                KezTest::leaveRecycledBuffers({front.size(), front.size()}, pattern);
            else
                KezTest::leaveRecycledBuffers({front.size()}, pattern);
            Bytes againFront, againBack;
            run(againFront, againBack);
            EXPECT_EQ(againFront, front) << "pattern " << int{pattern};
            EXPECT_EQ(againBack, back) << "pattern " << int{pattern};
        }
    }
}

TEST(CollectArrayForJpeg, SplitHarnessOnSeedsAndRandomStreams) {
    KezTest::runHarness("JpegSplit", KezFuzz::runJpegSplit, 0x5B1D, 400);
}
