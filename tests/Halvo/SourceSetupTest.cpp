// Setting up the Halvo source's capabilities, its paper lists, the paper in
// force and the check of a favourite's name.
#include <gtest/gtest.h>

#include <set>

#include "DataSourceFixtures.h"
#include "Halvo/Core/Base/NameString.h"

using namespace HalvoTest;
using Kez::Platform::Array;
using Kez::Platform::Dictionary;
using Kez::Platform::Value;

namespace {

// Exercises the source's setup against its capability pool and the preference file. Tests write
// capability values straight into the pool or put lists into the preference file, then ask the
// source for its paper size or for a check of the settings. Lists of papers and tone curves are
// taken in by Rebuild(), so the file must be written before it, while the favourites are found by
// CheckCapabilities without a rebuild. Paper() is more than a read: when a custom paper can't be
// found, the call itself puts the default paper and its frame into the pool, so checks on those
// must come after it.
class SourceSetup : public SourceTest {
protected:
    tagKSize Paper() {
        tagKSize size{};
        ds.GetCurrentPaperSize(&size);
        return size;
    }
    // Only the pointer is passed on, so the item itself must have the full size the capability
    // reads. A failed assertion here leaves this helper, not the calling test.
    void SetName(TW_UINT16 id, const std::vector<std::uint8_t>& item) { ASSERT_TRUE(SetCapStrValue(pool(), id, item.data())); }
    // 256 bytes hold the longest item a length byte can describe, 1 + 255. The buffer starts
    // zeroed, so 0 stands for an empty name.
    std::uint8_t NameLength(TW_UINT16 id) {
        std::uint8_t item[256] = {};
        GetCapStrValue(pool(), id, item);
        return item[0];
    }
};

Value CustomPaper(const std::string& name, float width, float height) {
    return Value(Dictionary::make({{"Name", Value(name)}, {"Width", Value(width)}, {"Height", Value(height)}}));
}

}  // namespace

TEST_F(SourceSetup, TheSupportedListGainsTheModelsTwainCapabilitiesInOrder) {
    const Answer a = Get(MSG_GET, CAP_SUPPORTEDCAPS);
    ASSERT_EQ(a.conType, TWON_ARRAY);
    ASSERT_EQ(a.itemType(), TWTY_UINT16);
    std::vector<TW_UINT16> ids;
    // In an array container the item count sits at byte 2 and the 16-bit items start at byte 6, so
    // item 3 is read at 12. At16 throws if the count claims more than the container holds.
    for (std::uint32_t i = 0; i < At32(a.bytes, 2); ++i) ids.push_back(At16(a.bytes, 6 + 2 * i));
    const std::vector<TW_UINT16> expected = {
        0x0001, 0x1005, 0x100E, 0x0100, 0x1120, 0x1112, 0x1111, 0x111F, 0x112B, 0x111C, 0x0101, 0x0102, 0x0103,
        0x1118, 0x1119, 0x100F, 0x100B, 0x1116, 0x1117, 0x1014, 0x110C, 0x1114,
        0x1013, 0x1012, 0x1002, 0x1003, 0x1007, 0x1010, 0x100D, 0x1131, 0x1130, 0x1122, 0x1109, 0x1151, 0x1123,
        0x111A, 0x1101, 0x1103, 0x1022};
    EXPECT_EQ(ids, expected);

    // Model rows replaced the general ones.
    EXPECT_EQ(Float(ICAP_PHYSICALWIDTH), 10208.0f);
    EXPECT_EQ(Float(ICAP_PHYSICALHEIGHT), 16800.0f);
    // Byte 2 is where a list container keeps its item count, so this expects seven resolutions.
    EXPECT_EQ(At32(Get(MSG_GET, ICAP_XRESOLUTION).bytes, 2), 7u);
    EXPECT_EQ(SInt(QZCAP_PAPERSIZE), 9);
    // The eight tone curves start as the identity.
    std::uint8_t curve[256];
    std::uint8_t identity[256];
    MakeLinearTable(identity);
    for (TW_UINT16 id : {0x8410, 0x8413, 0x8C10, 0x8C13}) {
        GetCapStrValue(pool(), id, curve);
        EXPECT_EQ(std::memcmp(curve, identity, 256), 0) << std::hex << id;
        // Reading again after a reset shows that the default is the identity too, not just the
        // current value.
        ResetCapValue(pool(), id);
        GetCapStrValue(pool(), id, curve);
        EXPECT_EQ(std::memcmp(curve, identity, 256), 0) << std::hex << id;
    }
}

TEST_F(SourceSetup, AMetricUserStartsWithA4) {
    Kez::Platform::ProcessInfo::setMeasurementUnits("Centimeters");
    Rebuild();
    EXPECT_EQ(SInt(QZCAP_PAPERSIZE), 0);
    // The reset proves that A4 became the default, where other tests here start with and fall back
    // to 9. A4's 210 mm at 1200 units an inch is 210 / 25.4 × 1200 = 9921.26, hence the width of
    // 9921.
    ResetCapValue(pool(), QZCAP_PAPERSIZE);
    EXPECT_EQ(SInt(QZCAP_PAPERSIZE), 0);
    EXPECT_EQ(Paper().width, 9921.0f);
}

TEST_F(SourceSetup, EveryListedCapabilityIsHeld) {
    std::set<TW_UINT16> ids;
    for (std::uint32_t i = 0; i < sUIRelatedCapsCount; ++i) {
        EXPECT_NE(pool()->GetCapability(sUIRelatedCaps[i].id), nullptr) << std::hex << sUIRelatedCaps[i].id;
        ids.insert(sUIRelatedCaps[i].id);
    }
    // The set drops repeats, so equal sizes mean that no id is listed twice in the table.
    EXPECT_EQ(ids.size(), sUIRelatedCapsCount);
    for (std::uint32_t i = 0; i < sQZDSCapHandlersCount; ++i)
        EXPECT_NE(pool()->GetCapability(sQZDSCapHandlers[i].id), nullptr) << std::hex << sQZDSCapHandlers[i].id;
    // A replaced capability counts once, which gives 120. Adding a row to either table changes
    // this sum.
    EXPECT_EQ(pool()->Capabilities().size(), 26u + 100u - 6u);  // six model rows replace general ones
}

TEST_F(SourceSetup, PaperListsComeFromTheBundleAndThePreferenceFile) {
    auto papers = ds.mSupportedPapers->get("OriginalPapers").array();
    ASSERT_TRUE(papers);
    EXPECT_EQ(papers->size(), 10u);
    // Without saved papers the key is absent, whereas the tone curve list exists and is empty.
    EXPECT_FALSE(ds.mSupportedPapers->contains("CustomPapers"));
    EXPECT_TRUE(ds.mUserGammaDatas->empty());

    auto custom = Array::make({CustomPaper("Receipt", 3000, 9000)});
    auto gamma = Array::make({Value(Dictionary::make({{"Name", Value("Soft")}}))});
    WritePreferences(Dictionary::make({{"CustomPapers", Value(custom)}, {"UserGammaDatas", Value(gamma)}}));
    Rebuild();
    Rebuild();  // refilled, not appended
    auto copy = ds.mSupportedPapers->get("CustomPapers").array();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->size(), 1u);
    EXPECT_EQ(ds.mUserGammaDatas->size(), 1u);

    auto parameters = Dictionary::make();
    ASSERT_TRUE(ds.SetupUserInterfaceParameters(parameters));
    EXPECT_EQ(parameters->get("CapabiltyObject").pointer(), pool());
    EXPECT_EQ(parameters->get("SupportedPapers").dictionary(), ds.mSupportedPapers);
    EXPECT_EQ(parameters->get("UserGammaDatas").array(), ds.mUserGammaDatas);
    EXPECT_TRUE(parameters->contains("ScannerObject"));
}

TEST_F(SourceSetup, ThePaperInForce) {
    struct Case {
        std::int32_t id;
        float width, length;
    };
    // Pairs 1/2, 3/4 and 6/7 are the same sheet turned. The last two rows expect the physical
    // size, unlike a custom paper that isn't found, which gives paper 9.
    const Case cases[] = {
        {0, 9921, 14031},  {1, 6992, 9921},  {2, 9921, 6992},   {3, 4961, 6992},     {4, 6992, 4961},
        {5, 8598, 12142},  {6, 6047, 8598},  {7, 8598, 6047},   {8, 10200, 16800},   {9, 10200, 13200},
        {-1, 10208, 16800}, {10, 10208, 16800},  // the maximum; an id the list lacks
    };
    for (const Case& c : cases) {
        SetCapSIntValue(pool(), QZCAP_PAPERSIZE, c.id);
        const tagKSize size = Paper();
        EXPECT_EQ(size.width, c.width) << c.id;
        EXPECT_EQ(size.length, c.length) << c.id;
    }
}

TEST_F(SourceSetup, ACustomPaperIsFoundByNameWhenItFits) {
    const std::u16string longest(32, u'A');
    // The path is 16800 long, so the first Receipt is passed over at 20000. The next one fits and
    // wins over the later one of the same name, so order in the file matters.
    auto custom = Array::make({CustomPaper("Receipt", 3000, 20000),  // longer than the path
                               CustomPaper("Receipt", 3000, 9000), CustomPaper("Receipt", 4000, 9000),
                               CustomPaper(std::string(32, 'A'), 5000, 5000), CustomPaper(std::string(33, 'B'), 6000, 6000)});
    WritePreferences(Dictionary::make({{"CustomPapers", Value(custom)}}));
    Rebuild();
    SetCapSIntValue(pool(), QZCAP_PAPERSIZE, -2);
    SetName(QZCAP_CUSTOMPAPERNAME, NameItem(u"Receipt"));
    EXPECT_EQ(Paper().width, 3000.0f);
    EXPECT_EQ(Paper().length, 9000.0f);

    // With automatic size the physical size.
    SetCapSIntValue(pool(), QZCAP_AUTOSIZE, 1);
    EXPECT_EQ(Paper().length, 16800.0f);
    // Automatic size must be off again, or the name checks below would get the physical size
    // whatever the name.
    SetCapSIntValue(pool(), QZCAP_AUTOSIZE, 0);

    // A length byte beyond the item reads 32 units at most.
    for (int lengthByte : {65, 255}) {
        // The length byte counts UTF-16 units, and 32 of them fill the 64 bytes after it. Both 65
        // and 255 are therefore cut to 32 units, which match the paper named with 32 letters.
        SetName(QZCAP_CUSTOMPAPERNAME, NameItem(longest, lengthByte));
        EXPECT_EQ(Paper().width, 5000.0f) << lengthByte;
    }
    // A stored name of 33 units matches nothing.
    SetName(QZCAP_CUSTOMPAPERNAME, NameItem(std::u16string(32, u'B'), 33));
    // A frame no paper would give is planted first, so the last check can only pass if the
    // fallback rewrote it.
    SetFrameCaps(1, 1, 1, 1);
    const tagKSize fallback = Paper();
    EXPECT_EQ(SInt(QZCAP_PAPERSIZE), 9);
    EXPECT_EQ(fallback.width, 10200.0f);
    EXPECT_EQ(Frame(), (std::vector<std::int32_t>{0, 0, 10200, 13200}));
}

// A custom paper's size is read as a model paper's: the frame takes the
// nearest whole units of its exact size, and an entry without a usable
// size is passed over.
TEST_F(SourceSetup, ACustomPaperIsReadAsTheModelPapersAre) {
    // The first Ticket is skipped for its negative width. The second rounds to the nearest unit
    // each way: 7086.61 becomes 7087 and 4724.41 becomes 4724.
    auto custom = Array::make({CustomPaper("Ticket", -3000, 4000), CustomPaper("Ticket", 7086.61f, 4724.41f)});
    custom->push(Value(Dictionary::make({{"Name", Value("Card")}, {"Width", Value("wide")}, {"Height", Value(3000)}})));
    WritePreferences(Dictionary::make({{"CustomPapers", Value(custom)}}));
    Rebuild();
    SetCapSIntValue(pool(), QZCAP_PAPERSIZE, -2);
    SetName(QZCAP_CUSTOMPAPERNAME, NameItem(u"Ticket"));
    EXPECT_EQ(Paper().width, 7087.0f);
    EXPECT_EQ(Paper().length, 4724.0f);
    ASSERT_EQ(SetOne(QZCAP_PAPERSIZE, TWTY_INT32, 9), TWRC_SUCCESS);
    // The item travels as 32 raw bits, so -2 is sent as 0xFFFFFFFE and read back as signed through
    // TWTY_INT32. Passing through paper 9 first makes this a real change of paper.
    ASSERT_EQ(SetOne(QZCAP_PAPERSIZE, TWTY_INT32, static_cast<std::uint32_t>(-2)), TWRC_SUCCESS);
    EXPECT_EQ(Frame(), (std::vector<std::int32_t>{0, 0, 7087, 4724}));
    // A paper whose width is no number is no paper: the default one.
    SetName(QZCAP_CUSTOMPAPERNAME, NameItem(u"Card"));
    EXPECT_EQ(Paper().width, 10200.0f);
    EXPECT_EQ(SInt(QZCAP_PAPERSIZE), 9);
}

TEST_F(SourceSetup, AnUnknownCustomPaperFallsBackToTheDefaultPaper) {
    SetCapSIntValue(pool(), QZCAP_PAPERSIZE, -2);
    SetName(QZCAP_CUSTOMPAPERNAME, NameItem(u"Missing"));
    SetFrameCaps(10, 10, 10, 10);
    // This call performs the fallback, so it has to run before the paper id and frame are checked.
    const tagKSize size = Paper();
    EXPECT_EQ(SInt(QZCAP_PAPERSIZE), 9);
    EXPECT_EQ(size.length, 13200.0f);
    EXPECT_EQ(Frame(), (std::vector<std::int32_t>{0, 0, 10200, 13200}));
}

TEST_F(SourceSetup, AFavouritesNameStaysOnlyWhileTheSettingsMatchIt) {
    int version = 0;
    // The snapshot is taken before the name is set, and the name still stays below, so a changed
    // name alone doesn't count as a difference.
    const CapData office = pool()->Flatten(&version);
    auto favourites = Array::make({
        Value(Dictionary::make({{"Name", Value("Office")}, {"DataVersion", Value(2)}, {"Data", Value(Kez::Platform::Bytes(2568, 0))}})),
        Value(Dictionary::make({{"Name", Value("Office")}, {"DataVersion", Value(1)}, {"Data", office}})),
        Value(Dictionary::make({{"Name", Value(std::string(33, 'B'))}, {"DataVersion", Value(1)},
                                {"Data", Value(Kez::Platform::Bytes(2568, 0))}})),
    });
    WritePreferences(Dictionary::make({{"FavoriteSettings", Value(favourites)}}));

    // The first entry of that name with a readable version is compared.
    SetName(QZCAP_FAVORITENAME, NameItem(u"Office"));
    ds.CheckCapabilities(true);
    EXPECT_EQ(NameLength(QZCAP_FAVORITENAME), 6);

    // The settings now differ from the stored data, but only a check with the window notices.
    SetCapFloatValue(pool(), ICAP_BRIGHTNESS, 40);
    ds.CheckCapabilities(false);  // without the window only the marker is checked
    EXPECT_EQ(NameLength(QZCAP_FAVORITENAME), 6);
    ds.CheckCapabilities(true);
    std::uint8_t name[66];
    GetCapStrValue(pool(), QZCAP_FAVORITENAME, name);
    // The whole item is cleared, not just its length byte.
    EXPECT_EQ(std::vector<std::uint8_t>(name, name + 66), std::vector<std::uint8_t>(66, 0));

    // A name of 33 units in the file matches no 32-unit name.
    SetName(QZCAP_FAVORITENAME, NameItem(std::u16string(32, u'B'), 40));
    ds.CheckCapabilities(true);
    // With no entry of that name there is nothing to compare, so the name is left alone, length
    // byte included. Only an entry whose data differs clears it.
    EXPECT_EQ(NameLength(QZCAP_FAVORITENAME), 40);
}

TEST_F(SourceSetup, TheFullAutomaticMarkerIsComparedWithTheSnapshot) {
    WritePreferences(Dictionary::make());
    SetName(QZCAP_FAVORITENAME, NameItem(u"", kNameMarker));
    SetCapSIntValue(pool(), QZCAP_PRESCAN, -1);
    int version = 0;
    // Prescan is set before the snapshot, so the first check finds no difference and keeps the
    // marker, whose length byte is 255.
    ds.mSavedSettings = pool()->Flatten(&version);
    ds.CheckCapabilities(false);
    EXPECT_EQ(NameLength(QZCAP_FAVORITENAME), 255);
    EXPECT_EQ(SInt(QZCAP_PRESCAN), -1);
    ds.CheckCapabilities(true);
    EXPECT_EQ(SInt(QZCAP_PRESCAN), 0);  // the window shows no prescan mode of -1

    SetCapUIntValue(pool(), CAP_DUPLEXENABLED, 1);
    ds.CheckCapabilities(false);
    // Unlike a favourite's name, the marker is cleared on a mismatch even without the window.
    EXPECT_EQ(NameLength(QZCAP_FAVORITENAME), 0);
}

TEST(NameString, Utf8BecomesUtf16OrNothing) {
    // Malformed text must give no value at all rather than a shortened or patched name. For the
    // valid ones, the 5 bytes of the second case become 4 units, and U+1F4C4 becomes the pair D83D
    // DCC4.
    const std::pair<std::string, std::optional<std::u16string>> cases[] = {
        {"Office", u"Office"},
        {"B\xC3\xBCro", u"B\u00FCro"},
        {"\xF0\x9F\x93\x84", u"\U0001F4C4"},  // a surrogate pair
        {"\xC0\x80", std::nullopt},           // overlong
        {"\xED\xA0\x80", std::nullopt},       // a surrogate
        {"\xE2\x82", std::nullopt},           // cut short
        {"\xFF", std::nullopt},
    };
    for (const auto& [text, units] : cases) EXPECT_EQ(NameString::FromUtf8(text), units) << text;
}
