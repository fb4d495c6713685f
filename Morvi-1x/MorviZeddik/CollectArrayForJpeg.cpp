/*
 * Collects raw pages through the simplex or duplex collector and decodes JPEG pages with libjpeg,
 * splitting a two-sided stream into one stream per side first. The record stored by setInfo
 * governs both ways, and its lHeight sets how many lines are decoded. A two-sided page passes from
 * Separate to SplitIntervals, where SeparateHeader copies the header to both sides before the data
 * is dealt out; each side is then decoded like a one-sided page. JPEG results are built in local
 * images and attached to the page and to m_back only once everything has succeeded.
 */
#include "MorviZeddik/CollectArrayForJpeg.h"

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

    // Both bytes go in or neither does, so a full side never ends in half a marker. The
    // subtraction cannot wrap: length starts at the header length, which SeparateHeader has
    // checked against the capacity, and grows only after a check.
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
    // Restart markers and the start and end of image (0xD0 to 0xD9) stand alone; taking them for
    // segments would make the walk read the bytes behind them as a length.
    return (code >= 0xC0 && code <= 0xC7) || (code >= 0xC9 && code <= 0xCF) || (code >= 0xDA && code <= 0xDF) ||
           (code >= 0xE0 && code <= 0xEF) || code == 0xFE;
}

bool CCollectArrayForJpeg::ProcessInHeaderSegment(const std::uint8_t* data, std::uint64_t rest, std::uint64_t& consumed,
                                                  JPEG_MARKER marker, std::uint64_t& segmentOffset,
                                                  std::uint64_t& segmentRest) {
    // An offset of 0 means no byte of the segment has been seen yet; any other value resumes a
    // segment whose missing bytes are counted in segmentRest.
    if (segmentOffset == 0) {
        // A new segment: its length counts its own two bytes (a smaller
        // value is taken as the bare length field).
        if (rest < 2) {
            consumed = rest;
            segmentOffset = rest;
            segmentRest = 2 - rest;
            return true;
        }
        // The length is big-endian: the bytes 00 11 give 17, so 17 bytes are consumed after the
        // marker, 15 of them payload.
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
            // Only one byte is skipped, so the code byte is looked at again: in FF FF DB the
            // second FF starts the marker.
            ++pos;
            continue;
        }
        // The whole stream is in memory, so each segment starts afresh at offset 0. One that runs
        // past the end consumes all that remains, which leaves pos equal to length and ends the
        // loop.
        std::uint64_t consumed = 0, offset = 0, segmentRest = 0;
        const bool more =
            ProcessInHeaderSegment(src + pos + 2, length - pos - 2, consumed, static_cast<JPEG_MARKER>(code), offset,
                                   segmentRest);
        // The 2 is the marker itself: FF DB 00 43 found at position 2 consumes 67 bytes and moves
        // pos to 71.
        pos += 2 + consumed;
        if (!more) break;
    }
    // All checks come before the first copy, so a refusal leaves both buffers untouched. An empty
    // stream ends here with pos 0.
    if (pos == 0 || front.lpImage == nullptr || back.lpImage == nullptr || pos > front.tImageSize ||
        pos > back.tImageSize)
        return 0;
    std::memcpy(front.lpImage, src, pos);
    std::memcpy(back.lpImage, src, pos);
    return pos;
}

tagRTN CCollectArrayForJpeg::SplitIntervals(const std::uint8_t* src, std::uint64_t length, Kez::tagIMAGEINFO& front,
                                            Kez::tagIMAGEINFO& back, bool* restarted) {
    const std::uint64_t header = SeparateHeader(src, length, front, back);
    if (header == 0) return RTN_PAR;
    // Both sides go on right behind their copy of the header, and each numbers its restart markers
    // from M_RST0 on its own.
    Side sides[2] = {{static_cast<std::uint8_t*>(front.lpImage), front.tImageSize, header, M_RST0},
                     {static_cast<std::uint8_t*>(back.lpImage), back.tImageSize, header, M_RST0}};
    int current = 0;
    bool handedOver = false;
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
        // A 0xFF and the byte after it are consumed together, so a stuffed FF 00 stays in one
        // piece and reaches the current side through the last branch.
        i += 2;
        if (code >= M_RST0 && code <= M_RST7) {
            Side& s = sides[current];
            // The marker closes the interval of the side that is current, so it is written before
            // the switch. Incoming D0 D1 D2 D3 thus become D0 D1 on the front and D0 D1 on the
            // back.
            if (!s.put(0xFF, s.restart)) return RTN_PAR;
            s.restart = static_cast<std::uint8_t>(s.restart == M_RST7 ? M_RST0 : s.restart + 1);
            current ^= 1;
            handedOver = true;
        } else if (code == M_EOI) {
            if (!sides[current].put(0xFF, M_EOI) || !sides[current ^ 1].put(0xFF, M_EOI)) return RTN_PAR;
            break;  // whatever follows the end of the image is dropped
        } else if (!sides[current].put(0xFF, code)) {
            return RTN_PAR;
        }
    }
    if (restarted != nullptr) *restarted = handedOver;
    // Only a completed split changes the sizes; after an error return they still hold the
    // capacities.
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
    // Decode refuses such a height as well; testing it here saves allocating and splitting two
    // sides in vain.
    if (in.lpImage == nullptr || in.lWidth <= 0 || in.lWidth % 2 != 0 || m_info.lHeight > JPEG_MAX_DIMENSION)
        return RTN_PAR;
    CImg front, back;
    for (CImg* side : {&front, &back}) {
        // Each side gets room for as many bytes as the whole input, which is enough however
        // unevenly the intervals are spread, since a side holds the header, its own share and one
        // end marker.
        if (!side->createJpg(in.lWidth / 2, 8, 3, in.lXResolution, in.lYResolution, in.tImageSize)) return RTN_PAR;
        if (side->isNull()) return RTN_NOMEM;
    }
    // Without a restart marker no interval reaches the back, which would
    // decode to a flat page: such a stream is refused.
    bool restarted = false;
    const tagRTN split =
        SplitIntervals(static_cast<const std::uint8_t*>(in.lpImage), in.tImageSize, *front, *back, &restarted);
    if (split != RTN_OK || !restarted) {
        Kez::KezLogger::writeLog("%s two-sided stream of %llu bytes %s", "Separate",
                                 static_cast<unsigned long long>(in.tImageSize),
                                 split != RTN_OK ? "broken" : "without a restart marker");
        return split != RTN_OK ? split : RTN_PAR;
    }
    // Each side's tImageSize is now the number of bytes written, so the decoder is given that
    // side's stream and not the unused rest of the buffer.
    if (const tagRTN r = DecompressJpeg(front); r != RTN_OK) return r;
    if (const tagRTN r = DecompressJpeg(back); r != RTN_OK) return r;
    // Both sides have decoded by now, so neither the page nor m_back can be replaced alone. `in`
    // refers to the page's own record and must not be used after this.
    img.attachImg(front);
    m_back.attachImg(back);
    return RTN_OK;
}

tagRTN CCollectArrayForJpeg::DecompressJpeg(CImg& img) {
    CImg out;
    const tagRTN r = Decode(img.info(), out);
    if (r == RTN_OK) img.attachImg(out);
    return r;
}

tagRTN CCollectArrayForJpeg::Decode(const Kez::tagIMAGEINFO& in, CImg& out) {
    static constexpr const char* kName = "DecompressJpeg";
    // The length has to fit an unsigned long, which has only 32 bits on some platforms, Windows
    // among them.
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
    // A negative count asks for the header's height: for a stream of 7016 lines, a record of 7000
    // gives 7000 and a record of -1 gives 7016.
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
        // The decompressor is already set up at this point, so leaving early has to free its
        // memory.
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
    // output_scanline counts the rows actually delivered, so height and size describe those and
    // not the rows allocated. It is read before termJpegDecompress ends the codec.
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
