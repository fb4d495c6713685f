// The simulated object's page, the same for every model of the family: a
// blank image of the object's settings, compressed when it asks for JPEG.
// A unit of its own so that a model links it without the family's steps.
#include <memory>

#include "Core/EndSequence.h"
#include "Core/ModelLinks.h"
#include "Core/VSTags.h"
#include "Kez/Img.h"
#include "Kez/KezTypes.h"

IPage* CreatePageForSimulation(IVS* vs) {
    auto image = std::make_unique<Kez::Morvi::CImg>();
    const long width = vs->get(VS_WIDTH), length = vs->get(VS_LENGTH), bps = vs->get(VS_BPS), spp = vs->get(VS_SPP);
    const long xdpi = vs->get(VS_DPI), ydpi = vs->get(VS_DPI);
    if (!image->createImg(width, length, bps, spp, Kez::PIXEL_ORDER, xdpi, ydpi)) return nullptr;
    if (vs->get(VS_COMP) != 0) image->convertToJpg(75);
    return new_page(image.release());
}
