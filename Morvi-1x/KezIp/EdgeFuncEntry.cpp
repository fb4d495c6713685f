// The C entries of the edge filters and the choice of filter by layout code
// and type:
//
//   code 0 or 1 (gray)   80-byte record with bUseParameter: CEdgeFuncV3 (any type)
//                        1: CEdgeFunc1 (pass-through), 2-9: CEdgeFunc2-9, 10: CEdgeFuncA,
//                        1025-1029: CEdgeFuncMS1-5, 3073-3077: CEdgeFuncMSforGray1-5
//   code 3 (planar)      CEdgeFuncColor (its planes chosen by types 1-5 at Start)
//   code 5 (pixel order) 80-byte record with bUseParameter: CEdgeFuncColorV3RGB
//                        1-5: CEdgeFuncColorRGB1-5, 513-517: CEdgeFuncColorV2RGB1-5
//   anything else        none
#include <algorithm>
#include <new>

#include "Kez/DescriptorCheck.h"
#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "KezIp/CEdgeFunc.h"
#include "KezIp/EdgeFunc.h"
#include "KezIp/EdgeFuncColor.h"

namespace {

template <class T, class... Args>
CEdgeFunc* make(Args... args) {
    return new (std::nothrow) T(args...);
}

CEdgeFunc* newGray(const tagEDGEINFO& info) {
    if (UseParameter(&info)) return make<CEdgeFuncV3>(&info);
    using Maker = CEdgeFunc* (*)();
    static const Maker kBasic[] = {make<CEdgeFunc1>, make<CEdgeFunc2>, make<CEdgeFunc3>, make<CEdgeFunc4>,
                                   make<CEdgeFunc5>, make<CEdgeFunc6>, make<CEdgeFunc7>, make<CEdgeFunc8>,
                                   make<CEdgeFunc9>, make<CEdgeFuncA>};
    static const Maker kWide[] = {make<CEdgeFuncMS1>, make<CEdgeFuncMS2>, make<CEdgeFuncMS3>, make<CEdgeFuncMS4>,
                                  make<CEdgeFuncMS5>};
    static const Maker kWideGray[] = {make<CEdgeFuncMSforGray1>, make<CEdgeFuncMSforGray2>,
                                      make<CEdgeFuncMSforGray3>, make<CEdgeFuncMSforGray4>,
                                      make<CEdgeFuncMSforGray5>};
    const std::uint32_t t = info.ulType;
    if (t >= 1 && t <= 10) return kBasic[t - 1]();
    if (t >= 1025 && t <= 1029) return kWide[t - 1025]();
    if (t >= 3073 && t <= 3077) return kWideGray[t - 3073]();
    return nullptr;
}

CEdgeFunc* newPixelOrder(const tagEDGEINFO& info) {
    if (UseParameter(&info)) return make<CEdgeFuncColorV3RGB>(&info);
    using Maker = CEdgeFunc* (*)();
    static const Maker kSharp[] = {make<CEdgeFuncColorRGB1>, make<CEdgeFuncColorRGB2>, make<CEdgeFuncColorRGB3>,
                                   make<CEdgeFuncColorRGB4>, make<CEdgeFuncColorRGB5>};
    static const Maker kV2[] = {make<CEdgeFuncColorV2RGB1>, make<CEdgeFuncColorV2RGB2>, make<CEdgeFuncColorV2RGB3>,
                                make<CEdgeFuncColorV2RGB4>, make<CEdgeFuncColorV2RGB5>};
    const std::uint32_t t = info.ulType;
    if (t >= 1 && t <= 5) return kSharp[t - 1]();
    if (t >= 513 && t <= 517) return kV2[t - 513]();
    return nullptr;
}

std::uintptr_t codeOf(const tagEDGEINFO& info) { return reinterpret_cast<std::uintptr_t>(info.hEdgeFunc); }

bool isCode(std::uintptr_t word) {
    return word == EDGE_CODE_NONE || word == EDGE_CODE_GRAY || word == EDGE_CODE_PLANAR || word == EDGE_CODE_PIXEL;
}

// The filter in the record, or null while it holds a layout code.
CEdgeFunc* filterOf(const tagEDGEINFO& info) {
    return isCode(codeOf(info)) ? nullptr : static_cast<CEdgeFunc*>(info.hEdgeFunc);
}

tagEDGELAYOUT layoutOfCode(std::uintptr_t code) {
    return code == EDGE_CODE_PLANAR ? EDGE_LAYOUT_PLANAR : code == EDGE_CODE_PIXEL ? EDGE_LAYOUT_PIXEL
                                                                                   : EDGE_LAYOUT_GRAY;
}

// The code a start entry takes from the source when the record has none:
// its sample count, except that 3-sample pixel-order images of types 1-5
// take the pixel-order filter (the planar one would read three times past
// each line). 0 for a sample count no filter has.
std::uintptr_t codeFromSource(const tagKEZIMAGEINFO& src, const tagEDGEINFO& info) {
    if (src.lSpp == 1) return EDGE_CODE_GRAY;
    if (src.lSpp != 3) return EDGE_CODE_NONE;
    if (src.dwRGBOrder == Kez::PIXEL_ORDER && info.ulType >= 1 && info.ulType <= 5) return EDGE_CODE_PIXEL;
    return EDGE_CODE_PLANAR;
}

// Whether `rows` lines of `width` pixels, as a filter of `layout` reads and
// writes them, lie inside the descriptor's buffer (after the shared check
// of the descriptor's own sizes). Only 1 and 3 samples have a line distance
// the filters know.
bool rowsFit(const tagKEZIMAGEINFO* d, tagEDGELAYOUT layout, std::int64_t width, std::int64_t rows) {
    if (d == nullptr || !Kez::descriptorHoldsRows(d) || width < 0 || rows < 0) return false;
    const bool planes = d->dwRGBOrder == Kez::LINE_ORDER;
    if (planes && d->lSpp != 1 && d->lSpp != 3) return false;
    if (width == 0 || rows == 0 || layout == EDGE_LAYOUT_NONE) return true;
    using U = unsigned __int128;
    const U sync = static_cast<std::uint64_t>(d->lSync);
    const U line = static_cast<U>(width) * (layout == EDGE_LAYOUT_PIXEL ? 3 : 1);
    if (line > sync) return false;
    const U distance = layout == EDGE_LAYOUT_PLANAR ? sync * 3 : planes ? sync * static_cast<std::uint64_t>(d->lSpp) : sync;
    const U extra = layout == EDGE_LAYOUT_PLANAR ? sync * 2 : 0;
    const U end = static_cast<U>(rows - 1) * distance + extra + line;
    if (end > static_cast<U>(INT64_MAX)) return false;
    return d->tImageSize == 0 || end <= d->tImageSize;
}

// A strip through a filter of `layout`: the source's lines, and `room`
// destination lines of the wider of the two widths.
bool stripFits(const tagKEZIMAGEINFO* dst, const tagKEZIMAGEINFO* src, tagEDGELAYOUT layout, std::int64_t room) {
    if (dst == nullptr || dst->lHeight < room) return false;
    const std::int64_t width = src != nullptr ? std::max(src->lWidth, dst->lWidth) : dst->lWidth;
    if (src != nullptr && !rowsFit(src, layout, src->lWidth, src->lHeight)) return false;
    return rowsFit(dst, layout, width, room);
}

int refuseImages() {
    IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
    return -1;
}

// The edge entries' faults: a working buffer that cannot be had answers -1
// with IPERR_NOMEM as the last error, anything else -1 with IPERR_PARAM.
constexpr auto kEdgeEntryFaults = Kez::descriptorFaults(-1);

// The filter a start entry works with: the record's own, or one created
// from its code (taken from the source when it has none). Null when no
// class fits; `refused` when the source's sample count fits no filter.
CEdgeFunc* filterForStart(tagEDGEINFO* info, const tagKEZIMAGEINFO& src, bool& refused) {
    refused = false;
    if (CEdgeFunc* f = filterOf(*info)) return f;
    if (codeOf(*info) == EDGE_CODE_NONE) {
        const std::uintptr_t code = codeFromSource(src, *info);
        if (code == EDGE_CODE_NONE) {
            refused = true;
            return nullptr;
        }
        info->hEdgeFunc = reinterpret_cast<void*>(code);
    }
    return static_cast<CEdgeFunc*>(CreateEdgeFuncHandle(info));
}

// The layout whose rows a start entry reads and writes (known before the
// filter is created): a planar filter reads only for types 1-5.
tagEDGELAYOUT layoutForStart(const tagEDGEINFO& info, const tagKEZIMAGEINFO& src) {
    const CEdgeFunc* f = filterOf(info);
    const std::uintptr_t code = codeOf(info);
    const bool planar = f != nullptr ? dynamic_cast<const CEdgeFuncColor*>(f) != nullptr
                                     : (code == EDGE_CODE_NONE ? codeFromSource(src, info) : code) == EDGE_CODE_PLANAR;
    if (planar) return info.ulType >= 1 && info.ulType <= 5 ? EDGE_LAYOUT_PLANAR : EDGE_LAYOUT_NONE;
    return f != nullptr ? f->Layout() : layoutOfCode(code == EDGE_CODE_NONE ? codeFromSource(src, info) : code);
}

}  // namespace

bool UseParameter(const tagEDGEINFO* info) {
    return info != nullptr && info->cbSize >= kEdgeInfoSize && info->bUseParameter != 0;
}

extern "C" void* CreateEdgeFuncHandle(tagEDGEINFO* info) noexcept {
    if (info == nullptr || info->cbSize < kEdgeInfoShortSize) return nullptr;
    const std::uintptr_t code = codeOf(*info);
    if (!isCode(code)) return info->hEdgeFunc;
    CEdgeFunc* f = nullptr;
    if (code == EDGE_CODE_PLANAR)
        f = make<CEdgeFuncColor>();
    else if (code == EDGE_CODE_PIXEL)
        f = newPixelOrder(*info);
    else
        f = newGray(*info);
    info->hEdgeFunc = f;
    return f;
}

extern "C" void ReleaseEdgeFuncHandle(tagEDGEINFO* info) noexcept {
    IpSetLastError(0);
    if (info == nullptr || info->cbSize < kEdgeInfoShortSize) return;
    delete filterOf(*info);
    info->hEdgeFunc = nullptr;
}

extern "C" int EdgeFuncStartEx(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) noexcept {
    IpSetLastError(0);
    if (info == nullptr || info->cbSize < kEdgeInfoShortSize) return -1;
    return Kez::guardEntry(kEdgeEntryFaults, [&] {
        if (src == nullptr || dst == nullptr) return refuseImages();
        if (!stripFits(dst, src, layoutForStart(*info, *src), src->lHeight)) return refuseImages();
        bool refused = false;
        CEdgeFunc* f = filterForStart(info, *src, refused);
        if (refused) return refuseImages();
        if (f == nullptr) return -1;
        f->Start(dst, src, info);
        return 0;
    });
}

extern "C" int EdgeFuncContEx(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) noexcept {
    IpSetLastError(0);
    if (info == nullptr || info->cbSize < kEdgeInfoShortSize) return -1;
    return Kez::guardEntry(kEdgeEntryFaults, [&] {
        CEdgeFunc* f = filterOf(*info);
        if (f == nullptr) return -1;
        if (src == nullptr || !stripFits(dst, src, f->Layout(), src->lHeight)) return refuseImages();
        f->Cont(dst, src, info);
        return 0;
    });
}

extern "C" int EdgeFuncFinishEx(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) noexcept {
    IpSetLastError(0);
    if (info == nullptr || info->cbSize < kEdgeInfoShortSize) return -1;
    return Kez::guardEntry(kEdgeEntryFaults, [&] {
        CEdgeFunc* f = filterOf(*info);
        if (f == nullptr) return -1;
        const std::int64_t lines = src != nullptr ? src->lHeight : 0;
        if (lines < 0 || lines == INT64_MAX) return refuseImages();
        if (!stripFits(dst, src, f->Layout(), lines + f->DelayLines())) return refuseImages();
        f->Finish(dst, src, info);
        delete f;
        info->hEdgeFunc = nullptr;
        return 0;
    });
}

extern "C" int EdgeFuncEx(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) noexcept {
    IpSetLastError(0);
    if (info == nullptr || info->cbSize < kEdgeInfoShortSize) return -1;
    return Kez::guardEntry(kEdgeEntryFaults, [&] {
        if (src == nullptr || dst == nullptr) return refuseImages();
        if (!stripFits(dst, src, layoutForStart(*info, *src), src->lHeight)) return refuseImages();
        tagKEZIMAGEINFO head = *dst;
        bool refused = false;
        CEdgeFunc* f = filterForStart(info, *src, refused);
        if (refused) return refuseImages();
        if (f != nullptr) {
            f->Start(&head, src, info);
            // Lines held back: the held line goes after the lines written.
            if (src->lHeight > head.lHeight) {
                tagKEZIMAGEINFO rest =
                    CEdgeFunc::SubImage(*dst, head.lHeight, std::min(src->lHeight, dst->lHeight) - head.lHeight);
                if (EdgeFuncFinishEx(&rest, nullptr, info) != 0) return -1;
            }
        }
        dst->lHeight = src->lHeight;
        return 0;
    });
}
