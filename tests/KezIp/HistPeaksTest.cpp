/*
 * Checks the median window sizes and follows one two-level image from GetHistogram's record
 * through CHist to its dark and light peaks.
 */
#include <gtest/gtest.h>

#include <vector>

#include "KezIp/Hist.h"
#include "support/RawImage.h"

TEST(HistPeaks, MedianWindowSizes) {
    EXPECT_EQ(get_median_range(200), 15);
    EXPECT_EQ(get_median_range(25), 3);
    EXPECT_EQ(get_median_range_ex(300, 500), 11);
    EXPECT_EQ(get_median_range_ex(0, 500), 3);
}

TEST(HistPeaks, TwoToneImageHasItsTwoPeaks) {
    KezTest::RawImage img(10, 4, 10, 8, 1, 20);
    for (std::int64_t y = 2; y < 4; ++y)
        for (std::int64_t x = 0; x < 10; ++x) img.row(y)[x] = 230;
    tagHISTOGRAMINFO rec{};
    rec.dwSize = sizeof rec;
    EXPECT_EQ(GetHistogram(img.desc(), &rec), 40u);
    // The peaks are searched on either side of the mean level: 20 pixels of 20 and 20 of 230
    // average 125.
    CHist hist(rec.dwHistogram, rec.dwTotal);
    long dark = 0, light = 0;
    hist.GetPeek(&dark, &light);
    EXPECT_EQ(dark, 20);
    EXPECT_EQ(light, 230);
    EXPECT_EQ((dark + light) / 2, 125);
    EXPECT_EQ(GetHistogram(img.desc(), &rec), 80u);  // counts accumulate
    EXPECT_EQ(rec.dwHistogram[20], 40u);
}
