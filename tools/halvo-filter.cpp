// halvo-filter: runs a page through the Halvo filter chain of
// libMorviHalvo.so, as the data source does, and writes each side it gives
// as a bitmap (the library's own save_bmp). It links the shared library
// alone and reaches the filter and the images only through its exports;
// JPEG headers are read with the codec itself.
//
// Inputs: a JPEG page as the scanner sends it (with --duplex a two-sided
// sheet, one stream whose restart intervals alternate front and back), or
// a binary PPM or PGM page of collected lines. Whole, or with --bands in
// bands of about that many bytes (then also whole, to say whether the
// bands gave the same pages). The request's steps as the data source asks
// for them: automatic size and deskew (with each side's corner record, the
// document found reported), automatic colour, sRGB conversion, the tone
// curve, colour saturation, edge emphasis and the blank-page test (its
// verdict reported).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csetjmp>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "MorviHalvo/HalvoFilter.h"
#include "MorviHalvo/ZeddikLogger.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/NormalFilter.h"
#include "MorviZeddik/Rotate90x.h"

namespace H = Kez::Morvi::Halvo;
using Kez::Morvi::CImg;

namespace {

using Bytes = std::vector<std::uint8_t>;

const char kUsage[] =
    "usage: halvo-filter [options] INPUT OUTPUT-FOLDER\n"
    "Runs a page through the Halvo filter chain (libMorviHalvo.so) and writes\n"
    "front.bmp (and back.bmp) in OUTPUT-FOLDER, which must exist.\n"
    "INPUT: a JPEG page, or with --duplex a two-sided JPEG sheet (one stream,\n"
    "       restart intervals alternating front and back); or a binary PPM\n"
    "       (P6) or PGM (P5) page of collected lines, 8 bits a sample.\n"
    "options:\n"
    "  --duplex           the JPEG is a two-sided sheet\n"
    "  --dpi N            the input's resolution when it gives none (default 300)\n"
    "  --resolution N     the output resolution (default the input's)\n"
    "  --mode colour|gray|bw  the output (default colour for colour input, else gray)\n"
    "  --rotate 0|90|180|270  a turn clockwise\n"
    "  --bands BYTES      feeds the input in bands of about BYTES bytes, runs it\n"
    "                     whole too and says whether both gave the same pages\n"
    "  --auto-size        finds the document on the backing and cuts it out\n"
    "                     (says where it was found)\n"
    "  --deskew           finds the document and straightens it\n"
    "  --auto-colour      colour, gray or black and white by what the page holds\n"
    "  --srgb             converts colour to sRGB\n"
    "  --brightness N, --contrast N  the tone curve (1-255, 128 unchanged)\n"
    "  --saturation       strengthens the colours\n"
    "  --edge N           edge emphasis of strength N (1-3)\n"
    "  --blank LEVEL      tests each side for a blank page at LEVEL (1-100) and\n"
    "                     says which are blank\n"
    "  --help             this text\n"
    "Exit status: 0 done, 1 the filter refused the page or a file could not be\n"
    "written, 2 bad arguments or an unreadable input.\n";

struct Options {
    std::string input, output;
    bool duplex = false;
    long dpi = 300, resolution = 0, rotate = 0;
    std::string mode;
    std::size_t bands = 0;
    bool autoSize = false, deskew = false, autoColour = false, srgb = false, saturation = false;
    long brightness = 0, contrast = 0, edge = 0, blank = 0;
};

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "halvo-filter: %s\n(halvo-filter --help for the options)\n", message.c_str());
    std::exit(2);
}

long number(const char* option, const char* text, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) {
        usageError(std::string(option) + " takes a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + ", not '" + text + "'");
    }
    return v;
}

Options parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--duplex") {
            o.duplex = true;
        } else if (a == "--dpi") {
            o.dpi = number("--dpi", value(), 50, 1200);
        } else if (a == "--resolution") {
            o.resolution = number("--resolution", value(), 50, 1200);
        } else if (a == "--rotate") {
            o.rotate = number("--rotate", value(), 0, 270);
            if (o.rotate % 90 != 0) usageError("--rotate takes 0, 90, 180 or 270");
        } else if (a == "--mode") {
            o.mode = value();
            if (o.mode != "colour" && o.mode != "gray" && o.mode != "bw")
                usageError("--mode takes colour, gray or bw, not '" + o.mode + "'");
        } else if (a == "--bands") {
            o.bands = static_cast<std::size_t>(number("--bands", value(), 1, 1L << 30));
        } else if (a == "--auto-size") {
            o.autoSize = true;
        } else if (a == "--deskew") {
            o.deskew = true;
        } else if (a == "--auto-colour") {
            o.autoColour = true;
        } else if (a == "--srgb") {
            o.srgb = true;
        } else if (a == "--saturation") {
            o.saturation = true;
        } else if (a == "--brightness") {
            o.brightness = number("--brightness", value(), 1, 255);
        } else if (a == "--contrast") {
            o.contrast = number("--contrast", value(), 1, 255);
        } else if (a == "--edge") {
            o.edge = number("--edge", value(), 1, 3);
        } else if (a == "--blank") {
            o.blank = number("--blank", value(), 1, 100);
        } else if (a.size() > 1 && a[0] == '-') {
            usageError("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) usageError("give an input page and an output folder");
    if (o.autoColour && !o.mode.empty()) usageError("--auto-colour chooses the mode itself: give no --mode");
    o.input = positional[0];
    o.output = positional[1];
    return o;
}

bool readFile(const std::string& path, Bytes& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

// The page as the filter takes it: its descriptor (one side's for a
// duplex sheet), and its bytes (a JPEG stream or the pixel rows).
struct Page {
    Kez::tagIMAGEINFO info{};
    bool jpeg = false;
    long streamWidth = 0;  // the width of the stream's image (both sides of a sheet)
    Bytes bytes;
};

struct HeaderError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void headerFailed(j_common_ptr c) { std::longjmp(reinterpret_cast<HeaderError*>(c->err)->jump, 1); }

struct Header {
    HeaderError error;
    jpeg_decompress_struct codec{};
};

// Reads a JPEG stream's frame header with the codec.
bool readHeader(const Bytes& stream, Header& h) {
    h.codec.err = jpeg_std_error(&h.error.mgr);
    h.error.mgr.error_exit = headerFailed;
    if (setjmp(h.error.jump) != 0) return false;
    jpeg_create_decompress(&h.codec);
    jpeg_mem_src(&h.codec, stream.data(), static_cast<unsigned long>(stream.size()));
    return jpeg_read_header(&h.codec, TRUE) == JPEG_HEADER_OK;
}

bool jpegPage(const Options& o, Page& p) {
    Header h;
    const bool read = readHeader(p.bytes, h);
    const long width = read ? static_cast<long>(h.codec.image_width) : 0;
    const long height = read ? static_cast<long>(h.codec.image_height) : 0;
    const int samples = read ? h.codec.num_components : 0;
    long xdpi = o.dpi, ydpi = o.dpi;
    if (read && h.codec.density_unit == 1 && h.codec.X_density > 0 && h.codec.Y_density > 0) {
        xdpi = h.codec.X_density;
        ydpi = h.codec.Y_density;
    }
    jpeg_destroy_decompress(&h.codec);
    if (!read || width <= 0 || height <= 0 || (samples != 1 && samples != 3)) return false;
    // A two-sided sheet's header states one side; the stream holds both.
    p.jpeg = true;
    p.streamWidth = o.duplex ? 2 * width : width;
    p.info = CImg::describe(0, 0, width, height, width * samples, 8, samples, Kez::JPEG_ORDER, xdpi, ydpi);
    return true;
}

// A binary PNM header field: digits after white space and comments.
bool pnmField(const Bytes& b, std::size_t& at, long& value) {
    while (at < b.size()) {
        if (b[at] == '#') {
            while (at < b.size() && b[at] != '\n') ++at;
        } else if (std::isspace(b[at]) != 0) {
            ++at;
        } else {
            break;
        }
    }
    if (at >= b.size() || std::isdigit(b[at]) == 0) return false;
    value = 0;
    while (at < b.size() && std::isdigit(b[at]) != 0) {
        value = value * 10 + (b[at++] - '0');
        if (value > 1L << 20) return false;
    }
    return true;
}

bool pnmPage(const Options& o, Page& p) {
    const Bytes& b = p.bytes;
    if (b.size() < 3 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) return false;
    const long samples = b[1] == '6' ? 3 : 1;
    std::size_t at = 2;
    long width = 0, height = 0, maxval = 0;
    if (!pnmField(b, at, width) || !pnmField(b, at, height) || !pnmField(b, at, maxval)) return false;
    if (width <= 0 || height <= 0 || maxval != 255 || at >= b.size() || std::isspace(b[at]) == 0) return false;
    ++at;
    const std::size_t rows = static_cast<std::size_t>(width) * static_cast<std::size_t>(samples);
    if ((b.size() - at) / rows < static_cast<std::size_t>(height)) return false;
    p.bytes.erase(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    p.bytes.resize(rows * static_cast<std::size_t>(height));
    p.info = CImg::describe(0, 0, width, height, static_cast<long>(rows), 8, samples, Kez::PIXEL_ORDER, o.dpi, o.dpi);
    return true;
}

// A side's records the filter writes into: the corners it finds and the
// blank-page verdict.
struct SideRecords {
    H::tagDETECT4POINTSINFO corners{};
    Kez::Morvi::tagBLANKPAGEINFO blank{};
    H::tagAUTOCOLORINFO colour{};
};

// The request's records, kept together for the filter calls.
struct Request {
    H::tagCOLLECTMODEINFO collect{};
    Kez::Morvi::tagGRAYTOBINARYINFO binary{};
    Kez::Morvi::tagROTATE90XINFO turn{};
    Kez::Morvi::tagGRCINFO tone{};
    Kez::Morvi::tagEMPHASISEDGEINFO edge{};
    H::tagSRGBCONVERSIONINFO srgb{};
    SideRecords side[2];
    H::tagFILTERSIMPLEXINFO simplex{};
    H::tagFILTERDUPLEXINFO duplex{};
};

void fillSide(Kez::Morvi::tagNORMALFILTERINFO& n, Kez::Morvi::Brenik::tagSPECIALFILTERINFO& sp, Request& r, int side,
              const Options& o) {
    n.ulSize = sizeof n;
    sp.ulSize = sizeof sp;
    if (o.mode == "bw" || o.autoColour) n.pGrayToBinaryInfo = &r.binary;
    if (o.rotate != 0) n.pRotate90xInfo = &r.turn;
    SideRecords& s = r.side[side];
    if (o.autoSize || o.deskew) {
        n.bAutoSize = o.autoSize ? 1 : 0;
        n.bSkewCorrection = o.deskew ? 1 : 0;
        s.corners.ulSize = sizeof s.corners;
        // No size hint: the detector finds the document wherever it lies.
        s.corners.lTopTrim = s.corners.lBottomTrim = s.corners.lLeftTrim = s.corners.lRightTrim = -1;  // the detector's own
        sp.pDetect4PointsInfo = &s.corners;
    }
    if (o.autoColour) {
        s.colour.ulSize = sizeof s.colour;
        n.pDetectColorOrGrayInfo = &s.colour;
    }
    if (o.srgb) sp.pSRGBConversionInfo = &r.srgb;
    if (o.brightness != 0 || o.contrast != 0) n.pGRCInfo = &r.tone;
    if (o.saturation) n.bColorSaturation = 1;
    if (o.edge != 0) n.pEmphasisEdgeInfo = &r.edge;
    if (o.blank != 0) {
        s.blank.ulSize = sizeof s.blank;
        s.blank.lBlankSkipSlice = o.blank;
        n.pBlankPageInfo = &s.blank;
    }
}

void makeRequest(const Options& o, const Page& p, Request& r) {
    r.collect.ulSize = sizeof r.collect;
    r.collect.nCollectMode = 1;  // pixel rows come collected
    r.binary = {32, 0, 0, 128, 0};
    r.turn = {sizeof r.turn, o.rotate};
    r.tone.ulSize = sizeof r.tone;
    r.tone.ucBrightness = static_cast<std::uint8_t>(o.brightness != 0 ? o.brightness : 128);
    r.tone.ucContrast = static_cast<std::uint8_t>(o.contrast != 0 ? o.contrast : 128);
    for (int i = 0; i < 256; ++i) {
        r.tone.ucGrayTable[i] = r.tone.ucRedTable[i] = r.tone.ucGreenTable[i] = r.tone.ucBlueTable[i] =
            static_cast<std::uint8_t>(i);
    }
    r.edge = {sizeof r.edge, static_cast<std::uint64_t>(o.edge)};
    r.srgb.ulSize = sizeof r.srgb;
    Kez::tagIMAGEINFO in = p.info;
    in.lpImage = nullptr;
    Kez::tagIMAGEINFO out = in;
    const long resolution = o.resolution > 0 ? o.resolution : in.lXResolution;
    out.lWidth = in.lWidth * resolution / in.lXResolution;
    out.lHeight = in.lHeight * resolution / in.lYResolution;
    out.lXResolution = out.lYResolution = resolution;
    out.ulRGBOrder = Kez::PIXEL_ORDER;
    const bool colour = o.mode == "colour" || (o.mode.empty() && in.lSpp == 3);  // automatic colour decides later
    out.lSpp = colour ? 3 : 1;
    out.lBps = o.mode == "bw" ? 1 : 8;
    out.lSync = CImg::calcMinSync(out.lWidth, out.lBps, out.lSpp, Kez::PIXEL_ORDER);
    out.tImageSize = CImg::calcSize(out.lSync, out.lHeight, out.lSpp, Kez::PIXEL_ORDER);
    if (o.duplex) {
        H::tagFILTERDUPLEXINFO& d = r.duplex;
        d.ulSize = sizeof d;
        d.input = in;
        d.output = out;
        fillSide(d.normalFront, d.specialFront, r, 0, o);
        fillSide(d.normalBack, d.specialBack, r, 1, o);
        if (!p.jpeg) d.specialFront.pCollectModeInfo = &r.collect;
    } else {
        H::tagFILTERSIMPLEXINFO& s = r.simplex;
        s.ulSize = sizeof s;
        s.input = in;
        s.output = out;
        fillSide(s.normal, s.special, r, 0, o);
        if (!p.jpeg) s.special.pCollectModeInfo = &r.collect;
    }
}

// Bytes [from, from + count) of the page as an image of the library's.
bool band(const Page& p, std::size_t from, std::size_t count, CImg& img) {
    const Kez::tagIMAGEINFO& d = p.info;
    if (p.jpeg) {
        if (!img.createJpg(p.streamWidth, 8, d.lSpp, d.lXResolution, d.lYResolution, count)) return false;
    } else {
        const long lines = static_cast<long>(count / static_cast<std::size_t>(d.lSync));
        if (!img.createImg(d.lWidth, lines, 8, d.lSpp, Kez::PIXEL_ORDER, d.lXResolution, d.lYResolution)) return false;
    }
    std::memcpy(img.info().lpImage, p.bytes.data() + from, count);
    return true;
}

struct Result {
    int code = 0;
    CImg front, back;
    SideRecords side[2];  // what the filter wrote into the records
};

// The page through the static filter, whole (bandBytes 0) or in bands.
Result run(const Options& o, const Page& p, std::size_t bandBytes) {
    Request r;
    makeRequest(o, p, r);
    Result result;
    const std::size_t total = p.bytes.size();
    std::size_t step = bandBytes == 0 ? total : bandBytes;
    if (!p.jpeg) {  // whole lines
        const std::size_t row = static_cast<std::size_t>(p.info.lSync);
        step = std::max(row, step / row * row);
    }
    for (std::size_t at = 0; at < total; at += step) {
        const std::size_t count = std::min(step, total - at);
        const bool first = at == 0, last = at + count >= total;
        CImg in, front, back;
        if (!band(p, at, count, in)) {
            result.code = 3;
            return result;
        }
        int code;
        if (o.duplex) {
            H::tagFILTERDUPLEXINFO* d = &r.duplex;
            code = first && last ? H::FilterDuplex(front, back, in, d)
                   : first       ? H::FilterDuplexFirst(front, back, in, d)
                   : last        ? H::FilterDuplexLast(front, back, in, d)
                                 : H::FilterDuplexMiddle(front, back, in, d);
        } else {
            H::tagFILTERSIMPLEXINFO* s = &r.simplex;
            code = first && last ? H::FilterSimplex(front, in, s)
                   : first       ? H::FilterSimplexFirst(front, in, s)
                   : last        ? H::FilterSimplexLast(front, in, s)
                                 : H::FilterSimplexMiddle(front, in, s);
        }
        if (code != 0) {
            result.code = code;
            return result;
        }
        if (last) {
            result.front.attachImg(front);
            result.back.attachImg(back);
        }
    }
    result.side[0] = r.side[0];
    result.side[1] = r.side[1];
    return result;
}

bool samePixels(const CImg& a, const CImg& b) {
    const Kez::tagIMAGEINFO& x = a.info();
    const Kez::tagIMAGEINFO& y = b.info();
    if (x.lWidth != y.lWidth || x.lHeight != y.lHeight || x.lBps != y.lBps || x.lSpp != y.lSpp) return false;
    if (x.lpImage == nullptr || y.lpImage == nullptr) return x.lpImage == y.lpImage;
    const std::size_t row = static_cast<std::size_t>(CImg::calcMinSync(x.lWidth, x.lBps, x.lSpp, Kez::PIXEL_ORDER));
    for (long line = 0; line < x.lHeight; ++line) {
        if (std::memcmp(static_cast<const std::uint8_t*>(x.lpImage) + line * x.lSync,
                        static_cast<const std::uint8_t*>(y.lpImage) + line * y.lSync, row) != 0) {
            return false;
        }
    }
    return true;
}

bool writeSide(const std::string& path, const CImg& side) {
    const Kez::tagIMAGEINFO& d = side.info();
    if (d.lpImage == nullptr || d.ulRGBOrder != Kez::PIXEL_ORDER) return false;
    return save_bmp(path.c_str(), static_cast<const unsigned char*>(d.lpImage), d.lWidth, d.lHeight, d.lXResolution,
                    d.lYResolution, d.lBps * d.lSpp, d.lSync) == 0;
}

const char* describeCode(int code) {
    switch (code) {
        case 2: return "a request or page the filter refuses";
        case 3: return "out of memory";
        case 5: return "calls out of sequence";
        default: return "failure";
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    Page page;
    if (!readFile(o.input, page.bytes)) {
        std::fprintf(stderr, "halvo-filter: cannot read %s\n", o.input.c_str());
        return 2;
    }
    const bool isJpeg = page.bytes.size() >= 2 && page.bytes[0] == 0xFF && page.bytes[1] == 0xD8;
    if (isJpeg ? !jpegPage(o, page) : !pnmPage(o, page)) {
        std::fprintf(stderr, "halvo-filter: %s is not a JPEG page or a binary 8-bit PPM or PGM page\n",
                     o.input.c_str());
        return 2;
    }
    if (o.duplex && !page.jpeg) usageError("--duplex takes a two-sided JPEG sheet");

    const auto start = std::chrono::steady_clock::now();
    Result result = run(o, page, o.bands);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (result.code != 0) {
        std::fprintf(stderr, "halvo-filter: the filter answered %d (%s)\n", result.code, describeCode(result.code));
        return 1;
    }
    std::printf("%s: %.1f ms%s\n", o.input.c_str(), ms, o.bands > 0 ? " in bands" : "");
    if (o.bands > 0) {
        Result whole = run(o, page, 0);
        const bool same = whole.code == 0 && samePixels(whole.front, result.front) &&
                          samePixels(whole.back, result.back);
        std::printf("bands of %zu bytes and the whole page give %s pages\n", o.bands, same ? "the same" : "different");
    }
    int failed = 0;
    const CImg* sides[2] = {&result.front, &result.back};
    const char* names[2] = {"front", "back"};
    for (int s = 0; s < (o.duplex ? 2 : 1); ++s) {
        const Kez::tagIMAGEINFO& d = sides[s]->info();
        const std::string path = o.output + "/" + names[s] + ".bmp";
        if (!writeSide(path, *sides[s])) {
            std::fprintf(stderr, "halvo-filter: cannot write %s\n", path.c_str());
            ++failed;
            continue;
        }
        std::printf("%s: %ld x %ld, %ld bit%s, %ld dpi\n", path.c_str(), static_cast<long>(d.lWidth),
                    static_cast<long>(d.lHeight), static_cast<long>(d.lBps * d.lSpp), d.lBps * d.lSpp == 1 ? "" : "s",
                    static_cast<long>(d.lXResolution));
        const SideRecords& records = result.side[s];
        if (o.autoSize || o.deskew) {
            const auto& rect = records.corners.rectDoc;
            std::printf("%s: document found at (%ld, %ld) - (%ld, %ld)\n", names[s], static_cast<long>(rect.left),
                        static_cast<long>(rect.top), static_cast<long>(rect.right), static_cast<long>(rect.bottom));
        }
        if (o.blank != 0) std::printf("%s: %s\n", names[s], records.blank.bBlankPage != 0 ? "blank" : "not blank");
    }
    return failed == 0 ? 0 : 1;
}
