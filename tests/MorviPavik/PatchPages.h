// Patch sheets for the search's tests, in the formats the search reads, and
// the search run over a whole page.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Kez/ImgJpg.h"
#include "MorviPavik/PatchSearch.h"
#include "ScanSim/PatchSheet.h"

namespace KezTest {

using KezSim::makePatchSheet;
using KezSim::PatchSheetSpec;
using KezSim::SyntheticPage;

// The code DetectPatchCode finds on the whole of `image` in lines of
// orientation type `type`, codes `enabled` (all six by default).
inline int patchCode(const tagKEZIMAGEINFO& image, int type, std::uint32_t enabled = 0x3F) {
    tagDETECTPATCHINFO info{56, 128, 0, 0, image.lWidth, image.lHeight, type, enabled, -1, 0};
    const int r = DetectPatchCode(&image, &info);
    EXPECT_EQ(r, 0);
    return r == 0 ? info.nDetected : -1;
}

// A 1-bit page of an 8-bit gray one: a set bit for a sample below 128
// (black), rows padded to whole bytes.
struct BitPage {
    std::vector<std::uint8_t> bytes;
    tagKEZIMAGEINFO info{};

    explicit BitPage(const SyntheticPage& gray) {
        const std::int64_t sync = (gray.width + 7) / 8;
        bytes.assign(static_cast<std::size_t>(sync * gray.height), 0);
        for (long y = 0; y < gray.height; ++y)
            for (long x = 0; x < gray.width; ++x)
                if (gray.pixels[y * gray.sync + x] < 128) bytes[y * sync + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        info = SyntheticPage(gray).info();
        info.lpImage = bytes.data();
        info.lBps = 1;
        info.lSync = sync;
        info.tImageSize = bytes.size();
    }
};

// An 8-bit gray or pixel-order colour page through JPEG at `quality` and
// back.
inline SyntheticPage jpegRoundTrip(const SyntheticPage& page, int quality) {
    using Kez::Morvi::CImg;
    const long spp = page.bpp == 24 ? 3 : 1;
    CImg img;
    if (!img.createImg(page.width, page.height, page.sync, 8, spp, Kez::PIXEL_ORDER, page.xdpi, page.ydpi)) return {};
    std::memcpy(img.info().lpImage, page.pixels.data(), page.pixels.size());
    CImg decoded;
    if (!Kez::Morvi::CImgJpg::Compress(img, quality) || !Kez::Morvi::CImgJpg::Decompress(img, decoded)) return {};
    SyntheticPage out = page;
    const Kez::tagIMAGEINFO& d = decoded.info();
    const auto* px = static_cast<const std::uint8_t*>(d.lpImage);
    for (long y = 0; y < page.height; ++y) std::memcpy(out.pixels.data() + y * out.sync, px + y * d.lSync, out.sync);
    return out;
}

}  // namespace KezTest
