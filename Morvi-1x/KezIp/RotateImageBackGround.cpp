// Background colour around the page: measured once, on the whole source,
// in four bands one millimetre outside the page's bounding box.
#include <algorithm>

#include "Kez/KezResult.h"
#include "KezIp/RotateImage.h"

namespace {

// Counts the pixels of rows [top, bottom) and columns [left, right) that
// pass the threshold and adds their samples. Bright background (t0 >= 129):
// every sample above its threshold; dark: every sample below.
template <int Inc>
unsigned countRect(unsigned long long* sum, const tagKEZIMAGEINFO* src, const Kez::tagRECT& r, unsigned threshold) {
    const unsigned t0 = threshold & 0xFF;
    const unsigned t1 = (threshold >> 8) & 0xFF;
    const unsigned t2 = (threshold >> 16) & 0xFF;
    const bool bright = t0 >= 129;
    unsigned count = 0;
    unsigned long long s0 = 0, s1 = 0, s2 = 0;
    for (std::int64_t y = r.top; y < r.bottom; ++y) {
        const auto* row = static_cast<const unsigned char*>(src->lpImage) + y * src->lSync;
        for (std::int64_t x = r.left; x < r.right; ++x) {
            const unsigned char* p = row + x * Inc;
            bool pass;
            if constexpr (Inc == 3) {
                pass = bright ? (p[0] > t0 && p[1] > t1 && p[2] > t2) : (p[0] < t0 && p[1] < t1 && p[2] < t2);
            } else {
                pass = bright ? p[0] > t0 : p[0] < t0;
            }
            if (!pass) continue;
            ++count;
            s0 += p[0];
            if constexpr (Inc == 3) {
                s1 += p[1];
                s2 += p[2];
            }
        }
    }
    sum[0] += s0;
    sum[1] += s1;
    sum[2] += s2;
    return count;
}

// The rectangle limited to the image, so that a box outside it reads nothing.
Kez::tagRECT clampRect(Kez::tagRECT r, const tagKEZIMAGEINFO* src) {
    r.left = std::clamp<std::int64_t>(r.left, 0, src->lWidth);
    r.right = std::clamp<std::int64_t>(r.right, r.left, src->lWidth);
    r.top = std::clamp<std::int64_t>(r.top, 0, src->lHeight);
    r.bottom = std::clamp<std::int64_t>(r.bottom, r.top, src->lHeight);
    return r;
}

// Every row of the image lies inside its buffer.
bool readable(const tagKEZIMAGEINFO* src, int inc) {
    if (src->lWidth < 0 || src->lHeight < 0 || src->lSync < 0) return false;
    if (src->lWidth == 0 || src->lHeight == 0) return true;
    const std::int64_t bytes = src->lWidth * inc;
    if (src->lpImage == nullptr || src->lSync < bytes || src->tImageSize < static_cast<std::uint64_t>(bytes)) {
        return false;
    }
    const auto sync = static_cast<std::uint64_t>(src->lSync);
    return sync == 0 || static_cast<std::uint64_t>(src->lHeight - 1) <= (src->tImageSize - bytes) / sync;
}

}  // namespace

int DetectRect_Color(unsigned long long* pSum, tagKEZIMAGEINFO* pSrc, Kez::tagRECT* pRect, unsigned int threshold) {
    if (pSum == nullptr || pSrc == nullptr || pRect == nullptr) return 0;
    if (static_cast<std::int32_t>(pSrc->lSpp * pSrc->lBps) != 24 || !readable(pSrc, 3)) return 0;
    return static_cast<int>(countRect<3>(pSum, pSrc, clampRect(*pRect, pSrc), threshold));
}

int CRotateImage::DetectBackGround(tagKEZIMAGEINFO* src) {
    if (src == nullptr || src->lXResolution == 0 || src->lYResolution == 0) {
        return static_cast<int>(Kez::IPERR_PARAM);
    }
    const bool colour = static_cast<std::int32_t>(src->lSpp * src->lBps) == 24;
    if (!readable(src, colour ? 3 : 1)) return static_cast<int>(Kez::IPERR_PARAM);

    const std::int64_t mx = src->lXResolution * 1000 / 25400;
    const std::int64_t my = src->lYResolution * 1000 / 25400;
    const std::int64_t W = src->lWidth;
    const std::int64_t H = src->lHeight;
    const Kez::tagRECT& b = m_rcBound;
    const std::int64_t top = std::max<std::int64_t>(b.top - my, 0);
    const std::int64_t bottom = std::min(b.bottom + my, H);

    Kez::tagRECT bands[4];
    int nBands = 0;
    if (b.top - my > 0) bands[nBands++] = {0, 0, W, b.top - my};
    if (b.left - mx > 0) bands[nBands++] = {0, top, b.left - mx, bottom};
    if (b.right + mx < W) bands[nBands++] = {b.right + mx, top, W, bottom};
    if (b.bottom + my < H) bands[nBands++] = {0, b.bottom + my, W, H};

    unsigned long long sum[3] = {0, 0, 0};
    unsigned long long n = 0;
    for (int i = 0; i < nBands; ++i) {
        const Kez::tagRECT r = clampRect(bands[i], src);
        n += colour ? countRect<3>(sum, src, r, m_dwColor) : countRect<1>(sum, src, r, m_dwColor);
    }
    if (n > 0) {
        m_dwColor = static_cast<std::uint32_t>((sum[0] / n) & 0xFF) |
                    static_cast<std::uint32_t>(((sum[1] / n) & 0xFF) << 8) |
                    static_cast<std::uint32_t>(((sum[2] / n) & 0xFF) << 16);
    } else {
        m_bPaint = false;  // nothing to go by: the destination keeps what it held
    }
    m_bDetect = false;
    return 0;
}
