/*
 * Checks the helpers that stand between the source's code and its raw capability containers, along
 * with the conversions and tables used beside them. The pool tests share a fixture that builds a
 * fresh pool from a small constant table, so a value set in one test does not reach the next. The
 * other tests call free functions, partly with ordinary numbers worked out beforehand and partly
 * with NaN, infinity, zero resolution or malformed entries, which have to end in a defined result.
 * The paper tests also read the shipped paper list from disk, so a change to that list has to be
 * matched here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <optional>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/PaperSizes.h"
#include "Platform/Files.h"
#include "Platform/PropertyList.h"
#include "TwainFixtures.h"

using namespace HalvoTest;

namespace {

// The descriptors in `kTable` hold the addresses of these values, so they have to live as long as
// the table is used.
const std::int16_t kAll = -1;
const std::int32_t kSixHundred = 600;
// The range runs from -1000 to 1000 in 254 steps of 2000 / 254, about 7.874; it starts out at 0.
const float kBrightness[] = {0, 0, 1000, -1000, 2000.0f / 254};
const SCapRangeData kBrightnessData{kBrightness};
const SMakeCapDesc kTable[] = {
    {CAP_XFERCOUNT, TWON_ONEVALUE, TWTY_INT16, &kAll, 0},
    {0x8050, TWON_ONEVALUE, TWTY_INT32, &kSixHundred, 0},
    {ICAP_BRIGHTNESS, TWON_RANGE, CAPTYPE_FLOAT, &kBrightnessData, 0},
};

struct Pool : ::testing::Test {
    // A fatal failure in `SetUp` makes gtest skip the test body, so no test runs on a pool that
    // was not built.
    void SetUp() override { ASSERT_TRUE(pool.MakeCapabilities(kTable, std::size(kTable))); }
    CCapPool pool;
};

}  // namespace

TEST_F(Pool, ValueFunctionsReadAndWriteTheCurrentValue) {
    EXPECT_EQ(GetCapSIntValue(&pool, CAP_XFERCOUNT), -1);
    // The 16-bit -1 is sign-extended to 32 bits before it is read as unsigned, giving 0xFFFFFFFF
    // and not 65535.
    EXPECT_EQ(GetCapUIntValue(&pool, CAP_XFERCOUNT), 4294967295u);
    EXPECT_EQ(GetCapFloatValue(&pool, 0x8050), 600.0f);

    // A refused value leaves the current one in place: 1300 is past the end, so the next line
    // still reads 0.
    EXPECT_FALSE(SetCapSIntValue(&pool, ICAP_BRIGHTNESS, 1300));
    EXPECT_EQ(GetCapFloatValue(&pool, ICAP_BRIGHTNESS), 0.0f);
    EXPECT_TRUE(SetCapSIntValue(&pool, ICAP_BRIGHTNESS, -1000));
    EXPECT_EQ(GetCapSIntValue(&pool, ICAP_BRIGHTNESS), -1000);
    EXPECT_TRUE(SetCapFloatValue(&pool, ICAP_BRIGHTNESS, 12.75f));
    // Read as an integer, 12.75 loses its fraction. The neighbouring steps are 7.87 and 15.75, so
    // the value was not moved to a step either.
    EXPECT_EQ(GetCapSIntValue(&pool, ICAP_BRIGHTNESS), 12);
    EXPECT_EQ(GetCapStepSize(&pool, ICAP_BRIGHTNESS), 2000.0f / 254);
    EXPECT_EQ(GetCapStepSize(&pool, 0x8050), 600.0f);  // not a range: the current value
    ResetCapValue(&pool, ICAP_BRIGHTNESS);
    EXPECT_EQ(GetCapFloatValue(&pool, ICAP_BRIGHTNESS), 0.0f);

    EXPECT_TRUE(SetCapUIntValue(&pool, CAP_XFERCOUNT, 10));
    EXPECT_EQ(GetCapSIntValue(&pool, CAP_XFERCOUNT), 10);

    // Absent ids and a missing pool read 0 and take nothing.
    EXPECT_EQ(GetCapUIntValue(&pool, 0x9999), 0u);
    EXPECT_FALSE(SetCapUIntValue(&pool, 0x9999, 1));
    EXPECT_EQ(GetCapFloatValue(nullptr, ICAP_BRIGHTNESS), 0.0f);
    EXPECT_FALSE(SetCapFloatValue(nullptr, ICAP_BRIGHTNESS, 1));
    // Nothing to compare: the reset of an absent id just has to return.
    ResetCapValue(&pool, 0x9999);
}

TEST_F(Pool, StringFunctionsCopyWholeItems) {
    pool.AppendCapability(0x8070, std::make_unique<CCapOneValue>(TWTY_STR32, Pascal("Standard").data(), false));
    // Filled with 0xEE so that bytes left uncopied would show: the helper has to write all 34
    // bytes, padding included.
    std::vector<std::uint8_t> buffer(34, 0xEE);
    EXPECT_EQ(GetCapStrValue(&pool, 0x8070, buffer.data()), buffer.data());
    EXPECT_EQ(buffer, Pascal("Standard"));
    EXPECT_TRUE(SetCapStrValue(&pool, 0x8070, Pascal("Mine").data()));
    GetCapStrValue(&pool, 0x8070, buffer.data());
    // The shorter text leaves nothing of "Standard" behind it, because the whole item is replaced.
    EXPECT_EQ(buffer, Pascal("Mine"));

    auto tooLong = Pascal("Mine");
    // After the length byte an item of 34 bytes has room for 33, so a length of 34 would reach one
    // byte past its end.
    tooLong[0] = 34;
    EXPECT_FALSE(SetCapStrValue(&pool, 0x8070, tooLong.data()));
    // 255 is the full-automatic marker, not a length: it is taken.
    tooLong[0] = static_cast<std::uint8_t>(kNameMarker);
    EXPECT_TRUE(SetCapStrValue(&pool, 0x8070, tooLong.data()));
    GetCapStrValue(&pool, 0x8070, buffer.data());
    EXPECT_EQ(buffer[0], 255);
    // Not a string capability: the buffer stays untouched.
    std::vector<std::uint8_t> other(34, 0xEE);
    GetCapStrValue(&pool, CAP_XFERCOUNT, other.data());
    EXPECT_EQ(other, std::vector<std::uint8_t>(34, 0xEE));
    EXPECT_FALSE(SetCapStrValue(&pool, CAP_XFERCOUNT, Pascal("1").data()));
}

TEST(Fix32, ConversionsFollowTheStandardAndSaturate) {
    struct Case {
        float value;
        std::int16_t whole;
        std::uint16_t frac;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // A value is scaled by 65536, rounded and split into a signed whole and an unsigned fraction.
    // 2.54 gives 166461.44, so 166461 = 2 × 65536 + 35389. What does not fit stops at the nearest
    // end of the 32-bit range, and NaN becomes 0.
    const Case cases[] = {
        {1.0f, 1, 0},
        {2.54f, 2, 35389},
        {8.5f, 8, 32768},
        {-1.5f, -2, 32769},  // the standard's rounding: -98303 / 65536
        {std::numeric_limits<float>::quiet_NaN(), 0, 0},
        {1e10f, 32767, 65535},
        {inf, 32767, 65535},
        {-1e10f, -32768, 0},
    };
    for (const Case& c : cases) {
        const TW_FIX32 fix = FloatToFix32(c.value);
        EXPECT_EQ(fix.Whole, c.whole) << c.value;
        EXPECT_EQ(fix.Frac, c.frac) << c.value;
    }
    EXPECT_EQ(Fix32ToFloat(Fix(8, 32768)), 8.5f);
    // The fraction is added to the whole even below zero: -2 + 32768 / 65536 = -1.5.
    EXPECT_EQ(Fix32ToFloat(Fix(-2, 32768)), -1.5f);
}

TEST(UnitConversion, PixelsInchesAndCentimetres) {
    TW_FIX32 inch = PixelToInch(300, 300);
    EXPECT_EQ(inch.Whole, 1);
    EXPECT_EQ(inch.Frac, 0);
    TW_FIX32 cm = PixelToCm(300, 300);
    EXPECT_EQ(cm.Whole, 2);
    EXPECT_EQ(cm.Frac, 35389);
    EXPECT_EQ(InchToPixel(FloatToFix32(8.5f), 300), 2550);
    // 2480 / 300 is stored as 541764 / 65536, slightly too small; times 300 that is 2479.9988,
    // which is cut to 2479.
    EXPECT_EQ(InchToPixel(PixelToInch(2480, 300), 300), 2479);  // truncated, not rounded
    // 21 / 2.54 × 200 = 1653.54, cut to 1653.
    EXPECT_EQ(CmToPixel(FloatToFix32(21.0f), 200), 1653);
    // No resolution: saturated, not undefined.
    EXPECT_EQ(PixelToInch(300, 0).Whole, 32767);
    // 0 / 0 is NaN, which converts to 0, while 300 / 0 is infinite and stops at the largest whole.
    EXPECT_EQ(PixelToInch(0, 0).Whole, 0);
}

TEST(ToneTables, GammaCurvesAndCorruptGammaValues) {
    std::uint8_t gamma[256], linear[256];
    MakeLinearTable(linear);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(linear[i], i);
    MakeGammaTable(gamma, 1.0f);
    EXPECT_EQ(std::memcmp(gamma, linear, 256), 0);
    MakeGammaTable(gamma, 2.2f);
    // 255 × (128 / 255)^(1 / 2.2) = 186.4.
    EXPECT_EQ(gamma[128], 186);
    EXPECT_EQ(gamma[0], 0);
    EXPECT_EQ(gamma[255], 255);

    // A damaged preference file may hold any gamma value.
    MakeGammaTable(gamma, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(gamma[0], 0);
    EXPECT_EQ(gamma[128], 0);
    MakeGammaTable(gamma, -1.0f);  // powf(0, -1) is infinite
    EXPECT_EQ(gamma[0], 255);
    EXPECT_EQ(gamma[128], 255);
    // 1 / 0 is an infinite exponent: it takes each fraction below 1 to 0, while 1 itself stays 1,
    // so only the last entry keeps 255.
    MakeGammaTable(gamma, 0.0f);
    EXPECT_EQ(gamma[128], 0);
    EXPECT_EQ(gamma[255], 255);
}

// The model paper list holds metric papers at their exact size in 1/1200
// inch, so the panels' millimetres ("%.02f") are whole; a frame takes the
// nearest whole unit, the size the list held before, so the pages keep
// their pixel sizes.
TEST(ModelPapers, MetricPapersShowWholeMillimetresAndFrameAsBefore) {
    const std::optional<Kez::Platform::Bytes> bytes = Kez::Platform::Files::read(std::string(HALVO_RESOURCES) + "/QZPaperSize.plist");
    ASSERT_TRUE(bytes);
    const std::optional<Kez::Platform::Value> list = Kez::Platform::PropertyList::read(*bytes);
    ASSERT_TRUE(list && list->array());
    struct Paper {
        const char* name;
        const char* millimetres;
        float width, height;  // frame units
    };
    const Paper papers[] = {
        {"A4", "210.00 x 297.00", 9921, 14031},         {"A5", "148.00 x 210.00", 6992, 9921},
        {"A5 Landscape", "210.00 x 148.00", 9921, 6992}, {"A6", "105.00 x 148.00", 4961, 6992},
        {"A6 Landscape", "148.00 x 105.00", 6992, 4961}, {"JIS B5", "182.00 x 257.00", 8598, 12142},
        {"JIS B6", "128.00 x 182.00", 6047, 8598},      {"JIS B6 Landscape", "182.00 x 128.00", 8598, 6047},
        {"US Legal", "215.90 x 355.60", 10200, 16800},  {"US Letter", "215.90 x 279.40", 10200, 13200},
    };
    // Rows are matched to the list by position, so a paper added to the list or moved in it needs
    // the same change in this table.
    ASSERT_EQ(list->array()->size(), std::size(papers));
    for (std::size_t i = 0; i < std::size(papers); ++i) {
        const Kez::Platform::DictionaryRef entry = list->array()->at(i).dictionary();
        ASSERT_TRUE(entry);
        SCOPED_TRACE(papers[i].name);
        EXPECT_EQ(*entry->get("Name").string(), papers[i].name);
        const double w = entry->get("Width").asDouble(), h = entry->get("Height").asDouble();
        char shown[64];
        // Turns 1/1200 inch into millimetres. A4's width is 210 / 25.4 × 1200 = 9921.26; a stored
        // 9921 would show as 209.99, so the list needs the fraction while the frame drops it.
        std::snprintf(shown, sizeof shown, "%.02f x %.02f", w * 25.4 / 1200, h * 25.4 / 1200);
        EXPECT_STREQ(shown, papers[i].millimetres);
        EXPECT_EQ(PaperFrameUnits(w), papers[i].width);
        EXPECT_EQ(PaperFrameUnits(h), papers[i].height);
        // The one reader answers both: the exact size shown and the frame.
        const std::optional<SPaperSize> read = ModelPaperSize(list->array(), entry->get("ID").asInt64());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->shownWidth, w);
        EXPECT_EQ(read->shownHeight, h);
        EXPECT_EQ(read->frameWidth, papers[i].width);
        EXPECT_EQ(read->frameLength, papers[i].height);
    }
    // A side that is no usable length gives 0 instead of a negative or undefined frame.
    EXPECT_EQ(PaperFrameUnits(-1), 0.0f);
    EXPECT_EQ(PaperFrameUnits(std::numeric_limits<double>::quiet_NaN()), 0.0f);
}

// Entries a damaged preference file or paper list may hold: only one with
// two numeric sides a frame can hold is a paper.
TEST(PaperSizes, OnlyAnEntryWithUsableSidesIsAPaper) {
    using Kez::Platform::Dictionary;
    using Kez::Platform::Value;
    // Each entry built here has the id 4, which the lookup by id at the end of the test relies on.
    const auto entry = [](Value width, Value height) {
        return Value(Dictionary::make({{"ID", Value(4)}, {"Width", width}, {"Height", height}}));
    };
    const struct {
        const char* what;
        Value entry;
        bool paper;
    } cases[] = {
        {"sides of a fraction", entry(Value(2000.4), Value(3000.5)), true},
        {"a side of 0", entry(Value(0), Value(3000)), false},
        {"a negative side", entry(Value(-2000), Value(3000)), false},
        {"a side that is text", entry(Value("2000"), Value(3000)), false},
        {"a side beyond reach", entry(Value(1e12), Value(3000)), false},
        {"a side missing", Value(Dictionary::make({{"Width", Value(2000)}})), false},
        {"no dictionary", Value(7), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<SPaperSize> size = PaperSizeOf(c.entry);
        ASSERT_EQ(size.has_value(), c.paper);
        // The numbers below belong to the one case that is a paper: 2000.4 goes down to 2000, and
        // 3000.5 goes up to 3001.
        if (!size) continue;
        EXPECT_EQ(size->shownWidth, 2000.4);
        EXPECT_EQ(size->frameWidth, 2000.0f);
        EXPECT_EQ(size->frameLength, 3001.0f);
    }
    // Of two entries of one id the last usable one counts.
    const auto list = Kez::Platform::Array::make({cases[0].entry, entry(Value(100), Value(200)), cases[1].entry});
    // The last entry with id 4 has a side of 0 and is passed over, so the 100 × 200 entry before
    // it wins over the first.
    EXPECT_EQ(ModelPaperSize(list, 4)->frameWidth, 100.0f);
    EXPECT_FALSE(ModelPaperSize(list, 5));
    EXPECT_FALSE(ModelPaperSize(nullptr, 4));
}
