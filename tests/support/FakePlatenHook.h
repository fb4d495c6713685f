// A platen hook that paints a fixed colour, for stages that paint through
// the model's shading stage. Like the real one it refuses an empty image
// and an image whose kind (colour or gray) differs from its colour's.
#pragma once

#include "Kez/ImgEdit.h"
#include "MorviZeddik/PlatenHook.h"

namespace KezTest {

class FakePlatenHook : public Kez::Morvi::IPlatenHook {
public:
    FakePlatenHook(Kez::tagRGBQUAD colour, bool colourKind) : m_colour(colour), m_bColour(colourKind) {}

    Kez::Morvi::tagRTN fixPlatenImage(Kez::Morvi::CImg& img, Kez::tagRECT rect) override {
        ++calls;
        if (img.isNull() || (img.info().lSpp == 3) != m_bColour) return Kez::Morvi::RTN_PAR;
        Kez::Morvi::CImgEdit::FillColor(img, m_colour, rect);
        return Kez::Morvi::RTN_OK;
    }

    int calls = 0;

private:
    Kez::tagRGBQUAD m_colour;
    bool m_bColour;
};

}  // namespace KezTest
