/*
 * Encodes the two sides of a sheet as separate JPEG streams and weaves them into one, front and
 * back intervals in turn. encode draws the rows in bands through libjpeg, parse cuts the result at
 * its restart markers, and makeTwoSidedJpeg joins the pieces under the front's header with new
 * markers. This works because coding starts afresh after a restart marker, so an interval can be
 * moved whole. The joined stream's header still gives the height of one side.
 */
#include "ScanSim/TwoSidedJpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <jpeglib.h>

#include "Kez/JpegMarkers.h"

namespace KezSim {

namespace {

using Bytes = std::vector<std::uint8_t>;

// mgr must stay the first member: libjpeg hands back a pointer to it, which onError casts to the
// whole struct.
struct Failure {
    jpeg_error_mgr mgr;
    std::jmp_buf back;
};

// libjpeg requires that error_exit does not return, so control jumps back to encode, which then
// gives an empty result.
void onError(j_common_ptr c) { std::longjmp(reinterpret_cast<Failure*>(c->err)->back, 1); }
void onMessage(j_common_ptr, int) {}

// Rows a band is drawn in: small beside a side, large enough to keep the
// drawing's per-band set-up out of sight.
constexpr long kBandRows = 256;

Bytes encode(const TwoSidedJpegSpec& spec, const SideRows& rows) {
    jpeg_compress_struct c{};
    Failure err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    err.mgr.emit_message = onMessage;
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    if (setjmp(err.back) != 0) {
        jpeg_destroy_compress(&c);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&c);
    // Starting from a null buffer, libjpeg allocates and grows the memory itself and leaves the
    // freeing to the caller.
    jpeg_mem_dest(&c, &buffer, &length);
    c.image_width = static_cast<JDIMENSION>(spec.width);
    c.image_height = static_cast<JDIMENSION>(spec.lines);
    c.input_components = spec.samples;
    c.in_color_space = spec.samples == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, spec.quality, TRUE);
    c.optimize_coding = FALSE;  // the standard tables: both sides code alike
    // Counted in rows of coded blocks, not pixel lines. With 1, a gray side of 64 lines has 8
    // intervals; a colour side has 4, as the default subsampling makes its blocks 16 lines high.
    c.restart_in_rows = spec.restartRows;
    c.density_unit = 1;
    c.X_density = static_cast<UINT16>(spec.xdpi);
    c.Y_density = static_cast<UINT16>(spec.ydpi);
    jpeg_start_compress(&c, TRUE);
    const std::size_t stride = static_cast<std::size_t>(spec.width * spec.samples);
    Bytes band(stride * static_cast<std::size_t>(std::min(kBandRows, spec.lines)));
    // jpeg_write_scanlines advances next_scanline, which is what moves this loop on.
    while (c.next_scanline < c.image_height) {
        const long y0 = static_cast<long>(c.next_scanline);
        const long n = std::min(kBandRows, spec.lines - y0);
        rows(y0, n, band.data());
        for (long y = 0; y < n; ++y) {
            JSAMPROW row = band.data() + static_cast<std::size_t>(y) * stride;
            jpeg_write_scanlines(&c, &row, 1);
        }
    }
    jpeg_finish_compress(&c);
    // Copied only after the finish call, which flushes the last bytes and sets the final buffer
    // and length.
    Bytes out(buffer, buffer + length);
    std::free(buffer);
    jpeg_destroy_compress(&c);
    return out;
}

// A stream the encoder made: its header through the start-of-scan segment,
// and its intervals without their restart markers.
bool parse(const Bytes& s, Bytes& header, std::vector<Bytes>& intervals) {
    Kez::JpegHeaders headers;
    if (s.size() < 2 || !Kez::walkJpegHeaders(s.data(), s.size(), headers) || headers.scanData == 0) return false;
    std::size_t i = headers.scanData;
    header.assign(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i));
    intervals.assign(1, {});
    for (; i + 1 < s.size(); ++i) {
        // A data byte of 0xFF is followed by a stuffed 0, so this pair can only be a marker.
        // Stuffed pairs fall to the last branch and are kept as they are.
        if (s[i] == 0xFF && s[i + 1] >= 0xD0 && s[i + 1] <= 0xD7) {
            intervals.emplace_back();
            ++i;
        } else if (s[i] == 0xFF && s[i + 1] == 0xD9) {
            return true;
        } else {
            intervals.back().push_back(s[i]);
        }
    }
    return false;
}

// At least one restart row is required, since 0 would switch the markers off and leave nothing to
// interleave by.
bool validSpec(const TwoSidedJpegSpec& spec) {
    return spec.width > 0 && spec.width <= 65500 && spec.lines > 0 && spec.lines <= 65500 &&
           (spec.samples == 1 || spec.samples == 3) && spec.restartRows >= 1 && spec.quality >= 1 &&
           spec.quality <= 100;
}

// Rows out of a whole side.
SideRows rowsOf(const TwoSidedJpegSpec& spec, const std::vector<std::uint8_t>& side) {
    // Holds references, so the spec and the side must outlive the returned function.
    return [&spec, &side](long y0, long lines, std::uint8_t* out) {
        const std::size_t stride = static_cast<std::size_t>(spec.width * spec.samples);
        std::memcpy(out, side.data() + static_cast<std::size_t>(y0) * stride, static_cast<std::size_t>(lines) * stride);
    };
}

}  // namespace

std::vector<std::uint8_t> encodeSide(const TwoSidedJpegSpec& spec, const SideRows& rows) {
    if (!validSpec(spec) || !rows) return {};
    return encode(spec, rows);
}

TwoSidedJpeg makeTwoSidedJpeg(const TwoSidedJpegSpec& spec, const std::vector<std::uint8_t>& front,
                              const std::vector<std::uint8_t>& back) {
    const std::size_t bytes = static_cast<std::size_t>(spec.width * spec.lines * spec.samples);
    if (!validSpec(spec) || front.size() != bytes || back.size() != bytes) return {};
    return makeTwoSidedJpeg(spec, rowsOf(spec, front), rowsOf(spec, back));
}

TwoSidedJpeg makeTwoSidedJpeg(const TwoSidedJpegSpec& spec, const SideRows& front, const SideRows& back) {
    TwoSidedJpeg out;
    if (!validSpec(spec) || !front || !back) return out;
    out.front = encode(spec, front);
    out.back = encode(spec, back);
    Bytes frontHeader, backHeader;
    std::vector<Bytes> fi, bi;
    // One header has to serve both sides, so the headers must match byte for byte. A side that
    // failed to encode is empty and is refused here by parse.
    if (!parse(out.front, frontHeader, fi) || !parse(out.back, backHeader, bi) || frontHeader != backHeader ||
        fi.size() != bi.size())
        return {};
    out.intervals = fi.size();
    // Makes the total odd so that the turn ends on the front: 3 intervals a side give f0 b0 f1 b1
    // f2. out.back and out.intervals still describe the full side.
    if (spec.lastOnFront) bi.pop_back();

    Bytes& s = out.sheet;
    s.reserve(out.front.size() + out.back.size());
    s = frontHeader;
    std::mt19937 random(spec.seed);
    std::uint8_t next = 0xD0;
    // Numbers run on across both sides, D0 to D7 and round again, replacing those parse removed.
    // Scrambled codes come from the seeded generator and repeat for the same seed.
    auto marker = [&] {
        const std::uint8_t code = spec.scrambledMarkers ? static_cast<std::uint8_t>(0xD0 + random() % 8) : next;
        next = static_cast<std::uint8_t>(next == 0xD7 ? 0xD0 : next + 1);
        s.push_back(0xFF);
        s.push_back(code);
    };
    const std::size_t total = fi.size() + bi.size();
    for (std::size_t k = 0; k < total; ++k) {
        const Bytes& interval = k % 2 == 0 ? fi[k / 2] : bi[k / 2];
        s.insert(s.end(), interval.begin(), interval.end());
        if (k + 1 < total) marker();
    }
    s.push_back(0xFF);
    s.push_back(0xD9);
    // Cuts the finished stream, end marker included, at any byte; 0 or a length not below the size
    // leaves it whole.
    if (spec.cutAt > 0 && spec.cutAt < s.size()) s.resize(spec.cutAt);
    return out;
}

}  // namespace KezSim
