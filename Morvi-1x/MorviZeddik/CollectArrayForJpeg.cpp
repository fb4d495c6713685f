#include "MorviZeddik/CollectArrayForJpeg.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>

#include "Kez/KezJpeg.h"
#include "Kez/KezLogger.h"
#include "MorviZeddik/StageRecord.h"

namespace Kez::Morvi::Brenik {

namespace {

// An output stream under construction: never written past its capacity.
struct Side {
    std::uint8_t* data;
    std::uint64_t capacity;
    std::uint64_t length;
    std::uint8_t restart;  // the number its next restart marker carries

    bool put(std::uint8_t a, std::uint8_t b) {
        if (capacity - length < 2) return false;
        data[length++] = a;
        data[length++] = b;
        return true;
    }
    bool put(std::uint8_t a) {
        if (length == capacity) return false;
        data[length++] = a;
        return true;
    }
};

}  // namespace

bool CCollectArrayForJpeg::hasLength(std::uint8_t code) {
    return (code >= 0xC0 && code <= 0xC7) || (code >= 0xC9 && code <= 0xCF) || (code >= 0xDA && code <= 0xDF) ||
           (code >= 0xE0 && code <= 0xEF) || code == 0xFE;
}

bool CCollectArrayForJpeg::ProcessInHeaderSegment(const std::uint8_t* data, std::uint64_t rest, std::uint64_t& consumed,
                                                  JPEG_MARKER marker, std::uint64_t& segmentOffset,
                                                  std::uint64_t& segmentRest) {
    if (segmentOffset == 0) {
        // A new segment: its length counts its own two bytes (a smaller
        // value is taken as the bare length field).
        if (rest < 2) {
            consumed = rest;
            segmentOffset = rest;
            segmentRest = 2 - rest;
            return true;
        }
        const std::uint64_t length = std::uint64_t{data[0]} << 8 | data[1];
        segmentRest = length < 2 ? 2 : length;
    }
    if (segmentRest > rest) {
        consumed = rest;
        segmentOffset += rest;
        segmentRest -= rest;
        return true;
    }
    consumed = segmentRest;
    segmentOffset = 0;
    segmentRest = 0;
    return marker != M_SOS;
}

std::uint64_t CCollectArrayForJpeg::SeparateHeader(const std::uint8_t* src, std::uint64_t length,
                                                   Kez::tagIMAGEINFO& front, Kez::tagIMAGEINFO& back) {
    if (src == nullptr) return 0;
    std::uint64_t pos = 0;
    while (pos < length) {
        if (src[pos] != 0xFF) {
            ++pos;
            continue;
        }
        if (pos + 1 == length) return 0;  // a broken marker
        const std::uint8_t code = src[pos + 1];
        if (!hasLength(code)) {
            ++pos;
            continue;
        }
        std::uint64_t consumed = 0, offset = 0, segmentRest = 0;
        const bool more =
            ProcessInHeaderSegment(src + pos + 2, length - pos - 2, consumed, static_cast<JPEG_MARKER>(code), offset,
                                   segmentRest);
        pos += 2 + consumed;
        if (!more) break;
    }
    if (pos == 0 || front.lpImage == nullptr || back.lpImage == nullptr || pos > front.tImageSize ||
        pos > back.tImageSize)
        return 0;
    std::memcpy(front.lpImage, src, pos);
    std::memcpy(back.lpImage, src, pos);
    return pos;
}

tagRTN CCollectArrayForJpeg::SplitIntervals(const std::uint8_t* src, std::uint64_t length, Kez::tagIMAGEINFO& front,
                                            Kez::tagIMAGEINFO& back) {
    const std::uint64_t header = SeparateHeader(src, length, front, back);
    if (header == 0) return RTN_PAR;
    Side sides[2] = {{static_cast<std::uint8_t*>(front.lpImage), front.tImageSize, header, M_RST0},
                     {static_cast<std::uint8_t*>(back.lpImage), back.tImageSize, header, M_RST0}};
    int current = 0;
    std::uint64_t i = header;
    while (i < length) {
        const std::uint8_t b = src[i];
        if (b != 0xFF) {
            if (!sides[current].put(b)) return RTN_PAR;
            ++i;
            continue;
        }
        if (i + 1 == length) return RTN_PAR;
        const std::uint8_t code = src[i + 1];
        i += 2;
        if (code >= M_RST0 && code <= M_RST7) {
            Side& s = sides[current];
            if (!s.put(0xFF, s.restart)) return RTN_PAR;
            s.restart = static_cast<std::uint8_t>(s.restart == M_RST7 ? M_RST0 : s.restart + 1);
            current ^= 1;
        } else if (code == M_EOI) {
            if (!sides[current].put(0xFF, M_EOI) || !sides[current ^ 1].put(0xFF, M_EOI)) return RTN_PAR;
            break;  // whatever follows the end of the image is dropped
        } else if (!sides[current].put(0xFF, code)) {
            return RTN_PAR;
        }
    }
    front.tImageSize = sides[0].length;
    back.tImageSize = sides[1].length;
    return RTN_OK;
}

tagRTN CCollectArrayForJpeg::setInfo(CImg& /*img*/, void* info) {
    // The record is read only when it says it is one: a shorter one would
    // be read past its end.
    const auto* rec = stageRecord<const tagCOLLECTARRAYINFO>(info);
    if (rec == nullptr) return RTN_PAR;
    m_info = *rec;
    return RTN_OK;
}

tagRTN CCollectArrayForJpeg::IP(CImg& img) {
    if (img.info().ulRGBOrder < Kez::JPEG_ORDER)
        return m_bDuplex ? CCollectArrayForDuplex::CollectArray(img, m_back, m_info)
                         : CCollectArrayForSimplex::CollectArray(img, m_info);
    return m_bDuplex ? Separate(img) : DecompressJpeg(img);
}

tagRTN CCollectArrayForJpeg::IPBands(const CImgList& bands, CImg& page, void* info) {
    if (bands.empty() || bands.runningInfo().ulRGBOrder >= Kez::JPEG_ORDER) return RTN_NOSPT;
    // The record is taken as for the joined page (setInfo reads no page).
    if (setInfo(page, info) != RTN_OK) return RTN_NOSPT;
    return m_bDuplex ? CCollectArrayForDuplex::CollectBands(bands, page, m_back, m_info)
                     : CCollectArrayForSimplex::CollectBands(bands, page, m_info);
}

tagRTN CCollectArrayForJpeg::Separate(CImg& img) {
    const Kez::tagIMAGEINFO& in = img.info();
    if (in.lpImage == nullptr || in.lWidth <= 0 || in.lWidth % 2 != 0 || m_info.lHeight > JPEG_MAX_DIMENSION)
        return RTN_PAR;
    const auto* src = static_cast<const std::uint8_t*>(in.lpImage);
    bool interleaved = false;
    const std::int64_t frame = FrameWidth(src, in.tImageSize, interleaved);
    CImg front, back;
    if (frame > 0 && (frame == in.lWidth || !interleaved)) {
        if (frame % 2 != 0) {
            Kez::KezLogger::writeLog("%s side-by-side picture of an odd width %lld", "Separate",
                                     static_cast<long long>(frame));
            return RTN_PAR;
        }
        if (const tagRTN r = SplitPicture(in, front, back); r != RTN_OK) return r;
    } else {
        for (CImg* side : {&front, &back}) {
            if (!side->createJpg(in.lWidth / 2, 8, 3, in.lXResolution, in.lYResolution, in.tImageSize)) return RTN_PAR;
            if (side->isNull()) return RTN_NOMEM;
        }
        if (const tagRTN r = SplitIntervals(src, in.tImageSize, *front, *back); r != RTN_OK) return r;
        if (const tagRTN r = DecompressJpeg(front); r != RTN_OK) return r;
        if (const tagRTN r = DecompressJpeg(back); r != RTN_OK) return r;
    }
    img.attachImg(front);
    m_back.attachImg(back);
    return RTN_OK;
}

tagRTN CCollectArrayForJpeg::SplitPicture(const Kez::tagIMAGEINFO& in, CImg& front, CImg& back) {
    CImg whole;
    if (const tagRTN r = Decode(in, whole); r != RTN_OK) return r;
    const Kez::tagIMAGEINFO& w = whole.info();
    const std::int64_t half = w.lWidth / 2;
    const auto halfBytes = static_cast<std::size_t>(half * w.lSpp);
    // Every byte of both sides' unpadded rows is copied below.
    const std::int64_t sync = CImg::calcMinSync(half, 8, w.lSpp, Kez::PIXEL_ORDER);
    Kez::tagIMAGEINFO form =
        CImg::describe(0, 0, half, w.lHeight, sync, 8, w.lSpp, Kez::PIXEL_ORDER, in.lXResolution, in.lYResolution);
    for (CImg* side : {&front, &back}) {
        if (!side->createImgForOverwrite(form)) return RTN_PAR;
        if (side->isNull()) return RTN_NOMEM;
    }
    const auto* from = static_cast<const std::uint8_t*>(w.lpImage);
    auto* f = static_cast<std::uint8_t*>(front.info().lpImage);
    auto* b = static_cast<std::uint8_t*>(back.info().lpImage);
    const std::int64_t fs = front.info().lSync, bs = back.info().lSync;
    for (std::int64_t y = 0; y < w.lHeight; ++y, from += w.lSync, f += fs, b += bs) {
        std::memcpy(f, from, halfBytes);
        std::memcpy(b, from + halfBytes, halfBytes);
    }
    return RTN_OK;
}

std::int64_t CCollectArrayForJpeg::FrameWidth(const std::uint8_t* src, std::uint64_t length, bool& interleaved) {
    interleaved = false;
    if (src == nullptr) return 0;
    std::int64_t width = 0;
    std::uint64_t pos = 0;
    for (;;) {
        while (pos + 1 < length && !(src[pos] == 0xFF && hasLength(src[pos + 1]))) ++pos;
        if (length < 4 || pos > length - 4) return 0;  // no start of scan
        const std::uint8_t code = src[pos + 1];
        const std::uint64_t segment = std::uint64_t{src[pos + 2]} << 8 | src[pos + 3];
        // The frame headers: C0-C3, C5-C7, C9-CB, CD-CF; the width follows
        // the length, the precision and the height.
        const bool isFrame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (isFrame && width == 0) {
            if (segment < 7 || length - pos < 9) return 0;
            width = std::int64_t{src[pos + 7]} << 8 | src[pos + 8];
        }
        pos += 2 + std::max<std::uint64_t>(segment, 2);
        if (code == M_SOS) break;
    }
    for (const std::uint8_t *p = src + std::min(pos, length), *end = src + length; end - p >= 2;) {
        const void* ff = std::memchr(p, 0xFF, static_cast<std::size_t>(end - p - 1));
        if (ff == nullptr) break;
        p = static_cast<const std::uint8_t*>(ff);
        if (p[1] >= M_RST0 && p[1] <= M_RST7) {
            interleaved = true;
            break;
        }
        ++p;
    }
    return width;
}

tagRTN CCollectArrayForJpeg::DecompressJpeg(CImg& img) {
    CImg out;
    const tagRTN r = Decode(img.info(), out);
    if (r == RTN_OK) img.attachImg(out);
    return r;
}

tagRTN CCollectArrayForJpeg::Decode(const Kez::tagIMAGEINFO& in, CImg& out) {
    static constexpr const char* kName = "DecompressJpeg";
    if (in.lpImage == nullptr || in.tImageSize == 0 || in.tImageSize > ULONG_MAX) {
        Kez::KezLogger::writeLog("%s initJpegDecompress() '%s'", kName, "no stream");
        return RTN_PAR;
    }
    // The codec decodes no more lines than it could store in a header; a
    // larger count is refused before anything is made (the wrapper's int
    // would otherwise cut it).
    if (m_info.lHeight > JPEG_MAX_DIMENSION) {
        Kez::KezLogger::writeLog("%s initJpegDecompress() '%s'", kName, "page height above the codec's limit");
        return RTN_PAR;
    }
    const int lines = m_info.lHeight < 0 ? -1 : static_cast<int>(m_info.lHeight);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    std::jmp_buf returnPoint;
    createDecompErrorMgr(&cinfo, &err, &returnPoint);
    if (initJpegDecompress(&cinfo, static_cast<const unsigned char*>(in.lpImage), in.tImageSize, lines, true) != 0) {
        Kez::KezLogger::writeLog("%s initJpegDecompress() '%s'", kName, getDcmpLastErrorMsg());
        return RTN_PAR;
    }
    const std::int64_t height = lines >= 0 ? lines : static_cast<std::int64_t>(cinfo.output_height);
    // The codec writes every byte of every row (unpadded rows; rows past the
    // stream's end are its made-up ones), or the page is dropped: no
    // clearing first.
    const std::int64_t width = cinfo.output_width, spp = cinfo.output_components;
    Kez::tagIMAGEINFO form = CImg::describe(0, 0, width, height, CImg::calcMinSync(width, 8, spp, Kez::PIXEL_ORDER), 8,
                                            spp, Kez::PIXEL_ORDER, in.lXResolution, in.lYResolution);
    if (!out.createImgForOverwrite(form)) {
        jpeg_destroy_decompress(&cinfo);
        Kez::KezLogger::writeLog("%s createImg() return false", kName);
        return RTN_PAR;
    }
    if (out.isNull()) {
        jpeg_destroy_decompress(&cinfo);
        Kez::KezLogger::writeLog("%s nomemory", kName);
        return RTN_NOMEM;
    }
    Kez::tagIMAGEINFO* o = out;
    if (decompressFromJpegFile(&cinfo, static_cast<long>(o->lSync), static_cast<long>(height),
                               static_cast<unsigned char*>(o->lpImage)) != 0) {
        Kez::KezLogger::writeLog("%s decompressFromJpegFile() '%s'", kName, getDcmpLastErrorMsg());
        out.deleteImg();
        return RTN_PAR;
    }
    o->lHeight = static_cast<std::int64_t>(cinfo.output_scanline);
    o->tImageSize = static_cast<std::uint64_t>(o->lHeight * o->lSync);
    if (termJpegDecompress(&cinfo) != 0) {
        Kez::KezLogger::writeLog("%s termJpegDecompress() '%s'", kName, getDcmpLastErrorMsg());
        out.deleteImg();
        return RTN_PAR;
    }
    return RTN_OK;
}

}  // namespace Kez::Morvi::Brenik
