/*
 * Runs one gray edge filter on each of the three sample planes of a line-ordered image, so colour
 * needs no arithmetic of its own. Start builds the three filters and has to come first; Cont and
 * Finish both go through RunPlanes, which does nothing unless all three exist. Every plane works
 * on its own descriptor and its own copy of the record, and only the last plane's line count and
 * height go back to the caller.
 */
#include "KezIp/EdgeFuncColor.h"

#include <algorithm>
#include <cstring>

namespace {

// The plane filter of planar type 1-5; throws std::bad_alloc.
std::unique_ptr<CEdgeFuncGray> newPlaneFilter(std::uint32_t type) {
    switch (type) {
        case 1: return std::make_unique<CEdgeFuncR1>();
        case 2: return std::make_unique<CEdgeFuncR2>();
        case 3: return std::make_unique<CEdgeFuncR3>();
        case 4: return std::make_unique<CEdgeFuncR4>();
        case 5: return std::make_unique<CEdgeFuncR5>();
        default: return nullptr;
    }
}

// A fresh copy of the caller's record (only its cbSize bytes are read).
tagEDGEINFO copyOf(const tagEDGEINFO* info) {
    tagEDGEINFO copy{};
    // A 24-byte record leaves the coefficient fields zero, and a longer one is cut at the size of
    // the struct.
    std::memcpy(&copy, info, std::min<std::size_t>(info->cbSize, sizeof(tagEDGEINFO)));
    return copy;
}

}  // namespace

tagKEZIMAGEINFO CEdgeFuncColor::PlaneOf(const tagKEZIMAGEINFO* d, int c) {
    if (d == nullptr) return tagKEZIMAGEINFO{};
    tagKEZIMAGEINFO p = *d;
    // With an lSync of 100, plane 1 starts at byte 100 and its lines lie 300 bytes apart.
    p.lpImage = static_cast<std::uint8_t*>(d->lpImage) + c * d->lSync;
    p.lSync = d->lSync * 3;
    p.lSpp = 1;
    return p;
}

int CEdgeFuncColor::Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) {
    std::unique_ptr<CEdgeFuncGray>* planes[3] = {&m_pRed, &m_pGreen, &m_pBlue};
    for (auto* p : planes) p->reset();
    if (info->ulType < 1 || info->ulType > 5) return 0;
    for (int c = 0; c < 3; ++c) {
        tagKEZIMAGEINFO d = PlaneOf(dst, c), s = PlaneOf(src, c);
        // Each plane has to see the caller's ulLines as it was before the strip, hence a fresh
        // copy.
        tagEDGEINFO copy = copyOf(info);
        *planes[c] = newPlaneFilter(info->ulType);
        if (!(*planes[c])->Start(&d, &s, &copy)) return 0;
        if (c == 2) {
            info->ulLines = copy.ulLines;
            dst->lHeight = d.lHeight;
        }
    }
    return 1;
}

void CEdgeFuncColor::RunPlanes(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info, Step step) {
    if (!m_pRed || !m_pGreen || !m_pBlue) return;
    CEdgeFuncGray* planes[3] = {m_pRed.get(), m_pGreen.get(), m_pBlue.get()};
    for (int c = 0; c < 3; ++c) {
        tagKEZIMAGEINFO d = PlaneOf(dst, c), s = PlaneOf(src, c);
        tagEDGEINFO copy = copyOf(info);
        if (step == Step::Cont)
            planes[c]->Cont(&d, src != nullptr ? &s : nullptr, &copy);
        else
            planes[c]->Finish(&d, src != nullptr ? &s : nullptr, &copy);
        if (c == 2) {
            info->ulLines = copy.ulLines;
            dst->lHeight = d.lHeight;
        }
    }
}

void CEdgeFuncColor::Cont(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) {
    RunPlanes(dst, src, info, Step::Cont);
}

void CEdgeFuncColor::Finish(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) {
    RunPlanes(dst, src, info, Step::Finish);
}
