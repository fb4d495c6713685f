// Deskews a page read from a binary PGM (gray) or PPM (colour) file along
// four given corners with the deskew stage, writes the result in the same
// format and prints the written-back corners and the time taken.
//
//   morvi-deskew IN OUT TLx TLy TRx TRy BLx BLy BRx BRy [WIDTH HEIGHT]
//
// Without WIDTH and HEIGHT the output has the paper size of the corners;
// with them the page lies at the top left of an output of that size and the
// rest is white.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Kez/Img.h"
#include "MorviZeddik/SkewCorrection.h"

namespace {

using Kez::Morvi::CImg;

bool readPnm(const char* path, CImg& img) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    char magic[3] = {};
    long width = 0, height = 0, maxval = 0;
    bool ok = std::fscanf(f, "%2s %ld %ld %ld", magic, &width, &height, &maxval) == 4 && maxval == 255 &&
              width > 0 && height > 0 && width < 100000 && height < 100000 && std::fgetc(f) != EOF;
    const int spp = std::strcmp(magic, "P6") == 0 ? 3 : (std::strcmp(magic, "P5") == 0 ? 1 : 0);
    ok = ok && spp != 0 && img.createImg(width, height, 8, spp, Kez::PIXEL_ORDER, 300, 300) && !img.isNull();
    for (long y = 0; ok && y < height; ++y) {
        auto* row = static_cast<unsigned char*>(img.info().lpImage) + y * img.info().lSync;
        ok = std::fread(row, 1, static_cast<std::size_t>(width * spp), f) == static_cast<std::size_t>(width * spp);
    }
    std::fclose(f);
    return ok;
}

bool writePnm(const char* path, const CImg& img) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const Kez::tagIMAGEINFO& d = img.info();
    std::fprintf(f, "%s\n%lld %lld\n255\n", d.lSpp == 3 ? "P6" : "P5", static_cast<long long>(d.lWidth),
                 static_cast<long long>(d.lHeight));
    bool ok = true;
    for (std::int64_t y = 0; ok && y < d.lHeight; ++y) {
        const auto* row = static_cast<const unsigned char*>(d.lpImage) + y * d.lSync;
        ok = std::fwrite(row, 1, static_cast<std::size_t>(d.lWidth * d.lSpp), f) ==
             static_cast<std::size_t>(d.lWidth * d.lSpp);
    }
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 11 && argc != 13) {
        std::fprintf(stderr, "usage: %s IN OUT TLx TLy TRx TRy BLx BLy BRx BRy [WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    CImg img;
    if (!readPnm(argv[1], img)) {
        std::fprintf(stderr, "%s: not a binary PGM or PPM with 8-bit samples\n", argv[1]);
        return 1;
    }
    auto num = [&](int i) { return std::strtoll(argv[i], nullptr, 10); };
    Kez::Morvi::tagSKEWCORRECTIONINFO rec{};
    rec.ptTopLeft = {num(3), num(4)};
    rec.ptTopRight = {num(5), num(6)};
    rec.ptBottomLeft = {num(7), num(8)};
    rec.ptBottomRight = {num(9), num(10)};
    rec.bUseDetectedSize = argc == 11 ? 1 : 0;
    if (argc == 13) rec.szFixed = {num(11), num(12)};
    rec.rgbFill = {255, 255, 255, 255};

    Kez::Morvi::CSkewCorrection stage;
    const auto start = std::chrono::steady_clock::now();
    Kez::Morvi::tagRTN r = stage.setInfo(img, &rec);
    if (r == Kez::Morvi::RTN_OK) r = stage.IP(img);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %s in %.1f ms\n", stage.getName(), Kez::Morvi::rtnName(r), ms);
    if (r != Kez::Morvi::RTN_OK) return 1;
    const Kez::Morvi::tagSKEWCORRECTIONINFO& out = stage.info();
    std::printf("%lld x %lld; corners (%lld, %lld) (%lld, %lld) (%lld, %lld) (%lld, %lld), slant (%lld, %lld)\n",
                static_cast<long long>(img.info().lWidth), static_cast<long long>(img.info().lHeight),
                static_cast<long long>(out.ptTopLeft.x), static_cast<long long>(out.ptTopLeft.y),
                static_cast<long long>(out.ptTopRight.x), static_cast<long long>(out.ptTopRight.y),
                static_cast<long long>(out.ptBottomLeft.x), static_cast<long long>(out.ptBottomLeft.y),
                static_cast<long long>(out.ptBottomRight.x), static_cast<long long>(out.ptBottomRight.y),
                static_cast<long long>(out.ptSlant.x), static_cast<long long>(out.ptSlant.y));
    if (!writePnm(argv[2], img)) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
