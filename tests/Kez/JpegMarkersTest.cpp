// The one walk over a JPEG stream's headers, on the streams its readers
// meet: the codec's streams with and without restart markers, progressive
// ones, the scanner's two-sided sheets, streams cut anywhere in their
// headers, fill bytes and markers without a length before the frame, a
// damaged marker, and the JFIF density in either unit.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Kez/JpegMarkers.h"
#include "support/CodecStream.h"
#include "support/TwoSidedSheets.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes colourStream(long width, long height, const KezTest::CodecStreamForm& form) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width * height * 3));
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 7 % 251);
    return KezTest::codecColourStream(rgb.data(), width, height, form);
}

// The offset of the first `marker` segment of `s` (its FF byte), found by
// position in the codec's own output, which puts no stray FF in a header.
std::size_t segment(const Bytes& s, unsigned char marker) {
    for (std::size_t i = 2; i + 1 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == marker) return i;
    return 0;
}

}  // namespace

// Whole streams: the frame's size and components, the scan's place right
// after its header, the same whether restart markers follow in the scan or
// the frame is progressive (SOF2), and for a two-sided sheet one side's size
// and the header its sides share.
TEST(JpegMarkers, WholeStreamsGiveTheirFrameAndScan) {
    const struct {
        const char* name;
        KezTest::CodecStreamForm form;
        unsigned char frameMarker;
    } cases[] = {
        {"baseline", {}, 0xC0},
        {"restart markers every row", {2, 2, false, 1, 85}, 0xC0},
        {"restart markers, 1x1 sampling", {1, 1, false, 3, 60}, 0xC0},
        {"progressive", {2, 1, true, 0, 85}, 0xC2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes s = colourStream(123, 77, c.form);
        Kez::JpegHeaders h;
        ASSERT_TRUE(Kez::walkJpegHeaders(s.data(), s.size(), h));
        ASSERT_TRUE(h.hasSize());
        EXPECT_EQ(h.frameMarker, c.frameMarker);
        EXPECT_EQ(h.width, 123u);
        EXPECT_EQ(h.height, 77u);
        EXPECT_EQ(h.components, 3);
        const std::size_t sos = segment(s, 0xDA);
        ASSERT_NE(sos, 0u);
        EXPECT_EQ(h.scanFields, s.data() + sos + 4);
        EXPECT_EQ(h.scanData, sos + 2 + (std::size_t{s[sos + 2]} << 8 | s[sos + 3]));
        std::uint64_t width = 0, height = 0;
        int components = 0;
        EXPECT_TRUE(Kez::jpegFrameSize(s.data(), s.size(), width, height, components));
        EXPECT_EQ(width, 123u);
        EXPECT_EQ(height, 77u);
        EXPECT_EQ(components, 3);
    }

    const KezSim::TwoSidedJpeg sheet = KezTest::patternSheet(96, 40);
    ASSERT_FALSE(sheet.sheet.empty());
    Kez::JpegHeaders h, front;
    ASSERT_TRUE(Kez::walkJpegHeaders(sheet.sheet.data(), sheet.sheet.size(), h));
    ASSERT_TRUE(Kez::walkJpegHeaders(sheet.front.data(), sheet.front.size(), front));
    EXPECT_EQ(h.width, 96u);
    EXPECT_EQ(h.height, 40u);
    EXPECT_EQ(h.scanData, front.scanData);
    EXPECT_TRUE(std::equal(sheet.sheet.begin(), sheet.sheet.begin() + static_cast<std::ptrdiff_t>(h.scanData),
                           sheet.front.begin()));
    EXPECT_TRUE(h.jfif);
    EXPECT_EQ(Kez::jfifDotsPerInch(h.densityUnit, h.xDensity), 300);
}

// A stream cut at every length up to past its scan header: never a read
// past the cut (the sanitizer tree), the size only once the frame's five
// size bytes are in, the scan only once its whole header is; the same for
// a two-sided sheet cut short.
TEST(JpegMarkers, StreamsCutInTheirHeadersGiveWhatTheyHold) {
    const Bytes whole = colourStream(64, 48, {2, 2, false, 1, 85});
    const KezSim::TwoSidedJpeg sheet = KezTest::patternSheet(64, 48);
    for (const Bytes* s : {&whole, &sheet.sheet}) {
        Kez::JpegHeaders all;
        ASSERT_TRUE(Kez::walkJpegHeaders(s->data(), s->size(), all));
        const std::size_t sof = segment(*s, 0xC0);
        ASSERT_NE(sof, 0u);
        for (std::size_t cut = 2; cut <= all.scanData + 16; ++cut) {
            SCOPED_TRACE(cut);
            const Bytes head(s->begin(), s->begin() + static_cast<std::ptrdiff_t>(cut));
            Kez::JpegHeaders h;
            ASSERT_TRUE(Kez::walkJpegHeaders(head.data(), head.size(), h));
            EXPECT_EQ(h.hasSize(), cut >= sof + 4 + 5);
            if (h.hasSize()) {
                EXPECT_EQ(h.width, 64u);
                EXPECT_EQ(h.height, 48u);
            }
            EXPECT_EQ(h.scanData, cut >= all.scanData ? all.scanData : 0u);
            std::uint64_t width = 0, height = 0;
            int components = 0;
            EXPECT_EQ(Kez::jpegFrameSize(head.data(), head.size(), width, height, components), h.hasSize());
        }
    }
}

// What lies between the segments: fill bytes and a marker without a length
// before the frame are stepped over; a byte where a marker must be is a
// damaged stream; a scan before any frame gives no size; the end of the
// image before a frame gives none either.
TEST(JpegMarkers, BytesBetweenSegmentsAreTakenAsTheStandardSays) {
    const Bytes s = colourStream(40, 30, {});
    const std::size_t sof = segment(s, 0xC0);
    ASSERT_NE(sof, 0u);
    const auto spliced = [&](std::size_t at, const Bytes& bytes) {
        Bytes out = s;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
        return out;
    };
    const struct {
        const char* name;
        Bytes stream;
        bool walks, size;
    } cases[] = {
        {"fill bytes before the frame", spliced(sof, {0xFF, 0xFF, 0xFF}), true, true},
        {"TEM and a restart marker before the frame", spliced(sof, {0xFF, 0x01, 0xFF, 0xD3}), true, true},
        {"a stray byte before the frame", spliced(sof, {0x00}), false, false},
        {"the end of the image before the frame", spliced(sof, {0xFF, 0xD9}), true, false},
        {"a scan header before the frame", spliced(sof, {0xFF, 0xDA, 0x00, 0x02}), true, false},
        {"a segment length under 2", spliced(sof, {0xFF, 0xE1, 0x00, 0x01}), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kez::JpegHeaders h;
        EXPECT_EQ(Kez::walkJpegHeaders(c.stream.data(), c.stream.size(), h), c.walks);
        EXPECT_EQ(h.hasSize(), c.size);
        if (c.size) {
            EXPECT_EQ(h.width, 40u);
        }
    }
}

// The JFIF density in dots per inch or per centimetre, to the nearest dot;
// none without a unit or with an unknown one.
TEST(JpegMarkers, JfifDensityInEitherUnit) {
    Bytes s = colourStream(16, 16, {});
    const std::size_t app0 = segment(s, 0xE0);
    ASSERT_NE(app0, 0u);
    const struct {
        unsigned char unit;
        unsigned density;
        long dpi;
    } cases[] = {{1, 300, 300}, {2, 59, 150}, {2, 118, 300}, {2, 236, 599}, {0, 1, 0}, {3, 300, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.unit) + ": " + std::to_string(c.density));
        s[app0 + 11] = c.unit;
        s[app0 + 12] = static_cast<unsigned char>(c.density >> 8);
        s[app0 + 13] = static_cast<unsigned char>(c.density);
        s[app0 + 14] = 0;
        s[app0 + 15] = 1;
        Kez::JpegHeaders h;
        ASSERT_TRUE(Kez::walkJpegHeaders(s.data(), s.size(), h));
        ASSERT_TRUE(h.jfif);
        EXPECT_EQ(h.densityUnit, c.unit);
        EXPECT_EQ(h.xDensity, c.density);
        EXPECT_EQ(h.yDensity, 1u);
        EXPECT_EQ(Kez::jfifDotsPerInch(h.densityUnit, h.xDensity), c.dpi);
    }
}
