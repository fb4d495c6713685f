// Converts images between the library's formats and common ones, so that
// results can be looked at:
//
//   kez-convert [--quality N] [--rotate r|l] [--gray|--binary|--colour] IN OUT
//
// IN may be a raw image file (.kez), a BMP, a PNM (P4, P5, P6) or a JPEG;
// OUT is chosen by its extension: .kez, .bmp, .pbm/.pgm/.ppm/.pnm or .jpg.
// A raw file that holds a JPEG stream is decoded for the other formats.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Kez/ImgEdit.h"
#include "Kez/ImgFile.h"
#include "Kez/ImgJpg.h"
#include "KezIp/ImgInfPtr.h"

using Kez::tagIMAGEINFO;
using Kez::Morvi::CImg;
using Kez::Morvi::CImgEdit;
using Kez::Morvi::CImgFile;
using Kez::Morvi::CImgJpg;

namespace {

std::string extension(const std::string& path) {
    const auto dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool readFile(const std::string& path, std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::uint8_t* pixels(CImg& img) { return static_cast<std::uint8_t*>(static_cast<tagIMAGEINFO*>(img)->lpImage); }

// PNM header fields, skipping white space and comments.
bool pnmNumber(const std::vector<unsigned char>& b, std::size_t& at, long& value) {
    for (;;) {
        while (at < b.size() && std::isspace(b[at])) ++at;
        if (at < b.size() && b[at] == '#') {
            while (at < b.size() && b[at] != '\n') ++at;
            continue;
        }
        break;
    }
    if (at >= b.size() || !std::isdigit(b[at])) return false;
    value = 0;
    while (at < b.size() && std::isdigit(b[at])) {
        value = value * 10 + (b[at++] - '0');
        if (value > 1000000) return false;
    }
    return true;
}

bool loadPnm(const std::vector<unsigned char>& b, CImg& img) {
    if (b.size() < 3 || b[0] != 'P' || (b[1] != '4' && b[1] != '5' && b[1] != '6')) return false;
    const char kind = static_cast<char>(b[1]);
    std::size_t at = 2;
    long width = 0, height = 0, maxval = 1;
    if (!pnmNumber(b, at, width) || !pnmNumber(b, at, height)) return false;
    if (kind != '4' && (!pnmNumber(b, at, maxval) || maxval != 255)) return false;
    ++at;  // the single white-space byte before the samples
    const long bps = kind == '4' ? 1 : 8, spp = kind == '6' ? 3 : 1;
    if (!img.createImg(width, height, bps, spp, Kez::PIXEL_ORDER, 0, 0) || img.isNull()) return false;
    const std::size_t row = static_cast<std::size_t>(img.info().lSync);
    if (at > b.size() || b.size() - at < row * static_cast<std::size_t>(height)) return false;
    std::memcpy(pixels(img), b.data() + at, row * static_cast<std::size_t>(height));
    return true;
}

bool savePnm(const std::string& path, CImg& img) {
    const tagIMAGEINFO& d = img.info();
    const long depth = d.lBps * d.lSpp;
    if (depth == 24 && d.ulRGBOrder == Kez::LINE_ORDER) {
        // Interleave the three sample lines of every line.
        CImg interleaved;
        interleaved.createImg(d.lWidth, d.lHeight, 8, 3, Kez::PIXEL_ORDER, d.lXResolution, d.lYResolution);
        if (interleaved.isNull()) return false;
        for (long y = 0; y < d.lHeight; ++y) {
            const std::uint8_t* line = pixels(img) + 3 * y * d.lSync;
            std::uint8_t* outLine = pixels(interleaved) + y * interleaved.info().lSync;
            for (long x = 0; x < d.lWidth; ++x)
                for (int s = 0; s < 3; ++s) outLine[3 * x + s] = line[s * d.lSync + x];
        }
        img.attachImg(interleaved);
    }
    const char kind = depth == 1 ? '4' : depth == 8 ? '5' : depth == 24 ? '6' : 0;
    if (kind == 0 || (d.lBps != 1 && d.lBps != 8)) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fprintf(f, "P%c\n%lld %lld\n", kind, static_cast<long long>(d.lWidth), static_cast<long long>(d.lHeight));
    if (kind != '4') std::fprintf(f, "255\n");
    const std::size_t row = static_cast<std::size_t>((d.lWidth * depth + 7) / 8);
    bool ok = true;
    for (long y = 0; y < d.lHeight && ok; ++y) ok = std::fwrite(pixels(img) + y * d.lSync, 1, row, f) == row;
    return std::fclose(f) == 0 && ok;
}

bool load(const std::string& path, CImgFile& img) {
    const std::string ext = extension(path);
    if (ext == "kez") return img.loadKez(path.c_str());
    if (ext == "bmp") return img.loadBmp(path.c_str());
    std::vector<unsigned char> bytes;
    if (!readFile(path, bytes)) return false;
    if (bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return CImgJpg::Decompress(bytes.data(), bytes.size(), img);
    return loadPnm(bytes, img);
}

bool rotate(CImg& img, bool right) {
    CImageInfoPtr p;
    if (!p.SetExternalImage(*Kez::asKezImageInfo(img)) || !(right ? p.Rotate90R() : p.Rotate90L())) return false;
    const tagKEZIMAGEINFO& d = *p->GetInfo();
    tagIMAGEINFO turned = *Kez::asImageInfo(const_cast<tagKEZIMAGEINFO*>(&d));
    turned.ulSize = Kez::kImageInfoSize;
    turned.ulRGBOrder = d.dwRGBOrder;
    return img.adoptCopy(turned, d.lpImage, d.tImageSize);
}

int usage() {
    std::fprintf(stderr, "usage: kez-convert [--quality N] [--rotate r|l] [--gray|--binary|--colour] IN OUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int quality = 85;
    char turn = 0;
    std::string convert;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quality" && i + 1 < argc) {
            quality = std::atoi(argv[++i]);
        } else if (arg == "--rotate" && i + 1 < argc) {
            turn = argv[++i][0];
        } else if (arg == "--gray" || arg == "--binary" || arg == "--colour") {
            convert = arg;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) return usage();
    const std::string& in = files[0];
    const std::string& out = files[1];

    CImgFile img;
    if (!load(in, img)) {
        std::fprintf(stderr, "kez-convert: cannot read %s\n", in.c_str());
        return 1;
    }
    const std::string outExt = extension(out);
    if (img.info().ulRGBOrder == Kez::JPEG_ORDER && (outExt != "kez" || turn || !convert.empty())) {
        CImg decoded;
        if (!CImgJpg::Decompress(img, decoded)) {
            std::fprintf(stderr, "kez-convert: the JPEG stream of %s does not decode\n", in.c_str());
            return 1;
        }
        img.attachImg(decoded);
    }
    bool ok = true;
    if (convert == "--gray") ok = CImgEdit::ToGray(img);
    if (convert == "--binary") ok = CImgEdit::ToBinary(img);
    if (convert == "--colour") ok = CImgEdit::ToColor(img);
    if (ok && (turn == 'r' || turn == 'l')) ok = rotate(img, turn == 'r');
    if (!ok) {
        std::fprintf(stderr, "kez-convert: the conversion is not possible for this image\n");
        return 1;
    }

    if (outExt == "kez")
        ok = img.saveKez(out.c_str());
    else if (outExt == "bmp")
        ok = img.saveBmp(out.c_str());
    else if (outExt == "jpg" || outExt == "jpeg")
        ok = img.saveJpg(out.c_str(), quality);
    else if (outExt == "pbm" || outExt == "pgm" || outExt == "ppm" || outExt == "pnm")
        ok = savePnm(out, img);
    else
        return usage();
    if (!ok) {
        std::fprintf(stderr, "kez-convert: cannot write %s in that format\n", out.c_str());
        return 1;
    }
    const tagIMAGEINFO& d = img.info();
    std::printf("%s: %lld x %lld, %lld bits x %lld samples\n", out.c_str(), static_cast<long long>(d.lWidth),
                static_cast<long long>(d.lHeight), static_cast<long long>(d.lBps), static_cast<long long>(d.lSpp));
    return 0;
}
