/*
 * Tests the capability kinds one by one: one value, enumeration, range and array. Values go in
 * through SetValue and WriteValue, go out as the bytes of a native container, and come back
 * through AcceptsNativeContainer, which answers with a TWAIN condition code. The checks use raw
 * offsets, so they pin down the packed little-endian layout that a host reads. A refused value or
 * container must leave the current value as it was, and several tests end by checking that. How a
 * string is laid out also depends on the id its capability has in a pool.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/CapPool.h"
#include "TwainFixtures.h"

using namespace HalvoTest;

namespace {

const float kCapResolutions[] = {100, 150, 200, 240, 300, 400, 600};
const float kCapBrightness[] = {0, 0, 1000, -1000, 2000.0f / 254};  // current, default, maximum, minimum, step

// Default and current index are both 4, so a fresh object stands at 300. Tests that expect 300 at
// their end rely on this.
std::unique_ptr<CCapEnum> Resolutions() {
    return std::make_unique<CCapEnum>(CAPTYPE_FLOAT, 7, kCapResolutions, 4, 4, false);
}

std::unique_ptr<CCapRange> Brightness() { return std::make_unique<CCapRange>(CAPTYPE_FLOAT, kCapBrightness, false); }

// The items lie back to back, 34 bytes each, with a length byte in front of the text. The vector
// is gone once this returns, so the enumeration has to hold its own copy.
std::unique_ptr<CCapEnum> Halftones() {
    std::vector<std::uint8_t> items = Pascal("None");
    const auto second = Pascal("Error Diffusion");
    items.insert(items.end(), second.begin(), second.end());
    return std::make_unique<CCapEnum>(TWTY_STR32, 2, items.data(), 0, 0, false);
}

// The start value is none that the tests expect, so a failed read cannot pass for a real one.
float Current(const CCapability& c) {
    float v = -12345;
    EXPECT_TRUE(c.ReadValue(v));
    return v;
}

}  // namespace

TEST(CapabilityOneValue, NativeContainerLayoutPerItemType) {
    struct Case {
        TW_UINT16 type;
        std::uint32_t stored;       // the item's bytes, little-endian
        std::size_t handleBytes;    // 6 + size
        TW_UINT16 hostType;
        std::uint32_t item;         // the 32-bit Item at offset 2
    };
    // 2.5 as a TW_FIX32 is Whole 2 in the low half and Frac 0x8000 in the high half (32768 / 65536
    // = 0.5), hence 0x80000002. A CAPTYPE_FLOAT item must reach the host in that form, not as its
    // float bits.
    const float twoAndHalf = 2.5f;
    std::uint32_t floatBits;
    std::memcpy(&floatBits, &twoAndHalf, 4);
    const Case cases[] = {
        {TWTY_INT16, 0xFFFF, 8, TWTY_INT16, 0xFFFFFFFF},  // -1: all 32 bits set
        {TWTY_UINT16, 0xFFFF, 8, TWTY_UINT16, 0x0000FFFF},
        {TWTY_INT8, 0xFE, 7, TWTY_INT8, 0xFFFFFFFE},
        {TWTY_UINT8, 0xFE, 7, TWTY_UINT8, 0x000000FE},
        {TWTY_BOOL, 1, 8, TWTY_BOOL, 1},
        {TWTY_INT32, 0x80000000, 10, TWTY_INT32, 0x80000000},
        {TWTY_FIX32, 0x80000002, 10, TWTY_FIX32, 0x80000002},  // 2.5 keeps its fraction
        {CAPTYPE_FLOAT, floatBits, 10, TWTY_FIX32, 0x80000002},
    };
    for (const Case& c : cases) {
        // The constructor gets the address of a 32-bit field even for smaller types. That works
        // because the low bytes come first: an INT8 finds 0xFE, which is -2, and goes out
        // sign-extended as 0xFFFFFFFE, while a UINT8 is filled up with zeros.
        CCapOneValue cap(c.type, &c.stored, false);
        const auto bytes = Take(cap.CreateNativeContainer());
        ASSERT_EQ(bytes.size(), c.handleBytes) << c.type;
        EXPECT_EQ(At16(bytes, 0), c.hostType) << c.type;
        EXPECT_EQ(At32(bytes, 2), c.item) << c.type;
    }
}

TEST(CapabilityOneValue, FramesAndStringsGoWholeAtOffsetTwo) {
    const TW_FRAME frame{Fix(1, 0), Fix(2, 0x8000), Fix(8, 0x8000), Fix(11, 0)};
    CCapOneValue frames(TWTY_FRAME, &frame, false);
    auto bytes = Take(frames.CreateNativeContainer());
    // Items wider than 32 bits follow another size rule than the numbers above: twice the item
    // plus 6, so 38 bytes for a 16-byte frame.
    ASSERT_EQ(bytes.size(), 2 * 16 + 6u);
    EXPECT_EQ(std::memcmp(bytes.data() + 2, &frame, 16), 0);

    // Inside the source a string has its length byte; the source's own
    // capabilities send it so, TWAIN's send a C string.
    CCapPool pool;
    // Both capabilities are built alike and differ only in their id. Ids from 0x8000 up are the
    // custom range, and the id alone decides which string form goes out.
    pool.AppendCapability(0x8020, std::make_unique<CCapOneValue>(TWTY_STR32, Pascal("Scan").data(), false));
    pool.AppendCapability(0x1000, std::make_unique<CCapOneValue>(TWTY_STR32, Pascal("Scan").data(), false));
    bytes = Take(pool.GetCapability(0x8020)->CreateNativeContainer());
    ASSERT_EQ(bytes.size(), 2 * 34 + 6u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 2, bytes.begin() + 36), Pascal("Scan"));
    bytes = Take(pool.GetCapability(0x1000)->CreateNativeContainer());
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 2, bytes.begin() + 36), CText("Scan"));
}

TEST(CapabilityEnum, SetValueTakesOnlyAnEqualItem) {
    auto res = Resolutions();
    // 250 lies between the items 240 and 300. It is refused and not moved to the nearest one.
    EXPECT_FALSE(res->WriteValue(250.0f));
    EXPECT_EQ(res->CurrentIndex(), 4u);
    // The integer is converted to the item type first, so 600 finds the float item at index 6.
    EXPECT_TRUE(res->WriteValue(std::uint32_t{600}));
    EXPECT_EQ(res->CurrentIndex(), 6u);
    // This moves only the default index; the current one stays at 6 until Reset copies the default
    // over it, which gives 150.
    EXPECT_TRUE(res->WriteValue(150.0f, kCapDefault));
    EXPECT_EQ(res->DefaultIndex(), 1u);
    res->Reset();
    EXPECT_EQ(Current(*res), 150.0f);

    // Strings compare by their length and characters; bytes after the text do not count.
    auto halftones = Halftones();
    auto probe = Pascal("Error Diffusion");
    // The text fills bytes 1 to 15 after the length byte, so byte 30 is padding and must not spoil
    // the match.
    probe[30] = 'x';
    EXPECT_TRUE(halftones->SetValue(probe.data(), kCapCurrent));
    EXPECT_EQ(halftones->CurrentIndex(), 1u);
    // A mere beginning of an item is no match, because the lengths 5 and 15 differ.
    EXPECT_FALSE(halftones->SetValue(Pascal("Error").data(), kCapCurrent));
    auto tooLong = Pascal("None");
    tooLong[0] = 40;  // a length beyond the item never matches
    EXPECT_FALSE(halftones->SetValue(tooLong.data(), kCapCurrent));
    EXPECT_EQ(halftones->CurrentIndex(), 1u);
}

TEST(CapabilityEnum, NativeContainerListsFix32ItemsAndIndices) {
    const auto bytes = Take(Resolutions()->CreateNativeContainer());
    // The header takes 14 bytes: a 16-bit type, then item count, current index and default index
    // at offsets 2, 6 and 10. Seven 4-byte items and one extra byte make 43.
    ASSERT_EQ(bytes.size(), 4 * 7 + 15u);
    EXPECT_EQ(At16(bytes, 0), TWTY_FIX32);
    EXPECT_EQ(At32(bytes, 2), 7u);
    EXPECT_EQ(At32(bytes, 6), 4u);
    EXPECT_EQ(At32(bytes, 10), 4u);
    EXPECT_EQ(At32(bytes, 14), 100u);  // Whole 100, Frac 0
    EXPECT_EQ(At32(bytes, 14 + 6 * 4), 600u);
}

TEST(CapabilityRange, BoundsAreInclusiveAndNaNIsRefused) {
    auto b = Brightness();
    EXPECT_TRUE(b->WriteValue(-1000.0f));
    EXPECT_TRUE(b->WriteValue(1000.0f));
    EXPECT_FALSE(b->WriteValue(1000.5f));
    // Every ordered comparison with NaN is false, so a check that only asks whether the value is
    // below the minimum or above the maximum would let it in.
    EXPECT_FALSE(b->WriteValue(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(b->WriteValue(std::int32_t{1300}));
    // The three refused values leave the last accepted one, 1000, in place.
    EXPECT_EQ(Current(*b), 1000.0f);
    float step = 0;
    EXPECT_TRUE(b->ReadValue(step, kCapStep));
    EXPECT_EQ(step, 2000.0f / 254);

    const auto bytes = Take(b->CreateNativeContainer());
    // The container does not follow the order of kCapBrightness: after the 2-byte type come
    // minimum, maximum, step, default and current, at offsets 2, 6, 10, 14 and 18.
    ASSERT_EQ(bytes.size(), sizeof(TW_RANGE));
    EXPECT_EQ(At16(bytes, 0), TWTY_FIX32);
    // The standard's rounding adds half a unit before truncating toward zero,
    // so a negative value comes out 1/65536 above itself.
    const TW_FIX32 minimum{-1000, 1}, maximum{1000, 0};
    // Worked out: -1000 × 65536 + 0.5 = -65535999.5, cut to -65535999, which splits into Whole
    // -1000 and Frac 1.
    EXPECT_EQ(std::memcmp(bytes.data() + 2, &minimum, 4), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 6, &maximum, 4), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 18, &maximum, 4), 0);  // current
}

TEST(CapabilityArray, SetValueAppendsOnlyNewItems) {
    const std::uint16_t ids[] = {1, 0x1101};
    CCapArray list(TWTY_UINT16, 2, ids, false);
    const std::uint16_t again = 0x1101, fresh = 0x1118;
    // An item already in the list counts as success but adds nothing, so the result alone does not
    // tell whether the list grew.
    EXPECT_TRUE(list.SetValue(&again, kCapCurrent));
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_TRUE(list.SetValue(&fresh, kCapCurrent));
    ASSERT_EQ(list.Count(), 3u);
    const auto bytes = Take(list.CreateNativeContainer());
    // A 6-byte header, three 2-byte items and one extra byte make 13. The third item therefore
    // starts at 6 + 2 × 2 = 10.
    ASSERT_EQ(bytes.size(), 2 * 3 + 7u);
    EXPECT_EQ(At32(bytes, 2), 3u);
    EXPECT_EQ(At16(bytes, 6), 1u);
    EXPECT_EQ(At16(bytes, 10), 0x1118u);
}

TEST(CapabilityValues, WriteAndReadConvertThroughTheItemType) {
    const std::int16_t minusOne = -1;
    CCapOneValue count(TWTY_INT16, &minusOne, false);
    std::uint32_t u = 0;
    std::int32_t s = 0;
    EXPECT_TRUE(count.ReadValue(u));
    EXPECT_TRUE(count.ReadValue(s));
    // The 16-bit -1 is widened with its sign before it is read as unsigned, so this is not 0xFFFF.
    EXPECT_EQ(u, 0xFFFFFFFFu);
    EXPECT_EQ(s, -1);
    EXPECT_TRUE(count.WriteValue(std::int32_t{0x12345}));  // 16 bits taken
    EXPECT_TRUE(count.ReadValue(s));
    EXPECT_EQ(s, 0x2345);
    EXPECT_TRUE(count.WriteValue(char{-3}));
    EXPECT_TRUE(count.ReadValue(s));
    EXPECT_EQ(s, -3);

    const std::uint32_t zero = 0;
    CCapOneValue fix(TWTY_FIX32, &zero, false);
    EXPECT_TRUE(fix.WriteValue(2.54f));
    // 0.54 × 65536 is about 35389.4, which no whole Frac can hold, so the value comes back close
    // but not equal.
    EXPECT_NEAR(Current(fix), 2.54f, 1.0f / 65536);
    EXPECT_TRUE(fix.ReadValue(s));
    EXPECT_EQ(s, 2);  // truncated

    // Floats beyond 32 bits and NaN give defined integers.
    struct Case {
        TW_UINT16 type;
        float value;
        std::uint32_t bits;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Casting a float outside the target's range to an integer is undefined in C++, so the limits
    // must be applied before the cast: 1e10 becomes the largest value, -1e10 the smallest and NaN
    // 0. Inside the range the fraction is dropped toward zero, so -2.9 gives -2, which is
    // 0xFFFFFFFE.
    const Case cases[] = {
        {TWTY_INT32, 1e10f, 0x7FFFFFFF},  {TWTY_INT32, -1e10f, 0x80000000}, {TWTY_INT32, nan, 0},
        {TWTY_INT32, -2.9f, 0xFFFFFFFE},  {TWTY_UINT32, 1e10f, 0xFFFFFFFF}, {TWTY_UINT32, 3e9f, 3000000000u},
        {TWTY_UINT32, nan, 0},            {TWTY_UINT16, 65535.9f, 0xFFFF},  {TWTY_INT8, -1.0f, 0xFF},
    };
    for (const Case& c : cases) {
        CCapOneValue cap(c.type, &zero, false);
        EXPECT_TRUE(cap.WriteValue(c.value)) << c.type << " " << c.value;
        // GetValue copies only the bytes of the item, without widening. The zero start value keeps
        // the upper bytes defined, so an INT8 of -1 reads as 0xFF here.
        std::uint32_t held = 0;
        cap.GetValue(&held, kCapCurrent);
        EXPECT_EQ(held, c.bits) << c.type << " " << c.value;
    }
    CCapOneValue flt(CAPTYPE_FLOAT, &zero, false);
    // A float item takes NaN as it is; the conversion to 0 happens only when it is read as an
    // integer. In the same way -5e9 is limited on reading.
    EXPECT_TRUE(flt.WriteValue(nan));
    EXPECT_TRUE(flt.ReadValue(s));
    EXPECT_EQ(s, 0);
    EXPECT_TRUE(flt.WriteValue(-5e9f));
    EXPECT_TRUE(flt.ReadValue(s));
    EXPECT_EQ(s, INT32_MIN);

    // Frames and strings take no converted value.
    const TW_FRAME frame{};
    CCapOneValue frames(TWTY_FRAME, &frame, false);
    EXPECT_FALSE(frames.WriteValue(1.0f));
    EXPECT_FALSE(frames.ReadValue(u));
}

TEST(CapabilityDuplicate, CopyIsDeepAndKeepsItsKind) {
    auto original = Resolutions();
    auto copy = original->Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetContainerType(), TWON_ENUMERATION);
    EXPECT_TRUE(copy->WriteValue(600.0f));
    EXPECT_EQ(Current(*copy), 600.0f);
    EXPECT_EQ(Current(*original), 300.0f);
}

// --- containers from the host ----------------------------------------------

TEST(CapabilityAccept, OneValueRangeAndEnumerationOfTheRightType) {
    auto res = Resolutions();
    auto fix = OneValueFix(FloatToFix32(200.0f));
    EXPECT_EQ(res->AcceptsNativeContainer(TWON_ONEVALUE, fix.handle()), TWCC_SUCCESS);
    EXPECT_EQ(Current(*res), 200.0f);

    // The element at CurrentIndex, 14 + index × 4.
    const TW_FIX32 items[] = {FloatToFix32(150.0f), FloatToFix32(400.0f), FloatToFix32(250.0f)};
    // The second number is the current index: element 1 lies at offset 14 + 1 × 4 = 18 and holds
    // 400.
    auto en = Enumeration(TWTY_FIX32, 3, 1, items, 4);
    EXPECT_EQ(res->AcceptsNativeContainer(TWON_ENUMERATION, en.handle()), TWCC_SUCCESS);
    EXPECT_EQ(Current(*res), 400.0f);
    auto en250 = Enumeration(TWTY_FIX32, 3, 2, items, 4);
    // 250 was also in the list accepted just before. It is still refused, because only the chosen
    // element counts and the host's list never replaces the capability's own.
    EXPECT_EQ(res->AcceptsNativeContainer(TWON_ENUMERATION, en250.handle()), TWCC_BADVALUE);
    EXPECT_EQ(Current(*res), 400.0f);
    EXPECT_EQ(res->DefaultIndex(), 4u);  // the host never changes the default

    auto b = Brightness();
    TW_FIX32 v = FloatToFix32(-250.0f);
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    auto range = Range(TWTY_FIX32, 0, 0, bits);
    EXPECT_EQ(b->AcceptsNativeContainer(TWON_RANGE, range.handle()), TWCC_SUCCESS);
    // -250 is 750 above the minimum, about 95.25 steps. It is kept as it is: the bounds are
    // enforced, but a value need not fall on a step.
    EXPECT_NEAR(Current(*b), -250.0f, 1.0f / 65536);
    auto outside = OneValueFix(FloatToFix32(1000.5f));
    EXPECT_EQ(b->AcceptsNativeContainer(TWON_ONEVALUE, outside.handle()), TWCC_BADVALUE);

    // Integer items: a one-value's 32-bit Item, an enumeration element of its own size.
    const std::int16_t one = 1;
    CCapOneValue count(TWTY_INT16, &one, false);
    auto item = OneValue32(TWTY_INT16, 0xFFFFFFFF);
    EXPECT_EQ(count.AcceptsNativeContainer(TWON_ONEVALUE, item.handle()), TWCC_SUCCESS);
    std::int32_t s = 0;
    EXPECT_TRUE(count.ReadValue(s));
    EXPECT_EQ(s, -1);
    const std::int16_t counts[] = {5, -7};
    // Elements are as wide as their type here, so element 1 lies at 14 + 1 × 2 = 16. A one-value
    // capability also takes an enumeration, and again just its chosen element.
    auto list = Enumeration(TWTY_INT16, 2, 1, counts, 2);
    EXPECT_EQ(count.AcceptsNativeContainer(TWON_ENUMERATION, list.handle()), TWCC_SUCCESS);
    EXPECT_TRUE(count.ReadValue(s));
    EXPECT_EQ(s, -7);
}

TEST(CapabilityAccept, RefusesWhatDoesNotFit) {
    auto res = Resolutions();
    // 300 is one of the resolutions, but the types must agree: a UINT16 is not converted for a
    // capability that goes out as FIX32.
    auto uint16 = OneValue32(TWTY_UINT16, 300);
    EXPECT_EQ(res->AcceptsNativeContainer(TWON_ONEVALUE, uint16.handle()), TWCC_BADVALUE);
    auto floatBits = OneValue32(CAPTYPE_FLOAT, 0x43960000);  // 300.0f: not a type a host sends
    EXPECT_EQ(res->AcceptsNativeContainer(TWON_ONEVALUE, floatBits.handle()), TWCC_BADVALUE);
    EXPECT_EQ(res->AcceptsNativeContainer(TWON_ONEVALUE, nullptr), TWCC_BADVALUE);
    auto fix = OneValueFix(FloatToFix32(600.0f));
    EXPECT_EQ(res->AcceptsNativeContainer(TWON_ARRAY, fix.handle()), TWCC_BADVALUE);
    EXPECT_EQ(res->AcceptsNativeContainer(9, fix.handle()), TWCC_BADVALUE);
    const std::uint16_t zero = 0;
    // Type and container would fit here, so the different code comes from the read-only flag
    // alone.
    CCapOneValue readOnly(TWTY_UINT16, &zero, true);
    auto u = OneValue32(TWTY_UINT16, 1);
    EXPECT_EQ(readOnly.AcceptsNativeContainer(TWON_ONEVALUE, u.handle()), TWCC_CAPBADOPERATION);

    // CurrentIndex at or beyond NumItems: nothing is read outside the list.
    const TW_FIX32 items[] = {FloatToFix32(600.0f), FloatToFix32(600.0f)};
    // Both items are valid resolutions, so only the index can cause the refusal. With 0xFFFFFFFF a
    // 32-bit offset would wrap round to 14 - 4 = 10, inside the handle, so the index itself has to
    // be compared with the count.
    for (std::uint32_t index : {2u, 5u, 0xFFFFFFFFu}) {
        auto en = Enumeration(TWTY_FIX32, 2, index, items, 4);
        EXPECT_EQ(res->AcceptsNativeContainer(TWON_ENUMERATION, en.handle()), TWCC_BADVALUE) << index;
    }
    auto empty = Enumeration(TWTY_FIX32, 0, 0, nullptr, 4);
    EXPECT_EQ(res->AcceptsNativeContainer(TWON_ENUMERATION, empty.handle()), TWCC_BADVALUE);
    EXPECT_EQ(Current(*res), 300.0f);
}

TEST(CapabilityAccept, OwnHandlesAreReadOnlyWithinTheirKnownSize) {
    auto res = Resolutions();
    // Our own enumeration whose NumItems claims more than the handle holds.
    TW_HANDLE h = Resolutions()->CreateNativeContainer();
    {
        TwainMemory::Locked locked(h);
        // Index 900 is below the claimed count of 1000, so the index check passes. The element
        // would lie at 14 + 900 × 4 = 3614 in a handle of 43 bytes, and only the known handle size
        // can reveal that.
        const std::uint32_t count = 1000, current = 900;
        std::memcpy(locked.data() + 2, &count, 4);
        std::memcpy(locked.data() + 6, &current, 4);
    }
    EXPECT_EQ(res->AcceptsNativeContainer(TWON_ENUMERATION, h), TWCC_BADVALUE);
    TwainMemory::Free(h);

    // A one-value shape larger than a small own handle.
    TW_HANDLE small = TwainMemory::Allocate(4);
    {
        TwainMemory::Locked locked(small);
        // The type fits into the 4 bytes and is the right one, but the 32-bit item at offset 2
        // would end at byte 6.
        const std::uint16_t type = TWTY_FIX32;
        std::memcpy(locked.data(), &type, 2);
    }
    EXPECT_EQ(res->AcceptsNativeContainer(TWON_ONEVALUE, small), TWCC_BADVALUE);
    EXPECT_EQ(res->AcceptsNativeContainer(TWON_RANGE, small), TWCC_BADVALUE);
    TwainMemory::Free(small);
    // One byte cannot even hold the 16-bit item type, so the size has to be checked before the
    // type is read.
    TW_HANDLE tiny = TwainMemory::Allocate(1);
    EXPECT_EQ(res->AcceptsNativeContainer(TWON_ONEVALUE, tiny), TWCC_BADVALUE);
    TwainMemory::Free(tiny);
    EXPECT_EQ(Current(*res), 300.0f);
}

TEST(CapabilityAccept, EveryKindTakesBackItsOwnContainer) {
    // What a capability sends, it (or its copy) accepts unchanged.
    auto res = Resolutions();
    ASSERT_TRUE(res->WriteValue(600.0f));
    auto b = Brightness();
    ASSERT_TRUE(b->WriteValue(-500.0f));
    const std::int16_t minusOne = -1;
    CCapOneValue count(TWTY_INT16, &minusOne, false);
    const TW_FRAME frame{Fix(0, 0), Fix(0, 0), Fix(8, 0x8000), Fix(11, 0)};
    CCapOneValue frames(TWTY_FRAME, &frame, false);
    CCapPool pool;
    // This one lives in a pool because its id makes it send C strings. Its duplicate has to read
    // them the same way.
    pool.AppendCapability(ICAP_HALFTONES, Halftones());
    ASSERT_TRUE(pool.GetCapability(ICAP_HALFTONES)->SetValue(Pascal("Error Diffusion").data(), kCapCurrent));

    for (CCapability* cap : std::initializer_list<CCapability*>{res.get(), b.get(), &count, &frames,
                                                                 pool.GetCapability(ICAP_HALFTONES)}) {
        TW_HANDLE h = cap->CreateNativeContainer();
        auto copy = cap->Duplicate();
        // Reset moves the copy off the value that was sent, for instance from 600 to 300, so that
        // a match afterwards can only come from the accepted container.
        copy->Reset();
        EXPECT_EQ(copy->AcceptsNativeContainer(cap->GetContainerType(), h), TWCC_SUCCESS) << cap->ItemType();
        TW_HANDLE again = copy->CreateNativeContainer();
        // Ranges and enumerations keep their own default; compare the current values.
        std::uint8_t a[256] = {}, c[256] = {};
        cap->GetValue(a, kCapCurrent);
        copy->GetValue(c, kCapCurrent);
        // The buffers start as zeros, so the bytes behind a short item compare equal. -500 goes
        // out 1/65536 too high, but floats near 500 are 1/32768 apart, and it rounds back to
        // exactly -500.
        EXPECT_EQ(std::memcmp(a, c, sizeof a), 0) << cap->ItemType();
        // The handles belong to the caller: accepting a container does not take it over, so both
        // are freed here.
        TwainMemory::Free(h);
        TwainMemory::Free(again);
    }
}

TEST(CapabilityAccept, TwainStringsArriveAsCText) {
    CCapPool pool;
    pool.AppendCapability(ICAP_HALFTONES, Halftones());
    CCapEnum& halftones = static_cast<CCapEnum&>(*pool.GetCapability(ICAP_HALFTONES));

    auto text = CText("Error Diffusion");
    // The C text has to be turned into the length-byte form before it can match an item held in
    // the enumeration.
    auto one = OneValue(TWTY_STR32, text.data(), 34);
    EXPECT_EQ(halftones.AcceptsNativeContainer(TWON_ONEVALUE, one.handle()), TWCC_SUCCESS);
    EXPECT_EQ(halftones.CurrentIndex(), 1u);

    auto unknown = CText("Dither");
    auto two = OneValue(TWTY_STR32, unknown.data(), 34);
    EXPECT_EQ(halftones.AcceptsNativeContainer(TWON_ONEVALUE, two.handle()), TWCC_BADVALUE);
    // 34 characters without a NUL do not fit a TW_STR32.
    std::vector<std::uint8_t> full(34, 'N');
    auto three = OneValue(TWTY_STR32, full.data(), 34);
    EXPECT_EQ(halftones.AcceptsNativeContainer(TWON_ONEVALUE, three.handle()), TWCC_BADVALUE);

    std::vector<std::uint8_t> items = CText("None");
    items.insert(items.end(), text.begin(), text.end());
    auto en = Enumeration(TWTY_STR32, 2, 0, items.data(), 34);
    // The current index goes from 1 back to 0, so the change shows that the element was read.
    EXPECT_EQ(halftones.AcceptsNativeContainer(TWON_ENUMERATION, en.handle()), TWCC_SUCCESS);
    EXPECT_EQ(halftones.CurrentIndex(), 0u);

    // The list goes out as C strings, 34 bytes apart from offset 14.
    const auto bytes = Take(halftones.CreateNativeContainer());
    ASSERT_EQ(bytes.size(), 34 * 2 + 15u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 14, bytes.begin() + 48), CText("None"));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 48, bytes.begin() + 82), text);

    // The source's own string capabilities keep their length byte both ways.
    pool.AppendCapability(0x8100, std::make_unique<CCapOneValue>(TWTY_STR32, Pascal("").data(), false));
    auto pascal = Pascal("Error Diffusion");
    auto own = OneValue(TWTY_STR32, pascal.data(), 34);
    // A one-value capability has no list to match against, so any well-formed string of its type
    // is taken.
    EXPECT_EQ(pool.GetCapability(0x8100)->AcceptsNativeContainer(TWON_ONEVALUE, own.handle()), TWCC_SUCCESS);
    std::vector<std::uint8_t> held(34);
    pool.GetCapability(0x8100)->GetValue(held.data(), kCapCurrent);
    EXPECT_EQ(held, pascal);
    // Of the 34 bytes one is the length, which leaves room for 33 characters, so 34 is the
    // smallest length that cannot fit.
    pascal[0] = 34;  // a length beyond the item
    auto bad = OneValue(TWTY_STR32, pascal.data(), 34);
    EXPECT_EQ(pool.GetCapability(0x8100)->AcceptsNativeContainer(TWON_ONEVALUE, bad.handle()), TWCC_BADVALUE);
}
