#include <gtest/gtest.h>

#include "Kez/KezResult.h"
#include "KezIp/BinFunc_iThreshold.h"
#include "support/RawImage.h"

using KezTest::RawImage;

namespace {

tagBINFUNC_ITHRESHOLD_INFO record(std::int32_t slice, std::int32_t edgeSlice) {
    tagBINFUNC_ITHRESHOLD_INFO r{};
    r.cbSize = kBinFuncIThresholdInfoSize;
    r.lSlice = slice;
    r.lEdgeSlice = edgeSlice;
    return r;
}

}  // namespace

TEST(BinalizeIThreshold, RecordAndImageChecks) {
    RawImage gray(8, 2, 8, 8, 1), bin(8, 2, 1, 1, 1), colour(8, 2, 24, 8, 3), gray8(8, 2, 8, 8, 1),
        shorter(8, 1, 1, 1, 1);
    auto r = record(0, 0);
    EXPECT_EQ(Binalize_iThreshold(nullptr, gray.desc(), &r), Kez::IPERR_PARAM);
    EXPECT_EQ(Binalize_iThreshold(shorter.desc(), gray.desc(), &r), Kez::IPERR_PARAM);
    EXPECT_EQ(Binalize_iThreshold(bin.desc(), colour.desc(), &r), Kez::IPERR_UNSUPPORTED);
    EXPECT_EQ(Binalize_iThreshold(gray8.desc(), gray.desc(), &r), Kez::IPERR_PARAM);
    EXPECT_EQ(Binalize_iThreshold(bin.desc(), gray.desc(), nullptr), Kez::IPERR_PARAM);
}

TEST(BinalizeIThreshold, PagesOfOneCentimetreTakeTheFixedThreshold) {
    // 118 pixels at 300 dpi is exactly 1 cm: the fixed threshold, with the
    // first slice lSlice and a record too short for the other path.
    RawImage gray(118, 2, 120, 8, 1, 100), bin(118, 2, 15, 1, 1);
    gray.row(0)[5] = 99;
    gray.row(1)[5] = 99;
    auto r = record(100, 0);
    r.cbSize = 111;
    ASSERT_EQ(Binalize_iThreshold(bin.desc(), gray.desc(), &r), 0u);
    EXPECT_EQ(bin.bit(5, 0), 1);
    EXPECT_EQ(bin.bit(6, 0), 0);
    EXPECT_EQ(bin.bit(5, 1), 1);  // the second slice stays the first's: the record's is not set again
    EXPECT_EQ(r.cbSize, 111u);   // the caller's record is never written
}

TEST(BinalizeIThreshold, FixedThresholdReportsRowsItCannotTake) {
    RawImage gray(8, 4, 8, 8, 1), bin(8, 4, 1, 1, 1);
    bin.info.tImageSize = 3;  // claims fewer bytes than its rows need
    auto r = record(0, 0);
    EXPECT_NE(Binalize_iThreshold(bin.desc(), gray.desc(), &r), 0u);
}
