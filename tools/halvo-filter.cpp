// halvo-filter: runs a page through the Halvo filter chain of
// libMorviHalvo.so, as the data source does, and writes each side it gives
// as a bitmap (the library's own save_bmp). It links the shared library
// alone and reaches the filter and the images only through its exports;
// JPEG pages are decoded whole with the codec itself, to refuse one cut
// short or damaged before the filter has it; TIFF and PNG pages are read by
// the tools' codecs, which need no image library (PageCodecs.h).
//
// Inputs: a JPEG page as the scanner sends it (with --duplex a two-sided
// sheet, one stream whose restart intervals alternate front and back), or
// a TIFF, PNG or binary PPM, PGM or PBM page of collected lines (with --duplex a raw
// two-sided sheet, each line the front's line then the back's). With
// --make-sheet the tool first makes the two-sided JPEG sheet the scanner
// would send from two pages, keeps it beside the output and runs it.
// Whole, or with --bands in bands of about that many bytes (then also
// whole, to say whether the bands gave the same pages). The request's
// steps as the data source asks for them: automatic size and deskew (with
// each side's corner record, the document found reported), automatic
// colour, sRGB conversion, the tone curve, colour saturation, edge
// emphasis and the blank-page test (its verdict reported).
//
// A raw two-sided sheet reaches the filter as two collected images (the
// entry point that takes the back as an image of its own): the filter's
// own raw collection widens lines to 16-bit samples, which only the
// calibration steps take.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <csetjmp>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>  // after jpeglib.h, whose types it needs
#include <sys/stat.h>

#include "MorviHalvo/HalvoFilter.h"
#include "MorviHalvo/ZeddikLogger.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/NormalFilter.h"
#include "MorviZeddik/Rotate90x.h"
#include "JpegClaim.h"
#include "Kez/JpegMarkers.h"
#include "PageCodecs.h"
#include "ScanSim/TwoSidedJpeg.h"
#include "BatchFolder.h"
#include "SheetEdge.h"
#include "WholeFile.h"

namespace H = Kez::Morvi::Halvo;
using Kez::Morvi::CImg;

namespace {

using Bytes = std::vector<std::uint8_t>;

const char kUsage[] =
    "usage: halvo-filter [options] INPUT OUTPUT-FOLDER\n"
    "       halvo-filter [options] --make-sheet FRONT BACK OUTPUT-FOLDER\n"
    "Runs a page through the Halvo filter chain (libMorviHalvo.so) and writes\n"
    "front.bmp (and back.bmp) in OUTPUT-FOLDER, made when missing.\n"
    "Every input is decoded whole before the filter runs (each side of a\n"
    "two-sided sheet on its own): a page cut short or damaged is refused.\n"
    "INPUT: a JPEG page, or with --duplex a two-sided JPEG sheet (one stream,\n"
    "       restart intervals alternating front and back); or a TIFF, PNG or\n"
    "       binary PPM (P6), PGM (P5) or PBM (P4) page of collected lines, 8\n"
    "       bits a sample (1-bit pages as gray, black 0 and white 255; a TIFF's\n"
    "       or PNG's stored resolution taken), with --duplex a raw\n"
    "       two-sided sheet: each line the front's line, then the back's, so\n"
    "       twice a side's width (filtered whole, not in bands).\n"
    "options:\n"
    "  --duplex           the input is a two-sided sheet\n"
    "  --make-sheet FRONT BACK  makes the two-sided JPEG sheet the scanner\n"
    "                     would send from two pages (JPEG, TIFF, PNG or PNM),\n"
    "                     writes it as sheet.jpg in OUTPUT-FOLDER (JPEG quality\n"
    "                     90) and runs it as --duplex; sides of different sizes\n"
    "                     lie at the top left of a sheet of the larger, the\n"
    "                     rest white; a gray side beside a colour one is colour\n"
    "  --offset MICRONS  the scanner's feed offset, how much later the back is\n"
    "                     read than the front (default 0): the filter cuts it\n"
    "                     off the back, a two-sided page is that much shorter\n"
    "                     than its sheet, and --make-sheet lays the back lower\n"
    "  --dpi N            the input's resolution when it gives none (default 300)\n"
    "  --resolution N     the output resolution (default the input's)\n"
    "  --mode colour|gray|bw  the output (default colour for colour input, else gray;\n"
    "                     color and grey taken too)\n"
    "  --rotate 0|90|180|270  a turn clockwise\n"
    "  --bands BYTES      feeds the input in bands of about BYTES bytes, runs it\n"
    "                     whole too and says whether both gave the same pages\n"
    "  --auto-size        finds the document on the backing and cuts it out\n"
    "                     (says where it was found)\n"
    "  --deskew           finds the document and straightens it: with --auto-size\n"
    "                     at the size found, else at the input's size with white\n"
    "                     where the page does not cover it. A page with no sheet\n"
    "                     edge (paper all round the print) gives its print's block\n"
    "                     as the document, and a line says so: morvi-deskew\n"
    "                     straightens such pages by their text lines\n"
    "  --auto-colour      colour, gray or black and white by what the page holds\n"
    "  --srgb             converts colour to sRGB\n"
    "  --brightness N, --contrast N  the tone curve (1-255, 128 unchanged)\n"
    "  --saturation       strengthens the colours\n"
    "  --edge N           edge emphasis of strength N (1-3)\n"
    "  --blank LEVEL      tests each side for a blank page at LEVEL (1-100) and\n"
    "                     says which are blank\n"
    "  --help             this text\n"
    "Exit status: 0 done, 1 the job failed (an input that cannot be read, the\n"
    "filter refused the page, a file could not be written, no output folder),\n"
    "2 the command line was wrong. Files of an earlier run in OUTPUT-FOLDER\n"
    "are counted: those written again are replaced, the others (a back, a\n"
    "sheet) left.\n"
    "\n"
    "Examples:\n"
    "  halvo-filter --mode gray page.jpg halvo-out\n"
    "  halvo-filter --dpi 200 --make-sheet front.ppm back.pgm halvo-out\n";

struct Options {
    std::string input, output;
    std::string sheetFront, sheetBack;  // --make-sheet's pages
    bool duplex = false;
    long dpi = 300, resolution = 0, rotate = 0, offset = 0;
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
        } else if (a == "--make-sheet") {
            o.sheetFront = value();
            o.sheetBack = value();
            o.duplex = true;
        } else if (a == "--offset") {
            o.offset = number("--offset", value(), 0, 100000);
        } else if (a == "--dpi") {
            o.dpi = number("--dpi", value(), 50, 1200);
        } else if (a == "--resolution") {
            o.resolution = number("--resolution", value(), 50, 1200);
        } else if (a == "--rotate") {
            o.rotate = number("--rotate", value(), 0, 270);
            if (o.rotate % 90 != 0) usageError("--rotate takes 0, 90, 180 or 270");
        } else if (a == "--mode") {
            o.mode = value();
            // The other tools' words for the same modes are taken too.
            if (o.mode == "color") o.mode = "colour";
            if (o.mode == "grey") o.mode = "gray";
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
    if (o.sheetFront.empty()) {
        if (positional.size() != 2) usageError("give an input page and an output folder");
        o.input = positional[0];
    } else if (positional.size() != 1) {
        usageError("--make-sheet FRONT BACK: give one output folder after them");
    }
    if (o.autoColour && !o.mode.empty()) usageError("--auto-colour chooses the mode itself: give no --mode");
    o.output = positional.back();
    return o;
}

// The page as the filter takes it: its descriptor (one side's for a
// duplex sheet), and its bytes (a JPEG stream or the pixel rows).
struct Page {
    Kez::tagIMAGEINFO info{};
    bool jpeg = false;
    long streamWidth = 0;      // the width of the stream's image (both sides of a sheet)
    std::size_t rowBytes = 0;  // a line of collected rows (both sides of a raw sheet)
    Bytes bytes;
};

// An image of 8-bit samples, rows top down and unpadded, as read from a file.
struct Raster {
    long width = 0, height = 0, samples = 0;
    long xdpi = 0, ydpi = 0;  // 0: the file states none
    Bytes pixels;
};

// The most samples an image read may hold (a side of A4 at 1200 dpi in
// colour holds about 420 million): a small file that claims more is
// refused before anything is allocated.
constexpr std::size_t kLargestImage = std::size_t{1} << 29;

bool fail(std::string& why, std::string text) {
    why = std::move(text);
    return false;
}

std::string beyondTheTool(long width, long height) {
    return "its size " + std::to_string(width) + " x " + std::to_string(height) + " is beyond what the tool reads (" +
           std::to_string(kLargestImage) + " samples)";
}

// The codec's warnings of damage end a decode as its errors do: data the
// codec had to make up or skip (a stream cut short, a damaged or
// extraneous segment) is no page. Its other notes (a JFIF revision, an
// unknown segment) leave the stream whole. The codec's own words are kept
// as the reason.
struct CodecError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

[[noreturn]] void codecFailed(j_common_ptr c) {
    CodecError* e = reinterpret_cast<CodecError*>(c->err);
    e->mgr.format_message(c, e->text);
    std::longjmp(e->jump, 1);
}

void codecMessage(j_common_ptr c, int level) {
    if (level >= 0) return;
    switch (c->err->msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_EXTRANEOUS_DATA: codecFailed(c);
        default: break;  // a note on an odd but whole stream (a JFIF revision, an unknown segment)
    }
}

// Decodes a whole JPEG stream into 8-bit gray or RGB rows; with `keep`
// false every row goes to one line's buffer, which is dropped: the stream
// is only checked and its header's fields kept.
bool decodeJpeg(const Bytes& stream, Raster& r, bool keep, std::string& why) {
    CodecError error{};
    jpeg_decompress_struct codec{};
    codec.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = codecFailed;
    error.mgr.emit_message = codecMessage;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&codec);
        r.pixels = Bytes();
        return fail(why, std::string("the JPEG stream does not decode (") + error.text + ")");
    }
    jpeg_create_decompress(&codec);
    jpeg_mem_src(&codec, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&codec, TRUE);
    r.width = static_cast<long>(codec.image_width);
    r.height = static_cast<long>(codec.image_height);
    r.samples = codec.num_components;
    if (const std::string refused = KezTools::jpegComponentsRefused(r.samples); !refused.empty()) {
        jpeg_destroy_decompress(&codec);
        return fail(why, refused);
    }
    if (std::size_t{codec.image_width} * codec.image_height * 3 > kLargestImage) {
        jpeg_destroy_decompress(&codec);
        return fail(why, beyondTheTool(r.width, r.height));
    }
    std::string cut;
    if (!KezTools::jpegCanHoldItsPage(stream.data(), stream.size(), cut)) {
        jpeg_destroy_decompress(&codec);
        return fail(why, "the JPEG stream does not decode (" + cut + ")");
    }
    codec.out_color_space = r.samples == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // A density in dots per inch or per centimetre; none without a unit.
    r.xdpi = Kez::jfifDotsPerInch(codec.density_unit, codec.X_density);
    r.ydpi = Kez::jfifDotsPerInch(codec.density_unit, codec.Y_density);
    if (r.xdpi <= 0 || r.ydpi <= 0) r.xdpi = r.ydpi = 0;
    const std::size_t row = static_cast<std::size_t>(r.width * r.samples);
    r.pixels.resize(keep ? row * static_cast<std::size_t>(r.height) : row);
    jpeg_start_decompress(&codec);
    while (codec.output_scanline < codec.output_height) {
        JSAMPROW line = r.pixels.data() + (keep ? row * codec.output_scanline : 0);
        jpeg_read_scanlines(&codec, &line, 1);
    }
    jpeg_finish_decompress(&codec);
    jpeg_destroy_decompress(&codec);
    if (!keep) r.pixels = Bytes();
    return true;
}

// The two sides of a two-sided sheet as streams of their own: the sheet's
// header up to its scan, then every other restart interval (the front's
// the even ones, the back's the odd ones) with markers numbered anew, then
// the end of the image. False when the stream has no scan or fewer than two
// intervals to alternate.
bool splitSheet(const Bytes& b, Bytes sides[2], std::string& why) {
    Kez::JpegHeaders headers;
    if (!Kez::walkJpegHeaders(b.data(), b.size(), headers) || headers.scanData == 0)
        return fail(why, "truncated or damaged JPEG stream (no scan)");
    const std::size_t scan = headers.scanData;
    std::vector<std::pair<std::size_t, std::size_t>> intervals;
    std::size_t from = scan, i = scan;
    for (; i + 1 < b.size(); ++i) {
        if (b[i] != 0xFF || b[i + 1] == 0x00 || b[i + 1] == 0xFF) continue;  // data, a stuffed byte or fill
        intervals.emplace_back(from, i);
        if (b[i + 1] < 0xD0 || b[i + 1] > 0xD7) break;  // the end of the image, or another marker
        from = i + 2;
        ++i;
    }
    if (i + 1 >= b.size()) intervals.emplace_back(from, b.size());  // cut short: the decode says so
    if (intervals.size() < 2) return fail(why, "not a two-sided sheet: its stream has no restart intervals to alternate");
    for (int s = 0; s < 2; ++s) {
        Bytes& side = sides[s];
        side.assign(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(scan));
        for (std::size_t k = static_cast<std::size_t>(s), n = 0; k < intervals.size(); k += 2, ++n) {
            if (n > 0) side.insert(side.end(), {0xFF, static_cast<std::uint8_t>(0xD0 + (n - 1) % 8)});
            side.insert(side.end(), b.begin() + static_cast<std::ptrdiff_t>(intervals[k].first),
                        b.begin() + static_cast<std::ptrdiff_t>(intervals[k].second));
        }
        side.insert(side.end(), {0xFF, 0xD9});
    }
    return true;
}

// A JPEG page, or with --duplex a two-sided sheet, decoded whole (each
// side of a sheet on its own) before the filter has it: the filter is
// handed the stream, and a stream cut short or damaged is refused here.
bool jpegPage(const Options& o, Page& p, std::string& why) {
    Raster r;
    if (!o.duplex) {
        if (!decodeJpeg(p.bytes, r, false, why)) return false;
    } else {
        Bytes sides[2];
        if (!splitSheet(p.bytes, sides, why)) return false;
        for (int s = 0; s < 2; ++s) {
            if (!decodeJpeg(sides[s], r, false, why)) return fail(why, (s == 0 ? "its front: " : "its back: ") + why);
        }
    }
    const long xdpi = r.xdpi > 0 ? r.xdpi : o.dpi, ydpi = r.ydpi > 0 ? r.ydpi : o.dpi;
    // A two-sided sheet's header states one side; the stream holds both.
    p.jpeg = true;
    p.streamWidth = o.duplex ? 2 * r.width : r.width;
    p.info = CImg::describe(0, 0, r.width, r.height, r.width * r.samples, 8, r.samples, Kez::JPEG_ORDER, xdpi, ydpi);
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

const char kNotAPage[] =
    "not an image the tool reads: neither a JPEG stream, a TIFF or PNG page nor a binary PPM, PGM or PBM page";

// A binary PPM, PGM or PBM image (the file's bytes, taken over) as 8-bit
// rows; a PBM's black comes as 0, its white as 255. The header's size is
// held against the bytes the file has before anything is taken.
bool readPnm(Bytes&& file, Raster& r, std::string& why) {
    const Bytes& b = file;
    if (b.size() < 2 || b[0] != 'P' || b[1] < '1' || b[1] > '7') return fail(why, kNotAPage);
    if (b[1] < '4' || b[1] > '6')
        return fail(why, std::string("unsupported PNM kind P") + static_cast<char>(b[1]) + " (binary P4, P5 and P6 are read)");
    const bool bits = b[1] == '4';
    r.samples = b[1] == '6' ? 3 : 1;
    std::size_t at = 2;
    long maxval = 255;
    if (!pnmField(b, at, r.width) || !pnmField(b, at, r.height) || (!bits && !pnmField(b, at, maxval)))
        return fail(why, at >= b.size() ? "truncated PNM header" : "damaged PNM header");
    if (maxval != 255) return fail(why, "unsupported PNM sample range (maxval " + std::to_string(maxval) + "; 255 is read)");
    if (r.width <= 0 || r.height <= 0 || at >= b.size() || std::isspace(b[at]) == 0)
        return fail(why, at >= b.size() ? "truncated PNM header" : "damaged PNM header");
    ++at;
    const auto width = static_cast<std::size_t>(r.width), height = static_cast<std::size_t>(r.height);
    const std::size_t row = width * static_cast<std::size_t>(r.samples);
    if (row * height > kLargestImage) return fail(why, beyondTheTool(r.width, r.height));
    const std::size_t stored = bits ? (width + 7) / 8 : row;
    if ((b.size() - at) / stored < height) {
        return fail(why, "truncated PNM: " + std::to_string(b.size() - at) + " of " + std::to_string(stored * height) +
                             " bytes of pixels");
    }
    if (!bits) {
        file.erase(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
        file.resize(row * height);
        r.pixels = std::move(file);
        return true;
    }
    r.pixels.resize(row * height);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* from = b.data() + at + y * stored;
        std::uint8_t* to = r.pixels.data() + y * row;
        for (std::size_t x = 0; x < width; ++x) to[x] = (from[x / 8] >> (7 - x % 8) & 1) != 0 ? 0 : 255;
    }
    return true;
}

// A TIFF or PNG page (the file's bytes, taken over) as 8-bit rows; a 1-bit
// page's black comes as 0, its white as 255, as a PBM's.
bool readCodecPage(Bytes&& file, Raster& r, std::string& why) {
    KezTools::PlainPage page;
    const KezTools::PageBound bound = [](long long width, long long height, int samples, std::string& reason) {
        if (width >= 1 && height >= 1 && static_cast<unsigned long long>(width * height) <= kLargestImage / samples)
            return true;
        return fail(reason, beyondTheTool(static_cast<long>(width), static_cast<long>(height)));
    };
    const Bytes b = std::move(file);
    if (!(KezTools::isTiff(b) ? KezTools::readTiff(b, bound, page, why) : KezTools::readPng(b, bound, page, why)))
        return false;
    r.width = page.width;
    r.height = page.height;
    r.samples = page.samples;
    r.xdpi = static_cast<long>(page.xdpi + 0.5);
    r.ydpi = static_cast<long>(page.ydpi + 0.5);
    if (page.bits == 8) {
        r.pixels = std::move(page.rows);
        return true;
    }
    const std::size_t width = static_cast<std::size_t>(r.width), stored = page.rowBytes();
    r.pixels.resize(width * static_cast<std::size_t>(r.height));
    for (std::size_t y = 0; y < static_cast<std::size_t>(r.height); ++y)
        for (std::size_t x = 0; x < width; ++x)
            r.pixels[y * width + x] = (page.rows[y * stored + x / 8] >> (7 - x % 8) & 1) != 0 ? 0 : 255;
    return true;
}

// A page file of rows: a TIFF, a PNG or a binary PNM page.
bool readRows(Bytes&& file, Raster& r, std::string& why) {
    if (KezTools::isTiff(file) || KezTools::isPng(file)) return readCodecPage(std::move(file), r, why);
    return readPnm(std::move(file), r, why);
}

// A page of collected lines; with --duplex a raw two-sided sheet, whose
// descriptor states one side. Its stored resolution, else --dpi.
bool rowsPage(const Options& o, Page& p, std::string& why) {
    Raster r;
    if (!readRows(std::move(p.bytes), r, why)) return false;
    p.bytes = std::move(r.pixels);
    p.streamWidth = r.width;
    p.rowBytes = static_cast<std::size_t>(r.width * r.samples);
    const long side = o.duplex ? r.width / 2 : r.width;
    const long xdpi = r.xdpi > 0 ? r.xdpi : o.dpi, ydpi = r.ydpi > 0 ? r.ydpi : o.dpi;
    p.info = CImg::describe(0, 0, side, r.height, side * r.samples, 8, r.samples, Kez::PIXEL_ORDER, xdpi, ydpi);
    return true;
}

[[noreturn]] void inputError(const std::string& message) {
    std::fprintf(stderr, "halvo-filter: %s\n", message.c_str());
    std::exit(1);
}

bool isJpeg(const Bytes& file) { return file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8; }

// A page file for a sheet: a JPEG, a TIFF, a PNG, or a binary PPM, PGM or
// PBM, read whole or refused with the reason.
void readSide(const std::string& path, Raster& r) {
    Bytes file;
    std::string why;
    if (!KezTools::readWhole(path, file, why) ||
        !(isJpeg(file) ? decodeJpeg(file, r, true, why) : readRows(std::move(file), r, why))) {
        inputError("cannot read " + path + ": " + why);
    }
}

// The two-sided sheet the scanner sends for the two pages: both sides at
// the sheet's size (the larger of each), in colour when either is, then
// encoded as one stream of alternating restart intervals, handed back as
// the page to run; the line that describes it in `said` (the sheet is kept
// as sheet.jpg once the output folder is there: keepSheet).
void makeSheet(const Options& o, Page& page, std::string& said) {
    Raster sides[2];
    const std::string* paths[2] = {&o.sheetFront, &o.sheetBack};
    for (int s = 0; s < 2; ++s) {
        readSide(*paths[s], sides[s]);
        if (sides[s].xdpi == 0) sides[s].xdpi = sides[s].ydpi = o.dpi;
    }
    if (sides[0].xdpi != sides[1].xdpi || sides[0].ydpi != sides[1].ydpi) {
        inputError(o.sheetFront + " is at " + std::to_string(sides[0].xdpi) + " x " + std::to_string(sides[0].ydpi) +
                   " dpi and " + o.sheetBack + " at " + std::to_string(sides[1].xdpi) + " x " +
                   std::to_string(sides[1].ydpi) + " dpi: the scanner reads both sides at one resolution");
    }
    KezSim::TwoSidedJpegSpec spec;
    spec.width = std::max(sides[0].width, sides[1].width);
    spec.lines = std::max(sides[0].height, sides[1].height);
    spec.samples = static_cast<int>(std::max(sides[0].samples, sides[1].samples));
    spec.xdpi = sides[0].xdpi;
    spec.ydpi = sides[0].ydpi;
    spec.quality = 90;
    // The back is read the feed offset later: its lines start that much
    // lower on the sheet, which is that much longer.
    const long shift = H::getOffset(spec.ydpi);
    spec.lines += shift;
    if (spec.width > 65500 || spec.lines > 65500) inputError("a sheet's sides are at most 65500 pixels each way");
    const auto width = static_cast<std::size_t>(spec.width);
    Bytes laid[2];
    for (int s = 0; s < 2; ++s) {
        const Raster& r = sides[s];
        laid[s].assign(width * static_cast<std::size_t>(spec.lines * spec.samples), 255);
        const auto from = static_cast<std::size_t>(r.samples), to = static_cast<std::size_t>(spec.samples);
        const std::size_t top = s == 1 ? static_cast<std::size_t>(shift) : 0;
        for (std::size_t y = 0; y < static_cast<std::size_t>(r.height); ++y) {
            const std::uint8_t* in = r.pixels.data() + y * static_cast<std::size_t>(r.width) * from;
            std::uint8_t* out = laid[s].data() + (top + y) * width * to;
            if (from == to) {
                std::memcpy(out, in, static_cast<std::size_t>(r.width) * to);
                continue;
            }
            for (std::size_t x = 0; x < static_cast<std::size_t>(r.width); ++x)
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
        }
        sides[s].pixels = Bytes();
    }
    KezSim::TwoSidedJpeg sheet = KezSim::makeTwoSidedJpeg(spec, laid[0], laid[1]);
    if (sheet.sheet.empty()) {
        std::fprintf(stderr, "halvo-filter: the two pages could not be encoded as a sheet\n");
        std::exit(1);
    }
    said = "a two-sided sheet of " + std::to_string(spec.width) + " x " + std::to_string(spec.lines) + ", " +
           (spec.samples == 3 ? "colour" : "gray") + ", " + std::to_string(spec.xdpi) + " dpi, " +
           std::to_string(sheet.sheet.size()) + " bytes";
    if (shift > 0) said += ", the back " + std::to_string(shift) + " lines lower";
    page.bytes = std::move(sheet.sheet);
}

// The sheet made of two pages, kept as sheet.jpg in the output folder.
void keepSheet(const Options& o, const Page& page, const std::string& said) {
    const std::string path = o.output + "/sheet.jpg";
    if (std::string why; !KezTools::writeWhole(path, page.bytes.data(), page.bytes.size(), why)) {
        std::fprintf(stderr, "halvo-filter: cannot write %s: %s\n", path.c_str(), why.c_str());
        std::exit(1);
    }
    std::printf("%s: %s\n", path.c_str(), said.c_str());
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
    H::tagSKEWMETHODINFO skew{};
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
        // The straightened page on white where it does not cover the output
        // (the input's size without --auto-size), not on the platen's colour,
        // which is black before a calibration.
        if (o.deskew) n.pSkewCorrectionInfo = &r.skew;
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
    r.skew = {sizeof r.skew, 0, 1};  // by the sheet's edges, white background
    Kez::tagIMAGEINFO in = p.info;
    in.lpImage = nullptr;
    Kez::tagIMAGEINFO out = in;
    const long resolution = o.resolution > 0 ? o.resolution : in.lXResolution;
    out.lWidth = in.lWidth * resolution / in.lXResolution;
    // A two-sided page is its sheet less the lines the back is read later.
    const long lines = o.duplex ? in.lHeight - H::getOffset(in.lYResolution) : in.lHeight;
    out.lHeight = lines * resolution / in.lYResolution;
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
        // A raw sheet's sides reach the filter as two collected images.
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
        const long lines = static_cast<long>(count / p.rowBytes);
        if (!img.createImg(d.lWidth, lines, 8, d.lSpp, Kez::PIXEL_ORDER, d.lXResolution, d.lYResolution)) return false;
    }
    std::memcpy(img.info().lpImage, p.bytes.data() + from, count);
    return true;
}

// The two sides of a raw sheet as the scanner reads them side by side in
// every line: the front the left half, the back the right half.
bool halves(const Page& p, CImg& front, CImg& back) {
    const Kez::tagIMAGEINFO& d = p.info;
    const auto side = static_cast<std::size_t>(d.lWidth * d.lSpp);
    for (CImg* img : {&front, &back}) {
        if (!img->createImg(d.lWidth, d.lHeight, 8, d.lSpp, Kez::PIXEL_ORDER, d.lXResolution, d.lYResolution))
            return false;
    }
    const Kez::tagIMAGEINFO& f = front.info();
    const Kez::tagIMAGEINFO& b = back.info();
    for (long y = 0; y < d.lHeight; ++y) {
        const std::uint8_t* line = p.bytes.data() + static_cast<std::size_t>(y) * p.rowBytes;
        std::memcpy(static_cast<std::uint8_t*>(f.lpImage) + y * f.lSync, line, side);
        std::memcpy(static_cast<std::uint8_t*>(b.lpImage) + y * b.lSync, line + side, side);
    }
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
    if (o.duplex && !p.jpeg) {  // a raw sheet: whole, its back an image of its own
        CImg in, inBack, front, back;
        if (!halves(p, in, inBack)) {
            result.code = 3;
            return result;
        }
        result.code = H::FilterDuplex(front, back, in, inBack, &r.duplex);
        result.front.attachImg(front);
        result.back.attachImg(back);
        result.side[0] = r.side[0];
        result.side[1] = r.side[1];
        return result;
    }
    const std::size_t total = p.bytes.size();
    std::size_t step = bandBytes == 0 ? total : bandBytes;
    if (!p.jpeg) {  // whole lines
        const std::size_t row = p.rowBytes;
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

// A side through the library's save_bmp, whole or not at all.
bool writeSide(const std::string& path, const CImg& side, std::string& why) {
    const Kez::tagIMAGEINFO& d = side.info();
    if (d.lpImage == nullptr || d.ulRGBOrder != Kez::PIXEL_ORDER) {
        why = "the filter gave no page for it";
        return false;
    }
    return KezTools::writeWhole(
        path,
        [&](const std::string& temporary, std::string&) {
            return save_bmp(temporary.c_str(), static_cast<const unsigned char*>(d.lpImage), d.lWidth, d.lHeight,
                            d.lXResolution, d.lYResolution, d.lBps * d.lSpp, d.lSync) == 0;
        },
        why);
}

// A filter result in words: its name and meaning.
std::string describeCode(int code) {
    const char* meaning = "a result the filter does not give";
    switch (code) {
        case Kez::Morvi::RTN_NOSPT: meaning = "a step not applicable to this page or state"; break;
        case Kez::Morvi::RTN_PAR: meaning = "a request record or a page the filter refuses"; break;
        case Kez::Morvi::RTN_NOMEM: meaning = "out of memory"; break;
        case Kez::Morvi::RTN_DEBUG: meaning = "an internal error, or a calibration step too many"; break;
        case Kez::Morvi::RTN_SEQ: meaning = "calls out of sequence"; break;
        default: break;
    }
    return std::to_string(code) + " (" + Kez::Morvi::rtnName(code) + ": " + meaning + ")";
}

// The output folder, made when missing as the other tools make theirs,
// once the input was read: it must take a file.
void makeOutputFolder(const std::string& folder) {
    if (std::string why; !KezTools::writableFolder(folder, why)) inputError(why);
}

// Whether the document the filter found on side `s` is a sheet on its
// backing: false when the ring outside the found corners is as light as the
// paper inside them (paper all round the print, whose block the detector
// then took for the document). The corners are the filter's, at the output
// resolution; the side's gray is the input's (a JPEG decoded again). The
// ring lies 4 to 6 mm out, beyond the detector's own trim of about 2 mm.
bool sheetEdgeFound(const Options& o, const Page& p, int s, const H::tagDETECT4POINTSINFO& c) {
    Raster held;
    KezTools::GrayRows g;
    const Kez::tagIMAGEINFO& in = p.info;
    if (p.jpeg) {
        std::string why;
        Bytes sides[2];
        if (o.duplex && !splitSheet(p.bytes, sides, why)) return true;
        if (!decodeJpeg(o.duplex ? sides[s] : p.bytes, held, true, why)) return true;
        g = KezTools::GrayRows(held.pixels.data(), held.width * held.samples, held.samples, held.width, held.height);
    } else {
        g = KezTools::GrayRows(p.bytes.data() + s * in.lWidth * in.lSpp, static_cast<std::int64_t>(p.rowBytes), in.lSpp,
                               in.lWidth, in.lHeight);
    }
    const double res = static_cast<double>(o.resolution > 0 ? o.resolution : in.lXResolution);
    const double sx = static_cast<double>(in.lXResolution) / res, sy = static_cast<double>(in.lYResolution) / res;
    const Kez::tagPOINT ring[4] = {c.LeftTop, c.RightTop, c.RightBottom, c.LeftBottom};  // clockwise on screen
    KezTools::Outline outline;
    for (int i = 0; i < 4; ++i) {
        outline.x[i] = static_cast<double>(ring[i].x) * sx;
        outline.y[i] = static_cast<double>(ring[i].y) * sy;
    }
    KezTools::EdgeBands bands;
    bands.ringFrom = 4;
    bands.ringTo = 6;
    return KezTools::measureSheetEdge(g, outline, static_cast<double>(in.lXResolution) / 25.4, bands).sheetEdge();
}

// A file the tool writes in its output folder.
bool filterFile(const std::string& name) { return name == "front.bmp" || name == "back.bmp" || name == "sheet.jpg"; }

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    KezTools::catchStopSignals(false);  // a signal leaves no file half written
    H::setOffset(o.offset);
    // An output folder that is a file is refused before the input is read.
    if (std::error_code ec; std::filesystem::exists(o.output, ec) && !std::filesystem::is_directory(o.output, ec))
        inputError("the output folder " + o.output + " is not a folder");
    // The input is read and checked whole before any work, and before the
    // output folder is made or its earlier files are warned of: a page cut
    // short, damaged or not a page file (a folder) is refused with the
    // reason.
    Page page;
    std::string why, sheetSaid;
    if (!o.sheetFront.empty()) {
        makeSheet(o, page, sheetSaid);
    } else if (!KezTools::readWhole(o.input, page.bytes, why)) {
        inputError("cannot read " + o.input + ": " + why);
    }
    const std::string read = o.sheetFront.empty() ? o.input : o.output + "/sheet.jpg";
    if (isJpeg(page.bytes) ? !jpegPage(o, page, why) : !rowsPage(o, page, why)) inputError("cannot read " + read + ": " + why);
    makeOutputFolder(o.output);
    // An earlier run's files: this run replaces those it writes again; a
    // one-sided run leaves an earlier back, a run without --make-sheet an
    // earlier sheet (unless it is this run's input).
    std::vector<std::string> earlier = KezTools::earlierPages(o.output, filterFile);
    if (std::error_code ec; o.sheetFront.empty() && std::filesystem::equivalent(o.input, o.output + "/sheet.jpg", ec))
        earlier.erase(std::remove(earlier.begin(), earlier.end(), "sheet.jpg"), earlier.end());
    if (!earlier.empty())
        std::fprintf(stderr, "halvo-filter: warning: %s\n", KezTools::earlierPagesWarning(o.output, earlier).c_str());
    std::vector<std::string> written;
    if (!o.sheetFront.empty()) {
        keepSheet(o, page, sheetSaid);
        o.input = read;
    }
    if (o.duplex && !page.jpeg) {
        if (page.streamWidth % 2 != 0) {
            inputError("a raw two-sided sheet holds its two sides side by side: " + o.input + "'s width, " +
                       std::to_string(page.streamWidth) + ", is odd");
        }
        if (o.bands > 0) usageError("--bands: a raw two-sided sheet is filtered whole, its sides as two images");
    }
    if (o.duplex && page.info.lHeight <= H::getOffset(page.info.lYResolution)) {
        inputError(o.input + " has " + std::to_string(page.info.lHeight) + " lines: a two-sided sheet is longer than" +
                   " the feed offset, " + std::to_string(H::getOffset(page.info.lYResolution)) + " lines");
    }

    const auto start = std::chrono::steady_clock::now();
    Result result = run(o, page, o.bands);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (result.code != 0) {
        std::fprintf(stderr, "halvo-filter: the filter answered %s\n", describeCode(result.code).c_str());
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
        if (std::string why; !writeSide(path, *sides[s], why)) {
            std::fprintf(stderr, "halvo-filter: cannot write %s: %s\n", path.c_str(), why.c_str());
            ++failed;
            continue;
        }
        written.push_back(std::string(names[s]) + ".bmp");
        std::printf("%s: %ld x %ld, %ld bit%s, %ld dpi\n", path.c_str(), static_cast<long>(d.lWidth),
                    static_cast<long>(d.lHeight), static_cast<long>(d.lBps * d.lSpp), d.lBps * d.lSpp == 1 ? "" : "s",
                    static_cast<long>(d.lXResolution));
        const SideRecords& records = result.side[s];
        if (o.autoSize || o.deskew) {
            const auto& rect = records.corners.rectDoc;
            std::printf("%s: document found at (%ld, %ld) - (%ld, %ld)\n", names[s], static_cast<long>(rect.left),
                        static_cast<long>(rect.top), static_cast<long>(rect.right), static_cast<long>(rect.bottom));
            if (!sheetEdgeFound(o, page, s, records.corners)) {
                std::printf("%s: no sheet edge found (paper all round the print): the document found is the print's "
                            "block, %s; morvi-deskew straightens such pages by their text lines\n",
                            names[s], o.deskew ? "straightened by its outline" : "cut out");
            }
        }
        if (o.blank != 0) std::printf("%s: %s\n", names[s], records.blank.bBlankPage != 0 ? "blank" : "not blank");
    }
    if (!o.sheetFront.empty()) written.push_back("sheet.jpg");
    if (const std::string outcome = KezTools::earlierPagesOutcome(o.output, earlier, written); !outcome.empty())
        std::printf("%s\n", outcome.c_str());
    return failed == 0 ? 0 : 1;
}
