// The patch-code stage: its record, the direction and codes it asks for,
// the flag it writes, and its run as a whole-page stage over bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "MorviPavik/DetectPatchCode.h"
#include "MorviZeddik/IPController.h"
#include "MorviZeddik/NormalFilter.h"
#include "PatchPages.h"

using namespace Kez::Morvi;
using Kez::Morvi::Pavik::CDetectPatchCode;
using Kez::Morvi::Pavik::tagPATCHCODEINFO;
using namespace KezTest;
// (The synthetic pages bring a CImg of their own.)
using Image = Kez::Morvi::CImg;

namespace {

// A gray sheet carrying `code`, turned by `turn`, as an image.
Image sheetImage(int code, int turn) {
    PatchSheetSpec spec;
    spec.code = code;
    spec.turn = turn;
    spec.widthIn = 3.5;
    spec.heightIn = 3;
    const SyntheticPage page = makePatchSheet(spec);
    Image img;
    // The image is created with the page's own row stride, so the whole pixel buffer can be copied
    // in one block. With a different stride the rows would shear.
    EXPECT_TRUE(img.createImg(page.width, page.height, page.sync, 8, 1, Kez::PIXEL_ORDER, page.xdpi, page.ydpi));
    std::memcpy(img.info().lpImage, page.pixels.data(), page.pixels.size());
    return img;
}

// 24 is the record size that setInfo accepts. 0xDEAD marks the result field as untouched: an
// answer is 0 or one of the six code flags, at most 32, so a search can't produce it by chance.
tagPATCHCODEINFO record(std::uint32_t angle, std::uint32_t filter) { return {24, angle, filter, 0xDEAD, 0}; }

}  // namespace

TEST(DetectPatchStage, RecordOfTwentyFourBytesOnly) {
    Image img = sheetImage(2, 0);
    CDetectPatchCode stage;
    EXPECT_STREQ(stage.getName(), "DetectPatch");
    EXPECT_EQ(stage.IP(img), RTN_PAR) << "no record yet";
    // Sizes just below, above and zero show that the size must match exactly. A larger record is
    // refused as well.
    for (std::uint64_t size : {23u, 32u, 0u}) {
        tagPATCHCODEINFO rec = record(0, 63);
        rec.ulSize = size;
        EXPECT_EQ(stage.setInfo(img, &rec), RTN_PAR) << size;
    }
    EXPECT_EQ(stage.setInfo(img, nullptr), RTN_PAR);
    tagPATCHCODEINFO rec = record(0, 63);
    ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
    EXPECT_EQ(stage.IPFirst(img), RTN_NOSPT);
    EXPECT_EQ(stage.IPMiddle(img), RTN_NOSPT);
    EXPECT_EQ(stage.IPLast(img), RTN_NOSPT);
    EXPECT_EQ(rec.uiDetected, 0xDEADu) << "the band calls search nothing";
}

TEST(DetectPatchStage, AngleChoosesTheDirectionAndTheCodeIsWrittenAsAFlag) {
    struct Case {
        // `filter` and `detected` use one bit per code, 1 << (code - 1): code 5 gives 16, 63
        // enables all six, and 18 = 2 + 16 enables codes 2 and 5 only.
        int code, turn;
        std::uint32_t angle, filter, detected;
    };
    for (const Case& c : {
             Case{1, 0, 0, 63, 1}, Case{1, 90, 90, 63, 1}, Case{1, 180, 180, 63, 1}, Case{1, 270, 270, 63, 1},
             Case{1, 90, 270, 63, 32},      // read from the other end: code 6
             Case{6, 0, 45, 63, 32},        // any other angle searches downwards
             Case{1, 270, 0, 63, 0},        // lines along the bars find nothing
             Case{2, 0, 0, 18, 2}, Case{5, 180, 180, 18, 16},
             Case{1, 0, 0, 18, 0},          // code 1 not enabled
             Case{3, 0, 0, 0xFFFFFFC0u | 4, 4},  // bits above the six codes dropped
             Case{3, 0, 0, 0xFFFFFFC0u, 0},
         }) {
        Image img = sheetImage(c.code, c.turn);
        // The stage writes its answer into this record during IP, not into a copy, so the record
        // must stay alive until IP returns.
        tagPATCHCODEINFO rec = record(c.angle, c.filter);
        CDetectPatchCode stage;
        ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
        EXPECT_EQ(stage.IP(img), RTN_OK);
        EXPECT_EQ(rec.uiDetected, c.detected)
            << "code " << c.code << " turned " << c.turn << ", angle " << c.angle << ", codes " << c.filter;
    }
}

TEST(DetectPatchStage, BrokenPageRefusedWithTheRecordUnchanged) {
    Image img = sheetImage(2, 0);
    Kez::tagIMAGEINFO& d = *static_cast<Kez::tagIMAGEINFO*>(img);
    // `d` refers to the image's own descriptor, so one byte less makes the page claim less data
    // than its rows need. setInfo still accepts it; the refusal comes from IP.
    d.tImageSize -= 1;
    tagPATCHCODEINFO rec = record(0, 63);
    CDetectPatchCode stage;
    ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
    EXPECT_EQ(stage.IP(img), RTN_PAR);
    EXPECT_EQ(rec.uiDetected, 0xDEADu);
    // Restores the true size before the image is destroyed.
    d.tImageSize += 1;
}

TEST(DetectPatchStage, WholePageSlotSearchesTheJoinedBandsOnce) {
    // Counts the searches and notes the height each one sees, then runs the real stage, so the
    // detected code is still genuine.
    struct Counting : CDetectPatchCode {
        int pages = 0;
        std::int64_t lines = 0;
        tagRTN IP(Image& img) override {
            ++pages;
            lines = img.info().lHeight;
            return CDetectPatchCode::IP(img);
        }
    };
    Image page = sheetImage(5, 180);
    const Kez::tagIMAGEINFO& whole = page.info();
    CIPController<CIPBase> slot;
    auto stage = std::make_unique<Counting>();
    // The slot takes ownership in the next step, so the raw pointer is fetched first. It is valid
    // only while the slot keeps the stage.
    Counting* counting = stage.get();
    slot.setStage(std::move(stage), CIPController<CIPBase>::KIND_PAGE);
    tagPATCHCODEINFO rec = record(180, 18);

    // Bands of 250 lines: the code lies across their seams.
    const std::int64_t kBand = 250;
    // The last band may be shorter: 600 lines would give 250, 250 and 100.
    for (std::int64_t y0 = 0; y0 < whole.lHeight; y0 += kBand) {
        const std::int64_t lines = std::min(kBand, whole.lHeight - y0);
        Image band;
        ASSERT_TRUE(band.createImg(whole.lWidth, lines, whole.lSync, 8, 1, Kez::PIXEL_ORDER, whole.lXResolution,
                                   whole.lYResolution));
        std::memcpy(band.info().lpImage, static_cast<const std::uint8_t*>(whole.lpImage) + y0 * whole.lSync,
                    static_cast<std::size_t>(lines * whole.lSync));
        // The first-band test wins, so the page must be taller than one band; otherwise no band
        // would be marked last and the search would never run.
        const auto state = y0 == 0                          ? CNormalFilter::IMAGESTATE_FIRST
                           : y0 + lines >= whole.lHeight ? CNormalFilter::IMAGESTATE_LAST
                                                            : CNormalFilter::IMAGESTATE_MIDDLE;
        EXPECT_EQ(CNormalFilter::execIP(&slot, band, &rec, state), RTN_OK);
        // Until the last band arrives the slot may only collect; a search here would see part of
        // the code.
        if (state != CNormalFilter::IMAGESTATE_LAST) {
            EXPECT_EQ(counting->pages, 0);
        }
    }
    EXPECT_EQ(counting->pages, 1);
    EXPECT_EQ(counting->lines, whole.lHeight);
    EXPECT_EQ(rec.uiDetected, 16u);
}
