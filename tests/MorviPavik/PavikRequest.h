// The Pavik tests' plain page and request: an already collected gray page
// whose pixel (x, y) is 5x + y, and a simplex request for it that only runs
// the (empty) chains, so the page comes out as it went in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "MorviPavik/PavikRecords.h"

namespace KezPavikTest {

inline Kez::Morvi::CImg grayPage(std::int64_t w, std::int64_t h) {
    Kez::Morvi::CImg img;
    EXPECT_TRUE(img.createImg(w, h, 8, 1, Kez::PIXEL_ORDER, 300, 300));
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
            static_cast<std::uint8_t*>(img.info().lpImage)[y * img.info().lSync + x] =
                static_cast<std::uint8_t>(x * 5 + y);
    return img;
}

struct Request {
    Kez::Morvi::Pavik::tagCOLLECTMODEINFO mode{16, 1, 0};
    Kez::Morvi::Pavik::tagFILTERSIMPLEXINFO r{};
    explicit Request(const Kez::Morvi::CImg& page) {
        r.ulSize = sizeof r;
        r.input = page.info();
        r.input.lpImage = nullptr;
        r.output = r.input;
        r.normal.ulSize = 160;
        r.special.ulSize = sizeof r.special;
        r.special.pCollectModeInfo = &mode;
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
};

}  // namespace KezPavikTest
