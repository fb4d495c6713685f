// The exported rotation entries and the text-slant deskew path.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "KezIp/RotateImage.h"
#include "KezIp/slant_fnc.h"

namespace {

// Connects callers to the rotation engine, either band by band with an engine kept in the record,
// or a whole page in one call with an engine that is created and freed around it. The text-slant
// path works on a copy of the record: it renders a small straightened gray image, passes it to the
// current detector, turns the copy's corners by the angle and rotates from those. The caller's
// record receives only the page outline on that path, written before the rotation starts. The
// detector pointer and the debug flag are process-wide and shared by all callers.
const int kParam = static_cast<int>(Kez::IPERR_PARAM);
const int kNoMem = static_cast<int>(Kez::IPERR_NOMEM);
const int kDone = 0;
const Kez::EntryFaults<int> kRotateFaults{{kNoMem}, {kParam}};

// Images made on this path stay well inside what a scanner delivers.
constexpr std::int64_t kMaxSide = std::int64_t{1} << 20;

// Null stands for the built-in DetectTextSlant; GetTextSlantDetector resolves it at each use.
PFN_DETECTTEXTSLANT g_pfnDetectTextSlant = nullptr;
unsigned int g_dwDebugFlag = 0;

// Only the product counts here, so other pairs of samples and bits can also give 8. Code that
// needs one 8-bit sample tests lBps and lSpp separately.
std::int64_t pixelBits(const tagKEZIMAGEINFO* img) { return static_cast<std::int32_t>(img->lSpp * img->lBps); }

// A copy of the caller's record to work on: 296 zero bytes under the bytes
// the record declares. Its engine slot starts empty, so creating an engine
// on the copy never touches an engine the caller holds.
tagROTATEINFO workingCopy(const tagROTATEINFO* rec) {
    // Zeroing first makes every field beyond a short record's ulSize read as 0 or null instead of
    // stack content. The pointers inside are copied as they are, so the slant info is still the
    // caller's own.
    tagROTATEINFO copy;
    std::memset(&copy, 0, sizeof(copy));
    std::memcpy(&copy, rec, static_cast<std::size_t>(std::min<std::uint64_t>(rec->ulSize, kRotateInfoSize)));
    copy.pRotateImage = nullptr;
    return copy;
}

// Copies min(dst->ulSize, src->ulSize) bytes of src's descriptor into dst.
void takeDescriptor(tagKEZIMAGEINFO* dst, const tagKEZIMAGEINFO* src) {
    // dst->ulSize must be set before the call, since 0 would copy nothing. Clearing lpImage
    // afterwards matters when the later allocation fails: the caller then frees a null pointer and
    // not the source's pixels.
    const std::uint64_t n = std::min({dst->ulSize, src->ulSize, std::uint64_t{sizeof(tagKEZIMAGEINFO)}});
    std::memcpy(dst, src, static_cast<std::size_t>(n));
    dst->lpImage = nullptr;  // never the source's buffer
}

// A source whose rows can all be read: a buffer, sane sizes, `bytesPerRow`
// inside lSync and every row inside tImageSize.
bool readable(const tagKEZIMAGEINFO* img, std::int64_t bytesPerRow) {
    // These limits come first because they keep the product below small: under 2^20 rows of at
    // most 2^22 bytes cannot overflow 64 bits.
    if (img->lpImage == nullptr || img->lWidth <= 0 || img->lHeight <= 0 || img->lWidth > kMaxSide ||
        img->lHeight > kMaxSide || img->lSync < bytesPerRow || img->lSync > 4 * kMaxSide) {
        return false;
    }
    // The last row needs only its pixels, not its padding: 10 rows of 100 bytes with lSync 128
    // need 9 * 128 + 100 = 1252 bytes, not 1280.
    return static_cast<std::uint64_t>((img->lHeight - 1) * img->lSync + bytesPerRow) <= img->tImageSize;
}

// Must hold before lHalveAbove or dAngle is read.
bool textRecordUsable(const tagDETECTTEXTSLANTINFO* info) {
    return info != nullptr && info->cbsize >= kDetectTextSlantInfoSize;
}

// Only for buffers made with new[] on this path. Clearing the pointer makes a second call
// harmless.
void freeImage(tagKEZIMAGEINFO* img) {
    delete[] static_cast<unsigned char*>(img->lpImage);
    img->lpImage = nullptr;
}

// The engine is created before the images are looked at, so a bad record's error wins over a bad
// image's. An engine the record already held is freed by the create call, and the slot is empty
// again on return.
int runWholePage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, tagROTATEINFO* rec) {
    const int r = CreateRotateImageHandle(rec);
    if (r != 0) return r;
    int result = kParam;
    if (src != nullptr && dst != nullptr && (pixelBits(src) == 8 || pixelBits(src) == 24)) {
        result = rec->pRotateImage->Rotate(src, dst, rec);
    }
    ReleaseRotateImageHandle(rec);
    return result;
}

}  // namespace

PFN_DETECTTEXTSLANT GetTextSlantDetector() {
    return g_pfnDetectTextSlant != nullptr ? g_pfnDetectTextSlant : &DetectTextSlant;
}

// The answer is the resolved previous detector, never null, so passing it back later restores the
// earlier behaviour. Null selects the built-in one.
PFN_DETECTTEXTSLANT SetTextSlantDetector(PFN_DETECTTEXTSLANT detector) {
    const PFN_DETECTTEXTSLANT previous = GetTextSlantDetector();
    g_pfnDetectTextSlant = detector;
    return previous;
}

// ---- exported under plain names -------------------------------------------

extern "C" int CreateRotateImageHandle(tagROTATEINFO* rec) noexcept {
    return Kez::guardEntry(kRotateFaults, [&] {
        if (rec == nullptr) return kParam;
        // An engine left in the slot would be lost: release it first.
        ReleaseRotateImageHandle(rec);
        // The local owner frees the engine if Initialize fails; the slot is filled only after
        // success, so a record never holds a half-prepared engine.
        std::unique_ptr<CRotateImage> engine(new (std::nothrow) CRotateImage());
        if (!engine) return kNoMem;
        const int r = engine->Initialize(rec);
        if (r != kDone) return r;
        rec->pRotateImage = engine.release();
        return kDone;
    });
}

extern "C" int RotateImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, tagROTATEINFO* rec) noexcept {
    return Kez::guardEntry(kRotateFaults, [&] {
        if (src == nullptr || rec == nullptr) return kParam;
        if (pixelBits(src) != 8 && pixelBits(src) != 24) return kParam;
        if (rec->pRotateImage != nullptr) {
            if (dst == nullptr) return kParam;
            return rec->pRotateImage->Rotate(src, dst, rec);
        }
        // A null destination is let through here, unlike above, because with
        // ROTATE_FLAG_DETECTTEXT it asks for a measurement only.
        return RotateImagePageAndDetectTextSlant(src, dst, rec);
    });
}

extern "C" int ReleaseRotateImageHandle(tagROTATEINFO* rec) noexcept {
    return Kez::guardEntry(kRotateFaults, [&] {
        if (rec != nullptr) {
            // The slot must hold null or an engine from CreateRotateImageHandle, so a new record
            // has to be cleared before its first use. Nulling the slot allows repeated release.
            delete rec->pRotateImage;
            rec->pRotateImage = nullptr;
        }
        return kDone;
    });
}

extern "C" int GetRotateImagePaperSize(tagROTATEINFO* rec) noexcept {
    return Kez::guardEntry(kRotateFaults, [&] { return CRotateImage::GetPaperSize(rec); });
}

// ---- whole-page entries ---------------------------------------------------

int RotateImagePage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, tagROTATEINFO* rec) {
    // There is no second call to supply more rows, so the record must declare this band as the
    // last.
    if (rec == nullptr || rec->bLastBand == 0) return kParam;
    return runWholePage(src, dst, rec);
}

int RotateImagePageAndDetectTextSlant(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, tagROTATEINFO* rec) {
    using namespace ROTATEIMAGE_COMMON_FUNCTION;
    if (rec == nullptr || rec->bLastBand == 0) return kParam;
    tagROTATEINFO copy = workingCopy(rec);

    double angle = 0.0;
    if ((copy.dwFlags & ROTATE_FLAG_DETECTTEXT) != 0) {
        if (src == nullptr) return kParam;
        tagKEZIMAGEINFO text{};
        text.ulSize = Kez::kImageInfoSize;
        int r = CordinateToDetectTextImage(&text, src, &copy);
        if (r != 0) return r;
        // The info pointer was checked while the text image was made. It is the caller's own
        // structure, so whatever the detector writes there is visible to the caller.
        r = GetTextSlantDetector()(&text, copy.pDetectTextSlantInfo);
        freeImage(&text);
        if (r != 0) return r;
        angle = copy.pDetectTextSlantInfo->dAngle;
        // Only the copy's corners turn. With a null destination they are dropped and no outline is
        // written.
        RotateFourPoint(copy.ptTopLeft, copy.ptBottomLeft, copy.ptTopRight, copy.ptBottomRight, angle);
        if (dst == nullptr) return 0;  // measured only
    } else {
        // Reached only without ROTATE_FLAG_DETECTTEXT, so measuring takes precedence over an angle
        // supplied by the caller. With neither flag the angle stays 0 and the corners are kept
        // exactly.
        if ((copy.dwFlags & ROTATE_FLAG_TEXTANGLE) != 0) {
            if (!textRecordUsable(copy.pDetectTextSlantInfo)) return kParam;
            angle = copy.pDetectTextSlantInfo->dAngle;
        }
        RotateFourPoint(copy.ptTopLeft, copy.ptBottomLeft, copy.ptTopRight, copy.ptBottomRight, angle);
        if (dst == nullptr) return kParam;
    }
    // This uses the caller's corners, which have not been turned. Cutting along corners turned by
    // the angle makes the page itself appear turned the opposite way in the output, hence the
    // minus sign.
    CalcNewFourPoint(rec, -angle);

    // The working copy receives the counters of this call.
    return runWholePage(src, dst, &copy);
}

// ---- helpers of the text-slant path -----------------------------------------

namespace ROTATEIMAGE_COMMON_FUNCTION {

void SetDebugFlag(unsigned int flag) { g_dwDebugFlag = flag; }
unsigned int GetDebugFlag() { return g_dwDebugFlag; }

int ToGrayImage(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src) {
    if (dst == nullptr || src == nullptr) return kParam;
    if (pixelBits(src) != 24 || src->dwRGBOrder != 0) return kParam;
    const std::int64_t w = src->lWidth;
    const std::int64_t h = src->lHeight;
    std::int64_t lineBytes = 0, pixels = 0;
    // Checked before readable, which takes the row length as given and cannot notice that it
    // wrapped.
    if (__builtin_mul_overflow(w, 3, &lineBytes) || __builtin_mul_overflow(w, h, &pixels)) return kParam;
    if (!readable(src, lineBytes)) return kParam;
    takeDescriptor(dst, src);
    dst->lBps = 8;
    dst->lSpp = 1;
    dst->lSync = w;
    dst->tImageSize = static_cast<std::uint64_t>(pixels);
    auto* out = new (std::nothrow) unsigned char[static_cast<std::size_t>(pixels)]();
    if (out == nullptr) return kNoMem;
    dst->lpImage = out;
    for (std::int64_t y = 0; y < h; ++y) {
        const auto* s = static_cast<const unsigned char*>(src->lpImage) + y * src->lSync;
        unsigned char* d = out + y * w;
        for (std::int64_t x = 0; x < w; ++x, s += 3) {
            // The weights add up to 1024, so white stays 255 after the shift. Samples 10, 20, 30
            // give 3060 + 12020 + 3510 = 18590, and 18590 >> 10 is 18.
            d[x] = static_cast<unsigned char>((306u * s[0] + 601u * s[1] + 117u * s[2]) >> 10);
        }
    }
    return 0;
}

int ToHalveImage(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagROTATEINFO* rec) {
    if (dst == nullptr || src == nullptr || rec == nullptr) return kParam;
    if (src->lBps != 8 || src->lSpp != 1 || !readable(src, src->lWidth)) return kParam;
    // An odd last column or row is dropped, which keeps the 2x2 reads below inside the source.
    const std::int64_t w = src->lWidth / 2;
    const std::int64_t h = src->lHeight / 2;
    if (w == 0 || h == 0) return kParam;  // nothing left to measure
    takeDescriptor(dst, src);
    dst->lWidth = w;
    dst->lHeight = h;
    dst->lSync = w;
    dst->tImageSize = static_cast<std::uint64_t>(w * h);
    // The halving loop in CordinateToDetectTextImage tests this value, so it must shrink for the
    // loop to end.
    dst->lXResolution = src->lXResolution / 2;
    dst->lYResolution = src->lYResolution / 2;
    auto* out = new (std::nothrow) unsigned char[static_cast<std::size_t>(w * h)];
    if (out == nullptr) return kNoMem;
    dst->lpImage = out;
    for (std::int64_t y = 0; y < h; ++y) {
        const auto* a = static_cast<const unsigned char*>(src->lpImage) + 2 * y * src->lSync;
        const unsigned char* b = a + src->lSync;
        unsigned char* d = out + y * w;
        for (std::int64_t x = 0; x < w; ++x) {
            // The mean is rounded down: 10, 11, 12 and 14 add up to 47 and give 11.
            d[x] = static_cast<unsigned char>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
        }
    }
    // The record changes only after the image is complete, so a failed call leaves it in step with
    // the source image.
    rec->nSrcWidth /= 2;
    for (Kez::tagPOINT* p : {&rec->ptTopLeft, &rec->ptBottomLeft, &rec->ptTopRight, &rec->ptBottomRight}) {
        p->x /= 2;
        p->y /= 2;
    }
    return 0;
}

int CordinateToDetectTextImage(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagROTATEINFO* rec) {
    if (dst == nullptr || src == nullptr || rec == nullptr) return kParam;
    // The record's limit is read below: a short record is refused.
    if (rec->ulSize < 264 || !textRecordUsable(rec->pDetectTextSlantInfo)) return kParam;
    // Halving rescales corners and width, which must not reach the caller's record.
    tagROTATEINFO copy = workingCopy(rec);
    copy.bInterpolate = 0;  // nearest neighbour is enough to find text lines

    tagKEZIMAGEINFO gray{};
    tagKEZIMAGEINFO* work = src;
    bool owned = false;
    // Captures by reference, so it acts on whichever image is current; while work is still the
    // caller's source it does nothing.
    auto dropWork = [&] {
        if (owned) freeImage(work);
    };

    if (pixelBits(src) == 24) {
        if (src->dwRGBOrder != 0) return kParam;
        gray.ulSize = Kez::kImageInfoSize;
        const int r = ToGrayImage(&gray, src);
        if (r != 0) {
            freeImage(&gray);
            return r;
        }
        work = &gray;
        owned = true;
    }

    // Two slots used in turn: the new half is written to one while its source may still sit in the
    // other.
    tagKEZIMAGEINFO halves[2]{};
    int next = 0;
    const std::int64_t limit = rec->pDetectTextSlantInfo->lHalveAbove;
    if (limit > 0) {
        // Stops with the resolution at or above the limit but below twice it. With limit 100, 600
        // becomes 300, then 150, and 150 is under 200. A limit of 0 or less turns halving off.
        while (work->lXResolution >= 2 * limit) {
            if (work->lBps != 8 || work->lSpp != 1) {
                dropWork();
                return kParam;
            }
            tagKEZIMAGEINFO* half = &halves[next];
            *half = tagKEZIMAGEINFO{};
            half->ulSize = Kez::kImageInfoSize;
            const int r = ToHalveImage(half, work, &copy);
            if (r != 0) {
                freeImage(half);
                dropWork();
                return r;
            }
            // The previous image may go only now, after its pixels were read and before work moves
            // on.
            dropWork();
            work = half;
            owned = true;
            next ^= 1;
        }
    }
    // The engine's rows follow the working image, which is gray by now
    // whatever the caller's record said.
    if (work->lBps == 8 && work->lSpp == 1) copy.nBitCount = 8;

    Kez::tagSIZE size{};
    // Measured from the copy's corners after halving, so the size is in pixels of the reduced
    // image.
    CRotateImage::GetPaperSize(copy.ptTopLeft, copy.ptBottomLeft, copy.ptTopRight, copy.ptBottomRight, size);
    // The upper bound also keeps the 32-bit casts and the byte count below in range.
    if (size.cx <= 0 || size.cy <= 0 || size.cx > kMaxSide || size.cy > kMaxSide) {
        dropWork();
        return kParam;
    }
    copy.nDstWidth = static_cast<std::int32_t>(size.cx);
    copy.nDstHeight = static_cast<std::int32_t>(size.cy);

    takeDescriptor(dst, work);
    dst->lWidth = size.cx;
    dst->lHeight = size.cy;
    dst->lSync = size.cx;
    dst->tImageSize = static_cast<std::uint64_t>(size.cx * size.cy);
    auto* out = new (std::nothrow) unsigned char[static_cast<std::size_t>(size.cx * size.cy)];
    if (out == nullptr) {
        dropWork();
        return kNoMem;
    }
    // Where the page does not reach, the text image is white: no text there.
    std::memset(out, 0xFF, static_cast<std::size_t>(size.cx * size.cy));
    dst->lpImage = out;

    copy.dwFlags &= ~ROTATE_FLAG_DETECTTEXT;
    int r = kParam;
    // Any bLastBand other than 1 leaves r at kParam, and the new image is freed below. On failure
    // dst holds no buffer, so callers just return the code.
    if (copy.bLastBand == 1) r = runWholePage(work, dst, &copy);
    if (r != 0) freeImage(dst);
    dropWork();
    return r;
}

// Input p2 is never read: with a nonzero angle the result is a parallelogram built from p1, p3 and
// the centre. An angle of exactly 0 returns early, so corners that form no parallelogram survive
// unchanged.
void RotateFourPoint(Kez::tagPOINT& p1, Kez::tagPOINT& p2, Kez::tagPOINT& p3, Kez::tagPOINT& p4, double angle) {
    if (angle == 0.0) return;
    // Corners of a hostile record lie anywhere in 64 bits: differences are
    // formed wide, and turned and mirrored corners saturate.
    using Wide = __int128;
    // Half the difference is cut toward zero, so the centre is a whole pixel: 10 and 15 give 12.
    // Mirroring about it can therefore shift a corner by a pixel even for a tiny angle.
    const auto cx = static_cast<std::int32_t>(static_cast<std::int64_t>(p1.x + (Wide{p4.x} - p1.x) / 2));
    const auto cy = static_cast<std::int32_t>(static_cast<std::int64_t>(p1.y + (Wide{p4.y} - p1.y) / 2));
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    auto turn = [&](const Kez::tagPOINT& p) {
        const auto x = static_cast<double>(Wide{p.x} - cx);
        const auto y = static_cast<double>(Wide{p.y} - cy);
        return Kez::tagPOINT{trunc_to_long(c * x - s * y + cx), trunc_to_long(s * x + c * y + cy)};
    };
    const Kez::tagPOINT q1 = turn(p1);
    const Kez::tagPOINT q3 = turn(p3);
    p1 = q1;
    p3 = q3;
    auto mirror = [](std::int32_t centre, std::int64_t v) {
        return static_cast<std::int64_t>(std::clamp<Wide>(2 * Wide{centre} - v, INT64_MIN, INT64_MAX));
    };
    // Opposite corners share the centre: with centre (50, 20), a turned p1 of (48, -3) puts p4 at
    // (52, 43).
    p2 = {mirror(cx, q3.x), mirror(cy, q3.y)};
    p4 = {mirror(cx, q1.x), mirror(cy, q1.y)};
}

void CalcNewFourPoint(tagROTATEINFO* rec, double angle) {
    // A shorter record has its outline left unwritten, with no error reported.
    if (rec == nullptr || rec->ulSize < 264) return;
    Kez::tagSIZE size{};
    CRotateImage::GetPaperSize(rec->ptTopLeft, rec->ptBottomLeft, rec->ptTopRight, rec->ptBottomRight, size);
    std::int64_t x0 = 0;
    std::int64_t x1 = size.cx;
    // A right-aligned page ends at the output's right edge: output width 1000 and paper width 900
    // give x0 = 100 and x1 = 1000.
    if (rec->bAlignRight) {
        // A saturated paper width puts the left edge at the 64-bit minimum.
        if (__builtin_sub_overflow(std::int64_t{rec->nDstWidth}, size.cx, &x0)) x0 = INT64_MIN;
        x1 = rec->nDstWidth;
    }
    rec->ptNewTopLeft = {x0, 0};
    rec->ptNewBottomLeft = {x0, size.cy};
    rec->ptNewTopRight = {x1, 0};
    rec->ptNewBottomRight = {x1, size.cy};
    RotateFourPoint(rec->ptNewTopLeft, rec->ptNewBottomLeft, rec->ptNewTopRight, rec->ptNewBottomRight, angle);
    // Sine and cosine times 1024, cut toward zero: angle 0 gives (0, 1024), angle 0.1 gives (102,
    // 1018).
    rec->ptNewSlant = {static_cast<std::int64_t>(std::sin(angle) * 1024), static_cast<std::int64_t>(std::cos(angle) * 1024)};
}

int DetectTextSlant_for_RotateImage(tagKEZIMAGEINFO* src, tagROTATEINFO* rec) {
    if (src == nullptr || rec == nullptr) return kParam;
    tagKEZIMAGEINFO text{};
    text.ulSize = Kez::kImageInfoSize;
    int r = CordinateToDetectTextImage(&text, src, rec);
    if (r != 0) return r;
    tagDETECTTEXTSLANTINFO* info = rec->pDetectTextSlantInfo;
    r = GetTextSlantDetector()(&text, info);
    freeImage(&text);
    if (r != 0) return r;
    // The angle does not depend on scale, so the value measured on the reduced image applies to
    // the full-size corners. They change only after success, and an engine must be created after
    // this call to use them. Calling again measures from the corners already turned.
    RotateFourPoint(rec->ptTopLeft, rec->ptBottomLeft, rec->ptTopRight, rec->ptBottomRight, info->dAngle);
    return 0;
}

}  // namespace ROTATEIMAGE_COMMON_FUNCTION
