/*
 * Tests the normal filter's requests and its chain of steps: which records setInfo accepts and
 * stores, when a step makes its stage, and what the steps do to a page. A test fills side records,
 * joins them with request(), passes them to setInfo and then runs one step or the chain for a side
 * and an image state. The stored request keeps pointers to the records, so these must outlive the
 * calls, and verdicts come back through them. Whether a step ran is read from m_pIP of its
 * controller. BaseFilter stops at the first model step, where PassingFilter goes on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Kez/ModelProfile.h"
#include "MorviZeddik/DropOutColor.h"
#include "MorviZeddik/EmphasisColor.h"
#include "MorviZeddik/EraseBackPage.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/IsBlankPage.h"
#include "MorviZeddik/ModelProfiles.h"
#include "MorviZeddik/Rotate90x.h"
#include "MorviZeddik/TextImageDirection.h"
#include "support/FilterFixtures.h"
#include "support/ImageFixture.h"
#include "support/TestProfile.h"

using Kez::Morvi::CImg;
using Kez::Morvi::CNormalFilter;
using Kez::Morvi::tagNORMALFILTERINFO;
using Kez::Morvi::tagNORMALFILTERREQUEST;
using Kez::Morvi::tagRTN;
using namespace Kez::Morvi;
using namespace KezTest;

namespace {

// A request buffer of `size` bytes whose every byte is 0xAB, with the
// size word and the side records' versions set.
std::vector<std::uint8_t> rawRequest(std::uint64_t size, std::uint64_t frontVersion, std::uint64_t backVersion = 0) {
    // The buffer has room for the largest request even when the size word claims less, so a wrong
    // read stays inside the vector. The 0xAB filler marks bytes that came from the caller.
    std::vector<std::uint8_t> buf(std::max<std::uint64_t>(size, 544) + 64, 0xAB);
    std::memcpy(buf.data(), &size, 8);
    // The front record starts at 216 and takes 160 bytes, a version word of 8 and 152 more, so the
    // back record starts at 376. The 152 bytes are cleared because filler there would pass for
    // valid pointers.
    std::memset(buf.data() + 216 + 8, 0, 152);  // the front record's pointers: null
    std::memcpy(buf.data() + 216, &frontVersion, 8);
    // Without a back version the back area keeps its filler, so a simplex request that copied it
    // would fail the zero check on the stored back record.
    if (backVersion != 0) {
        std::memset(buf.data() + 376 + 8, 0, 152);
        std::memcpy(buf.data() + 376, &backVersion, 8);
    }
    return buf;
}

// Looks at the raw bytes up to the end of the record, padding included. A start of 0 tests the
// whole record; a start at its full size tests nothing and gives true.
bool zeroFrom(const tagNORMALFILTERINFO& rec, std::size_t from) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&rec);
    for (std::size_t i = from; i < sizeof rec; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// Neighbours differ by 7 across and 13 down, modulo 256, so a shifted, lost or repeated line
// changes the bytes. Pixel (3, 2) is 21 + 26 = 47.
CImg grayPage(std::int64_t w, std::int64_t h) {
    return makePage(w, h, 1, 300, 300, [](std::int64_t x, std::int64_t y, int) {
        return static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
    });
}

}  // namespace

// A front record of version v needs 216 + v bytes: 128 fits in 344, while 160 would need 376 and
// is refused there. Versions 120 and 100 are refused whatever the room. A request with a back
// record is accepted at 544 bytes with the back at 376; the shorter sizes 448, 480 and 528, which
// would hold two shortened records, are refused.
TEST(FilterRequest, SizesAndVersions) {
    struct Case {
        std::uint64_t size, front, back;
        tagRTN expected;
        // The size word the filter holds after the call: 376 for an accepted simplex request of
        // any accepted length, 544 for a duplex one, and 0 when the request was refused and
        // nothing was stored.
        std::uint64_t stored;
    } cases[] = {
        {344, 128, 0, RTN_OK, 376},   {328, 112, 0, RTN_OK, 376},  {376, 160, 0, RTN_OK, 376},
        {376, 128, 0, RTN_OK, 376},   {344, 160, 0, RTN_PAR, 0},   {344, 120, 0, RTN_PAR, 0},
        {300, 112, 0, RTN_PAR, 0},    {544, 112, 160, RTN_OK, 544}, {544, 160, 100, RTN_PAR, 0},
        {480, 128, 128, RTN_PAR, 0},  {448, 112, 112, RTN_PAR, 0}, {528, 152, 152, RTN_PAR, 0},
    };
    for (const Case& c : cases) {
        // A new filter for each case, so that the 0 expected after a refusal cannot be hidden by a
        // request stored earlier.
        BaseFilter f;
        auto buf = rawRequest(c.size, c.front, c.back);
        CImg img;
        EXPECT_EQ(f.setInfo(img, buf.data()), c.expected) << c.size << " " << c.front << " " << c.back;
        EXPECT_EQ(f.request().ulSize, c.stored) << c.size;
        if (c.expected != RTN_OK) continue;
        EXPECT_EQ(f.request().front.ulSize, c.front);
        EXPECT_TRUE(zeroFrom(f.request().front, c.front)) << c.size << " " << c.front;
        if (c.back != 0) {
            EXPECT_TRUE(zeroFrom(f.request().back, c.back));
            // The filler byte comes through unchanged, which shows that the folio flag is copied
            // from a duplex request. A simplex request has no such field, and the stored flag must
            // then be 0.
            EXPECT_EQ(f.request().bFolio, 0xAB);
        } else {
            EXPECT_TRUE(zeroFrom(f.request().back, 0));
            EXPECT_EQ(f.request().bFolio, 0);
        }
    }
    BaseFilter f;
    CImg img;
    EXPECT_EQ(f.setInfo(img, nullptr), RTN_PAR);
}

// Binarisation method 8 excludes bleed-through removal, and it excludes a tone record with
// contrast unless detection is asked for as well. Brightness alone (10, 0) passes, brightness with
// contrast (10, 3) gives RTN_SEQ. Method 3 has no conflict with bleed-through removal.
TEST(FilterRequest, ForbiddenCombinations) {
    tagGRAYTOBINARYINFO method8{40, 8, 0, 128, 0};
    tagGRAYTOBINARYINFO method3{40, 3, 0, 128, 0};
    tagERASEBACKPAGEINFO erase{24, 3, 10};
    int detect = 0;
    auto grc = [](std::uint8_t b, std::uint8_t c) {
        tagGRCINFO g{};
        g.ulSize = sizeof g;
        g.ucBrightness = b;
        g.ucContrast = c;
        return g;
    };
    tagGRCINFO b10c0 = grc(10, 0), b10c3 = grc(10, 3);
    struct Case {
        const char* what;
        tagGRAYTOBINARYINFO* bin;
        bool erase;
        tagGRCINFO* tone;
        bool detect;
        tagRTN expected;
    } cases[] = {
        {"method 8 and bleed-through", &method8, true, nullptr, false, RTN_SEQ},
        {"method 3 and bleed-through", &method3, true, nullptr, false, RTN_OK},
        {"method 8, brightness only", &method8, false, &b10c0, false, RTN_OK},
        {"method 8, brightness and contrast", &method8, false, &b10c3, false, RTN_SEQ},
        {"the same with detection", &method8, false, &b10c3, true, RTN_OK},
    };
    for (const Case& c : cases) {
        tagNORMALFILTERINFO side = sideRecord(128);
        side.pGrayToBinaryInfo = c.bin;
        side.pEraseBackPageInfo = c.erase ? &erase : nullptr;
        side.pGRCInfo = c.tone;
        side.pDetectColorOrGrayInfo = c.detect ? &detect : nullptr;
        BaseFilter simplex;
        auto req = request(1, 1, side);
        // An empty image is enough here, because the combinations are judged from the records
        // alone.
        CImg img;
        EXPECT_EQ(simplex.setInfo(img, &req), c.expected) << c.what;
        // A duplex request whose back is at fault and front clean.
        BaseFilter duplex;
        // The front asks for nothing, so an error can come only from the back record: both sides
        // have to be checked.
        tagNORMALFILTERINFO clean = sideRecord(112);
        auto both = request(1, 1, clean, &side);
        EXPECT_EQ(duplex.setInfo(img, &both), c.expected) << c.what << " (back)";
        // This holds for the refused cases too. The request is stored before the combinations are
        // checked, unlike one with a bad size or version, which leaves the stored size at 0.
        EXPECT_EQ(duplex.request().ulSize, 544u);
    }
}

// A stage is made when its step first runs and survives another setInfo, so a new request does not
// start the page again. clear() drops the stages but keeps the request, the curve flag and the OCR
// path.
TEST(FilterDriver, SetInfoKeepsStagesAndClearDropsThem) {
    BaseFilter f;
    tagNORMALFILTERINFO side = sideRecord();
    side.bInverse = 1;
    auto req = request(1, 8, side);
    CImg page = grayPage(8, 4);
    ASSERT_EQ(f.setInfo(page, &req), RTN_OK);
    ASSERT_EQ(f.execInverse(page, SIDE_FRONT, CNormalFilter::IMAGESTATE_FIRST), RTN_OK);
    ASSERT_NE(f.controller(CNormalFilter::CTRL_INVERSE).m_pIP, nullptr);
    ASSERT_EQ(f.setInfo(page, &req), RTN_OK);
    EXPECT_NE(f.controller(CNormalFilter::CTRL_INVERSE).m_pIP, nullptr);
    // The first run has reset this flag, and the second setInfo must not set it again.
    EXPECT_FALSE(f.controller(CNormalFilter::CTRL_INVERSE).m_bFirst);
    f.m_nCurveSet = 1;
    ASSERT_EQ(f.setOcrPath("/data"), 0);
    f.clear();
    EXPECT_EQ(f.controller(CNormalFilter::CTRL_INVERSE).m_pIP, nullptr);
    EXPECT_EQ(f.request().front.bInverse, 1);
    EXPECT_EQ(f.m_nCurveSet, 1);
    EXPECT_STREQ(f.ocrPath(), "/data");
}

// kOcrPathSize counts the terminating zero, so the longest path has one character less. A refused
// path, null or too long, leaves the earlier one in place.
TEST(FilterDriver, OcrPathIsBounded) {
    BaseFilter f;
    EXPECT_EQ(f.setOcrPath(nullptr), -1);
    EXPECT_EQ(f.setOcrPath("/usr/share/data"), 0);
    const std::string longest(CNormalFilter::kOcrPathSize - 1, 'a');
    const std::string tooLong(CNormalFilter::kOcrPathSize, 'b');
    EXPECT_EQ(f.setOcrPath(tooLong.c_str()), -1);
    EXPECT_STREQ(f.ocrPath(), "/usr/share/data");
    EXPECT_EQ(f.setOcrPath(longest.c_str()), 0);
    EXPECT_EQ(f.ocrPath(), longest);
}

// The chain comes to a step the base class does not support before it reaches the inversion. It
// must return there with the page as it was, so the inversion has no stage even though bInverse is
// set.
TEST(FilterDriver, BaseChainStopsAtItsFirstModelStep) {
    BaseFilter f;
    tagNORMALFILTERINFO side = sideRecord();
    side.bInverse = 1;
    auto req = request(1, 8, side);
    CImg page = grayPage(8, 4);
    const auto before = allBytes(page);
    ASSERT_EQ(f.setInfo(page, &req), RTN_OK);
    EXPECT_EQ(f.execNormalFilter(page, SIDE_FRONT, CNormalFilter::IMAGESTATE_WHOLE), RTN_NOSPT);
    EXPECT_EQ(allBytes(page), before);
    EXPECT_EQ(f.controller(CNormalFilter::CTRL_INVERSE).m_pIP, nullptr);
}

// Tone curve, binarisation, inversion and the blank test on a gray page:
// the same page and verdict whole and in bands of any heights.
TEST(FilterDriver, GrayPageWholeAndInBandsGivesTheSameResult) {
    tagGRCINFO tone{};
    tone.ulSize = sizeof tone;
    // A falling curve from 255 for black to 255 - 127 = 128 for white, so the curve both inverts
    // the page and lightens it.
    for (int i = 0; i < 256; ++i) tone.ucGrayTable[i] = static_cast<std::uint8_t>(255 - i / 2);
    // The third value is the verdict field. It starts at 9, which is neither 0 nor 1, so a verdict
    // that was not written can be told from a real one.
    tagBLANKPAGEINFO blank{24, 30, 9, {}};
    for (std::uint32_t method : {0u, 1u, 8u, 13u})
    for (bool withBlank : {true, false}) {
        tagGRAYTOBINARYINFO bin{40, method, 0, 128, 40};
        tagNORMALFILTERINFO side = sideRecord();
        side.pGRCInfo = &tone;
        side.pGrayToBinaryInfo = &bin;
        side.bInverse = 1;
        // The blank test collects the page: without it the binarisation sees the bands.
        side.pBlankPageInfo = withBlank ? &blank : nullptr;
        auto req = request(1, 1, side);
        const CImg page = grayPage(120, 97);
        // Filled by the first entry of the list, the empty one, which stands for the whole page.
        // The four banded runs are compared with it; the heights of each add up to the 97 lines.
        std::vector<std::uint8_t> reference;
        std::uint8_t verdict = 0;
        for (const std::vector<std::int64_t>& heights :
             std::vector<std::vector<std::int64_t>>{{}, {40, 40, 17}, {30, 30, 30, 7}, {95, 2}, {1, 1, 50, 45}}) {
            // A new filter for each run, so no stage or collected line from the run before can
            // reach this page.
            PassingFilter f;
            CImg img;
            ASSERT_EQ(f.setInfo(img, &req), RTN_OK);
            tagRTN r;
            CImg out = runBands(page, heights,
                                [&](CImg& band, CNormalFilter::tagIMAGESTATE state) {
                                    return f.execNormalFilter(band, SIDE_FRONT, state);
                                },
                                r);
            ASSERT_EQ(r, RTN_OK) << method << " bands " << heights.size();
            // The output must be binary before the bytes are compared; otherwise equal gray pages
            // would pass as well.
            ASSERT_EQ(out.info().lBps, 1);
            const auto bytes = allBytes(out);
            if (reference.empty()) {
                reference = bytes;
                verdict = blank.bBlankPage;
            } else {
                EXPECT_EQ(bytes, reference) << "method " << method << ", " << heights.size() << " bands";
                EXPECT_EQ(blank.bBlankPage, verdict);
            }
        }
    }
}

// Binary output with a tone curve but no binarisation record. setInfo accepts it, and the step
// itself refuses with RTN_PAR before it makes a stage.
TEST(FilterDriver, BinaryToneCurveNeedsABinarisation) {
    PassingFilter f;
    tagGRCINFO tone{};
    tone.ulSize = sizeof tone;
    tagNORMALFILTERINFO side = sideRecord();
    side.pGRCInfo = &tone;
    auto req = request(1, 1, side);
    CImg page = grayPage(8, 4);
    ASSERT_EQ(f.setInfo(page, &req), RTN_OK);
    EXPECT_EQ(f.execGRC(page, SIDE_FRONT, CNormalFilter::IMAGESTATE_WHOLE), RTN_PAR);
    EXPECT_EQ(f.controller(CNormalFilter::CTRL_GRC).m_pIP, nullptr);
}

// The expected turn is 360 less the sum of the two angles, modulo 360: text 90 and rotation 180
// give 360 - 270 = 90, rotation 90 alone gives 270. Rotation 45 leaves 315, which is no quarter
// turn, and is refused; -2 marks that case.
TEST(FilterDriver, RotationAngleComposesTextDirectionAndRotation) {
    struct Case {
        const char* what;
        tagSIDE side;
        bool text;
        std::int64_t nDeg;
        bool rotate;
        std::int64_t degree;
        int turn;  // the clockwise turn expected, -1: the step does not run
    } cases[] = {
        {"front: text 90, rotation 180", SIDE_FRONT, true, 90, true, 180, 90},
        {"back: rotation 90 only", SIDE_BACK, false, 0, true, 90, 270},
        {"front: text 0 and no rotation", SIDE_FRONT, true, 0, false, 0, 0},
        {"neither record", SIDE_FRONT, false, 0, false, 0, -1},
        {"front: rotation 45", SIDE_FRONT, false, 0, true, 45, -2},
    };
    for (const Case& c : cases) {
        tagTEXTIMAGEDIRECTIONINFO text{24, 0, 0, c.nDeg};
        tagROTATE90XINFO rotate{16, c.degree};
        tagNORMALFILTERINFO side = sideRecord();
        side.pTextImageDirectionInfo = c.text ? &text : nullptr;
        side.pRotate90xInfo = c.rotate ? &rotate : nullptr;
        PassingFilter f;
        auto req = request(1, 8, side, &side);
        // Width and height differ, so a quarter turn shows in the width (5 becomes 3) as well as
        // in the bytes.
        CImg page = grayPage(5, 3);
        ASSERT_EQ(f.setInfo(page, &req), RTN_OK);
        // The copy has to be taken before the step, which turns the page in place.
        CImg expected(page);
        const tagRTN r = f.execRotate90x(page, c.side, CNormalFilter::IMAGESTATE_WHOLE);
        const bool ran = f.controller(CNormalFilter::sideIndex(CNormalFilter::CTRL_ROTATE90X, c.side)).m_pIP != nullptr;
        if (c.turn == -2) {
            EXPECT_EQ(r, RTN_PAR) << c.what;
            continue;
        }
        ASSERT_EQ(r, RTN_OK) << c.what;
        // A sum of 0 still makes the stage as long as a record asks for the step; without any
        // record the stage must be missing.
        EXPECT_EQ(ran, c.turn >= 0) << c.what;
        if (c.turn > 0) {
            ASSERT_TRUE(CRotate90x::rotate(expected, c.turn));
        }
        EXPECT_EQ(page.info().lWidth, expected.info().lWidth) << c.what;
        EXPECT_EQ(allBytes(page), allBytes(expected)) << c.what;
    }
}

// The high nibble of each pixel is kept and the left pixel goes into the upper half of the byte:
// 0x10 and 0x20 become 0x12. 0x5F is cut to 5, not rounded to 6. Five pixels need 3 bytes, the
// last one with an empty lower half, and the row is not padded any further.
TEST(FilterDriver, Gray4BitPacksHighNibbles) {
    PassingFilter f;
    tagNORMALFILTERINFO side = sideRecord();
    auto req = request(1, 4, side);
    CImg img = makeImage(5, 1, 8, 1, Kez::PIXEL_ORDER, {0x10, 0x20, 0x30, 0x40, 0x5F});
    ASSERT_EQ(f.setInfo(img, &req), RTN_OK);
    ASSERT_EQ(f.execGray4Bit(img, SIDE_FRONT, CNormalFilter::IMAGESTATE_MIDDLE), RTN_OK);
    EXPECT_EQ(img.info().lBps, 4);
    EXPECT_EQ(img.info().lSync, 3);
    EXPECT_EQ(rowBytes(img, 0, 3), (std::vector<std::uint8_t>{0x12, 0x34, 0x50}));
    // 8-bit output asks for no conversion.
    auto eight = request(1, 8, side);
    CImg gray = makeImage(5, 1, 8, 1, Kez::PIXEL_ORDER, {0x10, 0x20, 0x30, 0x40, 0x5F});
    ASSERT_EQ(f.setInfo(gray, &eight), RTN_OK);
    ASSERT_EQ(f.execGray4Bit(gray, SIDE_FRONT, CNormalFilter::IMAGESTATE_WHOLE), RTN_OK);
    EXPECT_EQ(gray.info().lBps, 8);
}

// The halves are 2001 / 2 = 1000 columns wide: 0 to 999 take the front's table, 1000 to 1999 the
// back's, and the odd column 2000 keeps its 10. Constant tables make each output value name the
// table it came from. The horizontal position must be 0 again at the end.
TEST(FilterDriver, FolioToneCurveTakesEachHalfWithItsSide) {
    auto tableTo = [](std::uint8_t v) {
        tagGRCINFO g{};
        g.ulSize = sizeof g;
        std::memset(g.ucGrayTable, v, 256);
        return g;
    };
    tagGRCINFO front = tableTo(100), back = tableTo(200);
    tagNORMALFILTERINFO fs = sideRecord(), bs = sideRecord();
    fs.pGRCInfo = &front;
    bs.pGRCInfo = &back;
    PassingFilter f;
    auto req = request(1, 8, fs, &bs, true);
    CImg img = flatPage(2001, 2, 1, 300, 300, 10);
    ASSERT_EQ(f.setInfo(img, &req), RTN_OK);
    ASSERT_EQ(f.execGRCFolio(img, CNormalFilter::IMAGESTATE_WHOLE), RTN_OK);
    EXPECT_EQ(img.info().lWidth, 2001);
    EXPECT_EQ(img.info().lXpos, 0);
    for (std::int64_t y = 0; y < 2; ++y) {
        EXPECT_EQ(sample(img, 0, y), 100);
        EXPECT_EQ(sample(img, 999, y), 100);
        EXPECT_EQ(sample(img, 1000, y), 200);
        EXPECT_EQ(sample(img, 1999, y), 200);
        EXPECT_EQ(sample(img, 2000, y), 10);
    }
}

// The sheet is 200 + 190 = 390 wide and as high as the taller side, 120. After the half turn,
// point (0, 119) comes from (389, 0), the back's first line, and (0, 0) from (389, 119), below the
// back's 100 lines, where the fill is 0. A blank test gives RTN_PAR, yet the page is still joined
// and turned and the verdict written.
TEST(FilterDriver, FolioJoinsTurnsAndReportsABlankTestAsAnError) {
    tagBLANKPAGEINFO blank{24, 30, 7, {}};
    tagROTATE90XINFO rotate{16, 180};
    tagNORMALFILTERINFO fs = sideRecord(), bs = sideRecord();
    fs.pRotate90xInfo = &rotate;
    bs.pRotate90xInfo = &rotate;
    bs.pBlankPageInfo = &blank;
    for (bool withBlank : {false, true}) {
        bs.pBlankPageInfo = withBlank ? &blank : nullptr;
        PassingFilter f;
        auto req = request(1, 8, fs, &bs, true);
        CImg front = flatPage(200, 120, 1, 300, 300, 10);
        CImg back = flatPage(190, 100, 1, 300, 300, 20);
        ASSERT_EQ(f.setInfo(front, &req), RTN_OK);
        EXPECT_EQ(f.execNormalFilter(front, back, CNormalFilter::IMAGESTATE_WHOLE), withBlank ? RTN_PAR : RTN_OK);
        // The back's page has gone into the joined sheet, so the caller gets it back empty.
        EXPECT_TRUE(back.isNull());
        ASSERT_EQ(front.info().lWidth, 390);
        ASSERT_EQ(front.info().lHeight, 120);
        // Turned by 180: the back's part (20) is on the left, its missing
        // lines at the top.
        EXPECT_EQ(sample(front, 0, 119), 20);
        EXPECT_EQ(sample(front, 0, 0), 0);
        EXPECT_EQ(sample(front, 389, 0), 10);
        // After the run the stored request must read as the caller gave it, or a later page with
        // the same filter would be treated differently.
        EXPECT_EQ(f.request().bFolio, 1);
        EXPECT_EQ(f.request().back.pRotate90xInfo, &rotate);
        if (withBlank) {
            EXPECT_EQ(blank.bBlankPage, 1);  // the flat back
        }
    }
}

// Method 8 needs the whole page: the first band is swallowed, and the last call returns all 40
// lines as one binary page.
TEST(FilterDriver, BinarisationMethodPicksCollectingOrStreaming) {
    PassingFilter f;
    const CImg page = grayPage(64, 40);
    tagGRAYTOBINARYINFO bin{40, 8, 0, 128, 40};
    tagNORMALFILTERINFO side = sideRecord();
    side.pGrayToBinaryInfo = &bin;
    auto req = request(1, 1, side);
    CImg img;
    ASSERT_EQ(f.setInfo(img, &req), RTN_OK);
    auto bands = splitBands(page, {20, 20});
    ASSERT_EQ(f.execGrayToBinary(bands[0], SIDE_FRONT, CNormalFilter::IMAGESTATE_FIRST), RTN_OK);
    EXPECT_TRUE(bands[0].isNull());  // collected
    EXPECT_EQ(f.controller(CNormalFilter::CTRL_GRAYTOBINARY).m_nKind, 4);
    ASSERT_EQ(f.execGrayToBinary(bands[1], SIDE_FRONT, CNormalFilter::IMAGESTATE_LAST), RTN_OK);
    EXPECT_EQ(bands[1].info().lHeight, 40);
    EXPECT_EQ(bands[1].info().lBps, 1);

    // Changing the record is enough, without another setInfo, because the step reads the method
    // through the stored pointer. The same filter starts a new page here, so the kind has to be
    // chosen again and must not stay at 4.
    bin.Method = 3;  // declines every page
    auto again = splitBands(page, {20, 20});
    EXPECT_EQ(f.execGrayToBinary(again[0], SIDE_FRONT, CNormalFilter::IMAGESTATE_FIRST), RTN_PAR);
    EXPECT_EQ(f.controller(CNormalFilter::CTRL_GRAYTOBINARY).m_nKind, 0);
}

// The verdict field starts at 7. The first band sets it to 0, and the answer is written with the
// last band, so a 0 read in between says nothing about the page.
TEST(FilterDriver, BlankTestWritesItsVerdictAtTheEndOfThePage) {
    PassingFilter f;
    tagBLANKPAGEINFO blank{24, 50, 7, {}};
    tagNORMALFILTERINFO side = sideRecord();
    side.pBlankPageInfo = &blank;
    auto req = request(1, 8, side);
    CImg img;
    ASSERT_EQ(f.setInfo(img, &req), RTN_OK);
    const CImg white = flatPage(600, 600, 1, 300, 300, 250);
    tagRTN r;
    runBands(white, {300, 300},
             [&](CImg& band, CNormalFilter::tagIMAGESTATE state) {
                 const tagRTN rr = f.execIsBlankPage(band, SIDE_FRONT, state);
                 if (state == CNormalFilter::IMAGESTATE_FIRST) {
                     EXPECT_EQ(blank.bBlankPage, 0);
                 }
                 return rr;
             },
             r);
    ASSERT_EQ(r, RTN_OK);
    EXPECT_EQ(blank.bBlankPage, 1);
    // A record of the wrong size: RTN_PAR, the stage stays.
    blank.ulSize = 16;
    CImg page(white);
    EXPECT_EQ(f.execIsBlankPage(page, SIDE_FRONT, CNormalFilter::IMAGESTATE_WHOLE), RTN_PAR);
    EXPECT_NE(f.controller(CNormalFilter::CTRL_ISBLANKPAGE).m_pIP, nullptr);
}

// The coefficients depend on the model, the level and, for some models, on colour or gray. Where
// they are all zero or the level is outside the table, the call returns RTN_OK without making a
// stage; the missing stage is how the test tells this from a real run.
TEST(FilterDriver, EdgeEmphasisCoefficientsByModelAndLevel) {
    struct Case {
        const Kez::Morvi::ModelProfile& (*profile)();
        std::uint64_t level;
        std::int64_t spp;
        bool runs;
    } cases[] = {
        {brenikProfile, 2, 3, true},  // level only
        {pavikProfile, 2, 3, false},  // colour level 2: all zero
        {pavikProfile, 2, 1, true},
        {halvoProfile, 1, 1, false},  // gray level 1: all zero
        {halvoProfile, 7, 3, false},  // outside the table
        {halvoProfile, 0, 3, false},
    };
    for (const Case& c : cases) {
        // The profile holds while this object lives, so it must be made before the filter is used
        // and is undone at the end of each case.
        ScopedModelProfile model(c.profile());
        tagEMPHASISEDGEINFO edge{16, c.level};
        PassingFilter f;
        CImg page = flatPage(32, 16, c.spp, 300, 300, 128);
        const tagRTN r = f.EmphasisEdge(page, &edge);
        EXPECT_EQ(f.controller(CNormalFilter::CTRL_EMPHASISEDGE).m_pIP != nullptr, c.runs)
            << c.profile().modelName << " level " << c.level << " spp " << c.spp;
        if (!c.runs) {
            EXPECT_EQ(r, RTN_OK);
        }
    }
}

TEST(FilterDriver, AutoSizeWakuIsNotInTheHalvoBuild) {
    for (bool halvo : {false, true}) {
        ScopedModelProfile model(halvo ? halvoProfile() : brenikProfile());
        PassingFilter f;
        CImg page = flatPage(40, 40, 1, 300, 300, 200);
        EXPECT_EQ(f.AutoSizeWaku(page), halvo ? RTN_NOSPT : RTN_OK);
    }
}

// The one-shot cores: each makes its side's stage on first use and runs it
// for the image state; the flat operations are the front's cores on a
// whole page, and the chain's steps the same cores per side and band.
TEST(FilterDriver, OneShotCoresRunTheSidesStage) {
    using Core = std::function<tagRTN(BaseFilter&, CImg&, tagSIDE)>;
    using OneShot = std::function<tagRTN(BaseFilter&, CImg&)>;
    tagDROPOUTCOLORINFO drop{sizeof drop, 1, nullptr, 0, 0};
    tagEMPHASISCOLORINFO emph{sizeof emph, 2, 0, 0, 0};
    tagERASEBACKPAGEINFO erase{sizeof erase, 1, 0};
    const auto whole = CNormalFilter::IMAGESTATE_WHOLE;
    struct Case {
        const char* name;
        // The index of the front's controller; the back's is the next one, which the checks on
        // controller + 1 rely on.
        int controller;
        std::int64_t spp;
        Core core;
        OneShot oneShot;
    };
    const Case cases[] = {
        {"DropOutColor", CNormalFilter::CTRL_DROPOUTCOLOR, 3,
         [&](BaseFilter& f, CImg& i, tagSIDE s) { return f.coreDropOutColor(i, s, whole, &drop); },
         [&](BaseFilter& f, CImg& i) { return f.DropOutColor(i, &drop); }},
        {"EmphasisColor", CNormalFilter::CTRL_EMPHASISCOLOR, 3,
         [&](BaseFilter& f, CImg& i, tagSIDE s) { return f.coreEmphasisColor(i, s, whole, &emph); },
         [&](BaseFilter& f, CImg& i) { return f.EmphasisColor(i, &emph); }},
        {"EraseBackPage", CNormalFilter::CTRL_ERASEBACKPAGE, 3,
         [&](BaseFilter& f, CImg& i, tagSIDE s) { return f.coreEraseBackPage(i, s, whole, &erase); },
         [&](BaseFilter& f, CImg& i) { return f.EraseBackPage(i, &erase); }},
        {"ColorToGray", CNormalFilter::CTRL_COLORTOGRAY, 3,
         [&](BaseFilter& f, CImg& i, tagSIDE s) { return f.coreColorToGray(i, s, whole); },
         [&](BaseFilter& f, CImg& i) { return f.ColorToGray(i); }},
        {"Inverse", CNormalFilter::CTRL_INVERSE, 1,
         [&](BaseFilter& f, CImg& i, tagSIDE s) { return f.coreInverse(i, s, whole); },
         [&](BaseFilter& f, CImg& i) { return f.Inverse(i); }},
    };
    for (const Case& c : cases) {
        const CImg page = noisePage(24, 10, c.spp, 300, 300, 5);
        // One filter for each way of calling, so a stage found in a controller can come only from
        // that call. None of them has had a setInfo: the cores and the flat calls get their record
        // as an argument.
        BaseFilter front, back, flat;
        CImg a = page, b = page, o = page;
        ASSERT_EQ(c.core(front, a, SIDE_FRONT), RTN_OK) << c.name;
        ASSERT_EQ(c.core(back, b, SIDE_BACK), RTN_OK) << c.name;
        ASSERT_EQ(c.oneShot(flat, o), RTN_OK) << c.name;
        // Without this check, three pages left untouched would also compare equal below.
        EXPECT_NE(rows(a), rows(page)) << c.name << ": the page was processed";
        EXPECT_EQ(rows(a), rows(b)) << c.name;
        EXPECT_EQ(rows(a), rows(o)) << c.name;
        EXPECT_EQ(a.info().lSpp, o.info().lSpp) << c.name;
        // The front's stage, the back's, and the front's for the flat call.
        EXPECT_NE(front.controller(c.controller).m_pIP, nullptr) << c.name;
        EXPECT_EQ(front.controller(c.controller + 1).m_pIP, nullptr) << c.name;
        EXPECT_EQ(back.controller(c.controller).m_pIP, nullptr) << c.name;
        EXPECT_NE(back.controller(c.controller + 1).m_pIP, nullptr) << c.name;
        EXPECT_NE(flat.controller(c.controller).m_pIP, nullptr) << c.name;
    }
    // The frame-based size, where the model has it: a light sheet on a
    // dark backing is cut to the sheet; the Halvo build has none.
    for (bool halvo : {false, true}) {
        ScopedModelProfile model(halvo ? halvoProfile() : brenikProfile());
        BaseFilter f;
        CImg sheet = flatPage(200, 200, 1, 100, 100, 20);
        for (std::int64_t y = 40; y < 160; ++y)
            std::memset(static_cast<std::uint8_t*>(sheet.info().lpImage) + y * sheet.info().lSync + 50, 230, 100);
        // Copied before the first call, which cuts the sheet in place; both calls must start from
        // the same page.
        CImg viaFlat = sheet;
        EXPECT_EQ(f.coreAutoSizeWaku(sheet), halvo ? RTN_NOSPT : RTN_OK);
        EXPECT_EQ(f.AutoSizeWaku(viaFlat), halvo ? RTN_NOSPT : RTN_OK);
        // Holds for the Halvo profile too, where both calls refuse and must leave the page
        // equally.
        EXPECT_EQ(rows(sheet), rows(viaFlat));
        if (!halvo) {
            EXPECT_LT(sheet.info().lWidth, 200);
            EXPECT_LT(sheet.info().lHeight, 200);
        }
    }
}
