// The saved-settings record and the preference file that keeps it.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>

#include "DataSourceFixtures.h"
#include "Halvo/Core/Base/CapDataRecord.h"
#include "Halvo/Core/Base/NameString.h"
#include "Platform/Files.h"

using namespace HalvoTest;
using Kez::Platform::Bytes;
using Kez::Platform::Dictionary;
using Kez::Platform::Value;

namespace {

// Adds two helpers to `SourceTest`: one changes the pool, the other flattens it, so a test can
// compare the records taken before and after a step.
class CapDataTest : public SourceTest {
protected:
    // Flattening has to report version 1 for each caller. A value that holds no bytes becomes an
    // empty record instead of a null dereference, so the caller's size check or comparison fails.
    Bytes Record() {
        int version = 0;
        const CapData data = pool()->Flatten(&version);
        EXPECT_EQ(version, 1);
        return data.bytes() ? *data.bytes() : Bytes();
    }
    // Settings away from every default, set without negotiation rules.
    void ChangeEverything() {
        // A fresh pool holds -1 too, so this setting alone cannot tell a restored record from
        // default settings.
        SetCapSIntValue(pool(), CAP_XFERCOUNT, -1);
        // Left, top, width and length. The negative top shows that the fields keep their sign.
        SetFrameCaps(120, -240, 9000, 12000);
        // The axes get different values because the record has one resolution field, filled from
        // X: after a restore both read 600 and the 200 is gone.
        SetCapFloatValue(pool(), ICAP_XRESOLUTION, 600);
        SetCapFloatValue(pool(), ICAP_YRESOLUTION, 200);
        // This goes straight into the pool, so the bit depth stays 1; a host's own set of colour
        // would make it 8.
        SetCapUIntValue(pool(), ICAP_PIXELTYPE, 2);
        SetCapStrValue(pool(), ICAP_HALFTONES, Pascal("Error Diffusion").data());
        SetCapSIntValue(pool(), QZCAP_PAPERSIZE, -2);
        SetCapStrValue(pool(), QZCAP_CUSTOMPAPERNAME, NameItem(u"Receipt").data());
        SetCapStrValue(pool(), QZCAP_FAVORITENAME, NameItem(u"", kNameMarker).data());
        // Front and back take opposite ends of the range, so mixing up their two fields would show
        // as a wrong sign.
        SetCapFloatValue(pool(), ICAP_BRIGHTNESS, -1000);
        SetCapFloatValue(pool(), QZCAP_BACKBRIGHTNESS, 1000);
        // 2000 / 6 has no exact float, so it compares equal after a restore only if the float's
        // four bytes come back unchanged.
        SetCapFloatValue(pool(), ICAP_CONTRAST, 2000.0f / 6);
        SetCapSIntValue(pool(), QZCAP_PRAMIXBRIGHTNESS, -7);
        SetCapSIntValue(pool(), QZCAP_REDUCEMOIRE, 2);
        SetCapUIntValue(pool(), CAP_DUPLEXENABLED, 1);
        SetCapUIntValue(pool(), QZCAP_GAMMACURVEMASK, 0x81);
        SetCapFloatValue(pool(), QZCAP_GAMMAVALUE + 2, 2.2f);
        std::uint8_t curve[256];
        MakeGammaTable(curve, 1.8f);
        // The curve goes through the string setter as 256 raw table bytes, so the buffer has to
        // hold the whole table.
        SetCapStrValue(pool(), QZCAP_GAMMACURVE | kBackSide, curve);
        SetCapUIntValue(pool(), QZCAP_BINIPFILTER, 3);
        SetCapUIntValue(pool(), QZCAP_NONSEPARATIONFEED, 1);
    }
};

// Reads four bytes, most significant first, and copies their bits into a float: C4 7A 00 00
// becomes 0xC47A0000, which is -1000. The record's integers run the other way, low byte first.
// `at` throws on a record that is too short, which gtest reports as a failure.
float BigEndianFloat(const Bytes& b, std::size_t at) {
    // The bytes are widened before the shift: a plain byte is promoted to int, and C4 shifted left
    // by 24 does not fit in one.
    const std::uint32_t bits = std::uint32_t{b.at(at)} << 24 | std::uint32_t{b.at(at + 1)} << 16 |
                               std::uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace

// Saved records are read back by these offsets, so a field that moved would load into the wrong
// setting. Fields such as the resolution at 104 are checked with their default and again with a
// changed value.
TEST_F(CapDataTest, TheRecordLaysOutEachSettingAtItsOffset) {
    Bytes fresh = Record();
    // Fatal, because the plain indexing below does not check its range.
    ASSERT_EQ(fresh.size(), 2568u);
    EXPECT_EQ(At16(fresh, 0), 0xFFFF);    // all pages
    EXPECT_EQ(At16(fresh, 104), 300);     // resolution
    EXPECT_EQ(At32(fresh, 124), 9u);      // US Letter
    EXPECT_EQ(At32(fresh, 212), 1u);      // no moire reduction
    EXPECT_EQ(At16(fresh, 216), 1);       // feed option
    EXPECT_EQ(BigEndianFloat(fresh, 2372), 1.0f);  // gamma
    // Entry i of a table sits at its start plus i. From 324 to 2372 there are 2048 bytes, room for
    // eight tables of 256; the last starts at 2116 and ends right before the gamma float.
    EXPECT_EQ(fresh[324 + 200], 200);     // identity curves
    EXPECT_EQ(fresh[2116 + 255], 255);
    // Compares the whole 34-byte item: length byte, text and padding.
    EXPECT_EQ(std::vector<std::uint8_t>(fresh.begin() + 34, fresh.begin() + 68), Pascal("None"));

    ChangeEverything();
    const Bytes r = Record();
    EXPECT_EQ(At32(r, 4), 120u);
    EXPECT_EQ(At32(r, 8), static_cast<std::uint32_t>(-240));
    EXPECT_EQ(At16(r, 104), 600);
    EXPECT_EQ(At32(r, 124), 0xFFFFFFFEu);
    // The length counts units, 7, not their 14 bytes. Each unit is stored low byte first, so 'R'
    // is 52 00.
    EXPECT_EQ(r[132], 7);  // "Receipt": length byte, then UTF-16 units
    EXPECT_EQ(r[133], 'R');
    EXPECT_EQ(r[134], 0);
    // Floats are big-endian: -1000 is C4 7A 00 00.
    EXPECT_EQ(std::vector<std::uint8_t>(r.begin() + 224, r.begin() + 228),
              (std::vector<std::uint8_t>{0xC4, 0x7A, 0x00, 0x00}));
    EXPECT_EQ(BigEndianFloat(r, 228), 1000.0f);
    EXPECT_EQ(At32(r, 248), static_cast<std::uint32_t>(-7));
    EXPECT_EQ(r[2478], 255);  // the full-automatic marker
    // The last field: 2564 + 4 is the record's full 2568 bytes.
    EXPECT_EQ(At32(r, 2564), 3u);
    // Bytes no field covers stay zero.
    for (std::size_t gap : {2u, 3u, 110u, 111u, 198u, 199u, 210u, 318u, 2546u, 2547u}) EXPECT_EQ(r[gap], 0) << gap;
}

TEST_F(CapDataTest, ARecordRestoresEverySettingItHolds) {
    ChangeEverything();
    const Bytes saved = Record();

    // A second source with a pool of its own, so the values checked below can only have come
    // through the record.
    COrvaQZDS other;
    ASSERT_TRUE(other.SetupCapabilities());
    CCapPool* restored = other.mCapPool.get();
    restored->Unflatten(CapData(saved), 1);
    int version = 0;
    // Flattening again catches a field that is lost on the way in. A field read and written at the
    // same wrong place would still pass, so the values are also checked one by one through their
    // ids.
    EXPECT_EQ(*restored->Flatten(&version).bytes(), saved);

    // The 16-bit field has to be sign-extended; read as unsigned it would give 65535.
    EXPECT_EQ(GetCapSIntValue(restored, CAP_XFERCOUNT), -1);  // stored 0xFFFF
    EXPECT_EQ(GetCapFloatValue(restored, ICAP_BRIGHTNESS), -1000.0f);
    EXPECT_EQ(GetCapFloatValue(restored, QZCAP_BACKBRIGHTNESS), 1000.0f);
    EXPECT_EQ(GetCapFloatValue(restored, ICAP_CONTRAST), 2000.0f / 6);
    EXPECT_EQ(GetCapFloatValue(restored, QZCAP_GAMMAVALUE + 2), 2.2f);
    EXPECT_EQ(GetCapSIntValue(restored, QZCAP_FRAMETOP), -240);
    EXPECT_EQ(GetCapSIntValue(restored, QZCAP_PAPERSIZE), -2);
    // One resolution field for both axes.
    EXPECT_EQ(GetCapFloatValue(restored, ICAP_XRESOLUTION), 600.0f);
    EXPECT_EQ(GetCapFloatValue(restored, ICAP_YRESOLUTION), 600.0f);
    // No negotiation rule runs: 600 dpi keeps the stored moire reduction,
    // colour keeps the stored bit depth.
    EXPECT_EQ(GetCapSIntValue(restored, QZCAP_REDUCEMOIRE), 2);
    EXPECT_EQ(GetCapSIntValue(restored, ICAP_BITDEPTH), 1);
    std::uint8_t name[256] = {};
    GetCapStrValue(restored, QZCAP_FAVORITENAME, name);
    EXPECT_EQ(name[0], 255);
    GetCapStrValue(restored, QZCAP_CUSTOMPAPERNAME, name);
    EXPECT_EQ(NameString::Units(name), u"Receipt");
}

TEST_F(CapDataTest, OnlyAWholeRecordOfAKnownVersionIsRead) {
    ChangeEverything();
    const Bytes saved = Record();
    struct Case {
        const char* what;
        Value data;
        int version;
        bool read;
    };
    // One byte short and one byte long, so only an exact size check passes both cases.
    Bytes shorter(saved.begin(), saved.end() - 1);
    Bytes longer = saved;
    longer.push_back(0);
    // The version counts by its lowest bit: 1 and 3 (binary 11) have it, 0 and 2 (binary 10) do
    // not. The text value has the right length of 2568, so only its type can rule it out.
    const Case cases[] = {
        {"version 1", Value(saved), 1, true},
        {"version 3 has bit 0", Value(saved), 3, true},
        {"version 2", Value(saved), 2, false},
        {"version 0", Value(saved), 0, false},
        {"2567 bytes", Value(shorter), 1, false},
        {"2569 bytes", Value(longer), 1, false},
        {"not data", Value(std::string(2568, 'x')), 1, false},
        {"no data", Value(), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the source back to its defaults, so paper 9 and brightness 0 mean that nothing was
        // read.
        Rebuild();
        pool()->Unflatten(c.data, c.version);
        EXPECT_EQ(SInt(CAP_XFERCOUNT), -1);  // the same either way
        EXPECT_EQ(Float(ICAP_BRIGHTNESS), c.read ? -1000.0f : 0.0f);
        EXPECT_EQ(SInt(QZCAP_PAPERSIZE), c.read ? -2 : 9);
    }
}

TEST_F(CapDataTest, AValueACapabilityRefusesLeavesItAsItWas) {
    Bytes r = Record();
    // 0x44BB8000 is 1500, beyond the upper end of 1000.
    const std::uint8_t tooBright[] = {0x44, 0xBB, 0x80, 0x00};  // 1500.0
    std::memcpy(&r[224], tooBright, 4);
    // Low byte first: 5E 01 is 0x015E, or 350.
    r[104] = 0x5E;  // 350 dpi, not offered
    r[105] = 0x01;
    r[212] = 3;
    // Set after the record was taken, so 20 differs both from the default 0 and from the record's
    // 1500: reading it back proves that the refused field left the current value alone.
    SetCapFloatValue(pool(), ICAP_BRIGHTNESS, 20);
    pool()->Unflatten(CapData(r), 1);
    EXPECT_EQ(Float(ICAP_BRIGHTNESS), 20.0f);
    EXPECT_EQ(Float(ICAP_XRESOLUTION), 300.0f);
    EXPECT_EQ(SInt(QZCAP_REDUCEMOIRE), 3);  // the rest is read
}

TEST_F(CapDataTest, SettingsSurviveThePreferenceFile) {
    // An entry that is no part of the record, in the file before the save, to show that saving
    // merges into the file instead of replacing it.
    WritePreferences(Dictionary::make({{"CustomPapers", Value(Kez::Platform::Array::make())}}));
    ChangeEverything();
    const Bytes saved = Record();
    ds.SaveCustomCapabilities();

    const auto file = Kez::Platform::Preferences::read(PreferencePath());
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->get("CapDataVersion").string());
    // The version is written as text, not as a number.
    EXPECT_EQ(*file->get("CapDataVersion").string(), "1");
    ASSERT_TRUE(file->get("CapData").bytes());
    EXPECT_EQ(*file->get("CapData").bytes(), saved);
    EXPECT_TRUE(file->contains("CustomPapers"));  // the window's entries stay

    COrvaQZDS next;
    ASSERT_TRUE(next.SetupCapabilities());
    // Loading follows `SetupCapabilities`, since the record goes into the pool's existing
    // capabilities.
    next.LoadCustomCapabilities();
    int version = 0;
    EXPECT_EQ(*next.mCapPool->Flatten(&version).bytes(), saved);
}

TEST_F(CapDataTest, LoadTakesTheVersionAsTextOrNumberAndIgnoresTheRest) {
    ChangeEverything();
    const Bytes saved = Record();
    struct Case {
        const char* what;
        Kez::Platform::DictionaryRef file;
        bool read;
    };
    // A number is judged by its lowest bit just as text is, so 3 is read. A missing version is not
    // taken for 1.
    const Case cases[] = {
        {"a decimal string", Dictionary::make({{"CapDataVersion", Value("1")}, {"CapData", Value(saved)}}), true},
        {"a number", Dictionary::make({{"CapDataVersion", Value(3)}, {"CapData", Value(saved)}}), true},
        {"version 2", Dictionary::make({{"CapDataVersion", Value("2")}, {"CapData", Value(saved)}}), false},
        {"no version", Dictionary::make({{"CapData", Value(saved)}}), false},
        {"no record", Dictionary::make({{"CapDataVersion", Value("1")}}), false},
        {"a record of 2567 bytes",
         Dictionary::make({{"CapDataVersion", Value("1")}, {"CapData", Value(Bytes(saved.begin(), saved.end() - 1))}}),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file has to be in place before the load, and the rebuild between them clears what
        // the case before may have loaded.
        WritePreferences(c.file);
        Rebuild();
        ds.LoadCustomCapabilities();
        EXPECT_EQ(SInt(QZCAP_PAPERSIZE), c.read ? -2 : 9);
    }

    // A damaged file reads as defaults and is never overwritten: the
    // user's papers and favourites in it may yet be mended.
    const Bytes damaged{'<', 'p', 'l'};
    // Written as raw bytes, since `WritePreferences` takes a dictionary and could not produce a
    // broken file.
    ASSERT_TRUE(Kez::Platform::Files::writeAtomically(PreferencePath(), damaged));
    Rebuild();
    ds.LoadCustomCapabilities();
    EXPECT_EQ(SInt(QZCAP_PAPERSIZE), 9);
    ds.SaveCustomCapabilities();
    EXPECT_EQ(Kez::Platform::Files::read(PreferencePath()), damaged);
    // No file at all: saving makes one.
    std::filesystem::remove(PreferencePath());
    ds.SaveCustomCapabilities();
    ASSERT_TRUE(CDataSource::GetDataSourcePreference());
    EXPECT_EQ(CDataSource::GetDataSourcePreference()->get("CapData").bytes()->size(), 2568u);
}

TEST_F(CapDataTest, ASourceWithoutARecordRemovesTheSavedOne) {
    // Puts a complete, readable record in the file, so there is something to remove, next to an
    // entry that has to stay.
    WritePreferences(Dictionary::make(
        {{"CapDataVersion", Value("1")}, {"CapData", Value(Record())}, {"UserGammaDatas", Value(Kez::Platform::Array::make())}}));
    CDataSource base;  // the general capabilities have no record
    ASSERT_TRUE(base.SetupCapabilities());
    base.SaveCustomCapabilities();
    const auto file = CDataSource::GetDataSourcePreference();
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->contains("CapData"));
    EXPECT_FALSE(file->contains("CapDataVersion"));
    EXPECT_TRUE(file->contains("UserGammaDatas"));
}

// A fraction is cut off (1.9 gives 1). Text is read past leading spaces up to the first character
// that is no digit, so " 3x" gives 3, and a number too large stops at INT_MAX. Whatever holds no
// number gives 0, which as a record version means that nothing is read.
TEST(PreferenceInteger, ReadsNumbersAndLeadingDecimalText) {
    const std::pair<Value, int> cases[] = {
        {Value(7), 7},       {Value(1.9), 1},        {Value("1"), 1},   {Value(" 3x"), 3},
        {Value("-2"), -2},   {Value("abc"), 0},      {Value(""), 0},    {Value("99999999999"), INT_MAX},
        {Value(Bytes{1}), 0}, {Value(), 0},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(PreferenceInteger(value), expected);
}
