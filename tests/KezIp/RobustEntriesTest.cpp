// Hostile descriptors and records fed to every exported descriptor routine.
// Each case is seeded and fixed in number; the buffers are exactly as large
// as the descriptors say, so the address checker of the sanitizer build sees
// any read or write past them. A case passes when the routine returns (no
// crash, overrun, hang or leak) and answers a failure for the descriptors
// that no routine can use.
//
// In order: the binarisers, the pattern filter, the dot eraser, halving,
// clip views, the histogram, the moire and resolution entries, rotation,
// colour-gap correction, the slant-and-size records, the threshold-image
// binarisation with its step routines, the size detector, colour, gray,
// colour-mode and resolution detection, edge counting, width detection and
// the blank test, shadow removal and paper background painting, outline,
// contour and mask, block frame detection, the text-slant measurement, the
// slant from a measured frame, the straight-line slant and size entries, the
// duplex size detector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/BinFunc_iThreshold.h"
#include "KezIp/BinInfo.h"
#include "KezIp/Binalize.h"
#include "KezIp/CBinFilter.h"
#include "KezIp/ColorGap.h"
#include "KezIp/CountEdge.h"
#include "KezIp/ColorSaturation.h"
#include "KezIp/DetectColorMode.h"
#include "KezIp/DetectColorReducer.h"
#include "KezIp/DetectResolution.h"
#include "KezIp/DetectSize.h"
#include "KezIp/DetectOutline.h"
#include "KezIp/DetectWaku.h"
#include "KezIp/DetectSize3.h"
#include "KezIp/DetectSizeWithDuplex.h"
#include "KezIp/DetectSizeWithDuplex2.h"
#include "KezIp/DetectSlantAndSize.h"
#include "KezIp/DetectSlantFromFrame.h"
#include "KezIp/DetectTextSlant.h"
#include "KezIp/DetectWidth.h"
#include "KezIp/EdgeFunc.h"
#include "KezIp/EraseDot.h"
#include "KezIp/HalveResolution.h"
#include "KezIp/Hist.h"
#include "KezIp/ImgInfPtr.h"
#include "KezIp/IsBlank.h"
#include "KezIp/KezDetectSlantAndSize.h"
#include "KezIp/ReduceMoireFilter.h"
#include "KezIp/RemoveShadow.h"
#include "KezIp/RotateImage.h"
#include "KezIp/ThresholdGradient.h"
#include "KezIp/ThresholdImage.h"
#include "KezIp/ThresholdImagePath.h"
#include "KezIp/ThresholdScaling.h"
#include "support/HostileImage.h"

using KezTest::HostileGen;
using KezTest::HostileImage;
using KezTest::HostileRecord;
using KezTest::kBit1;
using KezTest::kGray8;
using KezTest::kRgb24;
using KezTest::kRgbLine;
using KezTest::PixelFormat;

namespace {

// Trial count of the main loop in most of the tests below. Loops with larger pages or several
// detectors use smaller counts of their own, and the paper background test runs a tenth of it, 30
// records. Each test seeds its own generator, so raising the number keeps the first 300 cases of a
// loop as they were and appends new ones. A second loop in the same test, such as the whole-page
// binarisers, draws from the same generator afterwards and does shift.
constexpr int kCases = 300;

// A destination of `f` with the source's size (or a hostile variant of it).
HostileImage destinationFor(HostileGen& g, const HostileImage& src, const PixelFormat& f, std::int64_t scale = 1) {
    // The source may already carry absurd sizes, so they are not trusted as an allocation size. A
    // width outside 1 to 2000 or a height outside 1 to 200 is replaced by a small random one, and
    // the destination then simply does not match its source. A source 100 wide and 20 high keeps
    // both.
    std::int64_t w = src.info.lWidth, h = src.info.lHeight;
    if (w <= 0 || w > 2000) w = g.range(1, 300);
    if (h <= 0 || h > 200) h = g.range(1, 40);
    // The scale is applied after the clamp, so the largest destination is 2000 x 200 times the
    // scale. A 100 x 20 source with scale 2 gets a 200 x 40 destination.
    HostileImage dst = g.valid(w * scale, h * scale, f);
    // A mutated destination is still returned like a valid one; callers must look at its broken
    // flag before they decide which answer to expect.
    if (g.chance(30)) g.mutate(dst);
    return dst;
}

}  // namespace

// Small images of four formats go through BinalizeRectEx and then, as single lines, through
// BinalizeLineEx; after that, larger and mostly gray pages go through the two whole-page types.
// Failure is demanded when a descriptor cannot be used. Success is not demanded anywhere, because
// a record with odd slices, sizes or types may be refused for its own reasons.
TEST(RobustEntries, BinalizeRectExAndLineEx) {
    HostileGen g(0xB1A1);
    const std::vector<PixelFormat> formats = {kGray8, kRgb24, kRgbLine, kBit1};
    for (int i = 0; i < kCases; ++i) {
        HostileImage src = g.image(formats);
        // The types cover the values 0 to 14 plus two far outside them, so the dispatch on dwType
        // is tried with numbers it may have no routine for.
        const std::uint32_t type = g.pick<std::uint32_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 99,
                                                         0xFFFFFFFFu});
        // Types from BFUNC_DOUBLE to BFUNC_DOUBLE_CUBIC are treated as one contiguous range and
        // get a destination twice as wide and twice as high. A new type numbered inside that range
        // would get the doubled destination too.
        const std::int64_t scale = type >= BFUNC_DOUBLE && type <= BFUNC_DOUBLE_CUBIC ? 2 : 1;
        HostileImage dst = destinationFor(g, src, kBit1, scale);
        // The sizes sit on, just below and just above 20 and 32, the two record lengths of
        // interest here, with zero and the largest 32-bit value as extremes.
        const std::uint32_t cb = g.pick<std::uint32_t>({20, 32, 32, 0, 19, 21, 31, 33, 0xFFFFFFFFu});
        tagBINFUNCINFO value{};
        value.cbSize = cb;
        value.dwType = type;
        value.lSlice1 = g.pick<std::int32_t>({128, 0, 255, -1, 256, INT32_MIN, INT32_MAX});
        value.lSlice2 = g.pick<std::int32_t>({128, 0, 255, -1, 256, INT32_MIN, INT32_MAX});
        value.lLineCount = g.pick<std::int32_t>({0, 0, 1, -1, INT32_MAX, INT32_MIN});
        // The record's buffer follows the size it claims, so a read past cbSize leaves the buffer
        // and is seen by the address checker. Four bytes are the least, since the size word itself
        // has to be readable: a cbSize of 0 still gets a 4-byte buffer.
        HostileRecord<tagBINFUNCINFO> rec(cb < 4 ? 4 : cb, value);
        const bool nullSrc = g.chance(5), nullDst = g.chance(5);
        const int r = BinalizeRectEx(nullDst ? nullptr : dst.desc(), nullSrc ? nullptr : src.desc(), rec.get());
        // A broken descriptor must fail, and so must a call with exactly one image missing. When
        // both are missing and neither drawn image was broken, no answer is asserted; the call
        // then has only to return.
        if (src.broken || dst.broken || ((nullSrc || nullDst) && !(nullSrc && nullDst))) {
            EXPECT_NE(r, 0) << "case " << i << " type " << type << " cb " << cb << " src "
                            << KezTest::describe(src.info) << " dst " << KezTest::describe(dst.info);
        }
        // The release goes through the typed record, so it is made only when the buffer holds the
        // whole struct. A record cut at 20 bytes is skipped, because its later fields do not
        // exist.
        if (rec.bytes() >= sizeof(tagBINFUNCINFO)) ReleaseBinalizeHandle(rec.get());

        // One line through the shared binariser.
        HostileImage line = g.image(formats, 70, 300, 1);
        HostileImage out = destinationFor(g, line, kBit1);
        tagBINFUNCINFO lrec = value;
        // The line record is copied from the untouched value rather than from the record just
        // used, and its function pointer is cleared, so nothing set up by the whole-image call can
        // carry over. It is a complete struct whatever its cbSize says, unlike the buffer above.
        lrec.cbSize = g.pick<std::uint32_t>({32, 32, 20, 0, 31, 64});
        lrec.pBFunc = nullptr;
        const int lr = BinalizeLineEx(g.chance(5) ? nullptr : out.desc(), line.desc(), &lrec);
        // Only one line of each is used.
        tagKEZIMAGEINFO oneSrc = line.info, oneDst = out.info;
        // The broken flag judges the whole image, which would be too strict here: a five-line
        // image whose buffer ends after two lines still holds its first. The heights are therefore
        // cut to 1 and the descriptors judged again. A zero or negative height is left alone and
        // goes to that judgement as it is.
        if (oneSrc.lHeight > 1) oneSrc.lHeight = 1;
        if (oneDst.lHeight > 1) oneDst.lHeight = 1;
        if (!Kez::descriptorHoldsRows(&oneSrc) || !Kez::descriptorHoldsRows(&oneDst)) {
            EXPECT_NE(lr, 0) << "line case " << i << " src " << KezTest::describe(line.info) << " dst "
                             << KezTest::describe(out.info);
        }
    }
    // The whole-page binarisers on pages large enough for their blocks
    // (odd sizes included), mostly gray, some of them hostile.
    for (int i = 0; i < 120; ++i) {
        HostileImage src = g.image({kGray8, kGray8, kGray8, kRgb24}, 25, 90, 70);
        HostileImage dst = destinationFor(g, src, kBit1);
        tagBINFUNCINFO value{};
        value.cbSize = kBinFuncInfoSize;
        value.dwType = g.pick<std::uint32_t>({BFUNC_ADAPTREGION, BFUNC_EXTRACTEDGE});
        value.lSlice1 = g.pick<std::int32_t>({128, 0, 255, 40, -1, 256, INT32_MIN, INT32_MAX});
        value.lSlice2 = g.pick<std::int32_t>({128, 0, 255, 200, -1, 256, INT32_MIN, INT32_MAX});
        // This record always has its full length, so it can be read back and released below
        // without a size check.
        HostileRecord<tagBINFUNCINFO> rec(sizeof(tagBINFUNCINFO), value);
        const int r = BinalizeRectEx(dst.desc(), src.desc(), rec.get());
        if (src.broken || dst.broken) {
            EXPECT_NE(r, 0) << "whole-page case " << i << " type " << value.dwType << " src "
                            << KezTest::describe(src.info) << " dst " << KezTest::describe(dst.info);
        }
        // The record started zeroed, so this shows that a whole-page type leaves no line count
        // behind, whether it succeeded or refused. A leftover count could be taken by a later call
        // for a page already under way.
        EXPECT_EQ(rec.get()->lLineCount, 0);
        ReleaseBinalizeHandle(rec.get());
    }
    EXPECT_EQ(BinalizeRectEx(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(BinalizeLineEx(nullptr, nullptr, nullptr), -1);
}

// One record serves first a whole-page BinFilter call and then a page fed through Start, Cont and
// End. The strips may change width, depth or mode on the way, and any of them may be hostile. The
// whole-page call has its answer checked; the strip sequence has only to return, stay within its
// buffers and leave nothing allocated after the release.
TEST(RobustEntries, BinFilterWholeAndStrips) {
    HostileGen g(0xB1F1);
    const std::vector<PixelFormat> formats = {kBit1, kBit1, kBit1, kGray8};
    for (int i = 0; i < kCases; ++i) {
        const std::uint32_t mode = g.pick<std::uint32_t>(
            {0x1, 0x2, 0x4, 0x8, 0xF, 0x100, 0x200, 0x30F, 0x1001, 0x1006, 0x3003, 0x1000, 0x1007, 0xFFFFFFFFu, 0});
        tagBINFILTERINFO value{};
        value.cbSize = g.pick<std::uint32_t>({32, 32, 32, 0, 31, 16, 0xFFFFFFFFu});
        value.dwMode = mode;
        value.lLineCount = g.pick<std::int64_t>({0, -1, KezTest::kHugeValue});
        HostileRecord<tagBINFILTERINFO> rec(value.cbSize < 4 ? 4 : value.cbSize, value);

        HostileImage src = g.image(formats);
        HostileImage dst = destinationFor(g, src, kBit1);
        // The descriptors are put into words before the call, so a failure message shows them as
        // they were passed even if the routine changes a field.
        const std::string before = KezTest::describe(src.info) + " " + KezTest::describe(dst.info);
        const int r = BinFilter(dst.desc(), src.desc(), rec.get());
        if (src.broken || dst.broken) {
            EXPECT_NE(r, 0) << "case " << i << " " << before;
        }
        if (rec.bytes() >= sizeof(tagBINFILTERINFO)) {
            ReleaseBinFilterHandle(rec.get());
            // The record may have started with a line count of -1 or a huge value. It is set to
            // zero so that the strip sequence begins as a fresh page, after the release has
            // dropped what the whole-page call set up.
            rec.get()->lLineCount = 0;
        }

        // A page in strips whose format or width may change between strips.
        if (rec.bytes() < sizeof(tagBINFILTERINFO)) {
            // The strip entries report a refusal as 0, while BinFilter reports it as -1; the null
            // calls at the end of the test pin down both. A buffer shorter than the struct ends
            // the case here, because the sequence below writes to fields near its end.
            EXPECT_EQ(BinFilterStart(dst.desc(), src.desc(), rec.get()), 0);
            continue;
        }
        const std::int64_t width = g.range(1, 200);
        HostileImage s0 = g.valid(width, g.range(1, 12), kBit1);
        // The first destination has the strip's height plus up to two spare rows. The source is
        // mutated only afterwards, so the destination's height comes from the sound one.
        HostileImage d0 = g.valid(width, s0.info.lHeight + g.range(0, 2), kBit1);
        if (g.chance(30)) g.mutate(s0);
        BinFilterStart(d0.desc(), s0.desc(), rec.get());
        const std::int64_t strips = g.range(0, 3);
        for (std::int64_t k = 0; k < strips; ++k) {
            const std::int64_t w = g.chance(20) ? g.range(1, 200) : width;
            HostileImage s = g.valid(w, g.range(0, 12), g.chance(90) ? kBit1 : kGray8);
            if (g.chance(20)) g.mutate(s);
            HostileImage d = g.valid(w, g.range(0, 13), kBit1);
            if (g.chance(20)) g.mutate(d);
            // Changing the mode between strips asks the filter to go on with state that an earlier
            // mode set up, with a random word that may name a quite different set of filters.
            if (g.chance(10)) rec.get()->dwMode = g.word();
            BinFilterCont(d.desc(), s.desc(), rec.get());
        }
        HostileImage dl = g.valid(width, g.range(1, 14), kBit1);
        if (g.chance(20)) g.mutate(dl);
        // The page is closed in both permitted ways: without a source, so that End has only what
        // is held back to write, or with one more strip, which may have no rows at all.
        if (g.chance(50)) {
            BinFilterEnd(dl.desc(), nullptr, rec.get());
        } else {
            HostileImage sl = g.valid(width, g.range(0, 12), kBit1);
            if (g.chance(20)) g.mutate(sl);
            BinFilterEnd(dl.desc(), sl.desc(), rec.get());
        }
        ReleaseBinFilterHandle(rec.get());
    }
    EXPECT_EQ(BinFilter(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(BinFilterStart(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(BinFilterCont(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(BinFilterEnd(nullptr, nullptr, nullptr), 0);
}

// The first half of each case runs EdgeFuncEx on a whole image, in place or into another buffer;
// the second half feeds a page through Start, Cont and Finish with the same record. A record too
// short for its handle must get -1 from all three strip entries. For longer ones the strip answers
// are not checked, and the test looks for overruns, hangs and leaks.
TEST(RobustEntries, EdgeFuncWholeAndStrips) {
    HostileGen g(0xED6E);
    const std::vector<PixelFormat> formats = {kGray8, kGray8, kRgb24, kRgbLine, kBit1};
    auto hostileRecord = [&g](const HostileImage& img) {
        tagEDGEINFO value{};
        value.cbSize = g.pick<std::uint32_t>({24, 24, 80, 80, 0, 12, 20, 23, 25, 79, 0xFFFFFFFFu});
        value.ulType = g.pick<std::uint32_t>({1, 2, 3, 5, 6, 10, 11, 1025, 1027, 1029, 3073, 3077, 513, 515, 517, 518,
                                              0, 0xFFFFFFFFu});
        value.ulLines = g.chance(85) ? 0 : g.pick<std::uint32_t>({1, 2, 7, 0xFFFFFFFFu});
        // On entry hEdgeFunc carries a small number cast to a pointer, not an object. The layout
        // rule further down gives the pairs: 1 for one sample a pixel, 5 for three samples with
        // order 0, 3 for three samples with another order. It must not be dereferenced before a
        // routine has replaced it.
        value.hEdgeFunc = reinterpret_cast<void*>(g.pick<std::uintptr_t>({0, 1, 3, 5}));
        // The code the image's layout calls for, most of the time.
        if (g.chance(50)) {
            const std::uintptr_t code = img.info.lSpp == 3 ? (img.info.dwRGBOrder == 0 ? 5 : 3) : 1;
            value.hEdgeFunc = reinterpret_cast<void*>(code);
        }
        value.bUseParameter = static_cast<std::uint8_t>(g.range(0, 1));
        // The six threshold fields share one pool, so both divisors can be 0 or negative while a
        // numerator is at either extreme. That covers division by zero and overflow in the scaling
        // of the thresholds.
        for (std::int64_t* c : {&value.lUpperThreshold, &value.lUpperNumerator, &value.lUpperDivisor,
                                &value.lLowerThreshold, &value.lLowerNumerator, &value.lLowerDivisor})
            *c = g.pick<std::int64_t>({0, 1, 3, 16, 255, -1, -255, KezTest::kHugeValue, KezTest::kMinValue});
        return value;
    };
    for (int i = 0; i < kCases; ++i) {
        // A whole image, in place or into a destination of its own.
        HostileImage src = g.image(formats);
        // The destination takes the source's layout: line order for 8-bit colour with order 1,
        // interleaved for other 8-bit colour, gray for the rest. With an arbitrary format most
        // pairs would differ in layout, and few cases would reach the filtering itself.
        HostileImage dst = destinationFor(g, src, src.info.lSpp == 3 && src.info.lBps == 8
                                                      ? (src.info.dwRGBOrder == 1 ? kRgbLine : kRgb24)
                                                      : kGray8);
        tagEDGEINFO value = hostileRecord(src);
        HostileRecord<tagEDGEINFO> rec(value.cbSize < 4 ? 4 : value.cbSize, value);
        const bool inPlace = g.chance(30);
        const bool nullDst = g.chance(4), nullSrc = g.chance(4);
        tagKEZIMAGEINFO* d = nullDst ? nullptr : (inPlace ? src.desc() : dst.desc());
        const int r = EdgeFuncEx(d, nullSrc ? nullptr : src.desc(), rec.get());
        // In place the separate destination is not passed at all, so its broken flag does not
        // count. A missing image on either side must be refused, even when the other one is sound.
        if (src.broken || (!inPlace && dst.broken) || nullDst || nullSrc) {
            EXPECT_EQ(r, -1) << "case " << i << " src " << KezTest::describe(src.info) << " dst "
                             << KezTest::describe(dst.info);
        }
        // Four 32-bit words and a pointer make 24 bytes on a 64-bit build, the shortest buffer in
        // which hEdgeFunc lies whole. Below that the handle must be neither read nor released, so
        // the strip entries are expected to refuse and the case ends.
        const bool full = rec.bytes() >= sizeof(std::uint32_t) * 4 + sizeof(void*);
        if (full) ReleaseEdgeFuncHandle(rec.get());

        // A page in strips: widths, formats, heights and record words that
        // may change between strips, strips skipped or repeated.
        if (!full) {
            EXPECT_EQ(EdgeFuncStartEx(src.desc(), src.desc(), rec.get()), -1);
            EXPECT_EQ(EdgeFuncContEx(src.desc(), src.desc(), rec.get()), -1);
            EXPECT_EQ(EdgeFuncFinishEx(src.desc(), nullptr, rec.get()), -1);
            continue;
        }
        const PixelFormat f = g.pick(formats);
        const std::int64_t width = g.range(1, 120);
        rec.get()->ulLines = 0;
        // The field is given a layout code again before the page in strips starts. A whole record
        // is drawn to get this one value; the unused draws still advance the generator, so
        // dropping them would change every later case of the test.
        rec.get()->hEdgeFunc = hostileRecord(src).hEdgeFunc;
        // Makes one strip call: 0 starts, 1 continues, 2 finishes. The strip's width and format
        // mostly match the page, the output follows the strip's own width when that is plausible,
        // and the record's line count or type may be overwritten just before the call. Finish is
        // also tried without a source.
        auto strip = [&](int which) {
            const std::int64_t h = g.range(0, 12);
            HostileImage s = g.valid(g.chance(85) ? width : g.range(1, 120), h, g.chance(85) ? f : g.pick(formats));
            if (g.chance(15)) g.mutate(s);
            HostileImage out = g.valid(s.info.lWidth > 0 && s.info.lWidth < 4096 ? s.info.lWidth : width,
                                       h + g.range(0, 2), g.chance(90) ? f : g.pick(formats));
            if (g.chance(15)) g.mutate(out);
            const bool same = g.chance(25);
            tagKEZIMAGEINFO* dp = same ? s.desc() : out.desc();
            if (g.chance(5)) rec.get()->ulLines = g.word();
            if (g.chance(5)) rec.get()->ulType = g.word() % 4000;
            if (which == 0) return EdgeFuncStartEx(dp, s.desc(), rec.get());
            if (which == 1) return EdgeFuncContEx(dp, s.desc(), rec.get());
            return EdgeFuncFinishEx(dp, g.chance(30) ? nullptr : s.desc(), rec.get());
        };
        // With one call the page is started and, in the usual order, never finished; with six it
        // runs Start, four Conts and Finish. The release after the loop therefore has to cope with
        // a page abandoned at any point.
        const std::int64_t calls = g.range(1, 6);
        for (std::int64_t k = 0; k < calls; ++k) {
            // Mostly first, middles, last; sometimes any order.
            const int which = g.chance(80) ? (k == 0 ? 0 : (k + 1 == calls ? 2 : 1)) : static_cast<int>(g.range(0, 2));
            strip(which);
        }
        ReleaseEdgeFuncHandle(rec.get());
    }
    EXPECT_EQ(EdgeFuncEx(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(EdgeFuncStartEx(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(EdgeFuncContEx(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(EdgeFuncFinishEx(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(CreateEdgeFuncHandle(nullptr), nullptr);
    ReleaseEdgeFuncHandle(nullptr);
}

// Each case erases dots in a whole image and then, with the same record, in a page fed as bands
// through Start, Cont and End. Unlike the strip entries of the pattern filter, these answer -1 to
// a refusal just as the whole-image call does. The band answers are not checked; the sequence
// always closes with End and a release.
TEST(RobustEntries, EraseDotWholeAndBands) {
    HostileGen g(0xED07);
    const std::vector<PixelFormat> formats = {kBit1, kBit1, kGray8};
    for (int i = 0; i < kCases; ++i) {
        tagERASEDOTINFO value{};
        value.cbSize = g.pick<std::uint32_t>({16, 16, 0, 8, 15, 17, 0xFFFFFFFFu});
        value.dwPolarity = g.pick<std::uint32_t>({0, 1, 2, 0xFFFFFFFFu});
        HostileRecord<tagERASEDOTINFO> rec(value.cbSize < 4 ? 4 : value.cbSize, value);

        HostileImage src = g.image(formats);
        HostileImage dst = destinationFor(g, src, kBit1);
        const bool inPlace = g.chance(10);
        const long r = EraseDot(inPlace ? src.desc() : dst.desc(), src.desc(), rec.get());
        // In place the separate destination is not used, so whether it is broken does not matter.
        // A broken source must be refused either way.
        if (src.broken || (dst.broken && !inPlace)) {
            EXPECT_EQ(r, -1) << "case " << i << " src " << KezTest::describe(src.info) << " dst "
                             << KezTest::describe(dst.info);
        }

        if (rec.bytes() < sizeof(tagERASEDOTINFO)) {
            EXPECT_EQ(EraseDotStart(dst.desc(), src.desc(), rec.get()), -1);
            continue;
        }
        // The band sequence must begin without an object, so the handle is cleared before Start.
        // This is done only past the length check above, since a shorter buffer may not contain
        // the field.
        rec.get()->pHandle = nullptr;
        const std::int64_t width = g.range(1, 200);
        // Feeds one band, through End when it is the last and through Cont otherwise. The
        // destination's width follows the source band where that is usable, but its height is
        // drawn independently from 0 to 20, so it can have less room than the band needs or none
        // at all. Either image may be missing.
        auto band = [&](bool last) {
            HostileImage s = g.valid(g.chance(15) ? g.range(1, 200) : width, g.range(0, 12),
                                     g.chance(90) ? kBit1 : kGray8);
            if (g.chance(20)) g.mutate(s);
            HostileImage d = g.valid(s.info.lWidth > 0 && s.info.lWidth < 4096 ? s.info.lWidth : width,
                                     g.range(0, 20), kBit1);
            if (g.chance(20)) g.mutate(d);
            tagKEZIMAGEINFO* dp = g.chance(10) ? nullptr : d.desc();
            tagKEZIMAGEINFO* sp = g.chance(5) ? nullptr : s.desc();
            return last ? EraseDotEnd(dp, sp, rec.get()) : EraseDotCont(dp, sp, rec.get());
        };
        {
            HostileImage s = g.valid(width, g.range(0, 12), kBit1);
            HostileImage d = g.valid(width, g.range(0, 16), kBit1);
            if (g.chance(20)) g.mutate(s);
            EraseDotStart(g.chance(10) ? nullptr : d.desc(), s.desc(), rec.get());
        }
        const std::int64_t bands = g.range(0, 3);
        for (std::int64_t k = 0; k < bands; ++k) band(false);
        band(true);
        ReleaseEraseDotHandle(rec.get());
    }
    EXPECT_EQ(EraseDot(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(EraseDotStart(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(EraseDotCont(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(EraseDotEnd(nullptr, nullptr, nullptr), -1);
}

// Destinations are made at half the source's size, rounded down, and sometimes one row or column
// off. The assertion leans on the destination: a source that is broken as a whole may still hold
// the lines a small destination asks for, so src.broken alone demands nothing.
TEST(RobustEntries, HalveResolution) {
    HostileGen g(0x4A1F);
    for (int i = 0; i < kCases; ++i) {
        HostileImage src = g.image({kBit1, kBit1, kGray8});
        // A source of absurd size gets a 20 x 5 destination instead. Otherwise the halves are
        // truncated: a source 41 x 10 gives 20 x 5, and the variants below then make it 19 or 21
        // wide or 6 high.
        std::int64_t w = src.info.lWidth > 0 && src.info.lWidth < 4096 ? src.info.lWidth / 2 : 20;
        std::int64_t h = src.info.lHeight > 0 && src.info.lHeight < 4096 ? src.info.lHeight / 2 : 5;
        HostileImage dst = g.valid(w + g.pick<std::int64_t>({0, 0, 1, -1}), h + g.pick<std::int64_t>({0, 0, 1}), kBit1);
        if (g.chance(40)) g.mutate(dst);
        const std::string before = KezTest::describe(src.info) + " " + KezTest::describe(dst.info);
        const int r = HalveResolution(g.chance(3) ? nullptr : dst.desc(), g.chance(3) ? nullptr : src.desc());
        // Only the source lines the destination needs are read.
        if (dst.broken || (src.info.lpImage == nullptr && dst.info.lHeight > 0)) {
            EXPECT_NE(r, 0) << "case " << i << " " << before;
        }
    }
    EXPECT_NE(HalveResolution(nullptr, nullptr), 0);
}

// Copies clips between two images and then cuts a view out of an image with a buffer of its own.
// The two entries answer in opposite ways: ClipView returns 0 for a refusal, ClipViewOwnBuffer a
// nonzero value, so the two broken-image checks look reversed but are not.
TEST(RobustEntries, ClipViewAndOwnBuffer) {
    HostileGen g(0xC11F);
    const std::vector<PixelFormat> formats = {kBit1, kGray8, kRgb24};
    auto coord = [&](std::int64_t extent) {
        // The extent may come from a mutated descriptor, so anything outside 1 to 2^30 becomes 50
        // before extent + 1 is formed. The pool then aims at the borders: for an extent of 200 it
        // offers 0, 1, 100, 199, 200, 201 and -1, plus values whose sum with a width would
        // overflow.
        if (extent <= 0 || extent > (std::int64_t{1} << 30)) extent = 50;
        return g.pick<std::int64_t>({0, 0, 1, extent / 2, extent - 1, extent, extent + 1, -1, KezTest::kHugeValue,
                                     KezTest::kMinValue, std::int64_t{1} << 40});
    };
    for (int i = 0; i < kCases; ++i) {
        HostileImage src = g.image(formats, 50);
        // The source's depth is reused for the destination only if it is a real one, 1 or 8 bits
        // with one or three samples. A mutated depth falls back to gray, since a destination
        // cannot be built from it.
        const bool sameFormat = (src.info.lBps == 1 || src.info.lBps == 8) && (src.info.lSpp == 1 || src.info.lSpp == 3);
        HostileImage dst = g.image({sameFormat && g.chance(80) ? PixelFormat{src.info.lBps, src.info.lSpp, 0} : kGray8}, 50);
        tagCLIPVIEWINFO clip{};
        clip.ulSize = g.pick<std::int64_t>({56, 56, 0, 55, -1});
        const std::int64_t sw = src.info.lWidth, sh = src.info.lHeight;
        clip.lSrcX = coord(sw);
        clip.lSrcY = coord(sh);
        clip.lDstX = coord(dst.info.lWidth);
        clip.lDstY = coord(dst.info.lHeight);
        clip.lWidth = coord(sw);
        clip.lHeight = coord(sh);
        const int r = ClipView(dst.desc(), src.desc(), g.chance(3) ? nullptr : &clip);
        if (src.broken || dst.broken) { EXPECT_EQ(r, 0) << "case " << i; }

        HostileImage own = g.image({kGray8, kGray8, kRgb24, kBit1}, 50);
        tagCLIPVIEWINFO oc{};
        // The destination coordinates stay zero in this record, because this entry has no
        // destination image; the source rectangle alone is hostile.
        oc.ulSize = 56;
        oc.lSrcX = coord(own.info.lWidth);
        oc.lSrcY = coord(own.info.lHeight);
        oc.lWidth = coord(own.info.lWidth);
        oc.lHeight = coord(own.info.lHeight);
        const int orr = ClipViewOwnBuffer(own.desc(), g.chance(3) ? nullptr : &oc);
        if (own.broken) { EXPECT_NE(orr, 0) << "own case " << i; }
    }
    EXPECT_EQ(ClipView(nullptr, nullptr, nullptr), 0);
    EXPECT_NE(ClipViewOwnBuffer(nullptr, nullptr), 0);
}

// GetHistogram answers with the number of pixels counted, so a refusal shows as 0. The sizes in
// the record lie on and one to either side of 1032, and the record's buffer is never shorter than
// 8 bytes.
TEST(RobustEntries, GetHistogramCountsNothingOfBrokenImages) {
    HostileGen g(0x4157);
    for (int i = 0; i < kCases; ++i) {
        HostileImage img = g.image({kGray8, kRgb24, kRgbLine, kBit1});
        tagHISTOGRAMINFO value{};
        value.dwSize = g.pick<std::uint32_t>({1032, 1032, 0, 8, 1031, 1033, 0xFFFFFFFFu});
        HostileRecord<tagHISTOGRAMINFO> rec(value.dwSize < 8 ? 8 : value.dwSize, value);
        const unsigned total = GetHistogram(g.chance(3) ? nullptr : img.desc(), g.chance(3) ? nullptr : rec.get());
        if (img.broken) { EXPECT_EQ(total, 0u) << "case " << i << " " << KezTest::describe(img.info); }
    }
    EXPECT_EQ(GetHistogram(nullptr, nullptr), 0u);
}

// Five filter entries with one signature are driven by the same kind of record. A case picks one
// entry and gives it a whole page or the sequence create, first, middle bands and last. The
// answers in between are not checked; what is checked is that after a release through every entry
// none of the record's four objects remains.
TEST(RobustEntries, MoireAndResolutionEntries) {
    HostileGen g(0x3012E);
    using Entry = int (*)(tagKEZIMAGEINFO*, tagKEZIMAGEINFO*, tagREDUCEMOIREFILTERINFO*);
    const Entry entries[] = {ReduceMoire, MaskFilterH, MaskFilterV, ResolutionConvertH, ResolutionConvertV};
    // Sixteen values, as many as the longest mask length drawn below. A shorter array would let a
    // length of 16 read past it, and the test would then report its own data instead of the
    // filter.
    std::int16_t userMask[16] = {1, 2, 4, 8, 16, 8, 4, 2, 1, -3, 7, 0, 1, 1, 1, 1};
    for (int i = 0; i < kCases; ++i) {
        const Entry entry = entries[g.range(0, 4)];
        const PixelFormat f = g.pick(std::vector<PixelFormat>{kGray8, kRgb24, kRgb24, kRgbLine, kBit1});
        const std::int64_t inW = g.range(1, 200), inH = g.range(1, 40);
        tagREDUCEMOIREFILTERINFO rec{};
        rec.cbSize = g.pick<std::uint32_t>({136, 136, 136, 0, 135, 137, 0xFFFFFFFFu});
        rec.dwUserMask = g.pick<std::uint32_t>({0, 0, 1, 2});
        rec.lpUserMask = g.chance(10) ? nullptr : userMask;
        rec.dwUserMaskLength = static_cast<std::uint32_t>(g.pick<int>({3, 5, 9, 0, 1, 2, 16}));
        rec.lUserMaskScale = g.pick<std::int32_t>({16384, 512, 0, -1, INT32_MAX});
        rec.lInXResolution = g.pick<std::int64_t>({300, 600, 400, 200, 0, -1, KezTest::kHugeValue});
        rec.lInYResolution = g.chance(80) ? rec.lInXResolution : g.pick<std::int64_t>({0, 1, 300, -5});
        rec.lOutXResolution = g.pick<std::int64_t>({150, 200, 100, 300, 75, 0, -1, KezTest::kHugeValue});
        rec.lOutYResolution = g.chance(80) ? rec.lOutXResolution : g.pick<std::int64_t>({0, 1, 150, -5});
        rec.lInWidth = g.chance(85) ? inW : g.pick<std::int64_t>({0, -1, KezTest::kHugeValue, inW + 1});
        rec.lInHeight = g.chance(85) ? inH : g.pick<std::int64_t>({0, -1, KezTest::kHugeValue, inH + 5});
        // Gives the output size that fits the resolutions: 200 pixels at 300 dpi in and 150 dpi
        // out make 150 * 200 / 300 = 100, rounded down. The limits keep the product below 10^9 and
        // the divisor above zero; resolutions or sizes outside them give 1.
        auto scaled = [&](std::int64_t in, std::int64_t o, std::int64_t r) {
            return (o > 0 && r > 0 && o < 10000 && r < 10000 && in > 0 && in < 100000) ? o * in / r : 1;
        };
        rec.lOutWidth = g.chance(85) ? scaled(inW, rec.lOutXResolution, rec.lInXResolution)
                                     : g.pick<std::int64_t>({0, -1, KezTest::kHugeValue, 5000});
        rec.lOutHeight = g.chance(85) ? scaled(inH, rec.lOutYResolution, rec.lInYResolution)
                                      : g.pick<std::int64_t>({0, -1, KezTest::kHugeValue, 5000});
        const bool page = g.chance(40);
        // The record may claim an output width of 0, -1 or a huge number, which cannot be
        // allocated. The buffer is then 50 wide, and the routine has to notice that record and
        // descriptor disagree.
        const std::int64_t outW = rec.lOutWidth > 0 && rec.lOutWidth < 1000 ? rec.lOutWidth : 50;
        // Sends one command with fresh buffers. The destination has the output width about as
        // often as the input width, since the same helper serves entries that change the width and
        // entries that may not. The command is sometimes swapped for an unknown one, so a sequence
        // can also miss its create or last step.
        auto call = [&](std::uint32_t type, std::int64_t srcLines, std::int64_t dstLines) {
            rec.dwType = g.chance(5) ? g.pick<std::uint32_t>({6, 99, 0xFFFFFFFFu}) : type;
            HostileImage src = g.valid(inW, srcLines, f);
            if (g.chance(15)) g.mutate(src);
            HostileImage dst = g.valid(g.chance(50) ? outW : inW, dstLines, f);
            if (g.chance(15)) g.mutate(dst);
            return entry(g.chance(3) ? nullptr : dst.desc(), g.chance(3) ? nullptr : src.desc(), &rec);
        };
        if (page) {
            call(REDUCEMOIRE_PAGE, inH, g.range(1, 60));
        } else {
            call(REDUCEMOIRE_CREATE, g.range(0, 5), g.range(0, 5));
            call(REDUCEMOIRE_FIRST, g.range(0, 20), g.range(0, 30));
            const std::int64_t bands = g.range(0, 3);
            for (std::int64_t k = 0; k < bands; ++k) call(REDUCEMOIRE_MIDDLE, g.range(0, 20), g.range(0, 30));
            call(REDUCEMOIRE_LAST, g.range(0, 20), g.range(0, 40));
        }
        // Whatever happened, a release call frees every object of the record.
        rec.cbSize = 136;
        // The size is put back to 136 first, because the record may still hold 0 or 135 and the
        // release would be refused. The command is written directly and not through the helper,
        // which could replace it or pass images.
        rec.dwType = REDUCEMOIRE_RELEASE;
        for (Entry e : entries) e(nullptr, nullptr, &rec);
        EXPECT_EQ(rec.lpEngine, nullptr) << "case " << i;
        EXPECT_EQ(rec.lpResolutionConvV, nullptr) << "case " << i;
        EXPECT_EQ(rec.lpMaskFilterH, nullptr) << "case " << i;
        EXPECT_EQ(rec.lpResolutionConvH, nullptr) << "case " << i;
    }
    for (Entry e : entries) EXPECT_NE(e(nullptr, nullptr, nullptr), 0);
}

// A case is either one whole page or a page rotated in bands through a handle. The band loop
// follows the rotator's own account of the source rows it consumed and the rows it wrote, as a
// real caller has to, so wrong counts show up here.
TEST(RobustEntries, RotateHandlesBandsAndPages) {
    HostileGen g(0x2074);
    for (int i = 0; i < kCases; ++i) {
        const bool colour = g.chance(50);
        const std::int64_t w = g.range(1, 120), h = g.range(1, 60);
        tagROTATEINFO rec{};
        rec.ulSize = g.pick<std::uint64_t>({296, 296, 296, 0, 295, 297});
        // Corners normally lie within three pixels of where a slightly tilted sheet would have
        // them. On very small pages they leave the image without being drawn as hostile: for a
        // width of 1 the top right corner is based on x = -2.
        auto corner = [&](std::int64_t x, std::int64_t y) {
            if (g.chance(10))
                return Kez::tagPOINT{g.pick<std::int64_t>({-1, KezTest::kHugeValue, KezTest::kMinValue, 1 << 30}),
                                     g.pick<std::int64_t>({-1, KezTest::kHugeValue, KezTest::kMinValue, 0})};
            return Kez::tagPOINT{x + g.range(-3, 3), y + g.range(-3, 3)};
        };
        rec.ptTopLeft = corner(2, 2);
        rec.ptTopRight = corner(w - 3, 4);
        rec.ptBottomLeft = corner(1, h - 3);
        rec.ptBottomRight = corner(w - 2, h - 2);
        rec.nBitCount = g.chance(90) ? (colour ? 24 : 8) : g.pick<std::int32_t>({0, 1, 16, 32, -8});
        rec.nSrcWidth = static_cast<std::int32_t>(g.chance(85) ? w : g.pick<std::int64_t>({0, -1, w + 1, INT32_MAX}));
        const std::int64_t ow = g.range(1, 120), oh = g.range(1, 60);
        rec.nDstWidth = static_cast<std::int32_t>(g.chance(90) ? ow : g.pick<std::int64_t>({0, -1, INT32_MAX}));
        rec.nDstHeight = static_cast<std::int32_t>(g.chance(90) ? oh : g.pick<std::int64_t>({0, -1, INT32_MAX}));
        rec.bAlignRight = static_cast<std::uint8_t>(g.range(0, 2));
        rec.bInterpolate = static_cast<std::uint8_t>(g.range(0, 2));
        rec.lBackground = g.pick<std::int64_t>({0, 1, 2, -1});
        rec.dwBackgroundColor = g.word();
        const PixelFormat f = colour ? kRgb24 : kGray8;

        if (g.chance(40)) {
            HostileImage src = g.valid(w, h, f);
            if (g.chance(30)) g.mutate(src);
            HostileImage dst = g.valid(ow, oh, f);
            if (g.chance(30)) g.mutate(dst);
            const int r = RotateImagePage(src.desc(), dst.desc(), &rec);
            if (src.broken || dst.broken) { EXPECT_NE(r, 0) << "case " << i; }
            // The page entry makes and drops its rotator within the one call, so the field must be
            // null on success and on failure alike.
            EXPECT_EQ(rec.pRotateImage, nullptr) << "case " << i;
            // The paper size is asked on a copy, which keeps the record itself unchanged; its
            // answer is not checked, only that extreme corners and sizes do not bring it down.
            tagROTATEINFO sizeRec = rec;
            GetRotateImagePaperSize(&sizeRec);
            continue;
        }
        // A refused create must leave no handle behind. The case ends there, since there is
        // nothing to rotate with or to release.
        if (CreateRotateImageHandle(&rec) != 0) {
            EXPECT_EQ(rec.pRotateImage, nullptr) << "case " << i;
            continue;
        }
        std::int64_t srcRow = 0, dstRow = 0;
        // The cap of twelve bands is what ends the loop when a rotator succeeds without consuming
        // or writing anything; the row count alone would never reach oh.
        for (int k = 0; k < 12 && dstRow < oh; ++k) {
            // A band is cut at the rows still left: with h = 60 and 50 rows consumed, a draw of 17
            // becomes 10, and the band is marked as the last. At the end of the page the height is
            // 0, and empty last bands follow until the output is full or the cap is reached.
            const std::int64_t srcRows = std::max<std::int64_t>(0, std::min<std::int64_t>(g.range(0, 20), h - srcRow));
            rec.bLastBand = srcRow + srcRows >= h ? 1 : 0;
            HostileImage src = g.valid(w, srcRows, g.chance(95) ? f : (colour ? kGray8 : kRgb24));
            if (g.chance(10)) g.mutate(src);
            HostileImage dst = g.valid(ow, g.range(0, 20), g.chance(95) ? f : kBit1);
            if (g.chance(10)) g.mutate(dst);
            const int r = RotateImage(src.desc(), dst.desc(), &rec);
            if (r != 0) break;
            // The consumed count must lie between 0 and the rows offered. It is checked before it
            // is added, because srcRow decides the height of the next band and when the last one
            // is announced.
            if (rec.lSrcLines < 0 || rec.lSrcLines > srcRows) {
                ADD_FAILURE() << "case " << i << ": consumed " << rec.lSrcLines << " of " << srcRows;
                break;
            }
            // Rows that were not consumed are offered again, as srcRow moves on by the rotator's
            // count and not by the height of the band. The images hold fresh pixels each time, so
            // only the counts carry over from band to band.
            srcRow += rec.lSrcLines;
            dstRow += rec.lDstLines;
        }
        ReleaseRotateImageHandle(&rec);
        EXPECT_EQ(rec.pRotateImage, nullptr);
    }
    EXPECT_NE(CreateRotateImageHandle(nullptr), 0);
    EXPECT_NE(RotateImage(nullptr, nullptr, nullptr), 0);
    EXPECT_NE(RotateImagePage(nullptr, nullptr, nullptr), 0);
    EXPECT_NE(GetRotateImagePaperSize(nullptr), 0);
}

// A whole page is corrected first, in place or into another buffer, and then the same record takes
// a page in strips with changing widths, formats, room and order of calls. The whole-page answers
// are checked, and so is that a release always clears the handle; the strip calls have no set
// answers.
TEST(RobustEntries, ColorGapWholeAndStripsInHostileOrders) {
    HostileGen g(0xC06A);
    const std::vector<PixelFormat> formats = {kRgb24, kRgb24, kRgb24, kGray8, kRgbLine, kBit1};
    auto record = [&g](bool last) {
        COLORGAPINFO value{};
        value.ulSize = g.pick<std::uint32_t>({160, 160, 160, 24, 152, 153, 0, 23, 4});
        value.bLast = last ? 1 : 0;
        value.ulLightOrder = g.pick<std::uint32_t>({0, 1, 3, 5, 6, 0xFFFFFFFFu});
        return value;
    };
    for (int i = 0; i < kCases; ++i) {
        // A whole page, in place or into a destination of its own.
        HostileImage src = g.image(formats);
        HostileImage dst = destinationFor(g, src, kRgb24);
        COLORGAPINFO value = record(true);
        // At least 4 bytes, so that the size word can be read even when the record claims to be 0
        // bytes long.
        HostileRecord<COLORGAPINFO> rec(std::max<std::uint32_t>(value.ulSize, 4), value);
        const bool inPlace = g.chance(40);
        const bool nullDst = g.chance(4), nullSrc = g.chance(4);
        const int r = ColorGapCorrect(nullDst ? nullptr : (inPlace ? src.desc() : dst.desc()),
                                      nullSrc ? nullptr : src.desc(), rec.get());
        // Everything other than 8-bit, three-sample, interleaved colour with a record of 24 bytes
        // or more must be refused. A broken destination is not in this list, so no answer is
        // demanded for it.
        if (src.broken || nullSrc || nullDst || value.ulSize < 24 || src.info.lBps != 8 || src.info.lSpp != 3 ||
            src.info.dwRGBOrder != 0) {
            EXPECT_NE(r, 0) << "case " << i << " src " << KezTest::describe(src.info);
        }
        // A short page whose destination lacks room keeps its corrector for the flush.
        if (rec.bytes() >= 24) {
            if (r == 0) {
                // The record was made with its last flag set, so a successful call has finished
                // the page and must have dropped its corrector. A failed one may still hold it,
                // which is why the release that follows is made either way.
                EXPECT_EQ(rec.get()->hColorGap, nullptr) << "case " << i;
            }
            ReleaseColorGapHandle(rec.get());
        }

        // A page in strips: widths, formats and heights that may change,
        // destinations too small or hostile, calls in any order.
        if (rec.bytes() < 24) continue;
        const std::int64_t width = g.range(1, 80);
        const PixelFormat f = g.chance(85) ? kRgb24 : g.pick(formats);
        const std::int64_t calls = g.range(1, 7);
        for (std::int64_t k = 0; k < calls; ++k) {
            const std::int64_t h = g.chance(10) ? 0 : g.range(1, 20);
            HostileImage s = g.valid(g.chance(85) ? width : g.range(1, 80), h, g.chance(85) ? f : g.pick(formats));
            if (g.chance(10)) g.mutate(s);
            // Usually there is room for the strip and 13 rows more; otherwise anything from none
            // up to that. The buffer is made with at least one row even when the room is 0, and
            // the true figure goes into lHeight further down.
            const std::int64_t room = g.chance(75) ? h + 13 : g.range(0, h + 13);
            HostileImage out = g.valid(s.info.lWidth > 0 && s.info.lWidth < 4096 ? s.info.lWidth : width,
                                       std::max<std::int64_t>(room, 1), kRgb24, false);
            // The stride is copied from the source when it is plausible, and the buffer is then
            // resized to stride times height. The order matters: a changed stride over the old
            // buffer would make a sound destination claim more than it has.
            out.info.lSync = s.info.lSync > 0 && s.info.lSync < 4096 * 3 ? s.info.lSync : out.info.lSync;
            out.resize(static_cast<std::uint64_t>(out.info.lSync * out.info.lHeight));
            if (g.chance(10)) g.mutate(out);
            out.info.lHeight = g.chance(90) ? room : out.info.lHeight + g.range(1, 20);  // capacity, maybe a lie
            // In most calls the flag is set on the final strip only. Otherwise it is a coin toss,
            // so a page may end early and be followed by more strips, or never end before the
            // release.
            rec.get()->bLast = g.chance(80) ? (k + 1 == calls) : g.chance(50);
            ColorGapCorrect(g.chance(20) ? s.desc() : out.desc(), s.desc(), rec.get());
        }
        ReleaseColorGapHandle(rec.get());
        EXPECT_EQ(rec.get()->hColorGap, nullptr);
    }
    EXPECT_EQ(ColorGapCorrect(nullptr, nullptr, nullptr), 13);
    ReleaseColorGapHandle(nullptr);
}

// One record goes through one to five random commands with the same image, so commands arrive
// without a create, twice, or after the end. The single answer demanded is a refusal for records
// shorter than the base record; the rest of the test is about staying inside the record and
// releasing what was made.
TEST(RobustEntries, DetectSlantAndSizeExRecords) {
    HostileGen g(0x5A17);
    // The fields of types 8 and 11 come from a generator of their own, so
    // that the other draws stay as they were.
    HostileGen extra(0x5A18);
    for (int i = 0; i < kCases; ++i) {
        // The largest record (type 11), so that a record is as long as its
        // size says up to 384 bytes.
        tagDETECTSLANTSIZEEX_ONERADIATE_WITH_DUPLEX value{};
        value.oneRadiate.basic.cbsize = g.pick<std::uint32_t>({136, 160, 224, 384, 0, 8, 135, 0xFFFFFFFFu});
        value.oneRadiate.basic.dwType = g.pick<std::uint32_t>({8, 10, 11, 13, 0, 15, 16, 99, 0xFFFFFFFFu});
        value.oneRadiate.basic.dwFlags = g.word();
        // Past the base record only types 8 and 11 get fields (type 13 reads
        // its pointers there).
        HostileImage back = extra.image({kGray8, kRgb24});
        const std::uint32_t type = value.oneRadiate.basic.dwType;
        if (type == SLANTSIZE_TYPE_ONERADIATE || type == SLANTSIZE_TYPE_ONERADIATE_WITH_DUPLEX) {
            // These fields are written into the full-sized value. How many of them reach the
            // routine depends on the record's length: with 136 bytes the fields past the base
            // record are cut off again.
            value.oneRadiate.shadowID = extra.pick<std::uint32_t>({0, 1, 1, 2, 0xFFFFFFFFu});
            value.oneRadiate.sensorPos[0] = {extra.pick<std::int64_t>({-1, 5, KezTest::kHugeValue}), extra.range(-1, 40)};
            value.oneRadiate.paperSize.cy = extra.pick<std::int64_t>({0, 30, KezTest::kMinValue});
            value.oneRadiate.topMargin = extra.pick<std::int64_t>({0, 2, KezTest::kHugeValue});
            value.DuplexScan = static_cast<std::uint8_t>(extra.range(0, 1));
            value.duplex_offset = extra.pick<std::int64_t>({0, 12, -3, KezTest::kMinValue});
            value.pImg = extra.chance(70) ? back.desc() : nullptr;
        }
        HostileRecord<tagDETECTSLANTSIZEEX_ONERADIATE_WITH_DUPLEX> rec(
            value.oneRadiate.basic.cbsize < 8 ? 8 : value.oneRadiate.basic.cbsize, value);
        HostileImage img = g.image({kGray8, kRgb24});
        const std::int64_t calls = g.range(1, 5);
        for (std::int64_t k = 0; k < calls; ++k) {
            // The command is written through the typed pointer, so the buffer must reach that far;
            // 24 bytes is the limit taken here. Shorter records, such as the 8-byte one, keep the
            // zero command they were made with.
            if (rec.bytes() >= 24) {
                rec.get()->oneRadiate.basic.dwCommand = g.pick<std::uint32_t>({0, 1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFFu});
            }
            const int r = DetectSlantAndSizeEx(g.chance(10) ? nullptr : img.desc(), &rec.get()->oneRadiate.basic);
            if (rec.bytes() < sizeof(tagDETECTSLANTSIZEEXBASIC)) { EXPECT_NE(r, 0) << "case " << i; }
        }
        if (rec.bytes() >= sizeof(tagDETECTSLANTSIZEEXBASIC)) ReleaseSlantSizeExHandle(&rec.get()->oneRadiate.basic);
    }
    EXPECT_NE(DetectSlantAndSizeEx(nullptr, nullptr), 0);
}

// Random records, slices and corner points on images of up to moderate size. The record's limits
// are drawn without regard to each other, so a minimum above the maximum occurs as well. Broken
// images must be refused; other answers are open.
TEST(RobustEntries, ThresholdImageBinarisation) {
    HostileGen g(0x17E5);
    for (int i = 0; i < 120; ++i) {
        HostileImage src = g.image({kGray8, kGray8, kRgb24, kBit1}, 70, 200, 160);
        HostileImage dst = destinationFor(g, src, kBit1);
        tagBINFUNC_ITHRESHOLD_INFO value{};
        value.cbSize = g.pick<std::uint64_t>({112, 112, 0, 8, 47, 48, 111, 113, ~std::uint64_t{0}});
        value.lSlice = g.pick<std::int32_t>({0, 128, -1000, INT32_MAX, INT32_MIN});
        value.lEdgeSlice = g.pick<std::int32_t>({0, 128, -1000, INT32_MAX, INT32_MIN});
        value.lMaxThreshold = g.pick<std::int32_t>({255, 0, 256, -1, INT32_MAX});
        value.lMinThreshold = g.pick<std::int32_t>({0, -1, 255, INT32_MIN});
        value.lMinEdgeLevel = g.pick<std::int32_t>({0, -1, 255, INT32_MAX, INT32_MIN});
        value.ulDarkRatio = g.pick<std::uint32_t>({0, 38, 256, 0xFFFFFFFFu});
        value.lGaussian = g.pick<std::int32_t>({0, 256, 512, -1, INT32_MAX, 1 << 20});
        value.ulEdgeRatio = g.pick<std::uint32_t>({0, 51, 0xFFFFFFFFu});
        // The corners are drawn around the page's size, so a mutated width or height is replaced
        // by 100 first; adding 2 to it cannot overflow then.
        const std::int64_t w = src.info.lWidth > 0 && src.info.lWidth < 4096 ? src.info.lWidth : 100;
        const std::int64_t h = src.info.lHeight > 0 && src.info.lHeight < 4096 ? src.info.lHeight : 100;
        for (auto& p : value.ptFourPoint) {
            p = g.chance(80) ? Kez::tagPOINT{g.range(-2, w + 2), g.range(-2, h + 2)}
                             : Kez::tagPOINT{g.pick<std::int64_t>({KezTest::kHugeValue, KezTest::kMinValue, -1}),
                                             g.pick<std::int64_t>({KezTest::kHugeValue, KezTest::kMinValue, -1})};
        }
        // The buffer is as long as cbSize says between 8, the length of the 64-bit size word
        // itself, and 112, the whole record. A size of 47 gives 47 bytes, while 113 and the
        // largest value give 112.
        const std::size_t bytes = value.cbSize < 8 ? 8 : static_cast<std::size_t>(
                                                              std::min<std::uint64_t>(value.cbSize, 112));
        HostileRecord<tagBINFUNC_ITHRESHOLD_INFO> rec(bytes, value);
        const std::uint32_t r = Binalize_iThreshold(dst.desc(), src.desc(), g.chance(3) ? nullptr : rec.get());
        if (src.broken || dst.broken) {
            EXPECT_NE(r, 0u) << "case " << i << " src " << KezTest::describe(src.info) << " dst "
                             << KezTest::describe(dst.info);
        }
    }
    EXPECT_NE(Binalize_iThreshold(nullptr, nullptr, nullptr), 0u);
}

namespace {

// A record as the gray-to-binary stage fills it, then some fields hostile.
tagBINFUNC_ITHRESHOLD_INFO hostileThresholdRecord(HostileGen& g, std::int64_t w, std::int64_t h) {
    // The page's corners, for page sizes that are sizes at all.
    if (w < 0 || w > (1 << 20)) w = 100;
    // With both sizes between 0 and 2^20, the products and sums used for the outlying corners
    // below cannot overflow.
    if (h < 0 || h > (1 << 20)) h = 100;
    tagBINFUNC_ITHRESHOLD_INFO r{};
    r.cbSize = 112;
    r.lSlice = g.pick<std::int32_t>({128, 1, 255, INT32_MIN, INT32_MAX});
    r.lEdgeSlice = g.pick<std::int32_t>({154, 0, 282, INT32_MIN, INT32_MAX});
    r.lMaxThreshold = g.pick<std::int32_t>({170, 1000, -1, INT32_MIN});
    r.lMinThreshold = g.pick<std::int32_t>({45, -5, 255, INT32_MAX});
    r.lMinEdgeLevel = g.pick<std::int32_t>({20, -1, 65536, INT32_MIN});
    r.ulDarkRatio = g.pick<std::uint32_t>({38, 0, 256, 0xFFFFFFFFu});
    r.lGaussian = g.pick<std::int32_t>({332, 0, -1, 1, INT32_MAX});
    r.ulEdgeRatio = g.pick<std::uint32_t>({0, 51, 0xFFFFFFFFu});
    const Kez::tagPOINT page[4] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    // The corners run top left, top right, bottom left, bottom right and use the full width and
    // height, one past the last pixel. Each is replaced on its own by a point far outside, so a
    // quadrangle may be partly sound.
    for (int k = 0; k < 4; ++k) {
        r.ptFourPoint[k] = page[k];
        if (g.chance(15))
            r.ptFourPoint[k] = {g.pick<std::int64_t>({-1, w * 3, KezTest::kHugeValue, KezTest::kMinValue, 1LL << 40}),
                                g.pick<std::int64_t>({-7, h + 9, KezTest::kHugeValue, KezTest::kMinValue, -(1LL << 41)})};
    }
    return r;
}

}  // namespace

TEST(RobustEntries, ThresholdImagePathOnPagesOverOneCentimetre) {
    // Pages that pass the 1 cm rule at 300 and 600 dpi (and at 0), so the
    // threshold image is made; the destination is untouched unless it
    // succeeds.
    HostileGen g(0x7E51);
    for (int i = 0; i < 60; ++i) {
        const std::int64_t res = g.pick<std::int64_t>({300, 600, 0});
        // The pixels in 10000 micrometres at this resolution, rounded down: 118 at 300 dpi, 236 at
        // 600. At least one pixel is added in each direction. Without a resolution this is 0, and
        // the page is at most 40 x 30.
        const std::int64_t cm = res * 10000 / 25400;
        HostileImage src = g.valid(cm + g.range(1, 40), cm + g.range(1, 30), kGray8);
        src.info.lXResolution = src.info.lYResolution = res;
        HostileImage dst = g.valid(src.info.lWidth, src.info.lHeight, kBit1);
        if (g.chance(40)) g.mutate(g.chance(50) ? src : dst);
        // The pattern is written after the mutation and right before the call, so a byte that
        // differs afterwards was written by the routine.
        std::memset(dst.buf.get(), 0x5A, dst.info.tImageSize);
        tagBINFUNC_ITHRESHOLD_INFO value = hostileThresholdRecord(g, src.info.lWidth, src.info.lHeight);
        HostileRecord<tagBINFUNC_ITHRESHOLD_INFO> rec(g.chance(10) ? 111 : 112, value);
        // The value says 112 bytes, so the one-byte-short buffer needs its size word lowered as
        // well. Otherwise the record would promise a byte that is not there, which is another case
        // than a short record.
        if (rec.bytes() < 112) rec.get()->cbSize = 111;
        const std::uint32_t r = g.chance(50) ? Binalize_iThreshold(dst.desc(), src.desc(), rec.get())
                                             : BinFunc_for_iThreshold(dst.desc(), src.desc(), rec.get());
        if (src.broken || dst.broken) {
            EXPECT_NE(r, 0u) << "case " << i << " " << KezTest::describe(src.info);
        }
        // An image without pixels is left out of the comparison, as it offers the routine nothing
        // to write to.
        if (r != 0 && dst.info.lpImage != nullptr) {
            for (std::uint64_t k = 0; k < dst.info.tImageSize; ++k)
                ASSERT_EQ(dst.buf[k], 0x5A) << "case " << i << " result " << std::hex << r;
        }
    }
}

// Each case picks one step and gives it images whose sizes and formats need not fit together.
// Steps that return a status fall through to the common check after the switch; those with another
// kind of answer, or with none, check what they can and go on to the next case.
TEST(RobustEntries, ThresholdImageStepRoutines) {
    // Every exported step of the threshold image on hostile images; a step
    // given an image whose rows pass its buffer must fail.
    HostileGen g(0x5E9);
    const std::vector<PixelFormat> formats = {kGray8, kGray8, kGray8, kBit1, kRgb24};
    for (int i = 0; i < 150; ++i) {
        HostileImage a = g.image(formats, 40, 60, 30);
        HostileImage b = destinationFor(g, a, g.pick(formats));
        HostileImage c = destinationFor(g, a, kBit1);
        // Only the first two images count, as every step but one works on these alone. The
        // binarisation also takes the third, and a broken third image by itself demands nothing.
        const bool broken = a.broken || b.broken;
        // The lengths include even, zero and negative values and one longer than the images are
        // meant to be in at least one direction, since the window steps get this number unchecked.
        const std::int32_t len = g.pick<std::int32_t>({7, 3, 1, 6, 0, -7, 65});
        tagBINFUNC_ITHRESHOLD_INFO info = hostileThresholdRecord(g, a.info.lWidth, a.info.lHeight);
        std::vector<std::uint16_t> sums;
        // The sums need one entry for each pixel, so they are allocated only when the descriptor's
        // size is believable. With an absurd size the vector stays empty.
        const bool sane = a.info.lWidth > 0 && a.info.lWidth < 4096 && a.info.lHeight > 0 && a.info.lHeight < 4096;
        if (sane) sums.assign(static_cast<std::size_t>(a.info.lWidth * a.info.lHeight), 9);
        std::uint32_t r = 0;
        switch (g.range(0, 15)) {
            case 0: r = GaussianFilter(a.desc(), b.desc(), info.lGaussian); break;
            case 1: r = SobelImage(a.desc(), b.desc()); break;
            case 2: r = MaxMinImage(a.desc(), b.desc(), len); break;
            case 3: r = VerticalMaxMinImage(a.desc(), b.desc(), g.chance(50), len); break;
            // The same image is given for both outputs, so the second result lands on the first
            // one's pixels; the step must survive that overlap.
            case 4: r = HorizontalMaxMinImage(a.desc(), b.desc(), b.desc(), len); break;
            case 5: r = AverageImage(a.desc(), b.desc()); break;
            case 6: r = CreateThresholdImage(a.desc(), b.desc(), &info); break;
            case 7: r = CreateThresholdImageCore(a.desc(), b.desc(), &info); break;
            case 8: r = BinarizeImage_wz_ThresholdImage(a.desc(), b.desc(), c.desc()); break;
            case 9: r = GetDoubleImage(a.desc(), b.desc()); break;
            case 10: r = GetQuadrupleImage(a.desc(), b.desc()); break;
            case 11: {
                // The result descriptor starts empty and the routine allocates its pixels. It is
                // handed to DeleteImageInfo on success and failure alike, so a failed call has to
                // leave it in a state that can be deleted. The second image plays no part, hence
                // the check of its own.
                tagKEZIMAGEINFO half{};
                r = g.chance(50) ? GetHalfImage(a.desc(), &half) : GetQuarterImage(a.desc(), &half);
                DeleteImageInfo(&half);
                if (a.broken) {
                    EXPECT_NE(r, 0u) << "case " << i;
                }
                continue;
            }
            case 12: {
                // The returned array belongs to the caller and is freed here with delete[], which
                // does nothing for a null pointer. Null is the refusal and is turned into a
                // nonzero status to match the other steps.
                std::uint16_t* cells = GetSobelBuffer(a.desc(), len);
                r = cells == nullptr ? 1u : 0u;
                delete[] cells;
                if (a.broken) {
                    EXPECT_NE(r, 0u) << "case " << i;
                }
                continue;
            }
            case 13:
                // This routine returns nothing, so it has no way to refuse and is called with a
                // sound image and a full set of sums only. The corners may still be hostile, and
                // the two tables have room for 256 levels.
                if (sane && !a.broken) {
                    std::uint32_t counts[256] = {};
                    std::uint64_t totals[256] = {};
                    BuildHistgramGradientData(a.desc(), sums.data(), info.ptFourPoint, counts, totals);
                }
                continue;
            case 14:
                r = CombineThresholdImage(a.desc(), b.desc(), sane ? sums.data() : nullptr, 20, 100);
                // Without usable sizes the sums were passed as null, and no answer is demanded for
                // that; the call has only to return.
                if (!sane) continue;
                break;
            default:
                // A comparison that involves a broken image may not come out as equal. For sound
                // images either answer is accepted.
                EXPECT_EQ(ImageCompare(a.desc(), b.desc()) && broken, false) << "case " << i;
                continue;
        }
        if (broken) {
            EXPECT_NE(r, 0u) << "case " << i << " " << KezTest::describe(a.info) << " " << KezTest::describe(b.info);
        }
    }
}

// Three detectors get the same geometry, options and bands, so that one set of draws tests them
// side by side. Each may refuse the geometry in Initialize and is then left out. The others
// receive pieces and a last band, and their results are fetched into records of the right size.
TEST(RobustEntries, SizeDetectorGeometryOptionsAndBands) {
    HostileGen g(0xD512);
    HostileGen extra(0xD513);
    for (int i = 0; i < 150; ++i) {
        const std::int64_t width = g.range(1, 200);
        const bool colour = g.chance(50);
        CImg::tagIMGSET geo{};
        geo.width = g.chance(90) ? width : g.pick<std::int64_t>({0, -1, KezTest::kHugeValue, std::int64_t{1} << 40});
        geo.height = g.pick<std::int64_t>({100, 0, -1, KezTest::kHugeValue});
        geo.xdpi = g.chance(85) ? g.pick<std::int64_t>({100, 200, 300}) : g.pick<std::int64_t>({0, -1, 1, KezTest::kHugeValue});
        geo.ydpi = g.chance(85) ? geo.xdpi : g.pick<std::int64_t>({0, -1, 1, KezTest::kHugeValue});
        geo.bpp = g.chance(90) ? (colour ? 24 : 8) : g.pick<std::int64_t>({1, 16, 0, -24});
        geo.pixelorder = g.pick<std::int64_t>({0, 0, 1, 7});
        CDetectSize::tagOPTION option{};
        // A wrong size of 0, 112 or 121 is handed on to all three detectors, so each of them has
        // to reject a record it does not know.
        option.cbSize = g.chance(90) ? sizeof option : g.pick<std::uint32_t>({0, 112, 121});
        option.sensorPos[0] = option.sensorPos[1] = {-1, -1};
        option.iEdgeTh0 = option.iEdgeTh1 = -1;
        option.lCornerMargin = option.lDistance = -1;
        option.lPaperLength = g.pick<std::int64_t>({0, 0, 60, 200});
        option.lTopMargin = option.lBottomMargin = option.lLeftMargin = option.lRightMargin = g.range(0, 3);
        option.dwFlags = g.chance(50) ? CDetectSize::OPTION_PROCESS_UNIFORM : 0;
        // One or two fields hostile in half of the records.
        for (std::int64_t n = g.chance(50) ? g.range(1, 2) : 0; n > 0; --n) {
            const std::int64_t v = g.pick<std::int64_t>({-1, 0, 1000, KezTest::kHugeValue, KezTest::kMinValue});
            switch (g.range(0, 9)) {
                case 0: option.sensorPos[0] = {v, g.range(0, 5)}; break;
                case 1: option.lPaperWidth = v; break;
                case 2: option.lPaperLength = v; break;
                case 3: option.lTopMargin = v; break;
                case 4: option.lBottomMargin = v; break;
                case 5: option.lLeftMargin = v; break;
                case 6: option.lRightMargin = v; break;
                // The edge threshold is a 32-bit field, so it has a pool of its own around 0 and
                // 255; the 64-bit extremes in v would be cut to something else.
                case 7: option.iEdgeTh0 = static_cast<std::int32_t>(g.pick<std::int64_t>({-1, 0, 255, 256, INT32_MAX})); break;
                case 8: option.lCornerMargin = v; break;
                default: option.lDistance = v; break;
            }
        }
        // The one-radiate detectors take the same hostile fields, and some
        // of their own (drawn from a generator of their own, so that the
        // first detector's cases stay as they were).
        CDetectSize3::tagOPTION option3{};
        // The two records agree up to the first detector's distance.
        static_assert(offsetof(CDetectSize3::tagOPTION, lDistance) == offsetof(CDetectSize::tagOPTION, lDistance));
        // The options drawn so far are carried over as raw bytes up to the first field that is
        // particular to the second detector. This relies on both structs having the same layout up
        // to there, which the assertion above ties down at lDistance.
        std::memcpy(&option3, &option, offsetof(CDetectSize3::tagOPTION, lRunCap));
        // The copy brought the first record's size with it. A correct size is replaced by that of
        // the new struct, while a deliberately wrong one is kept, so the refusal is tried here as
        // well. The two-sided detector below gets the same treatment.
        option3.cbSize = option.cbSize == sizeof option ? sizeof option3 : option.cbSize;
        option3.lRunCap = extra.pick<std::int64_t>({-1, 0, 3, 40000, KezTest::kHugeValue});
        option3.lDarkLevel = extra.pick<std::int64_t>({-1, 0, 100, 300, KezTest::kMinValue});
        option3.bLeadingShadow = static_cast<std::uint8_t>(extra.range(0, 1));
        option3.bIsBaseBack = static_cast<std::uint8_t>(extra.range(0, 1));
        CDetectSizeWithDuplex2::tagOPTION option2{};
        std::memcpy(&option2, &option, offsetof(CDetectSizeWithDuplex2::tagOPTION, lTrimLength));
        option2.cbSize = option.cbSize == sizeof option ? sizeof option2 : option.cbSize;
        option2.lTrimLength = extra.pick<std::int64_t>({-1, 0, 5, 1000, KezTest::kHugeValue});
        option2.lDuplexOffset = extra.pick<std::int64_t>({0, 3, -5, 1000, KezTest::kMinValue});
        option2.lEdgeTh[0] = option2.lEdgeTh[1] = extra.pick<std::int64_t>({-1, 0, 40, KezTest::kHugeValue});
        option2.lBrTh[0] = option2.lBrTh[1] = extra.pick<std::int64_t>({-1, 0, 100, KezTest::kMinValue});
        option2.bIsBaseBack[0] = static_cast<std::uint8_t>(extra.range(0, 1));
        option2.bReverseF = static_cast<std::uint8_t>(extra.range(0, 1));
        option2.dwFilterFlags = static_cast<std::uint32_t>(extra.range(0, 3));
        option2.lMedianMicrons = extra.pick<std::int64_t>({0, 1000, 1, 1L << 40});
        const bool exchange = extra.chance(50);
        CDetectSize3 d3;
        CDetectSizeWithDuplex2 d2;
        // Both detectors are initialised before the first one, and every answer is remembered.
        // Bands and result calls go only to those that accepted; a case that all three refuse ends
        // without any bands.
        const bool run3 = d3.Initialize(geo, option3) == 0;
        const bool run2 = d2.Initialize(geo, geo, option2, exchange) == 0;

        CDetectSize d;
        const bool run1 = d.Initialize(geo, option) == 0;
        if (!run1 && !run3 && !run2) continue;
        const std::int64_t bands = g.range(0, 4);
        for (std::int64_t k = 0; k <= bands; ++k) {
            const KezTest::PixelFormat f = geo.bpp == 24 ? (geo.pixelorder == 1 ? kRgbLine : kRgb24) : kGray8;
            // Bands may have no rows at all, or another width than the one announced to
            // Initialize.
            HostileImage band = g.valid(g.chance(90) ? width : g.range(1, 200), g.range(0, 30), f, false);
            // The bytes repeat every 97: 40 dark ones, then 57 bright ones. This gives strong
            // edges in each row, and they shift from row to row unless the stride is a multiple of
            // 97; a stride of 100 moves them by 3 bytes. Uniform bands would give the detectors
            // few edges to follow.
            for (std::uint64_t b = 0; b < band.info.tImageSize; ++b)
                band.buf[b] = static_cast<std::uint8_t>(b % 97 < 40 ? 20 : 230);
            CImg::tagIMGSET set = geo;
            set.pImg = static_cast<unsigned char*>(band.info.lpImage);
            set.width = band.info.lWidth;
            set.height = band.info.lHeight;
            // In line order a scan line is three separate planes, so the step to the next line is
            // three strides of the descriptor: planes of 200 bytes give 600.
            set.sync = f.order == Kez::LINE_ORDER ? band.info.lSync * 3 : band.info.lSync;
            if (f.order == Kez::LINE_ORDER) {
                // Three planes a line: the buffer holds height x 3 rows.
                set.sync = band.info.lSync * 3;
            }
            if (run1) {
                // The loop runs to bands inclusive and ends with last, so a case with 0 bands
                // still closes its page and the results below are always taken from a finished
                // one.
                if (k == bands) d.last(set); else d.piece(set);
            }
            if (run3) {
                if (k == bands) d3.last(set); else d3.piece(set);
            }
            if (run2) {
                // Now and then a pair whose back band is shorter, or empty.
                CImg::tagIMGSET other = set;
                // Cutting one row from the back gives a pair of unequal heights, and an empty band
                // stays at 0 rows. The pixels are untouched, so the shorter claim is still true of
                // its buffer.
                if (extra.chance(10)) other.height = std::max<std::int64_t>(0, set.height - 1);
                if (extra.chance(5)) other.pImg = nullptr;
                if (k == bands) d2.last(set, other); else d2.piece(set, other);
            }
        }
        tagDETECTSIZEINFO info{};
        info.cbSize = sizeof info;
        if (run1) d.result(info, option);
        CDetectSize3::tagDETECTSIZEINFO info3{};
        info3.cbSize = sizeof info3;
        if (run3) {
            EXPECT_EQ(d3.result(info3, option3), 0);
        }
        if (run2) {
            // The result is asked for the front and then for the back from the same finished
            // detector. Both must succeed whatever the bands held.
            for (std::uint8_t front : {1, 0}) {
                option2.bFrontSide = front;
                EXPECT_EQ(d2.result(info3, option2), 0);
            }
        }
    }
}

namespace {

// Fills a colour detection record for the given page. Sizes and resolutions usually agree with the
// page, so that detection gets under way; the other fields are drawn freely. The caller owns the
// record and has to set the command, and to release the detector if one is made.
tagDETECT_COLOR_INFO hostileColorRecord(HostileGen& g, const tagKEZIMAGEINFO& page) {
    tagDETECT_COLOR_INFO r{};
    r.ulSize = g.pick<std::uint32_t>({424, 424, 400, 360, 4, 0, 423, 1000});
    // Returns the given value most of the time and otherwise one from the list, so a record tends
    // to have one or two wrong fields instead of being wrong throughout.
    auto sane = [&](std::int64_t v, std::initializer_list<std::int64_t> other) {
        return g.chance(85) ? v : g.pick<std::int64_t>(other);
    };
    // (The page may be a hostile one: its own sizes are not grown.)
    const std::int64_t w = page.lWidth > 0 && page.lWidth < 4096 ? page.lWidth : 1;
    // Sizes below 4096 keep w + 7 and h * 3 small. The first stands for a record slightly wider
    // than the page, the second for one three times as high.
    const std::int64_t h = page.lHeight > 0 && page.lHeight < 4096 ? page.lHeight : 1;
    r.lWidth = sane(page.lWidth, {0, -1, KezTest::kHugeValue, w + 7, 1});
    r.lHeight = sane(page.lHeight, {0, -1, KezTest::kHugeValue, h * 3});
    r.lXResolution = sane(page.lXResolution, {0, -300, 1, KezTest::kHugeValue});
    r.lYResolution = sane(page.lYResolution, {0, -300, 1, 299, KezTest::kMinValue});
    r.ulTableMode = g.pick<std::uint64_t>({0, 1, 2, 3, 4, ~0ull});
    r.ulLineRun = g.pick<std::uint32_t>({5, 0, 1, 0xFFFFFFFFu});
    r.ulPixelRun = g.pick<std::uint32_t>({2, 0, 1, 0xFFFFFFFFu});
    r.ulRunsPerLine = g.pick<std::uint32_t>({1, 0, 3});
    for (auto& b : r.byChromaTable) b = static_cast<std::uint8_t>(g.word());
    r.lSensitivity = g.pick<std::int64_t>({1, 2, 3, -1});
    r.lIntensity = g.pick<std::int64_t>({1, 3, 7, 0, 8, KezTest::kMinValue});
    // The mask leaves bits 0, 2, 4 and 28 of the random word, so each of these flags is on in
    // about half of the records and no other bit is ever set.
    r.ulFlags = g.word() & 0x10000015u;
    r.lHalfWindow = g.pick<std::int64_t>({0, 1, 2, 5, -1, KezTest::kHugeValue, KezTest::kMinValue});
    r.byDarkLevel = static_cast<std::uint8_t>(g.word());
    r.ulFringeColor = g.word();
    r.lOutXResolution = g.pick<std::int64_t>({0, 0, 75, 50, 600, -1, KezTest::kHugeValue});
    r.lOutYResolution = g.pick<std::int64_t>({0, 0, 75, 50, 600, -1, KezTest::kMinValue});
    r.lAreaLength = g.pick<std::int64_t>({0, 100, -5, KezTest::kHugeValue, KezTest::kMinValue});
    r.lAreaOffset = g.pick<std::int64_t>({0, 30, -5, KezTest::kHugeValue, KezTest::kMinValue});
    return r;
}

}  // namespace

// A detector is created in the record and then given a whole page or a run of strips with one or
// two finishing calls. Commands are sometimes replaced by unknown ones, so the create itself may
// be missing. At the end a release must clear the handle in every case. The fringe correction is
// tried alongside on images of its own.
TEST(RobustEntries, ColourDetectionWholeAndStrips) {
    HostileGen g(0xC0104);
    const std::vector<PixelFormat> formats = {kRgb24, kRgb24, kRgb24, kGray8, kRgbLine, kBit1};
    for (int i = 0; i < kCases; ++i) {
        const PixelFormat f = g.pick(formats);
        const std::int64_t w = g.range(1, 160), h = g.range(1, 60);
        HostileImage probe = g.valid(w, h, f);
        // The record is made from the page while it is still sound; a later mutation thus makes
        // page and record disagree.
        tagDETECT_COLOR_INFO rec = hostileColorRecord(g, probe.info);
        auto call = [&](std::uint64_t cmd, HostileImage* img) {
            rec.ulCommand = g.chance(4) ? g.pick<std::uint64_t>({6, 99, ~0ull}) : cmd;
            return IsColorImage(img == nullptr || g.chance(3) ? nullptr : img->desc(), &rec);
        };
        call(DETECTCOLOR_CREATE, nullptr);
        if (g.chance(40)) {
            if (g.chance(20)) g.mutate(probe);
            // A broken page must fail whichever way the call went out: as a page, with an unknown
            // command, or without the image.
            const int r = call(DETECTCOLOR_PAGE, &probe);
            if (probe.broken) {
                EXPECT_NE(r, 0) << "case " << i << " " << KezTest::describe(probe.info);
            }
        } else {
            const std::int64_t strips = g.range(0, 4);
            for (std::int64_t k = 0; k < strips; ++k) {
                HostileImage strip = g.valid(g.chance(85) ? w : g.range(1, 160), g.range(0, 20), f);
                if (g.chance(15)) g.mutate(strip);
                // The first strip opens the page and later ones continue it. With no strips at
                // all, the finishing call comes straight after the create.
                call(k == 0 ? DETECTCOLOR_FIRST : DETECTCOLOR_NEXT, &strip);
            }
            HostileImage last = g.valid(w, g.range(0, 20), f);
            call(DETECTCOLOR_FINISH, g.chance(30) ? nullptr : &last);
            // Finishing a second time checks that a detector that has already given its answer, or
            // refused, can be called again without harm.
            call(DETECTCOLOR_FINISH, &last);
        }
        // A release with a right size always frees the detector.
        if (rec.ulSize != 4 && rec.ulSize != 360 && rec.ulSize != 400 && rec.ulSize != 424) rec.ulSize = 424;
        // The sizes 0, 423 and 1000 were corrected just above, since a release would be refused
        // with them. The command is set directly, because the helper might swap it for an unknown
        // one and leave the detector allocated.
        rec.ulCommand = DETECTCOLOR_RELEASE;
        EXPECT_EQ(IsColorImage(nullptr, &rec), 0);
        EXPECT_EQ(rec.hDetector, nullptr) << "case " << i;

        HostileImage fringe = g.image({kRgb24, kRgb24, kGray8, kRgbLine});
        const int r = ReviseColorGap(g.chance(3) ? nullptr : fringe.desc());
        if (fringe.broken) {
            EXPECT_NE(r, 0) << "case " << i << " " << KezTest::describe(fringe.info);
        }
    }
    EXPECT_EQ(IsColorImage(nullptr, nullptr), -1);
}

// Half of the cases go to the gray detector alone, the others to the colour-mode detector, which
// takes a colour record and a gray record together. Both records are hostile, and either may be
// missing. In the second kind only the colour record's handle is checked.
TEST(RobustEntries, GrayDetectionAndColourMode) {
    HostileGen g(0x62A7);
    for (int i = 0; i < kCases; ++i) {
        HostileImage page = g.image({kRgb24, kGray8, kGray8, kRgbLine, kBit1}, 50, 200, 60);
        tagDETECT_GRAY_INFO gray{};
        gray.ulSize = g.pick<std::uint32_t>({120, 120, 104, 75, 74, 0, 0xFFFFFFFFu});
        gray.byBinarizeLevel = static_cast<std::uint8_t>(g.word());
        gray.lIntensity = g.pick<std::int64_t>({1, 2, 7, 0, 9, -1, KezTest::kMinValue});
        gray.byWhiteLevel = static_cast<std::uint8_t>(g.word());
        gray.byGrayLevel1 = static_cast<std::uint8_t>(g.word());
        gray.byGrayLevel2 = static_cast<std::uint8_t>(g.word());
        gray.lLength = g.pick<std::int64_t>({0, 40, -1, KezTest::kHugeValue, KezTest::kMinValue});
        gray.lTop = g.pick<std::int64_t>({0, 5, -1, KezTest::kHugeValue, KezTest::kMinValue});
        gray.lLeftMargin = g.pick<std::int64_t>({0, 3, 500, -1, KezTest::kHugeValue});
        gray.lRightMargin = g.pick<std::int64_t>({0, 3, 500, -1, KezTest::kHugeValue});
        if (g.chance(50)) {
            const std::uint32_t r = IsGrayImage(g.chance(3) ? nullptr : page.desc(), &gray);
            if (page.broken) {
                EXPECT_NE(r, 0u) << "case " << i << " " << KezTest::describe(page.info);
            }
            continue;
        }
        tagDETECT_COLOR_INFO colour = hostileColorRecord(g, page.info);
        colour.hDetector = nullptr;
        tagDETECT_COLOR_MODE_INFO mode{};
        mode.ulSize = g.pick<std::uint32_t>({32, 32, 31, 0, 1000});
        // The requests combine a high bit with either, both or neither of the low ones, so the
        // detectors are asked for singly, together and not at all.
        mode.ulRequest = g.pick<std::uint32_t>({0x800081, 0x800080, 0x800001, 0x81, 0x1, 0x80, 0x800000, 0, 0x83,
                                                0xFFFFFFFFu});
        mode.pColorInfo = g.chance(10) ? nullptr : &colour;
        mode.pGrayInfo = g.chance(10) ? nullptr : &gray;
        DetectColorMode(g.chance(3) ? nullptr : page.desc(), &mode);
        // The caller never releases this record, so a detector made during the call must be gone
        // when it returns, on failures too.
        EXPECT_EQ(colour.hDetector, nullptr) << "case " << i;
    }
    EXPECT_EQ(IsGrayImage(nullptr, nullptr), Kez::IPERR_PARAM);
    EXPECT_EQ(DetectColorMode(nullptr, nullptr), Kez::IPERR_PARAM);
}

// The same record drives a whole page in one command, or a create, some strips and a result.
// Sizes, resolutions and margins are hostile on their own, so even a sound strip may contradict
// them. Each case ends with a release if the record is long enough for one.
TEST(RobustEntries, ResolutionDetectionWholeAndStrips) {
    HostileGen g(0x2E50);
    const std::vector<PixelFormat> formats = {kGray8, kGray8, kRgb24, kRgbLine, kBit1};
    for (int i = 0; i < kCases; ++i) {
        const PixelFormat f = g.pick(formats);
        const std::int64_t w = g.range(1, 300), h = g.range(1, 60);
        tagDETECT_RESOLUTION_INFO rec{};
        rec.cbSize = g.pick<std::uint32_t>({128, 128, 96, 16, 15, 0, 0xFFFFFFFFu});
        rec.lWidth = g.chance(85) ? w : g.pick<std::int64_t>({0, -1, KezTest::kHugeValue, w + 9});
        rec.lHeight = g.chance(85) ? h : g.pick<std::int64_t>({0, -1, KezTest::kHugeValue, h + 9});
        rec.lXResolution = g.pick<std::int64_t>({300, 300, 600, 1, 0, -300, KezTest::kHugeValue});
        rec.lYResolution = g.pick<std::int64_t>({300, 300, 150, 1, 0, KezTest::kMinValue});
        rec.lEdgeThreshold = g.pick<std::int64_t>({-1, 0, 30, 255, KezTest::kHugeValue});
        rec.lPairRatio = g.pick<std::int64_t>({-1, 0, 1536, KezTest::kHugeValue});
        rec.lBlockSize = g.pick<std::int64_t>({-1, 0, 60, 1, KezTest::kHugeValue});
        // Every call draws anew, so the four margins are independent. Values such as 200 on a
        // narrow page make the margins overlap and leave nothing to measure.
        auto margin = [&] { return g.pick<std::int64_t>({0, 0, 3, -5, 200, KezTest::kHugeValue}); };
        rec.lMarginLeft = margin();
        rec.lMarginRight = margin();
        rec.lMarginTop = margin();
        rec.lMarginBottom = margin();
        auto call = [&](std::int32_t cmd, std::int64_t lines) {
            rec.lCommand = g.chance(4) ? g.pick<std::int32_t>({5, -1, 99}) : cmd;
            HostileImage img = g.valid(g.chance(85) ? w : g.range(1, 300), lines, f);
            if (g.chance(15)) g.mutate(img);
            const bool none = g.chance(3);
            const int r = DetectResolution(none ? nullptr : img.desc(), &rec);
            // The answer is judged only when a command that reads pixels was really sent with a
            // broken image. The create and result commands get an image too, but may ignore it,
            // and a command that was swapped for an unknown one is not counted.
            if ((cmd == DETECTRES_PAGE || cmd == DETECTRES_STRIP) && rec.lCommand == cmd && !none && img.broken) {
                EXPECT_NE(r, 0) << "case " << i << " " << KezTest::describe(img.info);
            }
        };
        if (g.chance(40)) {
            call(DETECTRES_PAGE, h);
        } else {
            call(DETECTRES_CREATE, 0);
            const std::int64_t strips = g.range(0, 4);
            for (std::int64_t k = 0; k < strips; ++k) call(DETECTRES_STRIP, g.range(0, 30));
            call(DETECTRES_RESULT, 0);
        }
        // Records of 15 and 0 bytes are left out, because the release is expected to succeed here
        // and they are too short for it. With a large enough size the object must be gone
        // afterwards, even if the sequence broke off midway.
        if (rec.cbSize >= 16) {
            rec.lCommand = DETECTRES_RELEASE;
            EXPECT_EQ(DetectResolution(nullptr, &rec), 0);
            EXPECT_EQ(rec.pObject, nullptr) << "case " << i;
        }
    }
}

// Each image goes in turn through the edge count, the three width detections, the gray conversion
// and the blank test. They all report in their own way: -1, a null pointer, or 0 together with the
// last error. The last error is read directly after the call it belongs to, since the next routine
// may replace it.
TEST(RobustEntries, EdgeCountWidthDetectionAndBlankTest) {
    HostileGen g(0xB1A7);
    const std::vector<PixelFormat> formats = {kBit1, kGray8, kRgb24, kRgbLine};
    // The formats the routines read row by row; a broken descriptor of one
    // of them must be refused. (Colour in line order is read as interleaved
    // samples by the edge count, so its rows are judged differently.)
    auto readable = [](const tagKEZIMAGEINFO& d) {
        if (d.lSpp == 1) return (d.lBps == 1 || d.lBps == 8) && d.dwRGBOrder <= 1;
        return d.lBps == 8 && d.lSpp == 3 && d.dwRGBOrder == 0;
    };
    auto coord = [&g](std::int64_t extent) {
        // The same border values as for the clip views: for an extent of 200 these are 0, 1, 100,
        // 199, 200 and 207, with -1 and the extremes. Left and right are drawn separately, so the
        // rectangle may also be empty or inverted.
        if (extent <= 0 || extent > 4096) extent = 50;
        return g.pick<std::int64_t>({0, 1, extent / 2, extent - 1, extent, extent + 7, -1, KezTest::kHugeValue,
                                     KezTest::kMinValue});
    };
    for (int i = 0; i < kCases; ++i) {
        HostileImage img = g.image(formats, 60, 200, 60);
        const bool broken = img.broken;

        tagCOUNT_EDGE_INFO ce{};
        ce.cbSize = g.pick<std::uint32_t>({56, 56, 56, 0, 55, 57, 0xFFFFFFFFu});
        ce.iBinType = static_cast<std::int32_t>(g.pick<std::uint32_t>({10, 10, 0, 4, 6, 8, 7, 99, 0xFFFFFFFFu}));
        ce.iSlice = ce.iSlice2 = g.pick<std::int32_t>({128, 0, 255, -1, INT32_MAX});
        ce.lLeft = coord(img.info.lWidth);
        ce.lTop = coord(img.info.lHeight);
        ce.lRight = coord(img.info.lWidth);
        ce.lBottom = coord(img.info.lHeight);
        HostileRecord<tagCOUNT_EDGE_INFO> cr(ce.cbSize < 4 ? 4 : ce.cbSize, ce);
        const int cr0 = CountEdge(g.chance(3) ? nullptr : img.desc(), cr.get());
        // A short record is refused before the image matters, so this check comes first and holds
        // for sound images as well.
        if (ce.cbSize < kCountEdgeInfoSize) {
            EXPECT_EQ(cr0, -1) << "case " << i;
            EXPECT_EQ(IpGetLastError(), -1);
        } else if (broken && readable(img.info)) {
            EXPECT_EQ(cr0, -1) << "case " << i << " " << KezTest::describe(img.info);
        }

        tagDETWAKUINFO wk{};
        wk.cbSize = g.pick<std::uint32_t>({64, 64, 40, 56, 60, 0, 8, 39, 0xFFFFFFFFu});
        wk.ulEraseLength1 = g.pick<std::uint32_t>({0, 2000, 1, 0xFFFFFFFFu});
        wk.ulEraseLength2 = g.pick<std::uint32_t>({0, 100, 0xFFFFFFFFu});
        wk.ulThreshold = g.pick<std::uint32_t>({0, 30, 128, 255, 256, 0xFFFFFFFFu});
        const std::size_t wkBytes = wk.cbSize < 8 ? 8 : wk.cbSize;
        // Every width routine gets a record of its own, made from the same values, so that what
        // one of them writes cannot become the input of the next.
        HostileRecord<tagDETWAKUINFO> w1(wkBytes, wk), w2(wkBytes, wk), w3(wkBytes, wk);
        const std::int64_t* r1 = DetectWidth(img.desc(), w1.get());
        if (wk.cbSize < kDetWakuInfoMinSize || (broken && readable(img.info))) {
            EXPECT_EQ(r1, nullptr) << "case " << i << " " << KezTest::describe(img.info);
        }
        DetectLineWidth(img.desc(), w2.get());
        const std::int64_t* r3 = DetectLinesWidth(img.desc(), w3.get());
        // Broken colour images are left out here: only pages with one sample a pixel must be
        // refused by this routine.
        if (broken && img.info.lSpp == 1 && readable(img.info)) {
            EXPECT_EQ(r3, nullptr) << "case " << i;
        }

        HostileImage gray = destinationFor(g, img, kGray8);
        tagTOGRAYFUNCINFO tg{};
        tg.cbSize = g.pick<std::uint32_t>({16, 16, 15, 0, 0xFFFFFFFFu});
        HostileRecord<tagTOGRAYFUNCINFO> tr(tg.cbSize < 4 ? 4 : tg.cbSize, tg);
        // The conversion answers 0 for every input tried, sound or broken, so the value says
        // nothing about a refusal. The case is there for the accesses to both buffers and to the
        // record.
        EXPECT_EQ(ToGrayRect(gray.desc(), img.desc(), tr.get()), 0);

        tagISBLANKINFO ib{};
        ib.cbSize = g.pick<std::uint32_t>({116, 128, 116, 88, 104, 108, 52, 51, 0, 0xFFFFFFFFu});
        ib.dwCut = g.pick<std::uint32_t>({128, 0, 255, 256, 0xFFFFFFFFu});
        ib.ulLimit = g.pick<std::uint64_t>({0, 20, 100, 101, 0x00050001, ~0ull});
        ib.dwInvert = static_cast<std::uint32_t>(g.range(0, 1));
        // The four frame values alternate between horizontal and vertical: the even ones are drawn
        // around the width, the odd ones around the height.
        for (int k = 0; k < 4; ++k) ib.lFrame[k] = coord(k % 2 ? img.info.lHeight : img.info.lWidth);
        ib.dwDetectFrame = static_cast<std::uint32_t>(g.range(0, 1));
        ib.dwFrameLength1 = g.pick<std::uint32_t>({0, 2000, 0xFFFFFFFFu});
        ib.dwFrameThreshold = g.pick<std::uint32_t>({0, 30, 300});
        ib.wMode = g.pick<std::uint16_t>({0, 1, 0x100, 0x101, 0xFFFF});
        HostileRecord<tagISBLANKINFO> br(ib.cbSize < 8 ? 8 : ib.cbSize, ib);
        const int b = IsBlankPageEx2(img.desc(), br.get());
        if (broken && readable(img.info) && ib.cbSize >= kIsBlankInfoMinSize) {
            // The refusal is a 0 together with a nonzero last error, so both are checked. The 0
            // alone would not show that the page had been turned down.
            EXPECT_EQ(b, 0) << "case " << i;
            EXPECT_NE(IpGetLastError(), 0) << "case " << i << " " << KezTest::describe(img.info);
        }
    }
    EXPECT_EQ(CountEdge(nullptr, nullptr), -1);
    EXPECT_EQ(DetectWidth(nullptr, nullptr), nullptr);
    EXPECT_EQ(DetectLineWidth(nullptr, nullptr), nullptr);
    EXPECT_EQ(DetectLinesWidth(nullptr, nullptr), nullptr);
    EXPECT_EQ(ToGrayRect(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(IsBlankPageEx2(nullptr, nullptr), 0);
}

// A page left untouched by a refusal; short records read nothing past
// their size.
TEST(RobustEntries, ShadowRemoval) {
    // Hostile lengths, levels, edge rows and search ranges are combined with pages of four
    // formats. The one answer demanded is the parameter error for a broken page; sound pages may
    // be painted, skipped or refused.
    HostileGen g(0x5AD0);
    for (int i = 0; i < kCases; ++i) {
        HostileImage page = g.image({kGray8, kRgb24, kRgbLine, kBit1}, 50, 300, 60);
        tagREMOVE_SHADOW_INFO value{};
        value.ulSize = g.pick<std::uint32_t>({32, 32, 28, 8, 7, 0, 0xFFFFFFFFu});
        value.lShadowLength = g.pick<std::int32_t>({0, 850, -1, INT32_MAX, INT32_MIN});
        value.lMarginLength = g.pick<std::int32_t>({0, 500, -1, INT32_MAX, INT32_MIN});
        value.lLevel = g.pick<std::int32_t>({0, 15, 1, INT32_MAX, INT32_MIN});
        value.bFront = g.word() & 1;
        value.lEdgeLine = g.pick<std::int32_t>({10, 20, 30, 0, -1, INT32_MAX, INT32_MIN});
        value.lSearchRange = g.pick<std::int32_t>({0, 2000, -5, INT32_MAX, INT32_MIN});
        // The resolutions are changed after the image was made. This leaves its size and buffer
        // alone, so the broken flag still holds; only the conversion from lengths to rows gets
        // zero, negative or huge factors.
        if (g.chance(20)) page.info.lYResolution = g.pick<std::int64_t>({0, -1, KezTest::kHugeValue, KezTest::kMinValue});
        if (g.chance(20)) page.info.lXResolution = g.pick<std::int64_t>({0, -1, KezTest::kHugeValue, KezTest::kMinValue});
        // The buffer has 8 to 32 bytes. A claimed size of 0 or 7 still gets 8, and the largest
        // size gets 32, so the routine must not take ulSize as a promise of more than the record
        // it knows.
        HostileRecord<tagREMOVE_SHADOW_INFO> record(value.ulSize < 8 ? 8 : std::min<std::uint32_t>(value.ulSize, 32),
                                                     value);
        const std::uint32_t r = RemoveShadow(g.chance(3) ? nullptr : page.desc(), g.chance(3) ? nullptr : record.get());
        if (page.broken) {
            EXPECT_EQ(r, Kez::IPERR_PARAM) << "case " << i << " " << KezTest::describe(page.info);
        }
    }
    EXPECT_EQ(RemoveShadow(nullptr, nullptr), Kez::IPERR_PARAM);
}

// Commands 0 to 4 in hostile orders over one record, with hostile pages
// and corners; every object made is released at the end.
TEST(RobustEntries, PaperBackgroundPainting) {
    HostileGen g(0xC5A7);
    // 30 records with 12 commands each make 360 calls, so this costs about as much as the other
    // tests while every object lives through a long random sequence.
    for (int i = 0; i < kCases / 10; ++i) {
        tagCOLOR_SATURATION_INFO value{};
        value.ulSize = g.pick<std::uint32_t>({104, 100, 100, 99, 0});
        value.lLevel = -1;
        value.lEdgeLevel = g.pick<std::int32_t>({-1, 18, 0, INT32_MAX, INT32_MIN});
        for (Kez::tagPOINT& p : value.ptCorner)
            p = {g.pick<std::int64_t>({0, 5, 100, -1, KezTest::kHugeValue, KezTest::kMinValue}),
                 g.pick<std::int64_t>({0, 5, 30, -1, KezTest::kHugeValue, KezTest::kMinValue})};
        value.lPaintMode = g.pick<std::int32_t>({0, 1, 2, 3, -1});
        value.ulPaintColor = g.word();
        // A claimed size below 100 gets 16 bytes, enough for the command that the loop writes. The
        // others get exactly 100, also when 104 is claimed, so a read beyond byte 100 leaves the
        // buffer.
        HostileRecord<tagCOLOR_SATURATION_INFO> record(value.ulSize < 100 ? 16 : 100, value);
        for (int step = 0; step < 12; ++step) {
            HostileImage page = g.image({kGray8, kRgb24, kRgbLine, kBit1}, 40, 120, 40);
            record.get()->lCommand = g.pick<std::int32_t>({0, 1, 2, 3, 4, 1, 2, 7, -1});
            const std::int32_t r = ColorSaturation(g.chance(5) ? nullptr : page.desc(), record.get());
            // The page is judged with commands 1 and 2 only; with the others a broken page may be
            // ignored, so their answers are open.
            if (page.broken && (record.get()->lCommand == 1 || record.get()->lCommand == 2)) {
                EXPECT_NE(r, 0) << "case " << i << " " << KezTest::describe(page.info);
            }
        }
        // Command 3 works without a page and must succeed, whatever state the twelve steps left.
        // Records that claim fewer than 100 bytes are left out, as a release would be refused for
        // them.
        if (value.ulSize >= 100) {
            record.get()->lCommand = 3;
            EXPECT_EQ(ColorSaturation(nullptr, record.get()), 0);
        }
    }
    EXPECT_EQ(ColorSaturation(nullptr, nullptr), 13);
}

// Each trace into a fresh record, then a second one without release
// (refused with 87 when the first held an outline), the mask over the held
// outline, the release; the mask with a held outline of absurd points; a
// tall page at and past the run lists' limit.
TEST(RobustEntries, OutlineContourAndMask) {
    HostileGen g(0x0071);
    using Trace = int (*)(tagKEZIMAGEINFO*, tagDETOUTLINEINFO*);
    // All four traces fill the same kind of record, so any of them can supply the outline that the
    // mask then uses.
    const Trace traces[] = {DetectOutline, DetectOutlineBin, DetectContourBin, _DetectContour};
    auto readable = [](const tagKEZIMAGEINFO& d) {
        return (d.lSpp == 1 && (d.lBps == 1 || d.lBps == 8)) || (d.lSpp == 3 && d.lBps == 8 && d.dwRGBOrder == 0);
    };
    for (int i = 0; i < kCases; ++i) {
        HostileImage page = g.image({kBit1, kGray8, kRgb24, kRgbLine}, 50, 200, 60);
        tagDETOUTLINEINFO value{};
        value.cbSize = g.pick<std::uint32_t>({64, 64, 64, 48, 47, 40, 12, 0, 80, 0xFFFFFFFFu});
        value.ulEraseLength1 = g.pick<std::uint32_t>({0, 0, 2000, 0xFFFFFFFFu});
        value.ulEraseLength2 = g.pick<std::uint32_t>({0, 500, 0xFFFFFFFFu});
        value.ulThreshold = g.pick<std::uint32_t>({0, 128, 255, 0xFFFFFFFFu});
        value.iMargin = g.pick<std::int32_t>({0, -500, 500, INT32_MIN, INT32_MAX});
        value.bMedian = static_cast<std::uint8_t>(g.word());
        value.ulTolerance = g.pick<std::uint32_t>({0, 1000, 200, 0xFFFFFFFFu});
        HostileRecord<tagDETOUTLINEINFO> record(value.cbSize < 4 ? 4 : value.cbSize, value);
        const Trace trace = traces[g.range(0, 3)];
        const int first = trace(g.chance(3) ? nullptr : page.desc(), record.get());
        if (page.broken && readable(page.info)) {
            EXPECT_NE(first, 0) << "case " << i << " " << KezTest::describe(page.info);
        }
        // A successful trace marks the record as holding an outline, and the record then owns the
        // point lists. A second trace would lose them, which is why it must be refused until
        // ReleaseOutline has cleared the mark.
        if (first == 0) {
            EXPECT_EQ(record.get()->ulHasOutline, 1u);
            EXPECT_EQ(trace(page.desc(), record.get()), -1) << "case " << i;
            EXPECT_EQ(IpGetLastError(), Kez::GEOERR_PARAM);
            // The bytes are kept to show that masking with a held outline only reads the record,
            // even if the other page is refused. Pointers and counts must survive, because the
            // release still needs them.
            std::vector<std::uint8_t> held(record.bytes());
            std::memcpy(held.data(), record.get(), held.size());
            HostileImage other = g.image({kBit1, kGray8, kRgb24, kRgbLine}, 50, 200, 60);
            const int m = ImageMask(other.desc(), record.get());
            if (other.broken) {
                EXPECT_EQ(m, -1) << "case " << i;
            }
            EXPECT_EQ(std::memcmp(record.get(), held.data(), held.size()), 0);
            ReleaseOutline(record.get());
            EXPECT_EQ(record.get()->ulHasOutline, 0u);
        }
        if (value.cbSize >= kDetOutlineInfoMinSize) {
            // Without a held outline the mask has to find one for itself. The record must come
            // back without the mark, so nothing is left in it that a caller would have to release.
            HostileRecord<tagDETOUTLINEINFO> fresh(std::min<std::uint32_t>(value.cbSize, 64), value);
            const int m = ImageMask(page.desc(), fresh.get());
            if (page.broken) {
                EXPECT_NE(m, 0) << "case " << i;
            }
            EXPECT_EQ(fresh.get()->ulHasOutline, 0u);
        }
        // A held outline of absurd points paints within the page.
        std::vector<Kez::tagPOINT> absurd(static_cast<std::size_t>(g.range(0, 6)));
        for (Kez::tagPOINT& p : absurd)
            p = {g.pick<std::int64_t>({0, 3, -1, KezTest::kHugeValue, KezTest::kMinValue, INT64_MAX}),
                 g.pick<std::int64_t>({0, 5, -1, KezTest::kHugeValue, KezTest::kMinValue, INT64_MIN})};
        // These point lists belong to the vector above, so this record must not go to
        // ReleaseOutline. Both sides share the same points, an empty list gives a count of 0, and
        // the right count is sometimes negative.
        tagDETOUTLINEINFO absurdOutline = value;
        absurdOutline.cbSize = kDetOutlineInfoSize;
        absurdOutline.ulHasOutline = 1;
        absurdOutline.pLeftPoints = absurd.data();
        absurdOutline.lLeftCount = static_cast<std::int64_t>(absurd.size());
        absurdOutline.pRightPoints = absurd.data();
        absurdOutline.lRightCount = g.chance(20) ? -5 : static_cast<std::int64_t>(absurd.size());
        ImageMask(page.desc(), &absurdOutline);
    }
    // Tall pages: the run lists hold 65535 lines, not one more.
    for (const std::int64_t h : {std::int64_t{65535}, std::int64_t{65536}}) {
        HostileImage tall = g.valid(16, h, kBit1, false);
        // A row is 16 pixels, two bytes, and only its first byte is set: 0xF0, 0x78, 0x3C and then
        // again from the start. The four set pixels thus move one column to the right and back,
        // which gives every line a run to record.
        for (std::int64_t y = 0; y < h; ++y) tall.buf[static_cast<std::size_t>(y * 2)] = static_cast<std::uint8_t>(0xF0u >> (y % 3));
        for (const Trace trace : traces) {
            tagDETOUTLINEINFO r{};
            r.cbSize = kDetOutlineInfoSize;
            const int result = trace(tall.desc(), &r);
            if (h > 65535) {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(IpGetLastError(), Kez::GEOERR_PARAM);
            } else {
                EXPECT_EQ(result, 0);
            }
            // The release is called after refusals too, when the record is as it was made and
            // holds no outline.
            ReleaseOutline(&r);
        }
    }
    EXPECT_EQ(DetectOutline(nullptr, nullptr), -1);
    EXPECT_EQ(DetectOutlineBin(nullptr, nullptr), -1);
    EXPECT_EQ(DetectContourBin(nullptr, nullptr), -1);
    EXPECT_EQ(_DetectContour(nullptr, nullptr), -1);
    EXPECT_EQ(ImageMask(nullptr, nullptr), -1);
    ReleaseOutline(nullptr);
}

// Hostile pages and records; a refusal writes nothing into the record.
TEST(RobustEntries, BlockFrameDetection) {
    // Fills the result fields with a marker and looks for a block frame. There are three outcomes:
    // a pointer to the result, null with an error, and null without one, which is no refusal and
    // so is not checked for an untouched record.
    HostileGen g(0xB10C);
    for (int i = 0; i < kCases; ++i) {
        HostileImage page = g.image({kGray8, kGray8, kBit1, kRgb24}, 50, 600, 400);
        // Overwrites the resolution of otherwise unchanged pages with zero, negative and unusual
        // values; the pixels still fit, so the page does not count as broken.
        if (g.chance(30)) page.info.lXResolution = g.pick<std::int64_t>({0, 75, 1200, 240, 250, -300});
        tagDETWAKUINFO value{};
        value.cbSize = g.pick<std::uint32_t>({64, 64, 60, 56, 48, 47, 40, 39, 8, 0xFFFFFFFFu});
        value.ulThreshold = g.pick<std::uint32_t>({0, 30, 200, 255, 256, 0xFFFFFFFFu});
        value.lLeft = value.lTop = value.lWidth = value.lHeight = value.lReserved = 0x5A5A;
        HostileRecord<tagDETWAKUINFO> record(value.cbSize < 8 ? 8 : value.cbSize, value);
        const std::int64_t* r = DetectWaku(g.chance(3) ? nullptr : page.desc(), record.get());
        const int code = IpGetLastError();
        if (r != nullptr) {
            // The result is not a buffer of its own but a pointer to lLeft inside the caller's
            // record. It is valid only as long as the record is, and the next call with that
            // record may overwrite it.
            EXPECT_EQ(r, &record.get()->lLeft);
            EXPECT_EQ(code, 0);
        } else if (code != 0 && value.cbSize >= kDetWakuInfoMinSize) {
            // The first and the last of the result fields stand for the whole block. The length
            // check on the line above matters, since in a shorter record these fields lie outside
            // the buffer.
            EXPECT_EQ(record.get()->lLeft, 0x5A5A) << "case " << i;
            EXPECT_EQ(record.get()->lHeight, 0x5A5A) << "case " << i;
        }
        if (page.broken && page.info.lBps == 8 && page.info.lSpp == 1) {
            EXPECT_EQ(r, nullptr) << "case " << i << " " << KezTest::describe(page.info);
        }
    }
    EXPECT_EQ(DetectWaku(nullptr, nullptr), nullptr);
    EXPECT_EQ(IpGetLastError(), Kez::GEOERR_PARAM);
}

namespace {

// A type-13 request whose sub-records are each as long as their size says
// (at most their full size), with hostile fields.
struct HostileType13 {
    using Scanner = tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCANNER_INFO;
    using Scan = tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCAN_INFO;
    using Setting = tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO;
    using Carrier = tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO;

    // The main record holds raw pointers to the scanner, scan and setting records, the scan record
    // points to the back image, and the setting record to the carrier bytes. This struct owns them
    // all, so it has to outlive every call that uses the record and must not be moved once built.
    std::unique_ptr<KezTest::HostileRecord<tagDETECTSLANTSIZEEX_ONERADIATE_EX>> rec;
    std::unique_ptr<KezTest::HostileRecord<Scanner>> scanner;
    std::unique_ptr<KezTest::HostileRecord<Scan>> scan;
    std::unique_ptr<KezTest::HostileRecord<Setting>> setting;
    std::vector<std::uint8_t> carriers;  // entries packed by their own sizes
    HostileImage back;

    template <class T>
    static std::unique_ptr<KezTest::HostileRecord<T>> make(std::uint32_t size, const T& value) {
        // The size is copied over the first four bytes, which works because each of these records
        // begins with its 32-bit size. This lets one helper serve types that name that field
        // differently. The buffer is at least 8 bytes long.
        T v = value;
        std::memcpy(&v, &size, sizeof size);
        return std::make_unique<KezTest::HostileRecord<T>>(size < 8 ? 8 : size, v);
    }

    HostileType13(HostileGen& g, const HostileImage& page) {
        Scanner sc{};
        sc.sensorPos[0] = {g.pick<std::int64_t>({-1, 0, 100, KezTest::kHugeValue}), g.pick<std::int64_t>({-1, 50})};
        sc.sensorPos[1] = {-1, g.pick<std::int64_t>({-1, KezTest::kMinValue})};
        sc.duplex_offset = g.pick<std::int64_t>({0, 0, 12, -12, 1 << 20, KezTest::kHugeValue, KezTest::kMinValue});
        sc.bIsBackBlack = g.chance(25) ? 1 : 0;
        scanner = make(g.pick<std::uint32_t>({56, 56, 48, 49, 47, 0, 8, 0xFFFFFFFFu}), sc);

        Scan s{};
        s.shadowID = g.pick<std::uint32_t>({0, 1, 2, 0xFFFFFFFFu});
        s.paperSize = {g.pick<std::int64_t>({0, 100, KezTest::kHugeValue}), g.pick<std::int64_t>({0, 200, -5})};
        s.topMargin = g.pick<std::int64_t>({0, 10, -1, KezTest::kMinValue});
        s.bottomMargin = g.pick<std::int64_t>({1000, 0, KezTest::kHugeValue});
        s.DuplexScan = g.chance(50) ? 1 : 0;
        s.bCarrierSheetMode = g.chance(30) ? 1 : 0;
        if (g.chance(70)) {
            back = g.image({KezTest::kGray8, KezTest::kRgb24, KezTest::kRgbLine}, 20, 300, 300);
            if (g.chance(50)) {  // often the front's format, so that the pass gets under way
                // Only the descriptor takes the front's width; the pixels stay as allocated. The
                // height can only shrink here. A widened back may therefore claim more than its
                // buffer holds, and the detector has to judge that for itself.
                back.info.lWidth = page.info.lWidth;
                back.info.lHeight = std::min(back.info.lHeight, page.info.lHeight);
            }
            s.pImg = back.desc();
        }
        scan = make(g.pick<std::uint32_t>({216, 216, 208, 209, 207, 0, 100, 0xFFFFFFFFu}), s);

        Setting st{};
        st.distance = g.pick<std::int64_t>({-1, 0, 3, KezTest::kHugeValue});
        for (std::int64_t* v : {&st.simplex_edge_th[0], &st.simplex_edge_th[1], &st.duplex_edge_th[0],
                                &st.duplex_edge_th[1], &st.duplex_br_th[0], &st.duplex_br_th[1],
                                &st.duplex_cs_edge_th[0], &st.duplex_cs_br_th[1]})
            *v = g.pick<std::int64_t>({-1, -1, 0, 40, 255, 256, KezTest::kHugeValue, KezTest::kMinValue});
        for (std::int64_t& m : st.revise_margin_front)
            m = g.pick<std::int64_t>({-1, -1, 0, 5, 1 << 20, KezTest::kHugeValue, KezTest::kMinValue});
        for (std::int64_t& m : st.revise_margin_back) m = g.pick<std::int64_t>({-1, 3, KezTest::kHugeValue});
        st.bIsBaseBack[0] = g.chance(30) ? 1 : 0;
        st.dwProcessFlag = g.word() & 0x1F;
        st.dwReserved1 = g.pick<std::uint32_t>({0, 2000, 0xFFFFFFFFu});
        // Carrier descriptors: each as long as its size; a size too short to
        // hold a tag ends the list.
        const std::int64_t count = g.range(0, 3);
        // Packs the entries one after another, each as long as its own size: with sizes 88 and 40
        // the second starts at byte 88 and a third at 128. A reader must step by each entry's size
        // and not by the struct's.
        for (std::int64_t i = 0; i < count; ++i) {
            Carrier c{};
            const std::uint32_t size = g.pick<std::uint32_t>({88, 88, 96, 40, 8, 4, 0});
            c.cbsize = size;
            c.dwTag = g.pick<std::uint32_t>({0, 1, 2, 3, 0xFFFFFFFFu});
            c.th_br[0] = c.th_br[1] = g.word();
            c.len_belt = g.pick<std::int64_t>({8000, 0, -1, KezTest::kHugeValue, KezTest::kMinValue});
            c.len_ignore = g.pick<std::int64_t>({5000, 0, KezTest::kHugeValue, KezTest::kMinValue});
            c.dwTh_black = g.word();
            c.SheetSize = {g.pick<std::int64_t>({0, 100000}), g.pick<std::int64_t>({0, 1000, KezTest::kHugeValue})};
            for (std::int64_t& m : c.SheetMargin) m = g.pick<std::int64_t>({0, 1000, -1000, KezTest::kHugeValue});
            // A size of 4 or 0 still occupies 8 bytes, so that the size word and the one after it
            // can be read. A size of 96 leaves zeros wherever it goes beyond the struct.
            const std::size_t stored = std::max<std::size_t>(size, 8);
            const std::size_t at = carriers.size();
            carriers.resize(at + stored, 0);
            std::memcpy(carriers.data() + at, &c, std::min(stored, sizeof c));
            if (size < 8) break;
        }
        // The pointer is taken only after the loop, because growing the vector can move its bytes.
        st.pCSInfo = carriers.empty() ? nullptr : carriers.data();
        // The count is the number drawn, not the number packed. With three drawn and a second
        // entry of size 4, two are stored and the count still says 3, so a reader has to stop at
        // the entry that is too short. An empty list is announced as 0 or -1 entries.
        st.csinfo_count = carriers.empty() ? g.pick<std::int64_t>({0, -1}) : count;
        setting = make(g.pick<std::uint32_t>({200, 200, 128, 130, 151, 152, 199, 127, 0, 0xFFFFFFFFu}), st);

        tagDETECTSLANTSIZEEX_ONERADIATE_EX r{};
        r.basic.dwType = SLANTSIZE_TYPE_ONERADIATE_EX;
        r.basic.dwFlags = g.chance(70) ? 31u : g.word();
        r.pScannerInfo = g.chance(5) ? nullptr : scanner->get();
        r.pScanInfo = g.chance(5) ? nullptr : scan->get();
        r.pSettingInfo = g.chance(10) ? nullptr : setting->get();
        // The main record is made last, when the pointers to its parts are final. A size of 136
        // cuts it off after the base record, so these pointers are not in it at all.
        rec = make(g.pick<std::uint32_t>({160, 160, 160, 136, 159, 224, 0xFFFFFFFFu}), r);
    }
};

}  // namespace

// Type 13 with hostile sub-records, over pages fed whole or in bands whose
// format changes on the way.
TEST(RobustEntries, DetectSlantAndSizeExType13) {
    // A request lives through two to seven commands, in random order or as a regular page in
    // bands. No answers are checked, since nearly any mix of sub-records may be refused; the test
    // looks at memory accesses and leaks only. The release comes while the request still owns all
    // that its record points to.
    HostileGen g(0x1313);
    for (int i = 0; i < kCases; ++i) {
        HostileImage page = g.image({KezTest::kGray8, KezTest::kRgb24, KezTest::kRgbLine}, 20, 300, 300);
        HostileType13 q(g, page);
        tagDETECTSLANTSIZEEXBASIC* basic = &q.rec->get()->basic;
        const bool banded = g.chance(50);
        const std::int64_t calls = g.range(2, 7);
        for (std::int64_t k = 0; k < calls; ++k) {
            std::uint32_t command = g.pick<std::uint32_t>({0, 1, 2, 3, 5, 6, 6, 4, 7});
            // The regular order for five calls is 0, 1, 2, 3, 6. Shorter runs lose the middle
            // steps: four calls give 0, 1, 3, 6, three give 0, 1, 6, and two give 0, 6.
            if (banded) command = k == 0 ? 0 : k == calls - 1 ? 6 : k == 1 ? 1 : (k == calls - 2 ? 3 : 2);
            basic->dwCommand = command;
            // Declared outside the branch, because the image pointer may refer to it until the
            // call has returned.
            HostileImage band;
            tagKEZIMAGEINFO* image = page.desc();
            if (command >= 1 && command <= 3 && g.chance(40)) {
                // A band of this page, or of another width or depth.
                band = g.image({KezTest::kGray8, KezTest::kRgb24, KezTest::kRgbLine}, 30, 300, 64);
                if (g.chance(50)) band.info.lWidth = page.info.lWidth;
                image = band.desc();
            }
            if (g.chance(5)) image = nullptr;
            DetectSlantAndSizeEx(image, basic);
        }
        ReleaseSlantSizeExHandle(basic);
    }
}

// The binariser record and the angle record are both hostile. The angle field starts with an
// impossible value, which shows whether a call wrote it: a success must bring a small angle, a
// failure must leave the field alone.
TEST(RobustEntries, TextSlantMeasurement) {
    HostileGen g(0x7E57);
    for (int i = 0; i < kCases; ++i) {
        HostileImage page = g.image({kBit1, kBit1, kGray8, kRgb24, kRgbLine}, 50, 400, 120);
        if (g.chance(30)) page.info.lXResolution = g.pick<std::int64_t>({0, -300, 299, 600, KezTest::kHugeValue});
        tagBINFUNCINFO bin{};
        bin.cbSize = g.pick<std::uint32_t>({32, 32, 20, 0, 33});
        bin.dwType = g.pick<std::uint32_t>({BFUNC_THRESHOLD, BFUNC_ED, BFUNC_EMPTY, 99});
        bin.lSlice1 = bin.lSlice2 = g.pick<std::int32_t>({128, 0, 255, -1});
        tagDETECTTEXTSLANTINFO value{};
        value.cbsize = g.pick<std::uint32_t>({40, 40, 48, 39, 8, 0, 0xFFFFFFFFu});
        value.pBinFuncInfo = g.chance(20) ? nullptr : &bin;
        value.lHalveAbove = g.pick<std::int64_t>({150, 150, 0, 1, -1, KezTest::kHugeValue, KezTest::kMinValue});
        value.dAngle = 99.0;
        HostileRecord<tagDETECTTEXTSLANTINFO> rec(value.cbsize < 8 ? 8 : value.cbsize, value);
        const int r = DetectTextSlant(g.chance(5) ? nullptr : page.desc(), rec.get());
        if (value.cbsize < kDetectTextSlantInfoSize) {
            EXPECT_EQ(r, Kez::GEOERR_PARAM) << "case " << i;
            continue;
        }
        if (page.broken) { EXPECT_NE(r, 0) << "case " << i << " " << KezTest::describe(page.info); }
        if (r == 0) {
            // The measured angle has to lie within 0.06 on either side. This also catches a
            // success that forgot to write it, as the 99.0 set above is far outside.
            EXPECT_LE(std::fabs(rec.get()->dAngle), 0.06) << "case " << i;
        } else {
            EXPECT_EQ(rec.get()->dAngle, 99.0) << "case " << i;
        }
        // The detector may have set up state in the binariser record it was lent, so that record
        // is released here when it is long enough for it.
        if (bin.cbSize >= kBinFuncInfoSize) ReleaseBinalizeHandle(&bin);
    }
    EXPECT_EQ(DetectTextSlant(nullptr, nullptr), Kez::GEOERR_PARAM);
}

// The slant is computed from two arrays of frame positions instead of from pixels. Most entries
// lie near one level, some are missing (-1), and a few are extreme, so the fitting of lines meets
// gaps and overflowing differences.
TEST(RobustEntries, SlantFromHostileFrames) {
    HostileGen g(0xF4A3);
    for (int i = 0; i < kCases; ++i) {
        // The counts include none, too few for a line, and 40000, which is more than a signed
        // 16-bit index can hold; 300 comes up most often.
        const std::int64_t count = g.pick<std::int64_t>({0, 1, 2, 3, 40, 300, 300, 300, 40000});
        std::vector<std::int64_t> low(static_cast<std::size_t>(count)), high(low.size());
        const std::int64_t level = g.pick<std::int64_t>({50, 2000, 32767, 40000, -3});
        for (std::size_t k = 0; k < low.size(); ++k) {
            const bool edge = g.chance(80);
            low[k] = edge ? level + g.range(-40, 40) : -1;
            // The high position is usually at or a little above the low one. The -7 puts it below,
            // which is a frame turned inside out.
            high[k] = edge ? low[k] + g.pick<std::int64_t>({0, 1, 500, -7}) : -1;
            if (edge && g.chance(3)) high[k] = KezTest::kHugeValue;
            if (g.chance(3)) low[k] = g.pick<std::int64_t>({KezTest::kMinValue, KezTest::kHugeValue, -2});
        }
        tagDETECTSLANTSIZEEX_FROMFRAME value{};
        value.basic.cbsize = g.pick<std::uint32_t>({168, 168, 136, 160});
        value.basic.dwType = SLANTSIZE_TYPE_FROMFRAME;
        value.basic.dwFlags = g.chance(80) ? 7 : g.word();
        value.dwFrameKind = g.pick<std::uint32_t>({FRAMEKIND_LINES, FRAMEKIND_COLUMNS, 0, 0x22});
        value.lFrameCount = g.chance(90) ? count : g.pick<std::int64_t>({-1, std::int64_t{1} << 32, count / 2});
        value.pFrameLow = g.chance(5) ? nullptr : low.data();
        value.pFrameHigh = g.chance(5) ? nullptr : high.data();
        // The arrays hold count entries, so a count whose low 32 bits exceed that is put back. A
        // drawn -1 reads as 4294967295 and is replaced; 2^32 has low bits of 0 and stays, as does
        // count / 2. A larger number would make the test itself the cause of an overrun.
        if (static_cast<std::uint32_t>(value.lFrameCount) > static_cast<std::uint64_t>(count)) value.lFrameCount = count;
        HostileRecord<tagDETECTSLANTSIZEEX_FROMFRAME> rec(value.basic.cbsize, value);
        HostileImage img = g.image({kGray8});
        for (const std::uint32_t command : {std::uint32_t{SLANTSIZE_CMD_PAGE}, g.pick<std::uint32_t>({1, 6, 5, 0, 9})}) {
            rec.get()->basic.dwCommand = command;
            const int r = DetectSlantAndSizeEx(g.chance(20) ? nullptr : img.desc(), &rec.get()->basic);
            // Null positions must give the parameter error, but only when the call gets as far as
            // needing them: a full record, at least one of the three low flags, a known frame kind
            // and the page command. In other cases another answer may come first.
            if (value.pFrameLow == nullptr && value.basic.cbsize == 168 && (value.basic.dwFlags & 7) != 0 &&
                (value.dwFrameKind == FRAMEKIND_LINES || value.dwFrameKind == FRAMEKIND_COLUMNS) &&
                command == SLANTSIZE_CMD_PAGE) {
                EXPECT_EQ(r, Kez::GEOERR_PARAM) << "case " << i;
            }
        }
        ReleaseSlantSizeExHandle(&rec.get()->basic);
    }
}

// The straight-line entries: records of every size with hostile fields,
// commands in hostile orders with hostile bands, pages of every format;
// every detector made is released at the end.
TEST(RobustEntries, StraightLineSlantAndSizeEntries) {
    HostileGen g(0x51A7);
    const std::vector<PixelFormat> formats{kGray8, kRgb24, kRgbLine, kBit1};
    for (int i = 0; i < kCases; ++i) {
        // Chooses between the two entries, whose records are 216 and 280 bytes long. Each also
        // gets the other's size now and then and must not accept it as its own.
        const bool second = g.chance(50);
        tagSLANTSIZEINFO2 value{};
        value.info.cbsize = second ? g.pick<std::uint32_t>({280, 280, 280, 216, 0, 279, 0xFFFFFFFFu})
                                   : g.pick<std::uint32_t>({216, 216, 216, 280, 0, 215, 0xFFFFFFFFu});
        auto field = [&g] {
            return g.pick<std::int64_t>({-1, 0, 3, 50, 1000, KezTest::kHugeValue, KezTest::kMinValue});
        };
        value.info.sensorPos[0] = {field(), field()};
        value.info.sensorPos[1] = {field(), field()};
        value.info.paperSize = {field(), field()};
        value.info.topMargin = field();
        value.info.bottomMargin = field();
        value.info.leftMargin = field();
        value.info.rightMargin = field();
        value.iEdgeTh0 = g.word();
        value.iEdgeTh1 = g.pick<std::uint32_t>({0xFFFFFFFFu, 0, 50, 300});
        value.lCornerMargin = field();
        value.lDistance = field();
        value.lUniformBands = g.range(0, 1);
        // The buffer has 24 to 280 bytes. The lower limit leaves room for the command that is
        // written before every call, even when the record claims a size of 0.
        const std::size_t bytes = std::max<std::size_t>(value.info.cbsize > 280 ? 280 : value.info.cbsize, 24);
        HostileRecord<tagSLANTSIZEINFO2> rec(bytes, value);
        auto call = [&](tagKEZIMAGEINFO* d) {
            return second ? DetectSlantAndSize2(d, rec.get()) : DetectSlantAndSize(d, &rec.get()->info);
        };
        HostileImage page = g.image(formats);
        const std::int64_t calls = g.range(1, 6);
        for (std::int64_t k = 0; k < calls; ++k) {
            // The first call always sends command 0 with the page; after that, commands come in
            // any order with bands that need not match the page.
            rec.get()->info.dwCommand = k == 0 ? 0 : g.pick<std::uint32_t>({1, 2, 2, 3, 5, 0, 6, 0xFFFFFFFFu});
            HostileImage band = g.chance(70) ? g.valid(page.info.lWidth > 0 && page.info.lWidth < 400
                                                           ? page.info.lWidth
                                                           : g.range(1, 300),
                                                       g.range(0, 30), g.pick(formats))
                                             : g.image(formats);
            if (g.chance(20)) g.mutate(band);
            const int r = call(g.chance(10) ? nullptr : (k == 0 ? page.desc() : band.desc()));
            if (bytes < sizeof(tagSLANTSIZEINFO)) { EXPECT_NE(r, 0) << "case " << i; }
        }
        // Only a record with exactly the size of its entry can be released, so the check comes
        // first. The release must then succeed and clear the detector, even if none was ever made.
        if (rec.get()->info.cbsize == (second ? sizeof(tagSLANTSIZEINFO2) : sizeof(tagSLANTSIZEINFO))) {
            rec.get()->info.dwCommand = SLANTSIZE1_CMD_RELEASE;
            EXPECT_EQ(call(nullptr), 0);
            EXPECT_EQ(rec.get()->info.pDetector, nullptr);
        }
        // The whole-page entry on the page, with a record of any size.
        tagSLANTSIZEINFO2 whole{};
        whole.info.cbsize = g.pick<std::uint32_t>({280, 280, 216, 0});
        // This record is a full struct whatever size it claims, and otherwise zero. The entry
        // takes a page in one call, so there is no detector to release afterwards.
        const int r3 = DetectSlantAndSize3(g.chance(5) ? nullptr : page.desc(), &whole);
        if (page.broken || whole.info.cbsize != 280) { EXPECT_NE(r3, 0) << "case " << i; }
    }
    EXPECT_NE(DetectSlantAndSize(nullptr, nullptr), 0);
    EXPECT_NE(DetectSlantAndSize2(nullptr, nullptr), 0);
    EXPECT_NE(DetectSlantAndSize3(nullptr, nullptr), 0);
}

// The duplex size detector: hostile geometries, options and band pairs
// (shorter, narrower, without pixels, of another depth), both results.
TEST(RobustEntries, DuplexSizeDetectorGeometryOptionsAndBands) {
    HostileGen g(0xD0B1);
    for (int i = 0; i < 150; ++i) {
        const std::int64_t width = g.range(1, 200);
        const bool colour = g.chance(50);
        CImg::tagIMGSET geo{};
        geo.width = g.chance(90) ? width : g.pick<std::int64_t>({0, -1, KezTest::kHugeValue, std::int64_t{1} << 40});
        geo.height = g.pick<std::int64_t>({100, 0, -1});
        geo.xdpi = g.chance(85) ? g.pick<std::int64_t>({100, 150, 300}) : g.pick<std::int64_t>({0, -1, 1, KezTest::kHugeValue});
        geo.ydpi = g.chance(80) ? geo.xdpi : g.pick<std::int64_t>({0, 1, 150, 600, KezTest::kHugeValue});
        geo.bpp = g.chance(90) ? (colour ? 24 : 8) : g.pick<std::int64_t>({1, 16, 0});
        geo.pixelorder = g.pick<std::int64_t>({0, 0, 1, 7});
        CDetectSizeWithDuplex::tagOPTION option{};
        option.cbSize = g.chance(90) ? sizeof option : g.pick<std::uint32_t>({0, 120, 176});
        option.sensorPos[0] = option.sensorPos[1] = {-1, -1};
        auto field = [&g] {
            return g.pick<std::int64_t>({-1, 0, 3, 12, -7, 200, KezTest::kHugeValue, KezTest::kMinValue});
        };
        option.lPaperLength = g.pick<std::int64_t>({0, 0, 60, 500});
        option.lTopMargin = option.lLeftMargin = option.lRightMargin = g.range(0, 3);
        for (std::int64_t n = g.chance(60) ? g.range(1, 3) : 0; n > 0; --n) {
            switch (g.range(0, 8)) {
                case 0: option.lCornerMargin = field(); break;
                case 1: option.lTrimLength = field(); break;
                case 2: option.lDuplexOffset = field(); break;
                case 3: option.lTopJump = field(); break;
                case 4: option.lBottomDarkLevel = field(); break;
                case 5: option.lPaperLength = field(); break;
                case 6: option.lLeftMargin = field(); break;
                case 7: option.lTopMargin = field(); break;
                default: option.sensorPos[1] = {field(), field()}; break;
            }
        }
        CImg::tagIMGSET other = geo;
        // Front and back normally share one geometry. A resolution that differs by 1 tests the
        // comparison of the two.
        if (g.chance(10)) other.xdpi = geo.xdpi + 1;
        CDetectSizeWithDuplex d;
        // A refused geometry or option ends the case. The bands below are built from the accepted
        // values, so their depth and order are known to be usable.
        if (d.Initialize(geo, other, option, g.chance(50)) != 0) continue;
        const KezTest::PixelFormat f = geo.bpp == 24 ? (geo.pixelorder == 1 ? kRgbLine : kRgb24) : kGray8;
        const std::int64_t bands = g.range(0, 4);
        for (std::int64_t k = 0; k <= bands; ++k) {
            const std::int64_t lines = g.range(0, 40);
            HostileImage a = g.valid(g.chance(90) ? width : g.range(1, 200), lines, f, false);
            // The back usually has as many lines as the front, and now and then any number from 0
            // to 40. Its width is drawn separately, so a pair can differ in both directions.
            HostileImage b = g.valid(g.chance(90) ? width : g.range(1, 200), g.chance(90) ? lines : g.range(0, 40), f, false);
            // Both sides get the same stripes, 30 dark bytes in every 89, so edges are found on
            // the front and on the back.
            for (HostileImage* img : {&a, &b})
                for (std::uint64_t n = 0; n < img->info.tImageSize; ++n)
                    img->buf[n] = static_cast<std::uint8_t>(n % 89 < 30 ? 30 : 220);
            // Describes an image to the detector without copying it: the set points into the
            // image's buffer, so a and b have to live until piece or last has returned. The stride
            // counts three planes in line order, and the pixels are sometimes withheld while the
            // sizes stay.
            auto setOf = [&](HostileImage& img) {
                CImg::tagIMGSET set = geo;
                set.pImg = static_cast<unsigned char*>(img.info.lpImage);
                set.width = img.info.lWidth;
                set.height = img.info.lHeight;
                set.sync = f.order == Kez::LINE_ORDER ? img.info.lSync * 3 : img.info.lSync;
                if (g.chance(5)) set.pImg = nullptr;
                return set;
            };
            // The two sets are made in one declaration, which runs from left to right, so the
            // random draws come in a fixed order. As arguments of the call their order would be up
            // to the compiler.
            CImg::tagIMGSET sa = setOf(a), sb = setOf(b);
            if (k == bands) d.last(sa, sb); else d.piece(sa, sb);
        }
        CDetectSizeWithDuplex::tagDETECTSIZEINFO info{};
        // Asking for the front a second time, after the back, checks that fetching a result does
        // not use up or alter what the detector has gathered.
        for (std::uint8_t front : {1, 0, 1}) {
            option.bFrontSide = front;
            const int r = d.result(info, option);
            // Two answers are allowed: success or the parameter error. Anything else would be a
            // status that callers do not expect from this call.
            EXPECT_TRUE(r == 0 || r == static_cast<int>(Kez::IPERR_PARAM)) << "case " << i;
        }
    }
}
