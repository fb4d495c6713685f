// The scan area: the rotation maps between the area capabilities and the
// preview's crop, the size texts and typed lengths, the custom papers'
// clamps, and the controller putting the paper's page into the preview.
#include <cmath>
#include <cstring>
#include <vector>

#include "ControllerFixtures.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Controller/ScanAreaGeometry.h"
#include "Halvo/UI/Model/PreviewFrame.h"

using namespace HalvoUI;
using ScanArea::Unit;

namespace {

// Rotations 1 to 4 are quarter turns. For 2 and 4 width and height swap, and one origin is
// measured from the opposite edge. Rotation 2 takes x from the crop's y, 2400, and y from 10200 -
// 4800 = 5400; rotation 4 gives x = 14040 - 7200 = 6840 and y = 1200.
TEST(ScanAreaGeometry, EachRotationMapsTheCropToTheAreaAndBack) {
    const Size base{10200, 14040};  // the page as turned
    const Rect crop{1200, 2400, 3600, 4800};
    struct Case {
        int rotation;
        Rect area;
    } const cases[] = {
        {1, crop},
        {2, {2400, 10200 - (1200 + 3600), 4800, 3600}},
        {3, {10200 - (1200 + 3600), 14040 - (2400 + 4800), 3600, 4800}},
        {4, {14040 - (2400 + 4800), 1200, 4800, 3600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        const std::optional<Rect> area = ScanArea::CropToArea(crop, base, c.rotation);
        ASSERT_TRUE(area);
        EXPECT_EQ(*area, c.area);
        // Mapping back must give the crop exactly, so a change to one direction needs the matching
        // change in the other.
        EXPECT_EQ(ScanArea::AreaToCrop(*area, base, c.rotation), crop);
    }
    // 0 and 5 lie just outside the valid rotations and give no area at all, instead of being
    // treated as unrotated.
    EXPECT_FALSE(ScanArea::CropToArea(crop, base, 0));
    EXPECT_FALSE(ScanArea::CropToArea(crop, base, 5));
}

TEST(ScanAreaGeometry, AnAreaOutsideTheUnrotatedPageBecomesTheWholePage) {
    const Size base{10200, 14040};
    // 9000 + 2400 = 11400 runs past the width of 10200, and the area is given up as a whole, not
    // trimmed to the edge.
    EXPECT_EQ(ScanArea::AreaToCrop({9000, 0, 2400, 1200}, base, 1), (Rect{0, 0, 10200, 14040}));
    // Turned a quarter, the unrotated page is 14040 wide: the same area fits.
    EXPECT_EQ(ScanArea::AreaToCrop({9000, 0, 2400, 1200}, base, 2), (Rect{10200 - 1200, 9000, 1200, 2400}));
    // One unit left of the page is enough to be outside.
    EXPECT_EQ(ScanArea::AreaToCrop({-1, 0, 100, 100}, base, 3), (Rect{0, 0, 10200, 14040}));
    // An empty area (the pool's first frame) is no area chosen, not the
    // smallest crop.
    EXPECT_EQ(ScanArea::AreaToCrop({0, 0, 0, 0}, base, 1), (Rect{0, 0, 10200, 14040}));
    EXPECT_EQ(ScanArea::AreaToCrop({100, 100, 2400, 0}, base, 1), (Rect{0, 0, 10200, 14040}));
}

TEST(ScanAreaGeometry, SizeTextsTypedLengthsAndCustomPaperClamps) {
    // Lengths count 1200 to the inch. 1200 at 300 dpi is 300 pixels; 10 would be 2.5 and is raised
    // to the minimum of 64, which is also the answer when the resolution is 0. 1800 is 1.50
    // inches, and 1200 is 25.40 mm.
    struct Text {
        double length;
        Unit unit;
        int dpi;
        const char* text;
    } const texts[] = {
        {1200, Unit::Pixels, 300, "300"}, {10, Unit::Pixels, 300, "64"},     {1200, Unit::Pixels, 0, "64"},
        {1800, Unit::Inches, 300, "1.50"}, {1200, Unit::Millimetres, 300, "25.40"},
    };
    for (const Text& t : texts) EXPECT_EQ(ScanArea::SizeText(t.length, t.unit, t.dpi), t.text) << t.text;

    // A comma and the Arabic digits and decimal sign count as well as a point. "nan" and "inf" are
    // listed because the standard C number parsers accept them, while a typed length must not.
    struct Parse {
        const char* text;
        std::optional<double> value;
    } const parses[] = {
        {"12.5", 12.5}, {"12,5", 12.5}, {"\u0661\u0662\u066B\u0665", 12.5}, {"300", 300},
        {"", std::nullopt}, {"abc", std::nullopt}, {"-3", std::nullopt}, {"1.2.3", std::nullopt},
        {"nan", std::nullopt}, {"inf", std::nullopt},
    };
    for (const Parse& p : parses) EXPECT_EQ(ScanArea::ParseLength(p.text), p.value) << p.text;

    // 300 pixels at 300 dpi are one inch, so 1200 units. Without a resolution pixels have no
    // length, hence no value below.
    EXPECT_EQ(ScanArea::ToBaseUnits(300, Unit::Pixels, 300), 1200);
    EXPECT_FALSE(ScanArea::ToBaseUnits(300, Unit::Pixels, 0));
    // 1 mm becomes the smallest paper, 50 mm; past the scanner, its width.
    EXPECT_EQ(ScanArea::ClampCustomWidth(*ScanArea::ToBaseUnits(1, Unit::Millimetres, 300), 10200), 2362);
    EXPECT_EQ(ScanArea::ClampCustomWidth(20000, 10200), 10200);
    // Height has a lower bound of its own, 2546, not the width's 2362.
    EXPECT_EQ(ScanArea::ClampCustomHeight(1, 14040), 2546);
    EXPECT_EQ(ScanArea::ClampCustomHeight(99999, 14040), 14040);
    // A scanner smaller than the smallest paper: the lower bound wins.
    EXPECT_EQ(ScanArea::ClampCustomWidth(5000, 2000), 2362);
}

// The limit counts UTF-16 units, not characters, so a character outside the basic plane uses two
// of the 32.
TEST(ScanAreaGeometry, CustomPaperNamesAreCutTo32Units) {
    EXPECT_EQ(ScanArea::CutPaperName(std::u16string(40, u'a')), std::u16string(32, u'a'));
    EXPECT_EQ(ScanArea::CutPaperName(u"short"), u"short");
    // A pair across the limit goes whole.
    const std::u16string pairAtEnd = std::u16string(31, u'a') + u"\U0001F4C4";
    // 31 letters and a pair make 33 units. Cutting at 32 would leave half a pair, so the result is
    // one unit shorter than the limit.
    EXPECT_EQ(ScanArea::CutPaperName(pairAtEnd), std::u16string(31, u'a'));
    const std::u16string pairInside = std::u16string(30, u'a') + u"\U0001F4C4" + u"bb";
    // 30 letters and the pair fill the 32 exactly, so only "bb" is lost.
    EXPECT_EQ(ScanArea::CutPaperName(pairInside), std::u16string(30, u'a') + u"\U0001F4C4");
}

class ScanAreaTest : public UITest::ControllerTest {
protected:
    void SetUp() override {
        HalvoTest::EnsureSourceBundle();
        ASSERT_TRUE(ds.SetupCapabilities());
        // The pool exists only after SetupCapabilities, and the preview only after the controller
        // is set up, so this order must stay.
        setup(true, pool());
        preview = controller->previewFrame();
        ASSERT_TRUE(preview);
    }
    CCapPool* pool() { return ds.mCapPool.get(); }
    COrvaQZDS ds;
    std::shared_ptr<QZPreviewFrame> preview;
};

TEST_F(ScanAreaTest, ThePaperGivesThePreviewItsPageAndTheCropGoesBackToTheArea) {
    const float width = GetCapFloatValue(pool(), ICAP_PHYSICALWIDTH);
    const float height = GetCapFloatValue(pool(), ICAP_PHYSICALHEIGHT);
    ASSERT_GT(width, 0);
    SetCapSIntValue(pool(), QZCAP_PAPERSIZE, -1);
    SetCapSIntValue(pool(), ICAP_XRESOLUTION, 300);
    SetCapSIntValue(pool(), QZCAP_ROTATION, 2);
    controller->resetScanArea();
    // Rotation 2 turns the page a quarter: its width is the physical height and the other way
    // round.
    EXPECT_EQ(preview->baseSize(), (Size{height, width}));
    // The minimum of 64 pixels at 300 dpi, in base units: 64 * 1200 / 300 = 256.
    EXPECT_EQ(preview->minCropSize(), (Size{256, 256}));
    EXPECT_EQ(preview->cropRect(), (Rect{0, 0, height, width}));
    EXPECT_EQ(preview->informationMessage(), controller->localized("Simple EmptyPreview Info"));

    // Rotation 2: crop (x, y, w, h) is stored as (y, W - (x + w), h, w) and comes back.
    controller->mIsSetupSequence = true;  // keep the crop as drawn
    preview->setCropRect({1200, 2400, 3600, 4800});
    controller->decideScanArea(false);
    EXPECT_EQ(GetCapFloatValue(pool(), QZCAP_FRAMELEFT), 2400);
    // W in the formula is the width of the turned page, and that is the physical height.
    EXPECT_EQ(GetCapFloatValue(pool(), QZCAP_FRAMETOP), height - (1200 + 3600));
    EXPECT_EQ(GetCapFloatValue(pool(), QZCAP_FRAMEWIDTH), 4800);
    EXPECT_EQ(GetCapFloatValue(pool(), QZCAP_FRAMELENGTH), 3600);
    // Puts another crop in place, so that the one read after the sync can only come from the
    // stored area.
    preview->setCropRect({0, 0, 100, 100});
    controller->syncScanArea();
    EXPECT_EQ(preview->cropRect(), (Rect{1200, 2400, 3600, 4800}));

    // Outside the editing it is the whole page that is stored.
    controller->mIsSetupSequence = false;
    controller->decideScanArea(false);
    // The area is stored for the unrotated page, so width and height are not swapped here as they
    // are in baseSize.
    EXPECT_EQ(GetCapFloatValue(pool(), QZCAP_FRAMEWIDTH), width);
    EXPECT_EQ(GetCapFloatValue(pool(), QZCAP_FRAMELENGTH), height);
}

TEST_F(ScanAreaTest, DetectionGivesThePhysicalPageAndAnUnknownIdNone) {
    SetCapSIntValue(pool(), QZCAP_PAPERSIZE, -2);  // detection stores -2 with no name
    SetCapSIntValue(pool(), QZCAP_ROTATION, 1);
    controller->resetScanArea();
    EXPECT_EQ(preview->baseSize(),
              (Size{GetCapFloatValue(pool(), ICAP_PHYSICALWIDTH), GetCapFloatValue(pool(), ICAP_PHYSICALHEIGHT)}));
    SetCapSIntValue(pool(), QZCAP_PAPERSIZE, 9999);
    controller->resetScanArea();
    // An id that matches no paper gives an empty page and does not fall back to the physical size
    // as detection does.
    EXPECT_EQ(preview->baseSize(), (Size{0, 0}));
}

TEST_F(ScanAreaTest, ACustomPaperIsFoundByItsNameCutTo32UnitsAndAnUnusableOneIsSkipped) {
    using Kez::Platform::Dictionary;
    using Kez::Platform::Value;
    auto papers = Dictionary::make();
    // The first name is 40 units long, while the capability will hold 32, so the two match only if
    // the list's name is cut before comparing. The second entry has no Width.
    papers->set("CustomPapers",
                Value(Kez::Platform::Array::make(
                    {Value(Dictionary::make({{"Name", Value(std::string(40, 'x'))}, {"Width", Value(3000.0)},
                                             {"Height", Value(4000.0)}})),
                     Value(Dictionary::make({{"Name", Value("Bad")}, {"Height", Value(4000.0)}}))})));
    ASSERT_TRUE(controller->mUIParameters);
    controller->mUIParameters->set("SupportedPapers", Value(papers));
    // Builds the item as one byte with the length in units, then the UTF-16 text from byte 1, with
    // zeros after it. The text starts at an odd offset, so it is copied with memcpy. A failed
    // ASSERT in here leaves only the lambda, not the test.
    auto setName = [&](const std::u16string& name) {
        std::vector<std::uint8_t> item(256, 0);
        item[0] = static_cast<std::uint8_t>(name.size());
        std::memcpy(item.data() + 1, name.data(), 2 * name.size());
        ASSERT_TRUE(SetCapStrValue(pool(), QZCAP_CUSTOMPAPERNAME, item.data()));
    };
    SetCapSIntValue(pool(), QZCAP_PAPERSIZE, -2);
    SetCapSIntValue(pool(), QZCAP_ROTATION, 1);
    setName(std::u16string(32, u'x'));
    controller->resetScanArea();
    EXPECT_EQ(preview->baseSize(), (Size{3000, 4000}));
    // The name is found but the entry cannot be used, so the result is the same physical page as
    // for detection with no name.
    setName(u"Bad");
    controller->resetScanArea();
    EXPECT_EQ(preview->baseSize(),
              (Size{GetCapFloatValue(pool(), ICAP_PHYSICALWIDTH), GetCapFloatValue(pool(), ICAP_PHYSICALHEIGHT)}));
}

TEST_F(ScanAreaTest, OnlyTheEndOfARealCropChangeMarksTheFavourite) {
    SetCapSIntValue(pool(), QZCAP_PAPERSIZE, -1);
    controller->resetScanArea();
    preview->setCropRect({0, 0, 2400, 2400});
    // Calls the handler directly with the notification's payload, a rectangle as four numbers; the
    // preview's own crop is not touched.
    auto post = [&](const char* name, Rect r) {
        controller->handlePreviewFrameCropChange(
            {name, Kez::Platform::Value(Kez::Platform::Array::make({r.x, r.y, r.width, r.height})), nullptr});
    };
    // Makes sure the preview took the crop unchanged, as the first notification below relies on
    // being equal to it.
    ASSERT_EQ(preview->cropRect(), (Rect{0, 0, 2400, 2400}));
    calls.clear();
    post(kPreviewFrameCropChanged, {0, 0, 2400, 2400});
    // A new crop, but the drag is still going on. It must not be remembered as the current crop
    // either, or the same rectangle in the final notification would pass for no change and nothing
    // would be marked.
    post(kPreviewFrameCropChanging, {0, 0, 3600, 2400});
    EXPECT_EQ(calledTimes("changeFavoriteControls:"), 0);
    post(kPreviewFrameCropChanged, {0, 0, 3600, 2400});
    EXPECT_EQ(calledTimes("changeFavoriteControls:"), 1);
}

}  // namespace
