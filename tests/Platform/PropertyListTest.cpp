/*
 * Builds values, writes them as XML and binary property lists, reads the bytes back and compares,
 * so a value passes the writer and the reader in one check. Refusal on either side shows as an
 * empty optional, which is why ASSERT_TRUE stands before a dereference where the result is in
 * question. The value tests at the end pin the conversion, equality and sharing rules that the
 * round-trip comparisons lean on. Each test builds its own values and needs no order among them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Platform/PropertyList.h"

using namespace Kez::Platform;
using PropertyList::Format;

namespace {

// A dictionary shaped like the data source's preference file.
DictionaryRef preferenceLike() {
    Bytes capData(2568);
    // The cast keeps the low eight bits, so index 36 gives 255 and index 37 gives 262 - 256 = 6.
    // As 7 is odd, 256 bytes in a row take every byte value once, zero and markup characters
    // included.
    for (std::size_t i = 0; i < capData.size(); ++i) capData[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The two entries differ on purpose: the second has a real number for Width and no Height, so
    // integers, reals and dictionaries of unequal shape travel in one array.
    ArrayRef papers = Array::make({Value(Dictionary::make({{"Name", Value("Karte 10×15")},
                                                           {"Width", Value(4724)},
                                                           {"Height", Value(7087)}})),
                                   Value(Dictionary::make({{"Name", Value("Nota")}, {"Width", Value(0.5)}}))});
    return Dictionary::make({{"CapData", Value(capData)},
                             {"CapDataVersion", Value("1")},
                             {"CustomPapers", Value(papers)},
                             {"Minus", Value(-1)},
                             {"Large", Value(1LL << 40)},
                             {"CheckErrorMessage", Value(true)},
                             {"Title", Value("Größe – 寸法")}});
}

}  // namespace

TEST(PropertyListTest, PreferenceShapedDictionarySurvivesBothFormats) {
    DictionaryRef original = preferenceLike();
    for (Format format : {Format::Xml, Format::Binary}) {
        SCOPED_TRACE(format == Format::Xml ? "xml" : "binary");
        std::optional<Bytes> bytes = PropertyList::write(Value(original), format);
        ASSERT_TRUE(bytes);
        std::optional<Value> back = PropertyList::read(*bytes);
        ASSERT_TRUE(back);
        // The value read back is a new dictionary, so this holds only because equality compares
        // contents and not identity.
        EXPECT_EQ(*back, Value(original));

        DictionaryRef d = back->dictionary();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->get("CapData").bytes()->size(), 2568u);
        // Negatives come back as written, not as their 64-bit pattern.
        EXPECT_EQ(d->get("Minus").asInt64(), -1);
        // 2 to the power 40 needs more than 32 bits, so a narrower integer on the way would show
        // here.
        EXPECT_EQ(d->get("Large").asInt64(), 1LL << 40);
        EXPECT_EQ(*d->get("Title").string(), "Größe – 寸法");
        EXPECT_EQ(d->get("CheckErrorMessage").kind(), Value::Kind::Bool);
    }
}

TEST(PropertyListTest, ValuesWithoutPropertyListFormAreRefused) {
    int local = 0;
    // A null at the top, a pointer inside a dictionary and a null after a good array element: one
    // unwritable value at any of these depths refuses the whole write.
    const Value refused[] = {
        Value(),
        Value(Dictionary::make({{"origin", Value(static_cast<const void*>(&local))}})),
        Value(Array::make({Value(1), Value()})),
    };
    for (const Value& v : refused) {
        EXPECT_FALSE(PropertyList::write(v, Format::Xml));
        EXPECT_FALSE(PropertyList::write(v, Format::Binary));
    }
    // A dictionary that holds itself would never end.
    DictionaryRef loop = Dictionary::make();
    // Value shares the dictionary instead of copying it, so the entry leads back to its own
    // container. A copy would make a finite tree and leave the endless case untested.
    loop->set("self", Value(loop));
    EXPECT_FALSE(PropertyList::write(Value(loop), Format::Binary));
    loop->remove("self");  // let it go
}

TEST(PropertyListTest, DamagedInputReadsAsMissing) {
    Value sample(preferenceLike());
    Bytes xml = *PropertyList::write(sample, Format::Xml);
    Bytes binary = *PropertyList::write(sample, Format::Binary);

    std::vector<Bytes> damaged;
    // One byte cuts the signature short, eight keep the signature alone, half loses the trailer,
    // and one byte less than the whole damages only the trailer.
    for (std::size_t keep : {std::size_t{1}, std::size_t{8}, binary.size() / 2, binary.size() - 1}) {
        damaged.emplace_back(binary.begin(), binary.begin() + static_cast<std::ptrdiff_t>(keep));
    }
    // 40 bytes end just inside the DOCTYPE line, after 38 of declaration and a newline. Cutting 12
    // from the end removes the closing plist tag and reaches into the dict tag before it; cutting
    // a single byte would lose only the last newline and leave a complete document.
    for (std::size_t keep : {std::size_t{40}, xml.size() / 2, xml.size() - 12}) {
        damaged.emplace_back(xml.begin(), xml.begin() + static_cast<std::ptrdiff_t>(keep));
    }
    // The binary trailer's offsets pointing past the end.
    Bytes badTrailer = binary;
    // The last eight bytes hold the position of the offset table. All ones make it the greatest
    // 64-bit number, so a bounds check that adds to it would wrap round to a small one.
    for (std::size_t i = badTrailer.size() - 8; i < badTrailer.size(); ++i) badTrailer[i] = 0xFF;
    damaged.push_back(badTrailer);
    const std::string garbage = "not a property list at all";
    damaged.emplace_back(garbage.begin(), garbage.end());
    damaged.emplace_back();

    for (std::size_t i = 0; i < damaged.size(); ++i) {
        // The index tells which damage failed: 0 to 3 are cut binary, 4 to 6 cut XML, 7 the
        // trailer, 8 the garbage and 9 the empty input.
        SCOPED_TRACE(i);
        std::optional<Value> v = PropertyList::read(damaged[i]);
        EXPECT_FALSE(v);
    }
}

// A preference file as another program leaves it: a date and a keyed
// archive's UID beside the usual entries. One value of a kind the reader
// did not know used to lose the whole file.
TEST(PropertyListTest, DatesAndUidsReadAsTheirOwnKindsAndWriteBackUnchanged) {
    // The XML comparison below is byte for byte, so the tabs, the order of the entries and the
    // final newline here must stay as the writer produces them.
    const std::string file = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CapDataVersion</key>
	<string>1</string>
	<key>LastCleaning</key>
	<date>2026-12-14T02:00:00Z</date>
	<key>Millennium</key>
	<date>1999-12-31T23:59:59Z</date>
	<key>Root</key>
	<dict>
		<key>CF$UID</key>
		<integer>7</integer>
	</dict>
</dict>
</plist>
)";
    std::optional<Value> read = PropertyList::read(file.data(), file.size());
    ASSERT_TRUE(read);
    DictionaryRef d = read->dictionary();
    ASSERT_TRUE(d);
    EXPECT_EQ(*d->get("CapDataVersion").string(), "1");
    ASSERT_EQ(d->get("LastCleaning").kind(), Value::Kind::Date);
    EXPECT_EQ(d->get("LastCleaning").date()->seconds, 818906400.0);  // seconds since 2001-01-01
    ASSERT_EQ(d->get("Millennium").kind(), Value::Kind::Date);
    // The year 2000 has 366 days, which is 31622400 seconds, and the date lies one second before
    // it.
    EXPECT_EQ(d->get("Millennium").date()->seconds, -31622401.0);
    // In XML a UID is a dictionary whose one key is CF$UID; it must come back as a UID, not as
    // that dictionary.
    ASSERT_EQ(d->get("Root").kind(), Value::Kind::Uid);
    EXPECT_EQ(d->get("Root").uid()->number, 7u);
    EXPECT_EQ(d->get("LastCleaning").asDouble(), 0.0);  // no number

    // Written back in either format and read again, every entry is as read;
    // the XML form is the file as it was.
    for (Format format : {Format::Xml, Format::Binary}) {
        SCOPED_TRACE(format == Format::Xml ? "xml" : "binary");
        std::optional<Bytes> bytes = PropertyList::write(*read, format);
        ASSERT_TRUE(bytes);
        std::optional<Value> again = PropertyList::read(*bytes);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *read);
        if (format == Format::Xml) {
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), file);
        }
    }
}

// The binary format keeps a date to the microsecond, before and after the
// reference date; XML keeps whole seconds; UIDs keep their 32 bits. What
// a format cannot hold is refused rather than written as another value.
TEST(PropertyListTest, DatesAndUidsKeepTheirValueInEachFormat) {
    const struct {
        // The date given, and what is left of it after XML. The fraction is dropped toward zero:
        // -1.5 becomes -1, where rounding down would give -2.
        double seconds, xml;
    } dates[] = {{0, 0},
                 {-1.5, -1},
                 {123456789.25, 123456789},
                 {-978307200.75, -978307200},
                 {2147483647.999999, 2147483647},
                 {-2147483648.0, -2147483648.0}};
    for (const auto& date : dates) {
        SCOPED_TRACE(date.seconds);
        // The greatest and the least UID ride along with the date; the date stays first because
        // the XML check reads index 0.
        const Value v(Array::make({Value(Date{date.seconds}), Value(Uid{0xFFFFFFFFULL}), Value(Uid{0})}));
        std::optional<Value> binary = PropertyList::read(*PropertyList::write(v, Format::Binary));
        ASSERT_TRUE(binary);
        EXPECT_EQ(*binary, v);
        std::optional<Value> xml = PropertyList::read(*PropertyList::write(v, Format::Xml));
        ASSERT_TRUE(xml);
        EXPECT_EQ(xml->array()->at(0).date()->seconds, date.xml);
    }
    // The whole seconds must fit a signed 32-bit number, so the first two lie one step outside
    // either end. NaN compares false with both limits and would slip through a test for being too
    // small or too large.
    for (double unheld : {2147483648.0, -2147483649.0, 1e300, std::nan("")}) {
        EXPECT_FALSE(PropertyList::write(Value(Date{unheld}), Format::Binary)) << unheld;
        EXPECT_FALSE(PropertyList::write(Value(Date{unheld}), Format::Xml)) << unheld;
    }
    // One above the greatest UID; cut to 32 bits it would be written as 0.
    EXPECT_FALSE(PropertyList::write(Value(Uid{1ULL << 32}), Format::Binary));
    EXPECT_FALSE(PropertyList::write(Value(Uid{~0ULL}), Format::Xml));
}

// Integers narrow by keeping their low bits, while reals drop the fraction and stop at the limits
// of the target: 300 as eight bits is 300 - 256 = 44, but 1e300 becomes INT64_MAX.
TEST(ValueTest, NumbersConvertLikeNumberObjectsAndKeepTheirWidth) {
    EXPECT_EQ(Value(static_cast<unsigned short>(0x101)).integerValue()->width, IntWidth::UInt16);
    EXPECT_EQ(Value(-1).asUShort(), 0xFFFF);
    EXPECT_EQ(Value(-1).asUInt64(), UINT64_MAX);
    EXPECT_EQ(Value(3.9).asInt(), 3);
    EXPECT_EQ(Value(1e300).asInt64(), INT64_MAX);
    EXPECT_TRUE(Value(0.5f).asBool());
    EXPECT_EQ(Value("12").asInt(), 0);  // strings are no numbers
    EXPECT_EQ(Value::integer(300, IntWidth::UInt8).asInt(), 44);

    EXPECT_EQ(Value(1), Value(1.0));
    // Both have the same 64-bit pattern, so equality has to take the sign into account.
    EXPECT_NE(Value(-1), Value(18446744073709551615ULL));
    EXPECT_NE(Value(true), Value(1));
}

TEST(ValueTest, CollectionsAreSharedAndDeepCopiesAreNot) {
    DictionaryRef result = Dictionary::make();
    Value held(result);
    held.dictionary()->set("Code", Value(static_cast<unsigned short>(3)));
    EXPECT_EQ(result->get("Code").asInt(), 3);

    ArrayRef inner = Array::make({Value(1)});
    DictionaryRef outer = Dictionary::make({{"list", Value(inner)}});
    // The copy must reach the nested array too. Were only the outer dictionary copied, the push
    // below would show in both.
    DictionaryRef copy = outer->deepCopy();
    inner->push(Value(2));
    EXPECT_EQ(copy->get("list").array()->size(), 1u);
    EXPECT_EQ(outer->get("list").array()->size(), 2u);
    EXPECT_TRUE(outer->get("absent").isNull());
}
