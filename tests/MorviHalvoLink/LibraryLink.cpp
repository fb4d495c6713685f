// A caller of libMorviHalvo.so as the data source is one: it links the
// shared library alone and reaches the filter and the image objects only
// through the library's exports. A colour page goes through FilterSimplex
// and comes back unchanged (no step asked for); a null record is refused.
// Prints "MorviHalvo: ok" and exits 0 when all holds.
#include <cstdio>
#include <cstring>

#include "MorviHalvo/HalvoFilter.h"

using namespace Kez::Morvi;

int main() {
    CImg page;
    if (!page.createImg(16, 4, 48, 8, 3, Kez::PIXEL_ORDER, 300, 300)) return 1;
    auto* p = static_cast<unsigned char*>(static_cast<Kez::tagIMAGEINFO*>(page)->lpImage);
    for (int i = 0; i < 48 * 4; ++i) p[i] = static_cast<unsigned char>(i * 5);
    CImg original;
    original = page;

    Halvo::tagCOLLECTMODEINFO mode{};
    mode.ulSize = 16;
    mode.nCollectMode = 1;
    Halvo::tagFILTERSIMPLEXINFO r{};
    r.ulSize = sizeof r;
    r.input = *static_cast<Kez::tagIMAGEINFO*>(page);
    r.input.lpImage = nullptr;
    r.output = r.input;
    r.normal.ulSize = sizeof r.normal;
    r.special.ulSize = sizeof r.special;
    r.special.pCollectModeInfo = &mode;

    CImg out;
    if (Halvo::FilterSimplex(out, page, nullptr) != 2) return 2;
    if (Halvo::FilterSimplex(out, page, &r) != 0) return 3;
    if (!page.isNull() || out.isNull()) return 4;
    const auto* a = static_cast<Kez::tagIMAGEINFO*>(out);
    const auto* b = static_cast<Kez::tagIMAGEINFO*>(original);
    if (a->lWidth != 16 || a->lHeight != 4 || std::memcmp(a->lpImage, b->lpImage, 48 * 4) != 0) return 5;
    if (Halvo::getOffset(300) != 100) return 6;
    out.deleteImg();
    std::printf("MorviHalvo: ok\n");
    return 0;
}
