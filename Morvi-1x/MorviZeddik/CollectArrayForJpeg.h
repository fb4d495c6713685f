// The collection stage the Brenik filter runs on every page: raw pages are
// collected (CollectArray.h); a JPEG page is decoded, and a two-sided JPEG
// page, whose restart intervals alternate between the front and the back,
// is first split into one stream per side.
//
// The split copies the stream's header (everything up to and including the
// start-of-scan segment) to both sides, then deals the entropy-coded data
// out interval by interval: the first interval to the front, the second to
// the back, and so on, each restart marker renumbered in its side's own
// sequence D0, D1, ..., D7, D0. The end-of-image marker ends the side it
// falls in and is appended to the other. Each side is then an ordinary
// stream of its own and is decoded.
//
// A two-sided stream always has a restart marker: the one ending the
// front's first interval. Without one the back would get nothing but an end
// of image, which the codec decodes to a flat gray page, so such a stream
// is refused, as are a stream cut after a 0xFF and one that does not
// decode; the page and the back image then stay as they were.
//
// The stage works on whole pages (the filter runs it in a controller that
// joins the bands first), but for raw 8-bit bands, which it collects where
// they lie, sparing the joined copy.
#pragma once

#include <cstdint>

#include "MorviZeddik/CollectArray.h"

namespace Kez::Morvi::Brenik {

class CCollectArrayForJpeg : public CCollectArray {
public:
    // Marker codes (the byte after 0xFF) the stage knows by name.
    enum JPEG_MARKER : std::uint8_t {
        M_RST0 = 0xD0,
        M_RST7 = 0xD7,
        M_SOI = 0xD8,
        M_EOI = 0xD9,
        M_SOS = 0xDA,
    };

    // `duplex`: the pages are two-sided.
    explicit CCollectArrayForJpeg(bool duplex) : m_bDuplex(duplex) {}

    const char* getName() const override { return "CCollectArrayForJpeg"; }
    // Raw pages (order 0 or 1) are collected, JPEG pages (order 3) split
    // (two-sided) or decoded.
    tagRTN IP(CImg& img) override;
    // Raw bands, one-sided or two-sided, are collected where they lie
    // (CollectBands).
    tagRTN IPBands(const CImgList& bands, CImg& page, void* info) override;
    tagRTN IPFirst(CImg&) override { return RTN_NOSPT; }
    tagRTN IPMiddle(CImg&) override { return RTN_NOSPT; }
    tagRTN IPLast(CImg&) override { return RTN_NOSPT; }
    // Copies the collection record; RTN_PAR for none or one whose ulSize is
    // not 64.
    tagRTN setInfo(CImg& img, void* info) override;
    tagRTN setInfoFirst(CImg&, void*) override { return RTN_NOSPT; }
    tagRTN setInfoMiddle(CImg&, void*) override { return RTN_NOSPT; }
    tagRTN setInfoLast(CImg&, void*) override { return RTN_NOSPT; }
    void getBackImage(CImg& out) override { out.attachImg(m_back); }
    void setBackImage(CImg& in) override { m_back.attachImg(in); }

    // Splits a two-sided JPEG page (an even lWidth, twice one side's) and
    // decodes both sides: the page takes the front, the stage the back.
    // RTN_PAR for an odd width, a stream without a header or a restart
    // marker, a broken marker or a failed decoding, RTN_NOMEM without
    // memory; the page and the back image are then left as they were.
    tagRTN Separate(CImg& img);
    // Replaces a JPEG page by its decoded 8-bit pixel-order image, of the
    // record's lHeight lines when that is 0 or more (whatever the stream's
    // header says), else of the header's; RTN_PAR, before anything is
    // made, for a record height above the codec's 65500 lines. Failures are
    // logged.
    tagRTN DecompressJpeg(CImg& img);

    // The header walk: the length of the stream's header (through the
    // start-of-scan segment, or the whole stream without one), copied to
    // the start of both descriptors' buffers. 0 for a 0xFF as the last byte
    // of the stream, or a header longer than either buffer.
    static std::uint64_t SeparateHeader(const std::uint8_t* src, std::uint64_t length, Kez::tagIMAGEINFO& front,
                                        Kez::tagIMAGEINFO& back);
    // One length-carrying segment of the walk: `data` is the byte after the
    // marker code, `rest` the bytes from there to the end of the stream.
    // Sets `consumed` to the segment's bytes after the marker (all of `rest`
    // when the segment reaches past the end; the bytes still missing are
    // left in `segmentRest`, the ones seen in `segmentOffset`). False when
    // the segment just completed is the start of scan.
    static bool ProcessInHeaderSegment(const std::uint8_t* data, std::uint64_t rest, std::uint64_t& consumed,
                                       JPEG_MARKER marker, std::uint64_t& segmentOffset, std::uint64_t& segmentRest);
    // Whether a marker code carries a 16-bit length.
    static bool hasLength(std::uint8_t code);
    // The split alone: the header and the alternating intervals of `src`
    // into the buffers of `front` and `back`, whose tImageSize gives their
    // capacity and becomes the bytes written. Nothing is written outside
    // them. RTN_PAR for a broken marker or a side that would not fit.
    // `restarted`, when given, tells whether a restart marker handed the
    // stream to the back (without one the back has no data).
    static tagRTN SplitIntervals(const std::uint8_t* src, std::uint64_t length, Kez::tagIMAGEINFO& front,
                                 Kez::tagIMAGEINFO& back, bool* restarted = nullptr);

private:
    // The decoding of DecompressJpeg into `out`; `in` is not changed.
    tagRTN Decode(const Kez::tagIMAGEINFO& in, CImg& out);

    CImg m_back;
    bool m_bDuplex;
    tagCOLLECTARRAYINFO m_info{};
};

}  // namespace Kez::Morvi::Brenik
