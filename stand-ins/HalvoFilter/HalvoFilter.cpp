// The Halvo filter's entry points as a pass-through, until the model's
// library takes their place: a request of the right size passes the input
// image on unchanged (a duplex page as the front, with an empty back); the
// light adjustment asks for the final white scan at once and keeps nothing;
// the feed offset, dummy pixels and recognition path behave as the
// library's do.
#include <cstring>
#include <string>

#include "MorviHalvo/HalvoFilter.h"

namespace Kez::Morvi::Halvo {
namespace {

constexpr long kDefaultOffset = 8500;  // micrometres
constexpr std::size_t kOcrPathLimit = 1024;

struct Filter {
    long offset = kDefaultOffset;
    std::string ocrPath;
};

Filter& filter() {
    static Filter f;
    return f;
}

int passSimplex(CImg& output, CImg& input, const tagFILTERSIMPLEXINFO* info) {
    if (info == nullptr || info->ulSize != sizeof(tagFILTERSIMPLEXINFO)) return RTN_PAR;
    output.attachImg(input);
    return RTN_OK;
}

int passDuplex(CImg& front, CImg& back, CImg& input, const tagFILTERDUPLEXINFO* info) {
    if (info == nullptr || info->ulSize != sizeof(tagFILTERDUPLEXINFO)) return RTN_PAR;
    front.attachImg(input);
    back.deleteImg();
    return RTN_OK;
}

}  // namespace

int FilterSimplex(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info) { return passSimplex(output, input, info); }
int FilterSimplexFirst(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info) {
    return passSimplex(output, input, info);
}
int FilterSimplexMiddle(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info) {
    return passSimplex(output, input, info);
}
int FilterSimplexLast(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info) {
    return passSimplex(output, input, info);
}
int FilterDuplex(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info) {
    return passDuplex(front, back, input, info);
}
int FilterDuplexFirst(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info) {
    return passDuplex(front, back, input, info);
}
int FilterDuplexMiddle(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info) {
    return passDuplex(front, back, input, info);
}
int FilterDuplexLast(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info) {
    return passDuplex(front, back, input, info);
}
int NormalFilterSimplex(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info, bool) {
    return passSimplex(output, input, info);
}

long AdjustLightFirst(tagADJUSTINFO* info, long) {
    if (info != nullptr) {
        info->ScanInfo[0] = info->ScanInfo[1] = 0xF3;
        info->bDone = 1;
    }
    return 0;
}
int AdjustLightNext(CImg&, tagADJUSTINFO* info) { return info != nullptr ? RTN_OK : RTN_PAR; }
int AdjustLightLast(CImg&, CImg&, CImg& scan, tagADJUSTINFO*) {
    scan.deleteImg();
    return RTN_OK;
}
int AdjustLightFix(CImg&, CImg&, tagADJUSTINFO*, tagSIDE, const std::uint8_t*, unsigned long) { return RTN_OK; }

long getOffset(long resolution) {
    return static_cast<long>(static_cast<std::int64_t>(resolution) * filter().offset / 25400);
}
void setOffset(long micrometres) { filter().offset = micrometres; }
long getDummyPixelCount(long, int) { return 0; }

int setOcrPath(const char* path) {
    if (path == nullptr || std::strlen(path) >= kOcrPathLimit) return -1;
    filter().ocrPath = path;
    return 0;
}

}  // namespace Kez::Morvi::Halvo
