/*
 * Tests a capability pool from its building out of a table to its flattening. One shared table
 * feeds the build and merge tests, while the ownership test fills its pools by hand with objects
 * that report their own destruction. The pool owns what is appended, so the tests keep only raw
 * pointers into it. The flattening test checks that data and version pass through the installed
 * hooks unchanged.
 */
#include <gtest/gtest.h>

#include "Halvo/Core/Base/CapPool.h"
#include "TwainFixtures.h"

using namespace HalvoTest;

namespace {

const std::int16_t kPoolAll = -1;
const std::uint16_t kSupported[] = {CAP_XFERCOUNT, ICAP_XRESOLUTION};
const float kPoolResolutions[] = {100, 200, 300};
const float kPoolBrightness[] = {0, 0, 1000, -1000, 1};
const SCapArrayData kSupportedData{2, kSupported};
// Three items, default index 2 (300) and current index 1 (200). The two differ so that mixing them
// up would show.
const SCapEnumData kPoolResolutionData{3, kPoolResolutions, 2, 1};
const SCapRangeData kPoolBrightnessData{kPoolBrightness};

// Each row points at data shaped for its container: a bare value or one of the structs above. The
// last column is the read-only flag.
const SMakeCapDesc kPoolTable[] = {
    {CAP_XFERCOUNT, TWON_ONEVALUE, TWTY_INT16, &kPoolAll, 0},
    {0x1005, TWON_ARRAY, TWTY_UINT16, &kSupportedData, 1},
    {ICAP_XRESOLUTION, TWON_ENUMERATION, CAPTYPE_FLOAT, &kPoolResolutionData, 0},
    {ICAP_BRIGHTNESS, TWON_RANGE, CAPTYPE_FLOAT, &kPoolBrightnessData, 0},
    {0x8001, 7, TWTY_BOOL, &kPoolAll, 0},  // no such container: skipped
};

// The id must be in the pool: for an absent one GetCapability gives nullptr, which would be
// dereferenced here.
float CurrentFloat(const CCapPool& pool, TW_UINT16 id) {
    float v = -1;
    EXPECT_TRUE(pool.GetCapability(id)->ReadValue(v));
    return v;
}

// Tells when it is freed.
class Watched : public CCapOneValue {
public:
    Watched(bool& freed) : CCapOneValue(TWTY_BOOL, nullptr, false), m_freed(freed) {}
    ~Watched() override { m_freed = true; }

private:
    bool& m_freed;
};

}  // namespace

TEST(CapPool, MakeCapabilitiesBuildsEachRowsContainer) {
    CCapPool pool;
    // The result is true although the last row is skipped, so five rows give four capabilities.
    ASSERT_TRUE(pool.MakeCapabilities(kPoolTable, std::size(kPoolTable)));
    EXPECT_EQ(pool.Capabilities().size(), 4u);
    EXPECT_EQ(pool.GetCapability(0x8001), nullptr);

    std::int32_t count = 0;
    EXPECT_TRUE(pool.GetCapability(CAP_XFERCOUNT)->ReadValue(count));
    EXPECT_EQ(count, -1);
    EXPECT_TRUE(pool.GetCapability(0x1005)->IsReadOnly());
    EXPECT_EQ(static_cast<CCapArray*>(pool.GetCapability(0x1005))->Count(), 2u);
    auto* res = static_cast<CCapEnum*>(pool.GetCapability(ICAP_XRESOLUTION));
    EXPECT_EQ(res->GetContainerType(), TWON_ENUMERATION);
    EXPECT_EQ(res->DefaultIndex(), 2u);
    EXPECT_EQ(CurrentFloat(pool, ICAP_XRESOLUTION), 200.0f);
    float minimum = 0;
    EXPECT_TRUE(pool.GetCapability(ICAP_BRIGHTNESS)->ReadValue(minimum, kCapMinimum));
    EXPECT_EQ(minimum, -1000.0f);
}

TEST(CapPool, AppendReplacesAndFreesTheEarlierCapability) {
    // The flags outlive the pool: its destructor frees the last Watched.
    bool firstFreed = false, secondFreed = false;
    CCapPool pool;
    pool.AppendCapability(0x8001, std::make_unique<Watched>(firstFreed));
    pool.AppendCapability(0x8001, nullptr);  // ignored
    EXPECT_FALSE(firstFreed);
    {
        CCapPool other;
        other.AppendCapability(0x8001, std::make_unique<Watched>(secondFreed));
    }
    EXPECT_TRUE(secondFreed);
    // The flag is used again for the replacement, so it has to be cleared first.
    secondFreed = false;
    auto replacement = std::make_unique<Watched>(secondFreed);
    // Taken before the move, to prove that the pool stores this very object and not a copy.
    CCapability* kept = replacement.get();
    pool.AppendCapability(0x8001, std::move(replacement));
    EXPECT_TRUE(firstFreed);
    EXPECT_EQ(pool.GetCapability(0x8001), kept);
}

TEST(CapPool, MergedCopyComparesEqualUntilAValueChanges) {
    CCapPool pool;
    ASSERT_TRUE(pool.MakeCapabilities(kPoolTable, std::size(kPoolTable)));
    CCapPool copy;
    ASSERT_TRUE(copy.Merge(pool));
    EXPECT_TRUE(pool.IsEqualToCapValues(copy, nullptr, 0));

    // The copy is deep: changing it leaves the original alone.
    ASSERT_TRUE(copy.GetCapability(ICAP_XRESOLUTION)->WriteValue(300.0f));
    EXPECT_EQ(CurrentFloat(pool, ICAP_XRESOLUTION), 200.0f);
    EXPECT_FALSE(pool.IsEqualToCapValues(copy, nullptr, 0));
    const TW_UINT16 skip[] = {ICAP_XRESOLUTION};
    EXPECT_TRUE(pool.IsEqualToCapValues(copy, skip, 1));

    // A pool with other ids is unequal, whatever the values.
    CCapPool fewer;
    // Duplicate gives the second pool an object of its own, since two pools cannot own the same
    // one.
    fewer.AppendCapability(CAP_XFERCOUNT, pool.GetCapability(CAP_XFERCOUNT)->Duplicate());
    EXPECT_FALSE(pool.IsEqualToCapValues(fewer, nullptr, 0));
    // Seen from the smaller pool its single id matches in value, so the surplus ids on the other
    // side must be noticed.
    EXPECT_FALSE(fewer.IsEqualToCapValues(pool, nullptr, 0));
}

TEST(CapPool, FlattenAndUnflattenGoThroughTheHooks) {
    CCapPool pool;
    int version = -1;
    EXPECT_TRUE(pool.Flatten(&version).isNull());
    pool.Unflatten(CapData(Kez::Platform::Bytes(3, 1)), 2);  // no hook: nothing happens

    static int seenVersion = 0;
    static std::size_t seenBytes = 0;
    pool.SetFlatteningFunction([](CCapPool&, int* v) -> CapData {
        *v = 7;
        return CapData(Kez::Platform::Bytes(2568, 0));
    });
    pool.SetUnflatteningFunction([](CCapPool&, const CapData& data, int v) {
        seenVersion = v;
        seenBytes = data.bytes() ? data.bytes()->size() : 0;
    });
    CapData data = pool.Flatten(&version);
    ASSERT_NE(data.bytes(), nullptr);
    EXPECT_EQ(data.bytes()->size(), 2568u);
    EXPECT_EQ(version, 7);
    // 3 and not 7: the hook gets the version its caller passes, not the one Flatten reported.
    pool.Unflatten(data, 3);
    EXPECT_EQ(seenVersion, 3);
    EXPECT_EQ(seenBytes, 2568u);
}
