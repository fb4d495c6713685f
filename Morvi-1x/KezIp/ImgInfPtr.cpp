/*
 * Moves, turns, compares and clips raster images down to single bits, and manages the one
 * CImageInfo that a CImageInfoPtr owns. The bit and byte helpers come first, because the rectangle
 * copies and the comparison rest on them. Operations that produce a new image build it completely
 * and hand it to Attach as the last step, so a failure before that leaves the held image as it
 * was. The two exported entries work on the caller's descriptors through wrapping CImageInfo
 * objects, so changes to geometry show up in the caller's structures. Refusals are reported
 * through return codes, whose meaning differs from function to function.
 */
#include "KezIp/ImgInfPtr.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Kez/DescriptorCheck.h"
#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "KezIp/QuarterTurn.h"

// ---------------------------------------------------------------- bit helpers

void MemStepCopy(void* dst, const void* src, std::int64_t length, std::int64_t count, std::int64_t dstStep,
                 std::int64_t srcStep) {
    // Leaving here also keeps a negative length or count from turning into a huge size_t further
    // down.
    if (length <= 0 || count <= 0) return;
    auto* out = static_cast<std::uint8_t*>(dst);
    const auto* in = static_cast<const std::uint8_t*>(src);
    // Rows without gaps on both sides form one block, and a single memmove handles overlap over
    // the whole of it. The row loop below handles overlap only within a row: it runs from the
    // first row to the last, so a destination row must not cover a source row that is still to be
    // read.
    if (length == dstStep && length == srcStep) {
        std::memmove(out, in, static_cast<std::size_t>(length * count));
        return;
    }
    for (std::int64_t i = 0; i < count; ++i, out += dstStep, in += srcStep)
        std::memmove(out, in, static_cast<std::size_t>(length));
}

// Bit 0 is the top bit of byte 0. The answer is 0 or 1, unlike CImageInfo::PGET2, which returns
// the mask. The index is not checked against the buffer.
int GetBit(const void* buf, std::int64_t bit) {
    return (static_cast<const std::uint8_t*>(buf)[bit >> 3] & bBitMask[bit & 7]) != 0;
}

void PutBit(void* buf, std::int64_t bit, int on) {
    std::uint8_t& b = static_cast<std::uint8_t*>(buf)[bit >> 3];
    b = on ? static_cast<std::uint8_t>(b | bBitMask[bit & 7]) : static_cast<std::uint8_t>(b & ~bBitMask[bit & 7]);
}

namespace {

// The bits from bit (bit & 7) of a byte on.
inline std::uint8_t tailMask(std::int64_t bit) { return static_cast<std::uint8_t>(~bBitMaskF[bit & 7]); }

// Bits of b outside mask keep their value, which lets the callers write part of a byte without
// disturbing neighbouring pixels.
inline void maskedWrite(std::uint8_t& b, std::uint8_t mask, std::uint8_t bits) {
    b = static_cast<std::uint8_t>((b & ~mask) | (bits & mask));
}

// `take` (1..8) bits from bit `s` of src, aligned to the top of the result.
// Only bytes holding wanted bits are read.
inline std::uint8_t fetchBits(const std::uint8_t* src, std::int64_t s, int take) {
    const int so = static_cast<int>(s & 7);
    // With s = 5 and take = 6, the first byte supplies three bits and the second, shifted right by
    // 3, the rest. The mask 0xFF00 >> 6 has the low byte 0xFC, so six bits remain at the top. Bits
    // shifted above bit 7 are dropped by the cast.
    unsigned v = static_cast<unsigned>(src[s >> 3]) << so;
    if (so + take > 8) v |= src[(s >> 3) + 1] >> (8 - so);
    return static_cast<std::uint8_t>(v & (0xFF00u >> take));
}

// Replaces n bits from bit d of dst by n bits from bit s of src.
void copyBitsRow(std::uint8_t* dst, std::int64_t d, const std::uint8_t* src, std::int64_t s, std::int64_t n) {
    while (n > 0) {
        const int off = static_cast<int>(d & 7);
        // Each pass stops at the next byte boundary of dst, so one masked write is enough whatever
        // the alignment of src. For d = 6 and n = 5 the first pass takes 2 bits with mask 0x03,
        // the second 3 bits with mask 0xE0. The copy runs forwards and has no protection against
        // overlap.
        const int take = static_cast<int>(std::min<std::int64_t>(8 - off, n));
        const std::uint8_t bits = static_cast<std::uint8_t>(fetchBits(src, s, take) >> off);
        const std::uint8_t mask = static_cast<std::uint8_t>((0xFFu >> off) & ~(0xFFu >> (off + take)));
        maskedWrite(dst[d >> 3], mask, bits);
        d += take;
        s += take;
        n -= take;
    }
}

}  // namespace

void BitSet(void* buf, std::int64_t bit, int on, std::int64_t count) {
    if (count <= 0) return;
    auto* p = static_cast<std::uint8_t*>(buf);
    const std::uint8_t fill = on ? 0xFF : 0x00;
    const std::int64_t end = bit + count;
    // The last byte is found from end - 1, so a run that ends on a byte boundary does not touch
    // the byte after it. For bit = 3 and count = 10, end is 13: bits 3 to 7 of byte 0 and bits 0
    // to 4 of byte 1 are set.
    const std::int64_t first = bit >> 3, last = (end - 1) >> 3;
    const std::uint8_t headMask = tailMask(bit);
    // When end is a multiple of 8 the last byte belongs to the run completely, so the mask is 0xFF
    // and not the table entry for zero bits.
    const std::uint8_t endMask = (end & 7) ? bBitMaskF[end & 7] : 0xFF;
    // A run inside one byte needs both masks at once; two separate writes would also change bits
    // before or after the run.
    if (first == last) {
        maskedWrite(p[first], static_cast<std::uint8_t>(headMask & endMask), fill);
        return;
    }
    maskedWrite(p[first], headMask, fill);
    if (last - first > 1) std::memset(p + first + 1, fill, static_cast<std::size_t>(last - first - 1));
    maskedWrite(p[last], endMask, fill);
}

void BitStepCopy(void* dst, std::int64_t dstBit, const void* src, std::int64_t srcBit, std::int64_t nBits,
                 std::int64_t lines, std::int64_t dstStep, std::int64_t srcStep) {
    if (lines <= 0 || nBits <= 0) return;
    auto* out = static_cast<std::uint8_t*>(dst);
    const auto* in = static_cast<const std::uint8_t*>(src);
    // The OR has its low three bits clear only if both offsets and the length are whole bytes.
    // Then the rows can go through MemStepCopy, which also copes with overlap within a row;
    // copyBitsRow does not. The steps are in bytes in both cases.
    if (((srcBit | dstBit | nBits) & 7) == 0) {
        MemStepCopy(out + (dstBit >> 3), in + (srcBit >> 3), nBits >> 3, lines, dstStep, srcStep);
        return;
    }
    for (std::int64_t i = 0; i < lines; ++i, out += dstStep, in += srcStep) copyBitsRow(out, dstBit, in, srcBit, nBits);
}

void MemBitStepSwitch(void* buf, std::int64_t length, std::int64_t step) {
    if (buf == nullptr || length <= 0 || step <= 0) return;
    auto* p = static_cast<std::uint8_t*>(buf);
    // Only complete rows of step bytes have their byte order reversed. The table pass below covers
    // all length bytes, including a remainder shorter than a row.
    for (std::int64_t r = 0; r < length / step; ++r) std::reverse(p + r * step, p + (r + 1) * step);
    for (std::int64_t i = 0; i < length; ++i) p[i] = byBitSwitch[p[i]];
}

void MemBitStepShift(void* buf, std::int64_t bits, std::int64_t step, std::int64_t count) {
    if (buf == nullptr || bits <= 0 || step <= 0 || count <= 0) return;
    auto* row = static_cast<std::uint8_t*>(buf);
    // The shift is split into whole bytes and a rest: 11 bits become 1 byte and 3 bits. Capping
    // the bytes at step makes a shift of a full row or more clear the row instead of running out
    // of it.
    const std::int64_t bytes = std::min(bits >> 3, step);
    const int rest = static_cast<int>(bits & 7);
    for (std::int64_t r = 0; r < count; ++r, row += step) {
        if (bytes > 0) {
            std::memmove(row, row + bytes, static_cast<std::size_t>(step - bytes));
            std::memset(row + step - bytes, 0, static_cast<std::size_t>(bytes));
        }
        if (rest != 0) {
            // Going left to right, row[i + 1] is still unshifted when its top bits are taken. The
            // last byte is handled separately, so that it is filled with zeros and not with bits
            // of the next row.
            for (std::int64_t i = 0; i + 1 < step; ++i)
                row[i] = static_cast<std::uint8_t>((row[i] << rest) | (row[i + 1] >> (8 - rest)));
            row[step - 1] = static_cast<std::uint8_t>(row[step - 1] << rest);
        }
    }
}

// ---------------------------------------------------------------- rotation

namespace {

enum class RotKind { Unsupported, Bits, Gray, Pixel24, Planes24 };

// Picks the turn by sample layout. One-bit images pass with any dwRGBOrder, 8-bit gray only with 0
// or 1, and three samples with 0 (interleaved) or 1 (one line per sample).
RotKind rotationKind(const CImageInfo& img) {
    const std::int64_t bps = img.Bps(), spp = img.Spp();
    if (bps == 1 && spp == 1) return RotKind::Bits;
    if (bps == 8 && spp == 1 && img.RGBOrder() <= 1) return RotKind::Gray;
    if (bps == 8 && spp == 3 && img.RGBOrder() == 0) return RotKind::Pixel24;
    if (bps == 8 && spp == 3 && img.RGBOrder() == 1) return RotKind::Planes24;
    return RotKind::Unsupported;
}

// True when the buffer holds every line the descriptor claims.
bool holdsLines(const CImageInfo& img) {
    if (img.GetBuffer() == nullptr || img.Width() <= 0 || img.Height() <= 0 || img.Sync() < 0) return false;
    // In line order a stored row holds one sample plane and there are lSpp times as many rows. A
    // 1-bit row of 10 pixels needs (10 + 7) / 8 = 2 bytes.
    const std::int64_t minLine = (img.Width() * img.Bps() * (img.RGBOrder() == 1 ? 1 : img.Spp()) + 7) / 8;
    std::int64_t rows = 0;
    if (__builtin_mul_overflow(img.Height(), img.RGBOrder() == 1 ? img.Spp() : 1, &rows)) return false;
    // The turns copy whole strides; the image's size is always set.
    return Kez::rowsFit(*img.GetInfo(),
                        {.rowBytes = minLine, .rows = rows, .wholeLastRow = true, .zeroSize = Kez::ZeroSize::Refuse});
}

}  // namespace

CImageInfoPtr::~CImageInfoPtr() { ReleaseImage(); }

void CImageInfoPtr::ReleaseImage() {
    delete m_pImg;
    m_pImg = nullptr;
}

void CImageInfoPtr::Attach(CImageInfo* img) {
    // Attaching the image already held must do nothing, otherwise it would be deleted and then
    // kept as a dangling pointer. Any other image passes into this object's ownership, and the
    // previous one is destroyed.
    if (img == m_pImg) return;
    delete m_pImg;
    m_pImg = img;
}

CImageInfo* CImageInfoPtr::Detach() {
    CImageInfo* img = m_pImg;
    m_pImg = nullptr;
    return img;
}

int CImageInfoPtr::SetExternalImage(tagKEZIMAGEINFO& info) {
    // Passing the address selects the wrapping constructor; passing info itself would make a copy.
    // The caller's descriptor and pixels must therefore outlive the wrapper, and tImageSize in
    // that descriptor is rewritten.
    auto* img = new (std::nothrow) CImageInfo(&info);
    if (img == nullptr) return 0;
    Attach(img);
    return 1;
}

int CImageInfoPtr::CreateImage(std::int64_t width, std::int64_t sync, std::int64_t height, std::int64_t bps,
                               std::int64_t spp, std::int64_t xres, std::int64_t yres) {
    // Three samples are created interleaved (order 0), everything else with order 1. A line-order
    // colour image cannot be made here, which is why Rotate constructs that one itself.
    auto* img = new (std::nothrow) CImageInfo(width, sync, height, bps, spp, spp == 3 ? 0u : 1u);
    if (img == nullptr) return 0;
    // The constructor reports a failed allocation only through a null buffer. The previously held
    // image stays in place in that case.
    if (img->GetBuffer() == nullptr) {
        delete img;
        return 0;
    }
    img->SetResolution(xres, yres);
    Attach(img);
    return 1;
}

int CImageInfoPtr::ReverseColor() {
    if (m_pImg == nullptr) return 0;
    m_pImg->Reverse();
    return 1;
}

int CImageInfoPtr::Rotate90R() { return Rotate(90); }
int CImageInfoPtr::Rotate90L() { return Rotate(270); }

int CImageInfoPtr::Rotate(int angle) {
    if (m_pImg == nullptr) return 0;
    const CImageInfo& src = *m_pImg;
    const RotKind kind = rotationKind(src);
    if (kind == RotKind::Unsupported || !holdsLines(src)) return 0;
    // Normalising brings negative and large angles into 0 to 359, so -270 and 450 count as a right
    // turn just like 90, while the 270 passed by Rotate90L does not.
    const bool right = ((angle % 360) + 360) % 360 == 90;
    const std::int64_t W = src.Width(), H = src.Height(), bps = src.Bps(), spp = src.Spp();
    // The destination gets W rounded up to a multiple of 8 as its number of lines, for example 16
    // for W = 10. The 1-bit case below lowers the height to W again after the turn.
    const std::int64_t lines = (W + 7) & ~std::int64_t{7};
    // The result grows in a local holder, so each early return frees it and leaves the source
    // image untouched.
    CImageInfoPtr dst;
    if (kind == RotKind::Planes24) {
        // A line-order source gets a line-order destination, one plane a row.
        auto* img = new (std::nothrow) CImageInfo(H, KezPaddedSync(H, 8), lines, 8, 3, 1u);
        if (img == nullptr) return 0;
        dst.Attach(img);
        if (img->GetBuffer() == nullptr) return 0;
        img->SetResolution(src.XResolution(), src.YResolution());
    } else if (!dst.CreateImage(H, KezPaddedSync(H, bps * spp), lines, bps, spp, src.XResolution(),
                                src.YResolution())) {
        return 0;
    }
    CImageInfo& out = *dst.Get();
    switch (kind) {
        case RotKind::Bits:
            Kez::Morvi::turnBits(out.GetBuffer(), out.Sync(), src.GetBuffer(), src.Sync(), W, H, right);
            out.SetHeight(W);
            break;
        case RotKind::Gray:
            Kez::Morvi::turnBytes(out.GetBuffer(), out.Sync(), src.GetBuffer(), src.Sync(), W, H, 1, right);
            break;
        case RotKind::Pixel24:
            Kez::Morvi::turnBytes(out.GetBuffer(), out.Sync(), src.GetBuffer(), src.Sync(), W, H, 3, right);
            break;
        case RotKind::Planes24:
            // The three sample lines of an image row follow one another, so plane p starts p lines
            // in and its next row lies three lines further on. Each plane is then turned like a
            // gray image.
            for (int p = 0; p < 3; ++p)
                Kez::Morvi::turnBytes(out.GetBuffer() + p * out.Sync(), 3 * out.Sync(),
                                      src.GetBuffer() + p * src.Sync(), 3 * src.Sync(), W, H, 1, right);
            break;
        case RotKind::Unsupported:
            return 0;
    }
    // This deletes the old image, to which src still refers; src must not be used after this line.
    Attach(dst.Detach());
    return 1;
}

// ---------------------------------------------------------------- free functions

int CopyCImageInfo(CImageInfoPtr& dst, CImageInfoPtr& src) {
    if (src.IsNull()) return 0;
    // The copy exists before Attach releases the old image, so dst and src may be the same holder,
    // and dst keeps its image when the copy fails.
    CImageInfo* copy = src->CreateCopy();
    if (copy == nullptr) return 0;
    dst.Attach(copy);
    return 1;
}

int SameSizeCImageInfo(CImageInfoPtr& dst, CImageInfoPtr& src) {
    if (src.IsNull()) return 0;
    CImageInfo* copy = src->CreateSameSize();
    if (copy == nullptr) return 0;
    dst.Attach(copy);
    return 1;
}

int CompareImages(CImageInfoPtr& a, CImageInfoPtr& b) {
    // Answers 0 for equal images and a nonzero value otherwise; a missing image or descriptor
    // counts as different, even if both are missing.
    if (a.IsNull() || b.IsNull() || a->GetInfo() == nullptr || b->GetInfo() == nullptr) return 1;
    const tagKEZIMAGEINFO& x = *a->GetInfo();
    const tagKEZIMAGEINFO& y = *b->GetInfo();
    // Resolution takes part in the comparison, but lSync does not: images with different line
    // padding can still be equal.
    if (x.lBps != y.lBps || x.lSpp != y.lSpp || x.lWidth != y.lWidth || x.lHeight != y.lHeight ||
        x.lXResolution != y.lXResolution || x.lYResolution != y.lYResolution || x.dwRGBOrder != y.dwRGBOrder)
        return 1;
    // Interleaved colour triples the bits per line, line-order colour triples the lines. A width
    // of 10 with 8-bit samples gives 240 bits per line in the first case and 80 in the second.
    const std::int64_t bits = x.lBps * x.lWidth * ((x.lSpp == 3 && x.dwRGBOrder == 0) ? 3 : 1);
    const std::int64_t lines = x.lHeight * ((x.lSpp == 3 && x.dwRGBOrder == 1) ? 3 : 1);
    const auto* p = static_cast<const std::uint8_t*>(x.lpImage);
    const auto* q = static_cast<const std::uint8_t*>(y.lpImage);
    // Images without pixels are equal whatever their buffers are, so this comes before the pointer
    // test. With pixels, two null buffers are equal and a single one is a difference.
    if (lines <= 0 || bits <= 0) return 0;
    if (p == nullptr || q == nullptr) return p == q ? 0 : 1;
    for (std::int64_t i = 0; i < lines; ++i, p += x.lSync, q += y.lSync)
        if (const int r = MemBitCmp(p, q, bits); r != 0) return r;
    return 0;
}

int MemBitCmp(const void* a, const void* b, std::int64_t bits) {
    if (bits <= 0) return 0;
    const auto* p = static_cast<const std::uint8_t*>(a);
    const auto* q = static_cast<const std::uint8_t*>(b);
    const std::size_t whole = static_cast<std::size_t>(bits >> 3);
    if (const int r = std::memcmp(p, q, whole); r != 0) return r;
    // For 13 bits, one byte is compared by memcmp and then the top 5 bits of the next. With no
    // rest the function returns before reading p[whole], which may lie past the buffer.
    const int rest = static_cast<int>(bits & 7);
    if (rest == 0) return 0;
    const unsigned pa = p[whole] & bBitMaskF[rest], qb = q[whole] & bBitMaskF[rest];
    return pa == qb ? 0 : (pa > qb ? 1 : -1);
}

// ---------------------------------------------------------------- exported rectangle copies

namespace {

// Answers of ClipView (1 copied, 0 refused) and ClipViewOwnBuffer (0 clipped,
// -1 refused). Neither allocates; a failure inside is a refusal.
constexpr int kClipped = 1;
constexpr int kClipRefused = 0;
constexpr int kOwnClipped = 0;
constexpr int kOwnRefused = -1;
constexpr Kez::EntryFaults<int> kClipFaults = Kez::descriptorFaults(kClipRefused);
constexpr Kez::EntryFaults<int> kOwnFaults{{kOwnRefused}, {kOwnRefused}};

// Bytes a line needs: the pixels of one row (one plane in line order).
std::int64_t neededLine(const tagKEZIMAGEINFO& d) {
    const std::int64_t spp = d.dwRGBOrder == 1 ? 1 : d.lSpp;
    return (d.lWidth * d.lBps * spp + 7) / 8;
}

int clipView(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagCLIPVIEWINFO* clip) {
    if (dst == nullptr || src == nullptr || clip == nullptr) return kClipRefused;
    // Rows beyond the buffers the caller gave are refused before the sizes
    // are rewritten from the rows.
    if (!Kez::descriptorHoldsRows(dst) || !Kez::descriptorHoldsRows(src)) return kClipRefused;
    // Both objects wrap the caller's descriptors, so tImageSize is rewritten in them even if a
    // later check refuses the call.
    CImageInfo d(dst), s(src);
    if (dst->lBps != src->lBps || dst->lSpp != src->lSpp) return kClipRefused;
    // Both origins must lie in their own images (an origin on the far edge
    // leaves an empty rectangle) and the size may not be negative.
    if (clip->lWidth < 0 || clip->lHeight < 0) return kClipRefused;
    if (clip->lDstX < 0 || clip->lDstY < 0 || clip->lSrcX < 0 || clip->lSrcY < 0) return kClipRefused;
    if (clip->lDstX > dst->lWidth || clip->lDstY > dst->lHeight || clip->lSrcX > src->lWidth ||
        clip->lSrcY > src->lHeight)
        return kClipRefused;
    // The clipped size is written back, so the caller can read how much was copied. With a
    // requested width of 40, 10 columns left in dst and 30 in src, lWidth becomes 10. The origin
    // checks above keep these differences from going negative.
    clip->lWidth = std::min({clip->lWidth, dst->lWidth - clip->lDstX, src->lWidth - clip->lSrcX});
    clip->lHeight = std::min({clip->lHeight, dst->lHeight - clip->lDstY, src->lHeight - clip->lSrcY});
    const std::int64_t bps = src->lBps, spp = src->lSpp;
    if (bps != 1 && bps != 8) return kClipRefused;
    if (bps == 1 && spp != 1) return kClipRefused;
    if (spp == 3 && (dst->dwRGBOrder != src->dwRGBOrder || src->dwRGBOrder > 1)) return kClipRefused;
    if (spp != 1 && spp != 3) return kClipRefused;
    if (dst->lpImage == nullptr || src->lpImage == nullptr) return kClipRefused;
    if (dst->lSync < neededLine(*dst) || src->lSync < neededLine(*src)) return kClipRefused;
    // An empty rectangle counts as copied, but only after the formats and buffers have passed
    // their checks.
    if (clip->lWidth == 0 || clip->lHeight == 0) return kClipped;

    if (bps == 1) {
        // The pointers are taken at column 0 and the x positions passed as bit offsets, because
        // GetPtr rounds x down to a whole byte.
        BitStepCopy(d.GetPtr(0, clip->lDstY), clip->lDstX, s.GetPtr(0, clip->lSrcY), clip->lSrcX, clip->lWidth,
                    clip->lHeight, dst->lSync, src->lSync);
        return kClipped;
    }
    const bool interleaved = spp == 3 && src->dwRGBOrder == 0;
    const std::int64_t rowBytes = clip->lWidth * (interleaved ? 3 : 1);
    // In line order, stepping by lSync passes through the sample lines one after another, so 4
    // image rows are 12 stored rows. GetPtr already places the start at the first sample line of
    // the image row.
    const std::int64_t rows = clip->lHeight * ((spp == 3 && src->dwRGBOrder == 1) ? 3 : 1);
    MemStepCopy(d.GetPtr(clip->lDstX, clip->lDstY), s.GetPtr(clip->lSrcX, clip->lSrcY), rowBytes, rows, dst->lSync,
                src->lSync);
    return kClipped;
}

int clipViewOwnBuffer(tagKEZIMAGEINFO* img, tagCLIPVIEWINFO* clip) {
    if (img == nullptr || clip == nullptr) return kOwnRefused;
    if (!Kez::descriptorHoldsRows(img) || (img->lSpp != 1 && img->lSpp != 3)) return kOwnRefused;
    const std::uint64_t given = img->tImageSize;  // the buffer's real end when the caller gave it
    CImageInfo w(img);
    if (img->lSpp == 3 && img->dwRGBOrder != 0) return kOwnRefused;
    // The rectangle is always moved to the start of the buffer, so no other destination is
    // accepted.
    if (clip->lDstX != 0 || clip->lDstY != 0) return kOwnRefused;
    if (img->lWidth < 0 || img->lHeight < 0) return kOwnRefused;
    if (clip->lSrcX < 0 || clip->lSrcY < 0 || clip->lSrcX > img->lWidth || clip->lSrcY > img->lHeight ||
        clip->lWidth < 0 || clip->lHeight < 0)
        return kOwnRefused;
    clip->lWidth = std::min(clip->lWidth, img->lWidth - clip->lSrcX);
    clip->lHeight = std::min(clip->lHeight, img->lHeight - clip->lSrcY);
    const std::int64_t line = img->lSync * (img->dwRGBOrder == 1 ? img->lSpp : 1);
    // The new line is padded to 4 bytes: 5 pixels of three 8-bit samples give (120 + 31) >> 5 = 4
    // words, or 16 bytes for 15 bytes of pixels.
    const std::int64_t newSync = ((img->lSpp * img->lBps * clip->lWidth + 31) >> 5) * 4;
    // The new line may not be longer than the old one. This keeps each write at or before the
    // source rows still to be read, so the loop can pack from top to bottom in place. It also
    // refuses an image whose unpadded line is shorter than newSync.
    if (line < newSync || img->lBps != 8 || img->lpImage == nullptr) return kOwnRefused;

    auto* base = static_cast<std::uint8_t*>(img->lpImage);
    // A given size of 0 means the caller stated none; otherwise the smaller of the stated and the
    // recomputed size is the limit.
    const std::uint64_t size = given != 0 && given < img->tImageSize ? given : img->tImageSize;
    for (std::int64_t i = 0; i < clip->lHeight; ++i) {
        const std::uint64_t from = static_cast<std::uint64_t>((clip->lSrcY + i) * line + img->lSpp * clip->lSrcX);
        // The padding of the last row may reach past the buffer: only bytes
        // inside it are moved.
        std::uint64_t n = static_cast<std::uint64_t>(newSync);
        // The start is tested first because size - from is unsigned and would wrap. With size 100,
        // from 90 and n 16, only 10 bytes move.
        if (from >= size) n = 0;
        else if (from + n > size) n = size - from;
        // Source and target can overlap, hence memmove. Padding bytes receive whatever followed
        // the rectangle in the old line and are not cleared.
        std::memmove(base + i * newSync, base + from, n);
    }
    // The new geometry goes into the caller's descriptor through the wrapper, after the pixels
    // have been moved according to the old one.
    w.SetWidth(clip->lDstX + clip->lWidth);
    w.SetSync(newSync);
    w.SetHeight(clip->lHeight + clip->lDstY);
    return kOwnClipped;
}

}  // namespace

extern "C" int ClipView(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagCLIPVIEWINFO* clip) noexcept {
    // The function is noexcept, so an exception leaving it would end the process; all work
    // therefore runs inside guardEntry. This entry also sets the last error to 0 first, which
    // ClipViewOwnBuffer does not do.
    return Kez::guardEntry(kClipFaults, [&] {
        IpSetLastError(0);
        return clipView(dst, src, clip);
    });
}

extern "C" int ClipViewOwnBuffer(tagKEZIMAGEINFO* img, tagCLIPVIEWINFO* clip) noexcept {
    return Kez::guardEntry(kOwnFaults, [&] { return clipViewOwnBuffer(img, clip); });
}
