// Runs the newest end-to-end path of the image library and prints what it
// did: a page arrives in bands, is collected in a strip list and joined.
#include <cstdio>
#include <cstring>

#include "Kez/Img.h"
#include "Kez/ModelProfile.h"

namespace {

void describe(const char* what, const Kez::tagIMAGEINFO& d) {
    std::printf("%-10s %lld x %lld, %lld bits x %lld samples, order %llu, %lld bytes a row, %llu bytes, %lld x %lld dpi\n",
                what, static_cast<long long>(d.lWidth), static_cast<long long>(d.lHeight),
                static_cast<long long>(d.lBps), static_cast<long long>(d.lSpp),
                static_cast<unsigned long long>(d.ulRGBOrder), static_cast<long long>(d.lSync),
                static_cast<unsigned long long>(d.tImageSize), static_cast<long long>(d.lXResolution),
                static_cast<long long>(d.lYResolution));
}

}  // namespace

int main() {
    using Kez::Morvi::CImg;
    std::printf("Image library, %s build (%s model)\n", Kez::Morvi::modelProfile().deliverable,
                Kez::Morvi::modelProfile().modelName);

    // An A4 page at 300 dpi in colour, delivered as bands of 512 lines.
    const std::int64_t width = 2480, height = 3508, band = 512;
    Kez::Morvi::CImgList strips;
    for (std::int64_t top = 0; top < height; top += band) {
        const std::int64_t lines = top + band <= height ? band : height - top;
        CImg strip;
        if (!strip.createImg(width, lines, 8, 3, Kez::PIXEL_ORDER, 300, 300) || strip.isNull()) {
            std::fprintf(stderr, "out of memory\n");
            return 1;
        }
        auto* p = static_cast<unsigned char*>(static_cast<Kez::tagIMAGEINFO*>(strip)->lpImage);
        for (std::int64_t y = 0; y < lines; ++y)
            std::memset(p + y * strip.info().lSync, static_cast<int>((top + y) * 255 / height), strip.info().lSync);
        if (!strips.PushBack(strip)) {
            std::fprintf(stderr, "band refused\n");
            return 1;
        }
        describe("band", strips.runningInfo());
    }
    CImg page;
    strips.SpliceAndPopAll(page);
    strips.PopAll();
    describe("page", page.info());
    const auto* p = static_cast<const unsigned char*>(page.info().lpImage);
    std::printf("first line %d, last line %d\n", p[0], p[(height - 1) * page.info().lSync]);
    return 0;
}
