/*
 * Turns a gray page into a 1-bit image by comparing each smoothed pixel with its own threshold.
 * thresholdPath sets the order: private copy of the settings, size check, smoothing, threshold
 * image, comparison; a step runs only if the one before returned IPERR_OK. For large or
 * high-resolution pages the threshold image is computed on a half or quarter size copy and
 * enlarged again, while the comparison stays at full size. The exported functions give access to
 * the whole path or to single steps.
 */
#include "KezIp/ThresholdImagePath.h"

#include <cmath>
#include <cstring>

#include "Kez/KezResult.h"
#include "KezIp/KernelClones.h"
#include "KezIp/ThresholdImage.h"
#include "KezIp/ThresholdScaling.h"
#include "KezIp/ThresholdWork.h"

using namespace ThresholdWork;

namespace {

// Corners this far out are no page's; within it every step of the corner
// arithmetic fits 64 bits and a double's exact integers.
constexpr std::int64_t kCornerLimit = std::int64_t{1} << 40;

// Reads four points; the limit itself is still accepted. Load_iThreashold_Info and
// createThresholdImage answer a failure with IPERR_PARAM, whereas CordinateFourPoint just leaves
// the corners as they are.
bool cornersNear(const Kez::tagPOINT* p) {
    for (int k = 0; k < 4; ++k)
        if (p[k].x < -kCornerLimit || p[k].x > kCornerLimit || p[k].y < -kCornerLimit || p[k].y > kCornerLimit)
            return false;
    return true;
}

bool isGray(const tagKEZIMAGEINFO* d) { return depth(d) == 8; }

// The side of a page at level 0, 1 or 2.
std::int64_t atLevel(std::int64_t side, std::uint32_t level) {
    // Rounds up at each halving, so 5 becomes 3 and then 2.
    for (std::uint32_t k = 0; k < level; ++k) side = (side + 1) / 2;
    return side;
}

// Eight pixels into one byte, leftmost in the top bit.
KEZ_KERNEL_CLONES void packBelow(std::uint8_t* __restrict out, const std::uint8_t* __restrict g,
                                 const std::uint8_t* __restrict t, std::int64_t bytes) {
    for (std::int64_t k = 0; k < bytes; ++k) {
        unsigned b = 0;
        // A bit is set only where gray is strictly below its threshold; equality leaves it 0. If
        // just the first and last of eight pixels are below, the byte is 0x81.
        for (int i = 0; i < 8; ++i) b |= static_cast<unsigned>(g[8 * k + i] < t[8 * k + i]) << (7 - i);
        out[k] = static_cast<std::uint8_t>(b);
    }
}

std::uint32_t binarizeImage(tagKEZIMAGEINFO* G, tagKEZIMAGEINFO* T, tagKEZIMAGEINFO* B) {
    if (!hasPixels(G) || !hasPixels(T) || !hasPixels(B) || G->lWidth != T->lWidth || G->lWidth != B->lWidth ||
        G->lHeight != T->lHeight || !isGray(G) || depth(T) != depth(G) || depth(B) != 1)
        return Kez::IPERR_PARAM;
    // dst's rows are the gray image's rows.
    tagKEZIMAGEINFO rows = *B;
    // Only the rows about to be written have to fit, so the check runs on a descriptor copy with
    // the gray image's height. A taller B is accepted and its extra rows stay untouched.
    rows.lHeight = G->lHeight;
    if (!grayRowsFit(G) || !grayRowsFit(T) || B->lHeight < G->lHeight || !bitRowsFit(&rows)) return Kez::IPERR_PARAM;
    const std::int64_t w = G->lWidth, whole = w / 8, rest = w % 8;
    for (std::int64_t y = 0; y < G->lHeight; ++y) {
        const std::uint8_t* g = row(G, y);
        const std::uint8_t* t = row(T, y);
        std::uint8_t* out = row(B, y);
        packBelow(out, g, t, whole);
        // The remaining pixels fill the last byte from the top bit down. For w = 21, two whole
        // bytes are followed by one that uses bits 7 to 3, with its low three bits 0.
        if (rest != 0) {
            unsigned b = 0;
            for (std::int64_t i = 0; i < rest; ++i)
                b |= static_cast<unsigned>(g[8 * whole + i] < t[8 * whole + i]) << (7 - i);
            out[whole] = static_cast<std::uint8_t>(b);
        }
    }
    return Kez::IPERR_OK;
}

std::uint32_t createThresholdImage(tagKEZIMAGEINFO* S, tagKEZIMAGEINFO* T, const tagBINFUNC_ITHRESHOLD_INFO* info) {
    if (!hasPixels(S) || !hasPixels(T) || S->lWidth != T->lWidth || S->lHeight != T->lHeight ||
        depth(S) != depth(T) || info == nullptr)
        return Kez::IPERR_PARAM;
    if (!isGray(S)) return Kez::IPERR_UNSUPPORTED;
    // The UINT32_MAX tests come before the casts for get_rescon_level, which would otherwise drop
    // high bits and pick a level for the wrong size.
    if (!grayRowsFit(S) || !grayRowsFit(T) || info->cbSize < kBinFuncIThresholdInfoSize ||
        S->lWidth > UINT32_MAX || S->lHeight > UINT32_MAX || !cornersNear(info->ptFourPoint))
        return Kez::IPERR_PARAM;
    const std::uint32_t level = get_rescon_level(static_cast<std::uint32_t>(S->lWidth),
                                                 static_cast<std::uint32_t>(S->lHeight),
                                                 static_cast<std::int32_t>(S->lXResolution));
    tagBINFUNC_ITHRESHOLD_INFO scaled;
    // Works on a copy because the corners are divided below; the caller's record keeps its
    // full-size corners.
    std::memcpy(&scaled, info, sizeof scaled);
    if (level == 0) return CreateThresholdImageCore(S, T, &scaled);

    // The core expects corners in the pixels of the image it is given. Division truncates toward
    // zero: 101 becomes 50 at level 1 and 25 at level 2.
    for (Kez::tagPOINT& p : scaled.ptFourPoint) {
        p.x /= level == 1 ? 2 : 4;
        p.y /= level == 1 ? 2 : 4;
    }
    tagKEZIMAGEINFO small{};
    small.ulSize = Kez::kImageInfoSize;
    std::uint32_t result = level == 1 ? GetHalfImage(S, &small) : GetQuarterImage(S, &small);
    if (result == Kez::IPERR_OK) {
        try {
            WorkImage threshold(small.lWidth, small.lHeight, small.lXResolution);
            result = CreateThresholdImageCore(&small, threshold.desc(), &scaled);
            // T is written only once the core has succeeded, so a declined small page leaves it as
            // it was.
            if (result == Kez::IPERR_OK)
                result = level == 1 ? GetDoubleImage(threshold.desc(), T) : GetQuadrupleImage(threshold.desc(), T);
        } catch (...) {
            // The reduced image has no owner object, so it has to be released here before the
            // exception moves on; the normal path releases it below.
            DeleteImageInfo(&small);
            throw;
        }
    }
    DeleteImageInfo(&small);
    return result;
}

std::uint32_t thresholdPath(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, const tagBINFUNC_ITHRESHOLD_INFO* info) {
    if (!hasPixels(dst) || !hasPixels(src) || dst->lWidth != src->lWidth || dst->lHeight != src->lHeight)
        return Kez::IPERR_PARAM;
    if (!isGray(src)) return Kez::IPERR_UNSUPPORTED;
    if (info == nullptr || depth(dst) != 1 || info->cbSize < kBinFuncIThresholdInfoSize) return Kez::IPERR_PARAM;
    if (!grayRowsFit(src) || !bitRowsFit(dst) || src->lWidth > UINT32_MAX || src->lHeight > UINT32_MAX)
        return Kez::IPERR_PARAM;

    // Load_iThreashold_Info checks the target's cbSize too, so it must be set before the call.
    // Corner changes and defaults then land in this copy and not in the caller's record.
    tagBINFUNC_ITHRESHOLD_INFO copy{};
    copy.cbSize = kBinFuncIThresholdInfoSize;
    const auto resolution = static_cast<std::int32_t>(src->lXResolution);
    if (const std::uint32_t r = Load_iThreashold_Info(&copy, info, resolution); r != Kez::IPERR_OK) return r;

    // The filters need 4 columns and 7 rows at the working size.
    const std::uint32_t level = get_rescon_level(static_cast<std::uint32_t>(src->lWidth),
                                                 static_cast<std::uint32_t>(src->lHeight), resolution);
    // Tested at the reduced size and before the work images are created. At level 1 a page of 13
    // rows has 7 and passes, while one of 12 has 6 and is declined.
    if (atLevel(src->lWidth, level) < 4 || atLevel(src->lHeight, level) < 7) return Kez::IPERR_DECLINED;

    WorkImage smoothed(src->lWidth, src->lHeight, src->lXResolution);
    WorkImage threshold(src->lWidth, src->lHeight, src->lXResolution);
    std::uint32_t result = GaussianFilter(src, smoothed.desc(), copy.lGaussian);
    if (result == Kez::IPERR_OK) result = createThresholdImage(smoothed.desc(), threshold.desc(), &copy);
    // The smoothed page is compared, not src, because the thresholds were derived from the
    // smoothed levels. dst is first written here, so an earlier failure leaves it unchanged.
    if (result == Kez::IPERR_OK) result = binarizeImage(smoothed.desc(), threshold.desc(), dst);
    return result;
}

}  // namespace

extern "C" std::uint32_t BinFunc_for_iThreshold(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src,
                                                tagBINFUNC_ITHRESHOLD_INFO* info) {
    return Kez::guardEntry(kEntryFaults, [&] { return thresholdPath(dst, src, info); });
}

extern "C" std::uint32_t Load_iThreashold_Info(tagBINFUNC_ITHRESHOLD_INFO* target,
                                               const tagBINFUNC_ITHRESHOLD_INFO* source, std::int32_t resolution) {
    if (target == nullptr || source == nullptr || source->cbSize < kBinFuncIThresholdInfoSize ||
        target->cbSize < kBinFuncIThresholdInfoSize || !cornersNear(source->ptFourPoint))
        return Kez::IPERR_PARAM;
    // The copy overwrites the whole record, cbSize included, so the target's own size is saved and
    // put back.
    const std::uint64_t own = target->cbSize;
    std::memcpy(target, source, sizeof *target);
    target->cbSize = own;
    if (target->lMaxThreshold >= 256) target->lMaxThreshold = 255;
    if (target->lMinThreshold < 0) target->lMinThreshold = 0;
    // Zero stands for "use the default": 38/256 is about 15 percent of the pixels, 51/256 about a
    // fifth of the mean box sum.
    if (target->ulDarkRatio == 0) target->ulDarkRatio = 38;
    if (target->ulEdgeRatio == 0) target->ulEdgeRatio = 51;
    // Comes after the copy so that source stays unchanged. Feeding a loaded record back in as the
    // source can shift its corners a second time.
    CordinateFourPoint(target, resolution);
    return Kez::IPERR_OK;
}

// One side within 4 pixels of upright or level is enough; the other three are not required to
// agree. The 128-bit difference cannot overflow, whatever corners an outside caller passes.
extern "C" bool IsRectType(const Kez::tagPOINT* p) {
    if (p == nullptr) return false;
    auto near = [](std::int64_t a, std::int64_t b) {
        const __int128 d = static_cast<__int128>(a) - b;
        return d >= -4 && d <= 4;
    };
    return near(p[0].x, p[2].x) || near(p[0].y, p[1].y) || near(p[1].x, p[3].x) || near(p[2].y, p[3].y);
}

extern "C" void SetRectTypeFourPoint(Kez::tagPOINT* p) {
    if (p == nullptr) return;
    // Takes the innermost coordinate on each side, and reads all of them before any corner is
    // overwritten. Corners (10,20), (200,23), (12,300), (205,298) become left 12, top 23, right
    // 200, bottom 298.
    const std::int64_t left = std::max(p[0].x, p[2].x), top = std::max(p[0].y, p[1].y);
    const std::int64_t right = std::min(p[1].x, p[3].x), bottom = std::min(p[2].y, p[3].y);
    p[0] = {left, top};
    p[1] = {right, top};
    p[2] = {left, bottom};
    p[3] = {right, bottom};
}

extern "C" void CordinateFourPoint(tagBINFUNC_ITHRESHOLD_INFO* info, std::int32_t resolution) {
    if (info == nullptr || !cornersNear(info->ptFourPoint)) return;
    Kez::tagPOINT* p = info->ptFourPoint;
    if (IsRectType(p)) SetRectTypeFourPoint(p);
    // Only the top edge supplies length and direction. After SetRectTypeFourPoint it is level, so
    // dy is 0.
    const std::int64_t dx = p[1].x - p[0].x, dy = p[1].y - p[0].y;
    const double length = std::sqrt(static_cast<double>(dx) * static_cast<double>(dx) +
                                    static_cast<double>(dy) * static_cast<double>(dy));
    // Pixels in half a centimetre, in 32-bit arithmetic as the resolution
    // comes (a product that wraps stays wrapped).
    const auto half = static_cast<std::int32_t>(static_cast<std::uint32_t>(resolution) * 5000u) / 25400;
    // No step at all for resolutions of 1 to 5 dpi: the step would be 0.
    if (resolution != 0 && half == 0) return;
    // The 59 used for an unknown resolution equals the result for 300 dpi: 1500000 / 25400 = 59.
    const double h = resolution == 0 ? 59.0 : static_cast<double>(half);
    const double n = length / h;
    // Coinciding top corners give length 0, and the divisions by n below need it to be nonzero.
    if (n == 0.0) return;
    const auto ux = static_cast<std::int64_t>(static_cast<double>(dx) / n);
    const auto uy = static_cast<std::int64_t>(static_cast<double>(dy) / n);
    const double a = static_cast<double>(ux + uy) / n;
    const double b = static_cast<double>(uy - ux) / n;
    auto at = [](std::int64_t v, double d) { return static_cast<std::int64_t>(static_cast<double>(v) + d); };
    const Kez::tagPOINT q0{at(p[0].x, a), at(p[0].y, b)};
    const Kez::tagPOINT q1{at(p[1].x, b), at(p[1].y, -a)};
    const Kez::tagPOINT q2{at(p[2].x, -b), at(p[2].y, a)};
    const Kez::tagPOINT q3{at(p[3].x, -a), at(p[3].y, -b)};
    // All four corners move or none does: the new ones must keep top above bottom and left before
    // right on each side, or the area stays as it was.
    if (q1.y < q3.y && q0.y < q2.y && q0.x < q1.x && q2.x < q3.x) {
        p[0] = q0;
        p[1] = q1;
        p[2] = q2;
        p[3] = q3;
    }
}

extern "C" std::uint32_t get_rescon_level(std::uint32_t width, std::uint32_t height, std::int32_t resolution) {
    // Two sides of at most 65534 multiply to at most 4294705156, below the area limit used further
    // down, so resolution alone decides here. For larger pages it plays no part.
    if (width <= 65534 && height <= 65534) return resolution >= 400 ? 1 : 0;
    // Halved sides in 64 bits: the largest side does not wrap to 0.
    std::uint64_t w = width, h = height;
    std::uint32_t halvings = 0;
    // The product is evaluated only once both sides are small, so it cannot overflow. 100000 x
    // 50000 needs one halving and gives level 1; 200000 x 50000 needs two and gives level 2, which
    // also stands for anything beyond.
    while (!(w <= 65534 && h <= 65534 && w * h <= 4294967294u)) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        ++halvings;
    }
    return halvings >= 2 ? 2 : 1;
}

// Uses info as given, without Load_iThreashold_Info: zero ratios stay zero, limits are not cut and
// corners are not adjusted. A caller wanting those must load the record first.
extern "C" std::uint32_t CreateThresholdImage(tagKEZIMAGEINFO* S, tagKEZIMAGEINFO* T,
                                              tagBINFUNC_ITHRESHOLD_INFO* info) {
    return Kez::guardEntry(kEntryFaults, [&] { return createThresholdImage(S, T, info); });
}

extern "C" std::uint32_t BinarizeImage_wz_ThresholdImage(tagKEZIMAGEINFO* G, tagKEZIMAGEINFO* T,
                                                         tagKEZIMAGEINFO* dst) {
    return Kez::guardEntry(kEntryFaults, [&] { return binarizeImage(G, T, dst); });
}
