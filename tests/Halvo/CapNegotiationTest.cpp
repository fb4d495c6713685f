// The capability set of the Halvo source and how a host's triplets are
// answered: the rules that tie settings together, states, units and the
// checks on a host's containers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "DataSourceFixtures.h"
#include "Halvo/Core/Base/FloatSteps.h"

using namespace HalvoTest;

namespace {

// A one-value reduced to its type and 32 raw bits, so one table can hold items of different types.
struct Item {
    TW_UINT16 itemType;
    std::uint32_t bits;
};
// Copies the four bytes of the fixed-point value as they lie in memory; a numeric cast would send
// the number instead of its Whole and Frac halves.
Item Fx(float v) {
    const TW_FIX32 f = FloatToFix32(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return {TWTY_FIX32, bits};
}
Item U16(std::uint16_t v) { return {TWTY_UINT16, v}; }
// The cast through 16 bits keeps the upper half zero: -1 is sent as 0x0000FFFF.
Item I16(std::int16_t v) { return {TWTY_INT16, static_cast<std::uint16_t>(v)}; }
Item I32(std::int32_t v) { return {TWTY_INT32, static_cast<std::uint32_t>(v)}; }
Item Bool(bool v) { return {TWTY_BOOL, v ? 1u : 0u}; }

using Values = std::vector<std::pair<TW_UINT16, float>>;

// One MSG_SET: the values set directly before, the host's one-value, the
// expected return and condition codes, and values afterwards.
struct SetCase {
    const char* what;
    // Written through the pool, so these may form combinations that the rules would not leave
    // behind, such as colour with one bit.
    Values before;
    TW_UINT16 id;
    Item item;
    // 0 is success and 1 is failure.
    TW_UINT16 rc;
    // 10 is a bad value, 13 an unsupported capability and 14 an operation the capability does not
    // allow; 0 means that none was recorded.
    TW_INT16 condition;
    // Compared exactly as floats, so the side effects a row names are checked along with the value
    // itself.
    Values after;
};

constexpr TW_UINT16 BACK = QZCAP_BACKBRIGHTNESS;

// Rows do not depend on each other's order, since each starts from a rebuilt source. What a row
// does not set has its default: 300 dpi, black and white, one bit, paper 9, no scan area.
// Thresholds map to brightness as threshold × 7.8470588 - 1000 with the fraction cut off: 128
// gives 4.42, so 4, and 255 gives 1001, which is held at 1000. Refused rows also list the settings
// that would have followed, to show that a refusal stops the rules as well.
const SetCase kSetCases[] = {
    {"400 dpi sets the other axis, no moire reduction and no automatic resolution",
     {{QZCAP_REDUCEMOIRE, 2}, {QZCAP_AUTORESOLUTION, 1}}, ICAP_XRESOLUTION, Fx(400), 0, 0,
     {{ICAP_XRESOLUTION, 400}, {ICAP_YRESOLUTION, 400}, {QZCAP_REDUCEMOIRE, 1}, {QZCAP_AUTORESOLUTION, 0}}},
    {"300 dpi turns fast moire reduction into fine", {{ICAP_XRESOLUTION, 400}, {ICAP_YRESOLUTION, 400}, {QZCAP_REDUCEMOIRE, 2}},
     ICAP_YRESOLUTION, Fx(300), 0, 0, {{ICAP_XRESOLUTION, 300}, {ICAP_YRESOLUTION, 300}, {QZCAP_REDUCEMOIRE, 3}}},
    {"200 dpi leaves moire reduction", {{QZCAP_REDUCEMOIRE, 2}}, ICAP_XRESOLUTION, Fx(200), 0, 0,
     {{ICAP_YRESOLUTION, 200}, {QZCAP_REDUCEMOIRE, 2}}},
    {"a resolution not offered is refused and nothing follows", {{QZCAP_REDUCEMOIRE, 2}}, ICAP_XRESOLUTION, Fx(350), 1,
     10, {{ICAP_XRESOLUTION, 300}, {ICAP_YRESOLUTION, 300}, {QZCAP_REDUCEMOIRE, 2}}},
    {"a transfer count of 0 is refused and the old count kept", {{CAP_XFERCOUNT, 5}}, CAP_XFERCOUNT, I16(0), 1, 10,
     {{CAP_XFERCOUNT, 5}}},
    {"a transfer count below -1 is refused", {{CAP_XFERCOUNT, 5}}, CAP_XFERCOUNT, I16(-2), 1, 10, {{CAP_XFERCOUNT, 5}}},
    {"a transfer count of -1 keeps duplex", {{CAP_DUPLEXENABLED, 1}, {CAP_XFERCOUNT, 3}}, CAP_XFERCOUNT, I16(-1), 0, 0,
     {{CAP_XFERCOUNT, -1}, {CAP_DUPLEXENABLED, 1}, {CAP_AUTOFEED, 1}}},
    {"a boolean set to 7 is stored as 1", {}, CAP_DUPLEXENABLED, Item{TWTY_BOOL, 7u}, 0, 0, {{CAP_DUPLEXENABLED, 1}}},
    {"a transfer count ends automatic feeding", {}, CAP_XFERCOUNT, I16(10), 0, 0,
     {{CAP_XFERCOUNT, 10}, {CAP_AUTOFEED, 0}, {CAP_AUTOSCAN, 0}}},
    {"duplex on turns a count of 1 into all pages and ends folio", {{CAP_XFERCOUNT, 1}, {QZCAP_FOLIO, 1}},
     CAP_DUPLEXENABLED, Bool(true), 0, 0, {{CAP_DUPLEXENABLED, 1}, {CAP_XFERCOUNT, -1}, {QZCAP_FOLIO, 0}}},
    {"duplex on keeps a count of 3", {{CAP_XFERCOUNT, 3}, {QZCAP_FOLIO, 1}}, CAP_DUPLEXENABLED, Bool(true), 0, 0,
     {{CAP_XFERCOUNT, 3}, {QZCAP_FOLIO, 0}}},
    {"duplex off changes nothing else", {{CAP_XFERCOUNT, 1}, {QZCAP_FOLIO, 1}}, CAP_DUPLEXENABLED, Bool(false), 0, 0,
     {{CAP_XFERCOUNT, 1}, {QZCAP_FOLIO, 1}}},
    {"black and white makes one bit and ends automatic colour",
     {{ICAP_PIXELTYPE, 2}, {ICAP_BITDEPTH, 8}, {QZCAP_AUTOCOLORMODE, 1}}, ICAP_PIXELTYPE, U16(0), 0, 0,
     {{ICAP_PIXELTYPE, 0}, {ICAP_BITDEPTH, 1}, {QZCAP_AUTOCOLORMODE, 0}}},
    {"colour makes eight bits", {}, ICAP_PIXELTYPE, U16(2), 0, 0, {{ICAP_BITDEPTH, 8}}},
    {"eight bits on a black-and-white source make it gray", {{QZCAP_AUTOCOLORMODE, 1}}, ICAP_BITDEPTH, U16(8), 0, 0,
     {{ICAP_PIXELTYPE, 1}, {ICAP_BITDEPTH, 8}, {QZCAP_AUTOCOLORMODE, 0}}},
    {"eight bits keep colour", {{ICAP_PIXELTYPE, 2}, {ICAP_BITDEPTH, 1}}, ICAP_BITDEPTH, U16(8), 0, 0,
     {{ICAP_PIXELTYPE, 2}}},
    {"a bit depth not offered is refused", {}, ICAP_BITDEPTH, U16(4), 1, 10, {{ICAP_BITDEPTH, 1}}},
    {"feeder off ends automatic feeding", {}, CAP_FEEDERENABLED, Bool(false), 0, 0,
     {{CAP_FEEDERENABLED, 0}, {CAP_AUTOFEED, 0}, {CAP_AUTOSCAN, 0}}},
    {"automatic scan on means all pages and both switches",
     {{CAP_XFERCOUNT, 5}, {CAP_AUTOFEED, 0}, {CAP_AUTOSCAN, 0}}, CAP_AUTOSCAN, Bool(true), 0, 0,
     {{CAP_XFERCOUNT, -1}, {CAP_AUTOFEED, 1}, {CAP_AUTOSCAN, 1}}},
    {"automatic feed off turns both off and keeps the count", {{CAP_XFERCOUNT, 5}}, CAP_AUTOFEED, Bool(false), 0, 0,
     {{CAP_XFERCOUNT, 5}, {CAP_AUTOFEED, 0}, {CAP_AUTOSCAN, 0}}},
    {"automatic deskew sets the source's deskew", {}, ICAP_AUTOMATICDESKEW, Bool(true), 0, 0, {{QZCAP_DESKEW, 1}}},
    {"a new paper gives its whole frame and ends automatic size",
     {{QZCAP_AUTOSIZE, 1}, {QZCAP_FRAMELEFT, 10}, {QZCAP_FRAMEWIDTH, 100}}, QZCAP_PAPERSIZE, I32(0), 0, 0,
     {{QZCAP_PAPERSIZE, 0}, {QZCAP_AUTOSIZE, 0}, {QZCAP_FRAMELEFT, 0}, {QZCAP_FRAMEWIDTH, 9921}, {QZCAP_FRAMELENGTH, 14031}}},
    {"the same paper keeps the frame", {{QZCAP_AUTOSIZE, 1}, {QZCAP_FRAMELEFT, 10}, {QZCAP_FRAMEWIDTH, 100}},
     QZCAP_PAPERSIZE, I32(9), 0, 0, {{QZCAP_AUTOSIZE, 1}, {QZCAP_FRAMELEFT, 10}, {QZCAP_FRAMEWIDTH, 100}}},
    {"a frame edge without a scan area succeeds but gives the whole paper",
     {{QZCAP_FRAMELEFT, 100}, {QZCAP_FRAMEWIDTH, 50}}, QZCAP_FRAMELEFT, I32(500), 0, 0,
     {{QZCAP_FRAMELEFT, 0}, {QZCAP_FRAMETOP, 0}, {QZCAP_FRAMEWIDTH, 10200}, {QZCAP_FRAMELENGTH, 13200}}},
    {"a frame edge with a scan area is taken", {{QZCAP_SCANAREA, 1}, {QZCAP_FRAMEWIDTH, 50}}, QZCAP_FRAMELEFT, I32(500), 0,
     0, {{QZCAP_FRAMELEFT, 500}, {QZCAP_FRAMEWIDTH, 50}}},
    {"brightness for both sides sets the back too", {}, ICAP_BRIGHTNESS, Fx(100), 0, 0,
     {{ICAP_BRIGHTNESS, 100}, {BACK, 100}}},
    {"brightness for the front alone", {{QZCAP_WINDOW, 1}}, ICAP_BRIGHTNESS, Fx(100), 0, 0,
     {{ICAP_BRIGHTNESS, 100}, {BACK, 0}}},
    {"brightness for the back alone", {{QZCAP_WINDOW, -1}}, ICAP_BRIGHTNESS, Fx(100), 0, 0,
     {{ICAP_BRIGHTNESS, 0}, {BACK, 100}}},
    {"a brightness beyond its range changes neither side", {}, ICAP_BRIGHTNESS, Fx(1500), 1, 10,
     {{ICAP_BRIGHTNESS, 0}, {BACK, 0}}},
    {"drop-out colour for both sides", {}, QZCAP_DROPOUTCOLOR, I32(2), 0, 0,
     {{QZCAP_DROPOUTCOLOR, 2}, {QZCAP_BACKDROPOUTCOLOR, 2}}},
    // From brightness 100, which reads as threshold 141.
    {"threshold 128 on black and white sets both brightness values to 4", {{ICAP_BRIGHTNESS, 100}}, ICAP_THRESHOLD,
     Fx(128), 0, 0,
     {{ICAP_THRESHOLD, 128}, {ICAP_BRIGHTNESS, 4}, {BACK, 4}}},
    {"threshold 0 gives -1000", {}, ICAP_THRESHOLD, Fx(0), 0, 0, {{ICAP_BRIGHTNESS, -1000}, {BACK, -1000}}},
    {"threshold 255 gives 1001, beyond the range: both brightness values take its end",
     {{ICAP_BRIGHTNESS, 50}, {BACK, 60}}, ICAP_THRESHOLD, Fx(255), 0, 0,
     {{ICAP_THRESHOLD, 255}, {ICAP_BRIGHTNESS, 1000}, {BACK, 1000}}},
    {"a threshold on a gray source succeeds and changes nothing", {{ICAP_PIXELTYPE, 1}, {ICAP_BRIGHTNESS, 50}},
     ICAP_THRESHOLD, Fx(200), 0, 0, {{ICAP_THRESHOLD, 128}, {ICAP_BRIGHTNESS, 50}}},
    {"a threshold beyond 255 is refused", {}, ICAP_THRESHOLD, Fx(300), 1, 10, {{ICAP_THRESHOLD, 128}, {ICAP_BRIGHTNESS, 0}}},
    {"US Letter selects paper 9 and its frame, whatever frame was set",
     {{QZCAP_PAPERSIZE, 0}, {QZCAP_SCANAREA, 1}, {QZCAP_FRAMELEFT, 100}, {QZCAP_FRAMEWIDTH, 2000}},
     ICAP_SUPPORTEDSIZES, U16(3), 0, 0,
     {{QZCAP_PAPERSIZE, 9}, {QZCAP_FRAMELEFT, 0}, {QZCAP_FRAMETOP, 0}, {QZCAP_FRAMEWIDTH, 10200},
      {QZCAP_FRAMELENGTH, 13200}}},
    {"US Letter while US Letter is in force keeps the frame set",
     {{QZCAP_SCANAREA, 1}, {QZCAP_FRAMELEFT, 100}, {QZCAP_FRAMEWIDTH, 2000}, {QZCAP_FRAMELENGTH, 3000}},
     ICAP_SUPPORTEDSIZES, U16(3), 0, 0,
     {{QZCAP_PAPERSIZE, 9}, {QZCAP_FRAMELEFT, 100}, {QZCAP_FRAMEWIDTH, 2000}, {QZCAP_FRAMELENGTH, 3000}}},
    {"no size keeps the largest paper and its frame",
     {{QZCAP_PAPERSIZE, -1}, {QZCAP_SCANAREA, 1}, {QZCAP_FRAMELEFT, 100}, {QZCAP_FRAMEWIDTH, 10000},
      {QZCAP_FRAMELENGTH, 16000}},
     ICAP_SUPPORTEDSIZES, U16(0), 0, 0,
     {{QZCAP_PAPERSIZE, -1}, {QZCAP_FRAMELEFT, 100}, {QZCAP_FRAMEWIDTH, 10000}, {QZCAP_FRAMELENGTH, 16000}}},
    {"no size keeps a paper without a code of its own and its frame",
     {{QZCAP_PAPERSIZE, 7}, {QZCAP_FRAMEWIDTH, 8598}, {QZCAP_FRAMELENGTH, 6047}}, ICAP_SUPPORTEDSIZES, U16(0), 0, 0,
     {{QZCAP_PAPERSIZE, 7}, {QZCAP_FRAMELEFT, 0}, {QZCAP_FRAMEWIDTH, 8598}, {QZCAP_FRAMELENGTH, 6047}}},
    {"US Legal selects paper 8 and its frame", {}, ICAP_SUPPORTEDSIZES, U16(4), 0, 0,
     {{QZCAP_PAPERSIZE, 8}, {QZCAP_FRAMELEFT, 0}, {QZCAP_FRAMEWIDTH, 10200}, {QZCAP_FRAMELENGTH, 16800}}},
    {"A6 selects paper 3", {}, ICAP_SUPPORTEDSIZES, U16(13), 0, 0, {{QZCAP_PAPERSIZE, 3}}},
    {"JIS B6 selects paper 6", {}, ICAP_SUPPORTEDSIZES, U16(39), 0, 0, {{QZCAP_PAPERSIZE, 6}}},
    {"a size not offered is refused", {}, ICAP_SUPPORTEDSIZES, U16(7), 1, 10, {{QZCAP_PAPERSIZE, 9}}},
    {"a frame as another item type is refused untouched", {}, ICAP_FRAMES, Fx(1), 1, 10,
     {{QZCAP_SCANAREA, 0}, {QZCAP_FRAMEWIDTH, 0}}},
    {"a read-only capability", {}, CAP_DUPLEX, U16(1), 1, 14, {}},
    {"a capability the source does not hold", {}, 0x1234, U16(1), 1, 13, {}},
    {"a model capability with the wrong item type", {}, QZCAP_MARGIN, U16(5), 1, 10, {{QZCAP_MARGIN, 0}}},
};

class Negotiation : public SourceTest {};

}  // namespace

// Runs each row as a host would send it: defaults, starting values, one MSG_SET, then the codes
// and the settings it left behind.
TEST_F(Negotiation, SetRulesTieSettingsTogether) {
    for (const SetCase& c : kSetCases) {
        SCOPED_TRACE(c.what);
        Rebuild();
        // Fatal, because a row whose starting values were not taken would test something else. The
        // setters bypass the rules, so the order of these values does not matter.
        for (const auto& [id, value] : c.before) ASSERT_TRUE(SetCapFloatValue(pool(), id, value)) << std::hex << id;
        // Cleared so that a code left by an earlier call cannot pass for this one's.
        ds.mConditionCode = 0;
        EXPECT_EQ(SetOne(c.id, c.item.itemType, c.item.bits), c.rc);
        EXPECT_EQ(ds.mConditionCode, c.condition);
        // Reads the pool and not a host's answer, since a MSG_GET may refresh the value it is
        // asked for.
        for (const auto& [id, value] : c.after) EXPECT_EQ(Float(id), value) << std::hex << id;
    }
}

TEST_F(Negotiation, TripletsKeepToTheirStates) {
    const auto set400 = [&] { return SetFix(ICAP_XRESOLUTION, 400); };
    // The three states here other than open: reading works in all but the closed one, while
    // changing a value works in none of them.
    for (std::uint32_t state : {CDataSource::kClosed, CDataSource::kEnabled, CDataSource::kTransferReady}) {
        SCOPED_TRACE(state);
        ds.mState = state;
        const bool open = state != CDataSource::kClosed;
        EXPECT_EQ(Get(MSG_GET, ICAP_XRESOLUTION).rc, open ? TWRC_SUCCESS : TWRC_FAILURE);
        EXPECT_EQ(Get(MSG_GETCURRENT, ICAP_XRESOLUTION).rc, open ? TWRC_SUCCESS : TWRC_FAILURE);
        // A reset changes the value, so it is held to the same state as a set, although it also
        // answers like a get.
        EXPECT_EQ(Get(MSG_RESET, ICAP_XRESOLUTION).rc, TWRC_FAILURE);
        EXPECT_EQ(ds.mConditionCode, TWCC_SEQERROR);
        EXPECT_EQ(set400(), TWRC_FAILURE);
        EXPECT_EQ(ds.mConditionCode, TWCC_SEQERROR);
    }
    // None of the sets and resets refused in the loop has touched the value.
    EXPECT_EQ(Float(ICAP_XRESOLUTION), 300);

    // In state open a reset answers the default, and the other axis stays.
    ds.mState = CDataSource::kOpen;
    ASSERT_EQ(set400(), TWRC_SUCCESS);
    const Answer reset = Get(MSG_RESET, ICAP_XRESOLUTION);
    ASSERT_EQ(reset.rc, TWRC_SUCCESS);
    EXPECT_EQ(reset.conType, TWON_ONEVALUE);
    EXPECT_EQ(reset.itemType(), TWTY_FIX32);
    EXPECT_EQ(reset.fix(), 300);
    EXPECT_EQ(Float(ICAP_XRESOLUTION), 300);
    // The set to 400 moved both axes, but the reset moves only the one it names: the rule that
    // ties the axes together does not run for it.
    EXPECT_EQ(Float(ICAP_YRESOLUTION), 400);

    // The source is open here, so the failure comes from the unknown id and has a different code
    // from the state errors above.
    EXPECT_EQ(Get(MSG_GET, 0x1234).rc, TWRC_FAILURE);
    EXPECT_EQ(ds.mConditionCode, TWCC_CAPUNSUPPORTED);
}

TEST_F(Negotiation, GetAnswersTheContainerAndTheCurrentAndDefaultValues) {
    // Moves the current value off the default, so that the two indexes and the two answers below
    // have to differ.
    ASSERT_EQ(SetFix(ICAP_XRESOLUTION, 400), TWRC_SUCCESS);
    const Answer all = Get(MSG_GET, ICAP_XRESOLUTION);
    ASSERT_EQ(all.conType, TWON_ENUMERATION);
    // An enumeration starts with its item type in 2 bytes, followed by three 4-byte fields: the
    // item count at 2, the current index at 6 and the default index at 10. The items begin at 14.
    // Index 4 is 300 dpi and index 5 is 400.
    EXPECT_EQ(At32(all.bytes, 2), 7u);  // 100 ... 600
    EXPECT_EQ(At32(all.bytes, 6), 5u);  // 400 is current
    EXPECT_EQ(At32(all.bytes, 10), 4u);
    EXPECT_EQ(Get(MSG_GETCURRENT, ICAP_XRESOLUTION).fix(), 400);
    EXPECT_EQ(Get(MSG_GETDEFAULT, ICAP_XRESOLUTION).fix(), 300);

    // TWAIN's own strings cross to the host as C strings.
    const Answer halftone = Get(MSG_GETCURRENT, ICAP_HALFTONES);
    ASSERT_EQ(halftone.itemType(), TWTY_STR32);
    // Skips the 2-byte item type. In the pool the same text starts with a length byte, which must
    // not reach the host.
    EXPECT_STREQ(reinterpret_cast<const char*>(halftone.bytes.data() + 2), "None");
}

// With the window on the back, a host that asks for the front's id gets the back's value; the
// capabilities themselves stay as they are.
TEST_F(Negotiation, TheBackSideWindowRedirectsEveryTwin) {
    SetCapFloatValue(pool(), ICAP_BRIGHTNESS, 100);
    SetCapFloatValue(pool(), BACK, -200);
    SetCapSIntValue(pool(), QZCAP_WINDOW, -1);
    const Answer brightness = Get(MSG_GET, ICAP_BRIGHTNESS);
    ASSERT_EQ(brightness.conType, TWON_RANGE);
    // Scaled by 65536, -200 is -13107200; adding one half and cutting towards zero leaves
    // -13107199, hence the tolerance. A positive whole number such as the 100 below comes through
    // exactly.
    EXPECT_NEAR(brightness.fix(offsetof(TW_RANGE, CurrentValue)), -200, 1e-4);  // Fix32 rounds up by 1/65536
    // Capabilities without a twin answer themselves.
    EXPECT_EQ(Get(MSG_GETCURRENT, ICAP_XRESOLUTION).fix(), 300);
    // With the window back at 0 the same request gives the front's value again, so nothing was
    // copied from one side to the other.
    SetCapSIntValue(pool(), QZCAP_WINDOW, 0);
    EXPECT_EQ(Get(MSG_GET, ICAP_BRIGHTNESS).fix(offsetof(TW_RANGE, CurrentValue)), 100);
}

// The threshold follows the brightness: a read works it out as (brightness + 1000) / 7.8470588,
// rounded to the nearest whole number.
TEST_F(Negotiation, ThresholdReadsTheBrightnessInUse) {
    SetCapFloatValue(pool(), ICAP_BRIGHTNESS, 100);
    ASSERT_EQ(SetFix(ICAP_THRESHOLD, 128), TWRC_SUCCESS);
    ASSERT_EQ(Float(ICAP_BRIGHTNESS), 4);
    // (4 + 1000) / 7.8470588 = 127.9, the nearest threshold 128: a set 128 reads back as 128.
    EXPECT_EQ(Get(MSG_GET, ICAP_THRESHOLD).fix(offsetof(TW_RANGE, CurrentValue)), 128);

    // MSG_GETCURRENT answers the value after its own refresh.
    SetCapFloatValue(pool(), ICAP_BRIGHTNESS, -1000);
    // No MSG_GET comes before this, so a threshold refreshed only there would still read 128.
    EXPECT_EQ(Get(MSG_GETCURRENT, ICAP_THRESHOLD).fix(), 0);

    // The back side's brightness when the window addresses the back.
    SetCapFloatValue(pool(), BACK, 1000);
    SetCapSIntValue(pool(), QZCAP_WINDOW, -1);
    // The answer is dropped because the refresh also writes the pool, which is what the next line
    // reads: (1000 + 1000) / 7.8470588 = 254.9, so 255. The front's -1000 would have given 0.
    Get(MSG_GET, ICAP_THRESHOLD);
    EXPECT_EQ(Float(ICAP_THRESHOLD), 255);
}

TEST_F(Negotiation, ThresholdsDefaultIsTheRangesDefault) {
    // Whatever brightness is in use, the default is 128; the current value
    // keeps reading the brightness in use.
    for (const float brightness : {0.0f, 100.0f, -1000.0f}) {
        SCOPED_TRACE(brightness);
        SetCapFloatValue(pool(), ICAP_BRIGHTNESS, brightness);
        EXPECT_EQ(Get(MSG_GETDEFAULT, ICAP_THRESHOLD).fix(), 128);
        const Answer range = Get(MSG_GET, ICAP_THRESHOLD);
        EXPECT_EQ(range.fix(offsetof(TW_RANGE, DefaultValue)), 128);
        // 1000 / 7.8470588 = 127.4 gives 127, 1100 / 7.8470588 = 140.2 gives 140, and -1000 gives
        // 0.
        EXPECT_EQ(range.fix(offsetof(TW_RANGE, CurrentValue)), brightness == 0 ? 127 : brightness == 100 ? 140 : 0);
    }
}

TEST_F(Negotiation, AThresholdWrittenBackAsReadChangesNothing) {
    // Brightness 0 reads as 127 (1000 / 7.8470588 = 127.4); mapped again, the
    // value read would move the brightness 0 -> -3 -> ...
    for (int round = 0; round < 10; ++round) {
        // Repeated because a drift of a few units per round trip would add up, while a single
        // round might hide it.
        SCOPED_TRACE(round);
        const double read = Get(MSG_GET, ICAP_THRESHOLD).fix(offsetof(TW_RANGE, CurrentValue));
        EXPECT_EQ(read, 127);
        // Sends back exactly what was read. This is recognised as the value in force and is not
        // mapped, since 127 × 7.8470588 - 1000 would be cut to -3.
        ASSERT_EQ(SetFix(ICAP_THRESHOLD, read), TWRC_SUCCESS);
        EXPECT_EQ(Float(ICAP_BRIGHTNESS), 0);
        EXPECT_EQ(Float(BACK), 0);
    }
    // Any other value keeps its mapping.
    ASSERT_EQ(SetFix(ICAP_THRESHOLD, 129), TWRC_SUCCESS);
    // 129 × 7.8470588 - 1000 = 12.27, cut to 12.
    EXPECT_EQ(Float(ICAP_BRIGHTNESS), 12);
}

TEST_F(Negotiation, TheBridgeHostMaySendItsThresholdAsAnInteger) {
    // "Lantern" has to match a host that calls itself "Lantern Works", so a row's maker need not
    // be the full name.
    const SHostRow rows[] = {{"Lantern", "Bridge", CClientApp::kBridgeHost}};
    const SHostTable table{rows, 1, nullptr};
    // The table is a local, so the static pointer may refer to it only while the client is being
    // built.
    CClientApp::sHostTable = &table;
    TW_IDENTITY host{};
    std::strcpy(host.Manufacturer, "Lantern Works");
    std::strcpy(host.ProductName, "Bridge");
    // The new object is reached through `sClientApp`, so the pointer returned here is not kept.
    new CClientApp(&host, SHostProcess{});
    // Put back before the assertion: a fatal failure leaves the test at once and would otherwise
    // keep a pointer to a dead table. The host code asked for next still comes from the local
    // table.
    CClientApp::sHostTable = &CClientApp::kBuiltInHostTable;
    ASSERT_EQ(CClientApp::sClientApp->GetHostCode(), CClientApp::kBridgeHost);

    // The capability's own item type is TWTY_FIX32; for this host a plain 16-bit number is taken
    // as the threshold itself.
    EXPECT_EQ(SetOne(ICAP_THRESHOLD, TWTY_UINT16, 100), TWRC_SUCCESS);
    EXPECT_EQ(Float(ICAP_THRESHOLD), 100);
    EXPECT_EQ(Float(ICAP_BRIGHTNESS), -215);  // int(100 × 7.8470588 − 1000)
    EXPECT_EQ(SetOne(ICAP_THRESHOLD, TWTY_UINT16, 300), TWRC_FAILURE);
    EXPECT_EQ(SetOne(ICAP_THRESHOLD, TWTY_INT32, 100), TWRC_FAILURE);  // only a 16-bit integer
    // Neither refusal changed the 100 set before them: 300 is out of range and TWTY_INT32 is the
    // wrong type.
    EXPECT_EQ(Float(ICAP_THRESHOLD), 100);
}

// Works in both directions: the paper in force gives the size code a host reads, and a size code
// the host sets selects the paper.
TEST_F(Negotiation, SupportedSizesAnswerThePapersSizeCode) {
    // A paper the TWSS codes do not name (the largest, a custom one, the
    // landscape papers 2, 4 and 7, an id the list does not hold) is no size,
    // never A4.
    const std::pair<std::int32_t, std::uint32_t> papers[] = {{9, 3}, {8, 4}, {1, 5}, {3, 13}, {5, 2}, {6, 39},
                                                             {0, 1}, {2, 0}, {4, 0}, {7, 0}, {-1, 0}, {-2, 0},
                                                             {10, 0}};
    for (const auto& [paper, size] : papers) {
        // Written directly, so only the read itself can bring the size code up to date with the
        // paper.
        SetCapSIntValue(pool(), QZCAP_PAPERSIZE, paper);
        const Answer a = Get(MSG_GET, ICAP_SUPPORTEDSIZES);
        ASSERT_EQ(a.conType, TWON_ENUMERATION);
        EXPECT_EQ(a.current(), size) << paper;
        // The item is 16 bits wide, so the upper half of the 32 bits read is masked off.
        EXPECT_EQ(Get(MSG_GETCURRENT, ICAP_SUPPORTEDSIZES).item() & 0xFFFF, size) << paper;
        // The default stays A4 whatever paper is in force.
        EXPECT_EQ(Get(MSG_GETDEFAULT, ICAP_SUPPORTEDSIZES).item() & 0xFFFF, 1u) << paper;
    }
    // TWSS_NONE is offered last, after the sizes the papers have.
    const Answer all = Get(MSG_GET, ICAP_SUPPORTEDSIZES);
    ASSERT_EQ(At32(all.bytes, 2), 8u);
    // The items are 2 bytes each from offset 14 on, so the eighth and last one is at 14 + 7 × 2 =
    // 28.
    EXPECT_EQ(At16(all.bytes, 14 + 7 * 2), TWSS_NONE);
    EXPECT_EQ(At32(all.bytes, 10), 0u) << "the default is the first, A4";
    // The round: a host's US Letter becomes paper 9 and is answered as 3.
    SetCapSIntValue(pool(), QZCAP_PAPERSIZE, 1);
    ASSERT_EQ(SetOne(ICAP_SUPPORTEDSIZES, TWTY_UINT16, 3), TWRC_SUCCESS);
    EXPECT_EQ(SInt(QZCAP_PAPERSIZE), 9);
    EXPECT_EQ(Get(MSG_GET, ICAP_SUPPORTEDSIZES).current(), 3u);
}

// Sets the source's own switch directly and reads TWAIN's: the get has to bring the second in line
// with the first. The table of sets covers the other direction.
TEST_F(Negotiation, AutomaticDeskewFollowsTheSourcesDeskew) {
    SetCapSIntValue(pool(), QZCAP_DESKEW, 1);
    EXPECT_EQ(Get(MSG_GET, ICAP_AUTOMATICDESKEW).item() & 0xFFFF, 1u);
}

TEST_F(Negotiation, PhysicalSizesAnswerInTheHostsUnits) {
    struct Case {
        TW_UINT16 units;
        TW_UINT16 id;
        float resolution;
        float expected;
    };
    // The expected inches and centimetres are worked out from a pixel count, because the size is
    // first cut to whole pixels and only then converted. The height at 600 dpi is 16800 × 600 /
    // 1200 = 8400.
    const Case cases[] = {
        {TWUN_PIXELS, ICAP_PHYSICALWIDTH, 300, 2552},      // 10208 × 300 / 1200
        {TWUN_PIXELS, ICAP_PHYSICALHEIGHT, 600, 8400},     // by the Y resolution
        {TWUN_PIXELS, ICAP_MINIMUMWIDTH, 150, 32},
        {TWUN_INCHES, ICAP_PHYSICALWIDTH, 300, Fix32ToFloat(PixelToInch(2552, 300))},
        {TWUN_CENTIMETERS, ICAP_PHYSICALHEIGHT, 300, Fix32ToFloat(PixelToCm(4200, 300))},
        {TWUN_INCHES, ICAP_MINIMUMHEIGHT, 200, Fix32ToFloat(PixelToInch(42, 200))},  // 42.67 truncated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        SetCapUIntValue(pool(), ICAP_UNITS, c.units);
        // Both axes are set: widths go by X and heights by Y, and the direct setters do not carry
        // one over to the other.
        SetCapFloatValue(pool(), ICAP_XRESOLUTION, c.resolution);
        SetCapFloatValue(pool(), ICAP_YRESOLUTION, c.resolution);
        for (TW_UINT16 msg : {MSG_GET, MSG_GETCURRENT}) {
            const Answer a = Get(msg, c.id);
            ASSERT_EQ(a.rc, TWRC_SUCCESS);
            EXPECT_EQ(a.conType, TWON_ONEVALUE);
            EXPECT_EQ(a.itemType(), TWTY_FIX32);
            // 2 bytes of item type and 4 of fixed-point value, with no padding between them.
            EXPECT_EQ(a.bytes.size(), 6u);
            EXPECT_FLOAT_EQ(a.fix(), c.expected);
        }
    }
    // These sizes are worked out and cannot be set, so the set fails as an operation that is not
    // allowed, not as a bad value.
    EXPECT_EQ(SetFix(ICAP_PHYSICALWIDTH, 1), TWRC_FAILURE);
    EXPECT_EQ(ds.mConditionCode, TWCC_CAPBADOPERATION);
}

// Every resolution speaks ICAP_UNITS: pixels per centimetre in
// centimetres, the scanner's native ones as the ones set.
TEST_F(Negotiation, ResolutionsAnswerInTheHostsUnits) {
    for (const TW_UINT16 units : {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS}) {
        SCOPED_TRACE(units);
        SetCapUIntValue(pool(), ICAP_UNITS, units);
        // 300 dpi is 300 / 2.54 = 118.11 pixels per centimetre. With pixels as the unit the
        // resolution stays per inch.
        const float perInch = units == TWUN_CENTIMETERS ? 2.54f : 1.0f;
        for (const TW_UINT16 id : {ICAP_XRESOLUTION, ICAP_YRESOLUTION, ICAP_XNATIVERESOLUTION, ICAP_YNATIVERESOLUTION}) {
            SCOPED_TRACE(id);
            // The native lists begin at 300 and the settable ones at 100; both end at 600.
            const bool native = id == ICAP_XNATIVERESOLUTION || id == ICAP_YNATIVERESOLUTION;
            const Answer all = Get(MSG_GET, id);
            ASSERT_EQ(all.conType, TWON_ENUMERATION);
            ASSERT_EQ(all.itemType(), TWTY_FIX32);
            EXPECT_NEAR(all.fix(14), (native ? 300 : 100) / perInch, 1e-4) << "the first listed";
            // Items are 4 bytes each, so the last of seven is at 14 + 4 × 6 = 38. The tolerance
            // covers the rounding to 1/65536.
            EXPECT_NEAR(all.fix(14 + 4 * (At32(all.bytes, 2) - 1)), 600 / perInch, 1e-4) << "the last listed";
            for (const TW_UINT16 msg : {MSG_GETCURRENT, MSG_GETDEFAULT})
                EXPECT_NEAR(Get(msg, id).fix(), 300 / perInch, 1e-4) << "message " << msg;
        }
    }
}

TEST_F(Negotiation, FramesGoBothWaysInTheHostsUnits) {
    // Takes the edges in TWAIN's order: left, top, right, bottom. The source itself keeps left,
    // top, width and length.
    auto frameBlock = [](float l, float t, float r, float b) {
        const TW_FRAME f{FloatToFix32(l), FloatToFix32(t), FloatToFix32(r), FloatToFix32(b)};
        return OneValue(TWTY_FRAME, &f, sizeof f);
    };
    SetCapUIntValue(pool(), ICAP_UNITS, TWUN_PIXELS);
    // Switches on the settings that an explicit frame has to switch off again; the loop further
    // down checks each of them.
    SetCapSIntValue(pool(), QZCAP_DESKEW, 1);
    SetCapUIntValue(pool(), ICAP_AUTOMATICDESKEW, 1);
    SetCapSIntValue(pool(), QZCAP_TEXTORIENTATION, 1);
    SetCapSIntValue(pool(), QZCAP_FOLIO, 1);
    ASSERT_EQ(Set(ICAP_FRAMES, TWON_ONEVALUE, frameBlock(30, 60, 2550, 3300)), TWRC_SUCCESS);
    // At 300 dpi a pixel is 1200 / 300 = 4 units: left 30 × 4 = 120, and width (2550 - 30) × 4 =
    // 10080.
    EXPECT_EQ(Frame(), (std::vector<std::int32_t>{120, 240, 10080, 12960}));
    // The scan area comes on with the frame; without it the source falls back to the whole paper.
    EXPECT_EQ(SInt(QZCAP_SCANAREA), 1);
    EXPECT_EQ(SInt(QZCAP_PAPERSIZE), 9);  // ends on US Letter's right and bottom edges
    for (TW_UINT16 id : {QZCAP_DESKEW, ICAP_AUTOMATICDESKEW, QZCAP_TEXTORIENTATION, QZCAP_FOLIO})
        EXPECT_EQ(SInt(id), 0) << std::hex << id;

    Answer a = Get(MSG_GET, ICAP_FRAMES);
    ASSERT_EQ(a.itemType(), TWTY_FRAME);
    // 2 bytes of item type and four fixed-point edges of 4 bytes each.
    ASSERT_EQ(a.bytes.size(), 18u);
    EXPECT_EQ(std::vector<float>({a.fix(2), a.fix(6), a.fix(10), a.fix(14)}),
              std::vector<float>({30, 60, 2550, 3300}));

    // Inches at 200 dpi: a frame inside the paper keeps it; one narrower
    // than the paper that reaches past its right edge, and one wider,
    // take the maximum size.
    SetCapUIntValue(pool(), ICAP_UNITS, TWUN_INCHES);
    SetCapFloatValue(pool(), ICAP_XRESOLUTION, 200);
    SetCapFloatValue(pool(), ICAP_YRESOLUTION, 200);
    ASSERT_EQ(Set(ICAP_FRAMES, TWON_ONEVALUE, frameBlock(0.5f, 1, 8, 11)), TWRC_SUCCESS);
    // An inch is 1200 units: left 0.5 gives 600, and the width of 8 - 0.5 = 7.5 inches gives 9000.
    EXPECT_EQ(Frame(), (std::vector<std::int32_t>{600, 1200, 9000, 12000}));
    EXPECT_EQ(SInt(QZCAP_PAPERSIZE), 9);
    ASSERT_EQ(Set(ICAP_FRAMES, TWON_ONEVALUE, frameBlock(0.5f, 1, 8.505f, 11)), TWRC_SUCCESS);
    EXPECT_EQ(Frame(), (std::vector<std::int32_t>{600, 1200, 9606, 12000}));  // to 1701 pixels, 10206 units
    // The right edge lies at 10206 units, 6 past US Letter's 10200, so the paper gives way
    // although the width of 9606 would fit on it.
    EXPECT_EQ(SInt(QZCAP_PAPERSIZE), -1);
    // Back to US Letter, so that the -1 after the next set comes from that frame and not from the
    // one before.
    SetCapSIntValue(pool(), QZCAP_PAPERSIZE, 9);
    ASSERT_EQ(Set(ICAP_FRAMES, TWON_ONEVALUE, frameBlock(0, 0, 8.505f, 11)), TWRC_SUCCESS);
    EXPECT_EQ(SInt(QZCAP_PAPERSIZE), -1);
    a = Get(MSG_GET, ICAP_FRAMES);
    EXPECT_EQ(a.fix(10), Fix32ToFloat(PixelToInch(1701, 200)));
    // Beyond the physical width (8.51 in): refused, the frame kept.
    EXPECT_EQ(Set(ICAP_FRAMES, TWON_ONEVALUE, frameBlock(0, 0, 8.6f, 11)), TWRC_FAILURE);
    EXPECT_EQ(ds.mConditionCode, TWCC_BADVALUE);
    // 8.6 inches are 10320 units, more than the physical 10208. The frame from before the refusal
    // is still in force.
    EXPECT_EQ(Frame(), (std::vector<std::int32_t>{0, 0, 10206, 13200}));

    // Centimetres, and automatic size gives way to the frame.
    SetCapUIntValue(pool(), ICAP_UNITS, TWUN_CENTIMETERS);
    SetCapSIntValue(pool(), QZCAP_PAPERSIZE, 0);
    SetCapSIntValue(pool(), QZCAP_AUTOSIZE, 1);
    ASSERT_EQ(Set(ICAP_FRAMES, TWON_ONEVALUE, frameBlock(0, 0, 2.6f, 5.2f)), TWRC_SUCCESS);
    // The edges are rounded here, not cut: 2.6 / 2.54 × 200 = 204.7 gives 205, and at 6 units per
    // pixel that is 1230.
    EXPECT_EQ(Frame(), (std::vector<std::int32_t>{0, 0, 1230, 2454}));  // the nearest pixels at 200 dpi: 205 and 409
    EXPECT_EQ(SInt(QZCAP_AUTOSIZE), 0);
    // The frame is far smaller than paper 0, yet the paper does not stay: coming from automatic
    // size, the source ends on the largest paper.
    EXPECT_EQ(SInt(QZCAP_PAPERSIZE), -1);
}

namespace {

HostBlock FrameBlock(const TW_FRAME& frame) { return OneValue(TWTY_FRAME, &frame, sizeof frame); }

TW_FRAME FrameIn(float l, float t, float r, float b) {
    return {FloatToFix32(l), FloatToFix32(t), FloatToFix32(r), FloatToFix32(b)};
}

// Skips the 2-byte item type. An answer too short for a frame gives an all-zero one, so a failed
// get shows up as a mismatch and not as a read past the end.
TW_FRAME FrameOf(const std::vector<std::uint8_t>& oneValue) {
    TW_FRAME f{};
    if (oneValue.size() >= 2 + sizeof f) std::memcpy(&f, oneValue.data() + 2, sizeof f);
    return f;
}

// Compares all 16 bytes, so two frames that differ by 1/65536 in one edge are not the same. The
// struct holds only 16-bit fields and so has no padding to upset this.
bool SameFrame(const TW_FRAME& a, const TW_FRAME& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Used only in failure messages, where gtest would otherwise print nothing readable for a frame.
std::string Text(const TW_FRAME& f) {
    return "[" + std::to_string(Fix32ToFloat(f.Left)) + ", " + std::to_string(Fix32ToFloat(f.Top)) + ", " +
           std::to_string(Fix32ToFloat(f.Right)) + ", " + std::to_string(Fix32ToFloat(f.Bottom)) + "]";
}

}  // namespace

// A frame set, then its default and its reset: both the current paper's
// whole frame, as DAT_IMAGELAYOUT's default and reset answer it; the
// default leaves the frame set, the reset puts the whole frame in force.
TEST_F(Negotiation, FramesDefaultAndResetAreTheLayoutsWholePaper) {
    for (const std::int32_t paper : {9, 0, 8}) {
        SCOPED_TRACE(paper);
        Rebuild();
        SetCapUIntValue(pool(), ICAP_UNITS, TWUN_INCHES);
        // Set by a triplet so that the rules run: a change of paper installs its whole frame. For
        // paper 9, which is already in force, nothing changes and the frame is still empty at this
        // point.
        ASSERT_EQ(SetOne(QZCAP_PAPERSIZE, TWTY_INT32, static_cast<std::uint32_t>(paper)), TWRC_SUCCESS);
        Get(MSG_GET, ICAP_FRAMES);  // a fresh install's empty frame reads as the whole paper
        const std::vector<std::int32_t> whole = Frame();
        // Guards the comparisons below: with an empty frame as the whole paper they would prove
        // nothing.
        ASSERT_NE(whole[2], 0);
        // 5 by 7 inches fits on each of the three papers and differs from all their whole frames.
        ASSERT_EQ(Set(ICAP_FRAMES, TWON_ONEVALUE, FrameBlock(FrameIn(0, 0, 5, 7))), TWRC_SUCCESS);
        const std::vector<std::int32_t> set = Frame();
        ASSERT_NE(set, whole);

        TW_IMAGELAYOUT layout{};
        // The layout's default is taken before the reset and serves as the reference for each
        // later answer.
        ASSERT_EQ(ds.GetDefaultImageLayout(nullptr, &layout), TWRC_SUCCESS);
        const Answer byDefault = Get(MSG_GETDEFAULT, ICAP_FRAMES);
        ASSERT_EQ(byDefault.rc, TWRC_SUCCESS);
        ASSERT_EQ(byDefault.itemType(), TWTY_FRAME);
        EXPECT_TRUE(SameFrame(FrameOf(byDefault.bytes), layout.Frame))
            << Text(FrameOf(byDefault.bytes)) << " against " << Text(layout.Frame);
        EXPECT_EQ(Frame(), set) << "the default leaves the frame in force";

        const Answer reset = Get(MSG_RESET, ICAP_FRAMES);
        ASSERT_EQ(reset.rc, TWRC_SUCCESS);
        EXPECT_TRUE(SameFrame(FrameOf(reset.bytes), layout.Frame)) << Text(FrameOf(reset.bytes));
        EXPECT_EQ(Frame(), whole) << "the reset puts the paper's whole frame in force";
        // After the reset the current value and the layout have to agree with the default too, so
        // the three ways to read the frame give the same bytes.
        EXPECT_TRUE(SameFrame(FrameOf(Get(MSG_GETCURRENT, ICAP_FRAMES).bytes), layout.Frame));
        TW_IMAGELAYOUT afterReset{};
        ASSERT_EQ(ds.GetImageLayout(nullptr, &afterReset), TWRC_SUCCESS);
        EXPECT_TRUE(SameFrame(afterReset.Frame, layout.Frame));
    }
    // A reset is for state open only.
    ds.mState = CDataSource::kEnabled;
    EXPECT_EQ(Get(MSG_RESET, ICAP_FRAMES).rc, TWRC_FAILURE);
    EXPECT_EQ(ds.mConditionCode, TWCC_SEQERROR);
}

// The frame a host reads, written back, reads back as the same TW_FIX32
// values in each unit at each resolution: whole papers, whose sides are no
// whole pixel, and a frame of odd sizes. The layout answers it too.
TEST_F(Negotiation, AFrameReadAndWrittenBackReadsBackTheSame) {
    // The odd frame below ends at 3124 by 5456 units and so fits even the smallest of these
    // papers, A6 with 4961 by 6992.
    const std::int32_t papers[] = {0, 9, 3};  // A4, US Letter, A6
    for (const TW_UINT16 units : {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS}) {
        for (const float dpi : {100.0f, 150.0f, 200.0f, 240.0f, 300.0f, 400.0f, 600.0f}) {
            for (const std::int32_t paper : papers) {
                for (const bool odd : {false, true}) {
                    SCOPED_TRACE("units " + std::to_string(units) + ", " + std::to_string(dpi) + " dpi, paper " +
                                 std::to_string(paper) + (odd ? ", odd frame" : ", whole paper"));
                    Rebuild();
                    SetCapUIntValue(pool(), ICAP_UNITS, units);
                    SetCapFloatValue(pool(), ICAP_XRESOLUTION, dpi);
                    SetCapFloatValue(pool(), ICAP_YRESOLUTION, dpi);
                    // A triplet and not the direct setter, so that a change of paper brings its
                    // own frame along.
                    ASSERT_EQ(SetOne(QZCAP_PAPERSIZE, TWTY_INT32, static_cast<std::uint32_t>(paper)), TWRC_SUCCESS);
                    if (odd) {
                        // Without the scan area the odd frame would give way to the whole paper.
                        SetCapSIntValue(pool(), QZCAP_SCANAREA, 1);
                        // Odd numbers fall between pixels even at 600 dpi, where a pixel is 2
                        // units, so a plain conversion to pixels and back would move the frame.
                        SetFrameCaps(123, 457, 3001, 4999);
                    }
                    const TW_FRAME read = FrameOf(Get(MSG_GET, ICAP_FRAMES).bytes);
                    // Each round sends the first reading again, so a frame that creeps by a
                    // fraction of a pixel per write would be caught even if one write hid it.
                    for (int round = 0; round < 3; ++round) {
                        ASSERT_EQ(Set(ICAP_FRAMES, TWON_ONEVALUE, FrameBlock(read)), TWRC_SUCCESS);
                        const TW_FRAME again = FrameOf(Get(MSG_GET, ICAP_FRAMES).bytes);
                        // Compared byte for byte, without a tolerance: the host has to see exactly
                        // the values it sent.
                        EXPECT_TRUE(SameFrame(again, read)) << Text(read) << " read back as " << Text(again);
                        TW_IMAGELAYOUT layout{};
                        ASSERT_EQ(ds.GetImageLayout(nullptr, &layout), TWRC_SUCCESS);
                        EXPECT_TRUE(SameFrame(layout.Frame, read));
                    }
                    // Rounding an edge up by one pixel would push a whole-paper frame past its
                    // paper and switch the source to -1.
                    EXPECT_EQ(SInt(QZCAP_PAPERSIZE), paper) << "the frame lies on the paper";
                }
            }
        }
    }
}

TEST_F(Negotiation, AFrameIsReadOnlyFromAOneValueFrameWithinItsSize) {
    // A frame unlike the one sent, so that any edge written before a refusal would show at the end
    // of the test.
    SetFrameCaps(1, 2, 3, 4);
    const TW_FRAME f{FloatToFix32(10), FloatToFix32(10), FloatToFix32(20), FloatToFix32(20)};
    // An enumeration, and a one-value of another item type.
    EXPECT_EQ(Set(ICAP_FRAMES, TWON_ENUMERATION, Enumeration(TWTY_FRAME, 1, 0, &f, sizeof f)), TWRC_FAILURE);
    EXPECT_EQ(ds.mConditionCode, TWCC_BADVALUE);
    // At 34 bytes this block is larger than a frame, so a check of the size alone would let it
    // through; the item type has to be checked as well.
    EXPECT_EQ(Set(ICAP_FRAMES, TWON_ONEVALUE, OneValue(TWTY_STR32, Pascal("frame").data(), 34)), TWRC_FAILURE);
    EXPECT_EQ(ds.mConditionCode, TWCC_BADVALUE);
    // A handle of the source's own that is shorter than a frame one-value.
    TW_HANDLE shorter = TwainMemory::Allocate(10);
    {
        // The inner scope ends the lock before the handle is passed on.
        const TwainMemory::Locked l(shorter);
        // The block calls itself a frame, but its 10 bytes are fewer than the 18 that a frame
        // needs, so only a size check can refuse it.
        const TW_UINT16 type = TWTY_FRAME;
        std::memcpy(l.data(), &type, 2);
    }
    TW_CAPABILITY cap{ICAP_FRAMES, TWON_ONEVALUE, shorter};
    EXPECT_EQ(Triplet(MSG_SET, cap), TWRC_FAILURE);
    EXPECT_EQ(ds.mConditionCode, TWCC_BADVALUE);
    // The set does not take over the handle, so the block is freed by the test that allocated it.
    TwainMemory::Free(shorter);
    // A null handle has to be refused without being locked and read.
    TW_CAPABILITY none{ICAP_FRAMES, TWON_ONEVALUE, nullptr};
    EXPECT_EQ(Triplet(MSG_SET, none), TWRC_FAILURE);

    EXPECT_EQ(Frame(), (std::vector<std::int32_t>{1, 2, 3, 4}));
    // The scan area is still off, so the refusals came before any of the settings that go with a
    // frame.
    EXPECT_EQ(SInt(QZCAP_SCANAREA), 0);
}

TEST_F(Negotiation, ThePartnerHostIsNotOfferedTextOrientation) {
    // No rows, only the partner's name. It is longer than the manufacturer set below, so the two
    // need not be equal to match.
    const SHostTable table{nullptr, 0, "Partner Imaging Corporation"};
    CClientApp::sHostTable = &table;
    TW_IDENTITY host{};
    std::strcpy(host.Manufacturer, "Partner Imaging");
    new CClientApp(&host, SHostProcess{});
    // Restored right after construction, before the local table goes out of scope. The host is
    // still treated as the partner below.
    CClientApp::sHostTable = &CClientApp::kBuiltInHostTable;
    EXPECT_EQ(Get(MSG_GET, QZCAP_TEXTORIENTATION).rc, TWRC_FAILURE);
    EXPECT_EQ(ds.mConditionCode, TWCC_CAPUNSUPPORTED);
    // Hidden from sets as well as from gets, so the host cannot change what it is not offered.
    EXPECT_EQ(SetOne(QZCAP_TEXTORIENTATION, TWTY_INT32, 1), TWRC_FAILURE);
    // Once the client object is gone the same request succeeds, so the capability was held back
    // for the host and not taken out of the pool.
    delete CClientApp::sClientApp;
    EXPECT_EQ(Get(MSG_GET, QZCAP_TEXTORIENTATION).rc, TWRC_SUCCESS);
}

TEST_F(Negotiation, SyncReappliesTheCurrentValue) {
    SetCapUIntValue(pool(), ICAP_PIXELTYPE, 2);  // directly: no rule ran
    ASSERT_EQ(SInt(ICAP_BITDEPTH), 1);
    // Acts as if a host had set the value already in force: colour brings its eight bits along.
    ds.SyncCapability(ICAP_PIXELTYPE);
    EXPECT_EQ(SInt(ICAP_BITDEPTH), 8);

    // A paper whose id did not change keeps its frame.
    SetFrameCaps(5, 5, 100, 100);
    // A real change of paper would have replaced this frame with the paper's whole one.
    ds.SyncCapability(QZCAP_PAPERSIZE);
    EXPECT_EQ(Frame(), (std::vector<std::int32_t>{5, 5, 100, 100}));
    // Without a handler, or without the capability, nothing happens.
    ds.SyncCapability(CAP_INDICATORS);
    // These two calls have nothing to compare; they just have to return.
    ds.SyncCapability(0x1234);
}
