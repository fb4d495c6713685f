// The Halvo filter's entry points as a pass-through, for the tests and
// benchmarks that run the data source's core in process and want to see
// and script every filter call (the data source itself links the library).
//
// Pages: the input holds the scanner's JPEG stream (a duplex page one
// stream whose restart intervals alternate front, back, ...). Band calls
// collect the stream and the last band decodes it; a whole-page call
// decodes at once. A duplex stream is split into its sides by the
// library's own split (CollectArrayForJpeg.h). Each side leaves as the request's output rectangle (lXpos,
// lYpos, lWidth, lHeight at the output resolution; an empty one the whole
// side) sampled nearest-neighbour from the input resolution, pixels outside
// the side white; in the output depth (colour to gray by luminance
// (299 R + 587 G + 114 B) / 1000; gray to 1 bit at 128, a set bit black,
// inverted when the normal record's bInverse is set); turned clockwise by
// the normal record's rotation. The blank-page record gets "blank" when no
// pixel of the side is darker than 200. A stream that does not decode
// answers 2. NormalFilterSimplex does the depth, inverse and rotation on a
// finished page.
//
// The light adjustment follows a script (LightScript.h); the feed offset, dummy pixels and recognition path behave as the
// library's do.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "HalvoFilter/HalvoFilterRecorder.h"
#include "Kez/ImgJpg.h"
#include "MorviHalvo/HalvoFilter.h"
#include "MorviZeddik/CollectArrayForJpeg.h"
#include "MorviZeddik/Rotate90x.h"
#include "HalvoFilter/LightScript.h"

namespace Kez::Morvi::Halvo {
namespace {

constexpr long kDefaultOffset = 8500;  // micrometres
constexpr std::size_t kOcrPathLimit = 1024;

struct Filter {
    long offset = kDefaultOffset;
    std::string ocrPath;
    std::vector<std::uint8_t> stream;  // the page's stream so far
    // Working rows of the side being made, kept from side to side: a page's
    // worth of fresh memory a side costs more in page faults than the copy.
    std::vector<long> columns;
    std::vector<std::uint8_t> line, plain;
};

Filter& filter() {
    static Filter f;
    return f;
}

// The scripted light adjustment (LightScript.h).
struct Light {
    HalvoFilterStandIn::LightScript script;
    HalvoFilterStandIn::LightLog log;
    int scan = 0;  // the scan the record asks for next
};

Light& lightState() {
    static Light l;
    return l;
}

void scanIds(tagADJUSTINFO& info, int scan) {
    const auto& ids = lightState().script.ids;
    if (ids.empty()) return;
    const auto& pair = ids[std::min<std::size_t>(static_cast<std::size_t>(scan), ids.size() - 1)];
    info.ScanInfo[0] = pair[0];
    info.ScanInfo[1] = pair[1];
}

// Each entry point without a handle takes this lock for its call, as the
// library's do: the stand-in's page and light state is one for the process.
std::recursive_mutex& callLock() {
    static std::recursive_mutex lock;
    return lock;
}

std::mutex& observerLock() {
    static std::mutex lock;
    return lock;
}

StandIn::Observer& observer() {
    static StandIn::Observer o;
    return o;
}

void observe(StandIn::Entry entry, const void* request, const CImg& input) {
    StandIn::Observer call;
    {
        std::lock_guard<std::mutex> hold(observerLock());
        call = observer();
    }
    if (call) call(entry, request, input);
}

constexpr int kDarkest = 200;  // a side with no pixel darker is blank
constexpr long kLargestSide = 1L << 15;  // pixels a side of an output rectangle

// One 8-bit side, pixel order.
struct Side {
    long width = 0, height = 0, spp = 1, xres = 0, yres = 0;
    const std::uint8_t* pixels = nullptr;
    long stride = 0;  // bytes from one row to the next

    int gray(long x, long y) const {
        const std::uint8_t* p = pixels + y * stride + x * spp;
        return spp == 3 ? (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000 : p[0];
    }
};

bool blankSide(const Side& s) {
    for (long y = 0; y < s.height; ++y)
        for (long x = 0; x < s.width; ++x)
            if (s.gray(x, y) < kDarkest) return false;
    return true;
}

long rotation(const tagNORMALFILTERINFO& normal) {
    if (normal.pRotate90xInfo == nullptr) return 0;
    const long degree = static_cast<long>(normal.pRotate90xInfo->lDegree % 360);
    return (degree + 360) % 360;
}

// The side as the output descriptor and the normal record ask.
int makeSide(CImg& out, const Side& side, const Kez::tagIMAGEINFO& want, const tagNORMALFILTERINFO& normal) {
    if (normal.pBlankPageInfo != nullptr) normal.pBlankPageInfo->bBlankPage = blankSide(side) ? 1 : 0;
    // An unknown resolution is taken as the other one: no scaling.
    const long outX = want.lXResolution > 0 ? want.lXResolution : std::max(side.xres, 1L);
    const long outY = want.lYResolution > 0 ? want.lYResolution : std::max(side.yres, 1L);
    const long inX = side.xres > 0 ? side.xres : outX, inY = side.yres > 0 ? side.yres : outY;
    long width = want.lWidth, height = want.lHeight, x0 = want.lXpos, y0 = want.lYpos;
    if (width <= 0 || height <= 0) {
        width = side.width * outX / inX;
        height = side.height * outY / inY;
        x0 = y0 = 0;
    }
    if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide) return RTN_PAR;
    const long spp = want.lSpp == 3 && side.spp == 3 ? 3 : 1;
    const bool bits = want.lBps == 1;
    const bool inverse = normal.bInverse != 0;
    const long turn = rotation(normal);
    const bool across = turn == 90 || turn == 270;
    const long ow = across ? height : width, oh = across ? width : height;
    const long oxres = across ? outY : outX, oyres = across ? outX : outY;

    // The source column of every output column (-1: outside the side).
    std::vector<long>& columns = filter().columns;
    columns.resize(static_cast<std::size_t>(width));
    for (long x = 0; x < width; ++x) {
        const long sx = (x0 + x) * inX / outX;
        columns[static_cast<std::size_t>(x)] = sx >= 0 && sx < side.width ? sx : -1;
    }
    // Unscaled columns in the side's own depth: output columns [inFirst,
    // inEnd) are the side's columns from x0 on, the others white.
    const bool direct = inX == outX && spp == side.spp && x0 > -kLargestSide && x0 < kLargestSide;
    const long inFirst = std::clamp(-x0, 0L, width), inEnd = std::clamp(side.width - x0, inFirst, width);
    // One row sampled at the output resolution, before the turn.
    auto sample = [&](long y, std::uint8_t* o) {
        const long sy = (y0 + y) * inY / outY;
        if (sy < 0 || sy >= side.height) {
            std::memset(o, 255, static_cast<std::size_t>(width * spp));
            return;
        }
        const std::uint8_t* row = side.pixels + sy * side.stride;
        if (direct) {
            std::memset(o, 255, static_cast<std::size_t>(inFirst * spp));
            std::memcpy(o + inFirst * spp, row + (x0 + inFirst) * spp, static_cast<std::size_t>((inEnd - inFirst) * spp));
            std::memset(o + inEnd * spp, 255, static_cast<std::size_t>((width - inEnd) * spp));
            return;
        }
        for (long x = 0; x < width; ++x, o += spp) {
            const long sx = columns[static_cast<std::size_t>(x)];
            if (sx < 0) {
                std::memset(o, 255, static_cast<std::size_t>(spp));
            } else if (spp == 3) {
                std::memcpy(o, row + sx * 3, 3);
            } else {
                const std::uint8_t* p = row + sx * side.spp;
                *o = side.spp == 3 ? static_cast<std::uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000) : p[0];
            }
        }
    };
    // A row of the plain side into the output's depth.
    auto put = [&](const std::uint8_t* from, long count, std::uint8_t* to) {
        if (!bits) {
            std::memcpy(to, from, static_cast<std::size_t>(count * spp));
            return;
        }
        for (long x = 0; x < count; ++x)
            if ((from[x] < 128) != inverse) to[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    };

    CImg made;
    Kez::tagIMAGEINFO form = CImg::describe(0, 0, ow, oh, CImg::calcMinSync(ow, bits ? 1 : 8, spp, Kez::PIXEL_ORDER),
                                            bits ? 1 : 8, spp, Kez::PIXEL_ORDER, oxres, oyres);
    if (!(bits ? made.createImg(form) : made.createImgForOverwrite(form))) return RTN_NOMEM;
    auto* rows = static_cast<std::uint8_t*>(made.info().lpImage);
    const long sync = made.info().lSync;
    std::vector<std::uint8_t>& line = filter().line;
    if (turn == 0) {
        line.resize(static_cast<std::size_t>(width * spp));
        for (long y = 0; y < height; ++y) {
            std::uint8_t* to = rows + y * sync;
            if (bits) {
                sample(y, line.data());
                put(line.data(), width, to);
            } else {
                sample(y, to);
                std::memset(to + width * spp, 0, static_cast<std::size_t>(sync - width * spp));
            }
        }
    } else {
        std::vector<std::uint8_t>& plain = filter().plain;
        plain.resize(static_cast<std::size_t>(width * height * spp));
        for (long y = 0; y < height; ++y) sample(y, &plain[static_cast<std::size_t>(y * width * spp)]);
        line.resize(static_cast<std::size_t>(ow * spp));
        for (long y = 0; y < oh; ++y) {
            for (long x = 0; x < ow; ++x) {
                // The turned pixel (x, y) comes from (sx, sy) of the plain side.
                long sx = x, sy = y;
                if (turn == 90) sx = y, sy = height - 1 - x;
                else if (turn == 180) sx = width - 1 - x, sy = height - 1 - y;
                else sx = width - 1 - y, sy = x;
                std::memcpy(&line[static_cast<std::size_t>(x * spp)], &plain[static_cast<std::size_t>((sy * width + sx) * spp)],
                            static_cast<std::size_t>(spp));
            }
            std::uint8_t* to = rows + y * sync;
            put(line.data(), ow, to);
            if (!bits) std::memset(to + ow * spp, 0, static_cast<std::size_t>(sync - ow * spp));
        }
    }
    out.attachImg(made);
    return RTN_OK;
}

// A stream decoded; RTN_PAR when it does not decode.
int decode(const std::uint8_t* stream, std::size_t size, CImg& page) {
    const bool good = size > 0 && CImgJpg::Decompress(stream, size, page) && page.info().lBps == 8 &&
                      (page.info().lSpp == 1 || page.info().lSpp == 3);
    return good ? RTN_OK : RTN_PAR;
}

// The collected stream decoded.
int decode(CImg& page) {
    std::vector<std::uint8_t>& stream = filter().stream;
    const int r = decode(stream.data(), stream.size(), page);
    stream.clear();
    return r;
}

// The collected two-sided stream split and each side decoded; RTN_PAR when
// it does not split, has no restart marker (the back would have no data)
// or a side does not decode.
int decodeSides(CImg& front, CImg& back) {
    std::vector<std::uint8_t> stream;
    stream.swap(filter().stream);
    std::vector<std::uint8_t> sides[2] = {std::vector<std::uint8_t>(stream.size()),
                                          std::vector<std::uint8_t>(stream.size())};
    Kez::tagIMAGEINFO d[2] = {};
    for (int i = 0; i < 2; ++i) {
        d[i].lpImage = sides[i].data();
        d[i].tImageSize = sides[i].size();
    }
    bool restarted = false;
    if (Brenik::CCollectArrayForJpeg::SplitIntervals(stream.data(), stream.size(), d[0], d[1], &restarted) != RTN_OK ||
        !restarted)
        return RTN_PAR;
    if (int r = decode(sides[0].data(), d[0].tImageSize, front)) return r;
    return decode(sides[1].data(), d[1].tImageSize, back);
}

// Appends the input's bytes to the stream and empties the input.
void collect(CImg& input) {
    const Kez::tagIMAGEINFO& d = input.info();
    if (d.lpImage != nullptr) {
        const auto* bytes = static_cast<const std::uint8_t*>(d.lpImage);
        filter().stream.insert(filter().stream.end(), bytes, bytes + d.tImageSize);
    }
    input.deleteImg();
}

Side sideOf(const CImg& page, long resolutionX, long resolutionY) {
    const Kez::tagIMAGEINFO& d = page.info();
    Side s;
    s.width = d.lWidth;
    s.height = d.lHeight;
    s.spp = d.lSpp;
    s.xres = resolutionX > 0 ? resolutionX : d.lXResolution;
    s.yres = resolutionY > 0 ? resolutionY : d.lYResolution;
    s.pixels = static_cast<const std::uint8_t*>(d.lpImage);
    s.stride = d.lSync;
    return s;
}

enum class Step { Whole, First, Middle, Last };

int simplex(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info, Step step) {
    observe(static_cast<StandIn::Entry>(static_cast<int>(StandIn::Entry::Simplex) + static_cast<int>(step)), info, input);
    if (info == nullptr || info->ulSize != sizeof(tagFILTERSIMPLEXINFO)) return RTN_PAR;
    if (step == Step::Whole || step == Step::First) filter().stream.clear();
    collect(input);
    if (step == Step::First || step == Step::Middle) return RTN_OK;
    CImg page;
    if (int r = decode(page)) return r;
    return makeSide(output, sideOf(page, info->input.lXResolution, info->input.lYResolution), info->output,
                    info->normal);
}

int duplex(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info, Step step) {
    observe(static_cast<StandIn::Entry>(static_cast<int>(StandIn::Entry::Duplex) + static_cast<int>(step)), info, input);
    if (info == nullptr || info->ulSize != sizeof(tagFILTERDUPLEXINFO)) return RTN_PAR;
    if (step == Step::Whole || step == Step::First) filter().stream.clear();
    collect(input);
    if (step == Step::First || step == Step::Middle) return RTN_OK;
    CImg frontPage, backPage;
    if (int r = decodeSides(frontPage, backPage)) return r;
    CImg madeFront, madeBack;
    const long xres = info->input.lXResolution, yres = info->input.lYResolution;
    if (int r = makeSide(madeFront, sideOf(frontPage, xres, yres), info->output, info->normalFront)) return r;
    if (int r = makeSide(madeBack, sideOf(backPage, xres, yres), info->output, info->normalBack)) return r;
    front.attachImg(madeFront);
    back.attachImg(madeBack);
    return RTN_OK;
}

}  // namespace

void StandIn::SetObserver(Observer o) {
    std::lock_guard<std::mutex> hold(observerLock());
    observer() = std::move(o);
}

int FilterSimplex(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info) {
    const std::lock_guard<std::recursive_mutex> hold(callLock());
    return simplex(output, input, info, Step::Whole);
}
int FilterSimplexFirst(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info) {
    const std::lock_guard<std::recursive_mutex> hold(callLock());
    return simplex(output, input, info, Step::First);
}
int FilterSimplexMiddle(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info) {
    const std::lock_guard<std::recursive_mutex> hold(callLock());
    return simplex(output, input, info, Step::Middle);
}
int FilterSimplexLast(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info) {
    const std::lock_guard<std::recursive_mutex> hold(callLock());
    return simplex(output, input, info, Step::Last);
}
int FilterDuplex(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info) {
    const std::lock_guard<std::recursive_mutex> hold(callLock());
    return duplex(front, back, input, info, Step::Whole);
}
int FilterDuplexFirst(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info) {
    const std::lock_guard<std::recursive_mutex> hold(callLock());
    return duplex(front, back, input, info, Step::First);
}
int FilterDuplexMiddle(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info) {
    const std::lock_guard<std::recursive_mutex> hold(callLock());
    return duplex(front, back, input, info, Step::Middle);
}
int FilterDuplexLast(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info) {
    const std::lock_guard<std::recursive_mutex> hold(callLock());
    return duplex(front, back, input, info, Step::Last);
}
int NormalFilterSimplex(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info, bool) {
    const std::lock_guard<std::recursive_mutex> hold(callLock());
    observe(StandIn::Entry::NormalSimplex, info, input);
    if (info == nullptr || info->ulSize != sizeof(tagFILTERSIMPLEXINFO)) return RTN_PAR;
    const Kez::tagIMAGEINFO& d = input.info();
    if (d.lpImage == nullptr || d.lBps != 8 || (d.lSpp != 1 && d.lSpp != 3) || d.ulRGBOrder != Kez::PIXEL_ORDER)
        return RTN_PAR;
    Kez::tagIMAGEINFO want = info->output;
    want.lXpos = want.lYpos = want.lWidth = want.lHeight = 0;  // the whole page
    want.lXResolution = want.lYResolution = 0;
    const int r = makeSide(output, sideOf(input, 0, 0), want, info->normal);
    if (r == RTN_OK) input.deleteImg();
    return r;
}

long AdjustLightFirst(tagADJUSTINFO* info, long mode) {
    const std::lock_guard<std::recursive_mutex> hold(callLock());
    Light& light = lightState();
    ++light.log.first;
    if (info == nullptr) return RTN_PAR;
    light.log.firstRecord = *info;
    light.log.firstMode = mode;
    if (light.script.fails == HalvoFilterStandIn::LightStep::First) return RTN_PAR;
    light.scan = 0;
    for (tagADJUSTDATA* side : {&info->FrontAdjustInfo, &info->BackAdjustInfo}) {
        side->Gain1 = 2;
        side->RedLED = side->GreenLED = side->BlueLED = 700;
    }
    info->bDone = light.script.nextCalls <= 0 ? 1 : 0;
    scanIds(*info, 0);
    return RTN_OK;
}

int AdjustLightNext(CImg& scan, tagADJUSTINFO* info) {
    const std::lock_guard<std::recursive_mutex> hold(callLock());
    Light& light = lightState();
    ++light.log.next;
    if (info == nullptr || scan.isNull() || light.script.fails == HalvoFilterStandIn::LightStep::Next) return RTN_PAR;
    ++light.scan;
    info->bDone = light.scan >= light.script.nextCalls ? 1 : 0;
    scanIds(*info, light.scan);
    return RTN_OK;
}

int AdjustLightLast(CImg& frontWhite, CImg& backWhite, CImg& scan, tagADJUSTINFO* info) {
    const std::lock_guard<std::recursive_mutex> hold(callLock());
    Light& light = lightState();
    ++light.log.last;
    if (info == nullptr || light.script.fails == HalvoFilterStandIn::LightStep::Last) return RTN_PAR;
    const Kez::tagIMAGEINFO& d = scan.info();
    const long sides = info->bDuplex != 0 ? 2 : 1;
    if (d.lpImage == nullptr || d.lBps != 8 || d.lHeight < 1 || d.lWidth < sides) return RTN_PAR;
    const long width = d.lWidth / sides;
    const auto* pixels = static_cast<const std::uint8_t*>(d.lpImage);
    for (long side = 0; side < sides; ++side) {
        CImg line;
        if (!line.createImg(width, 1, 8, d.lSpp, Kez::PIXEL_ORDER, d.lXResolution, d.lYResolution)) return RTN_NOMEM;
        auto* out = static_cast<std::uint8_t*>(line.info().lpImage);
        for (long i = 0; i < width * d.lSpp; ++i) {
            long sum = 0;
            for (long y = 0; y < d.lHeight; ++y) sum += pixels[y * d.lSync + side * width * d.lSpp + i];
            out[i] = static_cast<std::uint8_t>(sum / d.lHeight);
        }
        (side == 0 ? frontWhite : backWhite).attachImg(line);
    }
    scan.deleteImg();
    return RTN_OK;
}

int AdjustLightFix(CImg&, CImg&, tagADJUSTINFO*, tagSIDE, const std::uint8_t*, unsigned long) {
    const std::lock_guard<std::recursive_mutex> hold(callLock());
    Light& light = lightState();
    ++light.log.fix;
    return light.script.fails == HalvoFilterStandIn::LightStep::Fix ? RTN_PAR : RTN_OK;
}

long getOffset(long resolution) {
    const std::lock_guard<std::recursive_mutex> hold(callLock());
    return static_cast<long>(static_cast<std::int64_t>(resolution) * filter().offset / 25400);
}
void setOffset(long micrometres) {
    const std::lock_guard<std::recursive_mutex> hold(callLock());
    filter().offset = micrometres;
}
long getDummyPixelCount(long, int) {
    const std::lock_guard<std::recursive_mutex> hold(callLock());
    return 0;
}

int setOcrPath(const char* path) {
    const std::lock_guard<std::recursive_mutex> hold(callLock());
    if (path == nullptr || std::strlen(path) >= kOcrPathLimit) return -1;
    filter().ocrPath = path;
    return 0;
}

}  // namespace Kez::Morvi::Halvo

namespace HalvoFilterStandIn {

void setLightScript(const LightScript& script) {
    const std::lock_guard<std::recursive_mutex> hold(Kez::Morvi::Halvo::callLock());
    Kez::Morvi::Halvo::lightState() = {script, {}, 0};
}

const LightLog& lightLog() { return Kez::Morvi::Halvo::lightState().log; }

}  // namespace HalvoFilterStandIn
