// The chip-family imaging control: its JPEG helpers over exact-size
// streams, and the control itself on a driver probed through the simulated
// scanner (whose widest window is 10368 machine units), with a small
// information store of area answers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Core/Driver.h"
#include "QZChip_Morvi/MorviCtrlQZChip.h"
#include "QZChip_Morvi/QZChipJpeg.h"
#include "SimFixtures.h"
#include "SimScanner/StiAdapter.h"
#include "harness/GuardedBuffer.h"
#include "harness/JpegView.h"

using namespace KezTest;
using Kez::Morvi::CImg;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr long kScannerMaxWidth = 10368;  // the simulated scanner's, in machine units

// ---- Streams ----

// A frame marker with height and width, and the rest of its segment.
Bytes frameMarker(unsigned marker, unsigned height, unsigned width) {
    return {0xFF, static_cast<unsigned char>(marker), 0x00, 0x11, 0x08, static_cast<unsigned char>(height >> 8),
            static_cast<unsigned char>(height), static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width),
            0x03, 0x01, 0x22, 0x00};
}

Bytes jfifSegment(unsigned xdpi, unsigned ydpi) {
    return {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x01, static_cast<unsigned char>(xdpi >> 8),
            static_cast<unsigned char>(xdpi), static_cast<unsigned char>(ydpi >> 8), static_cast<unsigned char>(ydpi),
            0x00, 0x00};
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes first(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// `n` bytes of a pattern that holds no FF.
Bytes filler(std::size_t n, unsigned seed) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>((i * 31 + seed) % 251);
    return out;
}

Bytes bytesOf(const CImg& image) {
    const auto* p = static_cast<const unsigned char*>(image.info().lpImage);
    return p == nullptr ? Bytes{} : Bytes(p, p + image.info().tImageSize);
}

// ---- Images ----

std::unique_ptr<CImg> jpegBand(const Bytes& bytes) {
    auto band = std::make_unique<CImg>();
    EXPECT_TRUE(band->createJpg(2550, 8, 1, 300, 300, bytes.size()));
    std::memcpy(band->info().lpImage, bytes.data(), bytes.size());
    return band;
}

// A raw page of `rows` lines of `sync` bytes, the bytes from `seed`.
std::unique_ptr<CImg> rawPage(long width, long rows, long sync, long bps, unsigned seed, long dpi = 100) {
    auto page = std::make_unique<CImg>();
    EXPECT_TRUE(page->createImg(width, rows, sync, bps, 1, Kez::PIXEL_ORDER, dpi, dpi));
    const Bytes b = filler(page->info().tImageSize, seed);
    std::memcpy(page->info().lpImage, b.data(), b.size());
    return page;
}

Bytes inverted(Bytes b) {
    for (unsigned char& c : b) c = static_cast<unsigned char>(~c);
    return b;
}

// ---- The information store ----

class FakeInfos : public IInfos {
public:
    CStreamCmd* find(long type, long qualifier, long side) override {
        const auto it = m_answers.find({type, qualifier, side});
        return it == m_answers.end() ? nullptr : it->second.get();
    }
    // An area answer (READ 80h) of the side: width and length in machine units.
    void area(long qualifier, long side, long width, long length = 0) {
        auto answer = std::make_unique<CStreamCmd>(0x80, qualifier);
        answer->areainfo_width(width);
        answer->areainfo_length(length);
        m_answers[{0x80, qualifier, side}] = std::move(answer);
    }
    void remove(long qualifier, long side) { m_answers.erase({0x80, qualifier, side}); }
    // Automatic size, paper and jam answers of a side.
    void sheet(long side, long width, long length, long paper, long jamWidth) {
        area(0x00, side, width, length);
        area(0x40, side, paper);
        area(0x41, side, jamWidth);
    }

private:
    std::map<std::tuple<long, long, long>, std::unique_ptr<CStreamCmd>> m_answers;
};

// ---- Controls ----

// The control with the model's operations stubbed: the three decoding
// operations and NormalFilter count their calls.
class TestChip : public CMorviCtrlQZChip {
public:
    using CMorviCtrlQZChip::CMorviCtrlQZChip;
    void init_decmp() override {}
    void init1(void*) override {}
    void init2(void*) override {}
    bool FolioFilter(void*, void*) override { return false; }
    bool NormalFilter(void* out, void* in) override {
        ++normal;
        static_cast<CImg*>(out)->attachImg(*static_cast<CImg*>(in));
        return normalAnswer;
    }
    void set_paper_length(SIDE_TYPE, CStreamCmd*) override {}
    void set_margin(SIDE_TYPE, CStreamCmd*) override {}
    void get_4points(SIDE_TYPE, CStreamCmd*, CStreamCmd*) override {}
    void get_papersize(SIDE_TYPE, CStreamCmd*, CStreamCmd*) override {}
    bool skip_page(SIDE_TYPE) override { return false; }
    bool DecompSimplexFirstMorvi(void*, void*) override { return ++decoded, true; }
    bool DecompSimplexMiddleMorvi(void*, void*) override { return ++decoded, true; }
    bool DecompSimplexLastMorvi(void*, void*) override { return ++decoded, true; }

    int normal = 0;
    bool normalAnswer = true;
    int decoded = 0;
};

// A model that runs the normal filter for automatic rotation and names
// other source lines.
class RotatingChip : public TestChip {
public:
    using TestChip::TestChip;

protected:
    bool filters_rotated_pages() const override { return true; }
    long copy_line(CopyCase where) const override {
        switch (where) {
        case CopyCase::SimplexBinary: return 344;
        case CopyCase::SimplexOther: return 353;
        case CopyCase::DuplexBinary: return 428;
        case CopyCase::DuplexOther: return 440;
        }
        return 0;
    }
};

// A driver probed through the simulated scanner, with logging on.
class QZChip : public ::testing::Test {
protected:
    QZChip() : engine(scenarioOf(""), KezSim::makePersonality(scenarioOf(""))), sti(engine) {
        record.dwSize = sizeof record;
        record.pSti = &sti;
    }
    void SetUp() override {
        VsEnableLog(1);
        ASSERT_EQ(driver.Probe(&record), 0);
    }

    // Both copies' front windows: composition (0 line art, 2 gray), the
    // compression of each copy (0 none, 80h JPEG), resolution and size.
    void windows(unsigned char composition, long scannerCompression, long appCompression, int dpi = 100,
                 long width = 10200, long length = 120) {
        for (auto [copy, compression] : {std::pair{CSettings::SCANNER, scannerCompression},
                                         std::pair{CSettings::APPLICATION, appCompression}}) {
            Bytes w = windowBlock(0, dpi, width, length, composition);
            w[40] = static_cast<unsigned char>(compression);
            CWindow window(setWindow().b, 10, w.data(), static_cast<long>(w.size()));
            driver.settings()->store(window, copy);
        }
    }
    void autosize(bool on) {
        CScanMode mode(CScanMode::SCAN_MODE);
        mode.autosize(on);
        driver.settings()->store(mode, CSettings::APPLICATION);
    }
    void autoRotation(bool on) {
        CScanMode mode(CScanMode::FILTER_MODE2);
        mode.auto_rotation(on);
        driver.settings()->store(mode, CSettings::APPLICATION);
    }
    std::string log() const { return roots.mainLog(); }
    static long count(const std::string& text, const std::string& what) {
        long n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // Error lines of the log that hold the text.
    static long errorLines(const std::string& text, const std::string& what) {
        long n = 0;
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = text.substr(at, end - at);
            n += line.rfind("[ERROR]", 0) == 0 && line.find(what) != std::string::npos;
        }
        return n;
    }

    CoreRoots roots;
    KezSim::Engine engine;
    KezSim::StiAdapter sti;
    tagPROBE_INFORMATION record{};
    CKezDriver driver;
};

}  // namespace

// ---- The helpers ----

// A marker counts only with its fields inside the stream: a stream cut
// right behind FF C0, or within the densities, is read as one without the
// marker, and nothing past the exact-size buffer is touched.
TEST(QZChipJpeg, MarkersNeedTheirFieldsInsideTheStream) {
    const Bytes frame = frameMarker(0xC0, 3300, 2550);
    const Bytes jfif = jfifSegment(300, 200);
    const struct {
        const char* name;
        Bytes stream;
        long sof, app0;               // marker offsets, -1 for none
        long height, width, x, y;     // what get_*_from_jpg read
    } cases[] = {
        {"empty", {}, -1, -1, -1, -1, -1, -1},
        {"one byte", {0xFF}, -1, -1, -1, -1, -1, -1},
        {"ends right after FF C0", {0xFF, 0xD8, 0xFF, 0xC0}, -1, -1, -1, -1, -1, -1},
        {"frame without the width's last byte", first(frame, 8), -1, -1, -1, -1, -1, -1},
        {"frame with exactly its fields", first(frame, 9), 0, -1, 3300, 2550, -1, -1},
        {"progressive frame", frameMarker(0xC2, 10, 20), 0, -1, 10, 20, -1, -1},
        {"FF C1 and FF C4 are no frames", cat({{0xFF, 0xC1}, filler(9, 1), {0xFF, 0xC4}, filler(9, 2)}), -1, -1, -1, -1, -1, -1},
        {"fill byte before the marker", cat({{0xFF}, frame}), 1, -1, 3300, 2550, -1, -1},
        {"densities without the last byte", first(jfif, 15), -1, -1, -1, -1, -1, -1},
        {"densities exactly", first(jfif, 16), -1, 0, -1, -1, 300, 200},
        {"whole header", cat({{0xFF, 0xD8}, jfif, frame, filler(40, 3)}), 20, 2, 3300, 2550, 300, 200},
        {"frame first, cut header after", cat({frame, first(jfif, 12)}), 0, -1, 3300, 2550, -1, -1},
    };
    for (const auto& c : cases) {
        KezFuzz::GuardedBuffer stream(c.stream.size(), c.stream.data(), c.stream.size());
        const long n = static_cast<long>(c.stream.size());
        const unsigned char* sof = searchSOF(stream.data(), n);
        const unsigned char* app0 = searchApp0(stream.data(), n);
        EXPECT_EQ(sof == nullptr ? -1 : sof - stream.data(), c.sof) << c.name;
        EXPECT_EQ(app0 == nullptr ? -1 : app0 - stream.data(), c.app0) << c.name;
        KezFuzz::JpegView view(stream.data(), c.stream.size());
        EXPECT_EQ(get_height_from_jpg(view.image()), c.height) << c.name;
        EXPECT_EQ(get_width_from_jpg(view.image()), c.width) << c.name;
        EXPECT_EQ(get_xdpi_from_jpg(view.image()), c.x) << c.name;
        EXPECT_EQ(get_ydpi_from_jpg(view.image()), c.y) << c.name;
        EXPECT_TRUE(stream.intact()) << c.name;
    }
    EXPECT_EQ(searchSOF(nullptr, 100), nullptr);
    EXPECT_EQ(searchApp0(frame.data(), -5), nullptr);
    CImg empty;
    EXPECT_EQ(get_width_from_jpg(&empty), -1);
    EXPECT_EQ(get_xdpi_from_jpg(nullptr), -1);
}

// ---- Joining bands ----

// The scanner's bare JPEG stream, the application asking for JPEG too: the
// bands are joined behind a JFIF segment with the scanner's densities and
// the frame gives the size; the last call's own band is not part of it.
TEST_F(QZChip, JpegBandsJoinBehindAJfifSegment) {
    windows(2, 0x80, 0x80, 300);
    const Bytes head = cat({{0xFF, 0xD8}, filler(98, 1), frameMarker(0xC0, 3300, 2550)});
    const Bytes bands[] = {cat({head, filler(1000 - head.size(), 2)}), filler(2000, 3), cat({filler(498, 4), {0xFF, 0xD9}})};
    TestChip chip(&driver);
    CImg out, unused;
    auto b0 = jpegBand(bands[0]), b1 = jpegBand(bands[1]), b2 = jpegBand(bands[2]), last = jpegBand(filler(50, 5));
    ASSERT_TRUE(chip.SimplexFirst(&out, b0.get()));
    ASSERT_TRUE(chip.SimplexMiddle(&out, b1.get()));
    ASSERT_TRUE(chip.SimplexMiddle(&out, b2.get()));
    EXPECT_TRUE(b0->isNull()) << "the band's buffer is taken over";
    EXPECT_TRUE(out.isNull()) << "nothing written before the last band";
    ASSERT_TRUE(chip.SimplexLast(&out, last.get()));

    const Bytes joined = bytesOf(out);
    ASSERT_EQ(joined.size(), 3518u);
    EXPECT_EQ(Bytes(joined.begin(), joined.begin() + 2), Bytes({0xFF, 0xD8}));
    EXPECT_EQ(Bytes(joined.begin() + 2, joined.begin() + 20), jfifSegment(300, 300));
    EXPECT_EQ(Bytes(joined.begin() + 20, joined.end()), cat({Bytes(bands[0].begin() + 2, bands[0].end()), bands[1], bands[2]}));
    EXPECT_EQ(out.info().lHeight, 3300);
    EXPECT_EQ(out.info().lWidth, 2550);
    EXPECT_EQ(out.info().ulRGBOrder, static_cast<std::uint64_t>(Kez::JPEG_ORDER));
    EXPECT_EQ(get_xdpi_from_jpg(&out), 300);
    EXPECT_FALSE(last->isNull()) << "the last call's band stays the caller's";
    EXPECT_EQ(chip.collected_bands(), 0u);
    EXPECT_NE(log().find("add jpeg header to jpeg image"), std::string::npos);
}

// A first band too short for the segment is copied like the others; a
// stream without frame marker gets -1 for both sizes, each search logged.
TEST_F(QZChip, JpegJoinEdges) {
    windows(2, 0x80, 0x80, 300);
    const struct {
        const char* name;
        std::vector<Bytes> bands;
        Bytes expected;
        long height, width;
        long unfound;  // "searchSOF() return NULL" lines
    } cases[] = {
        {"first band of 2 bytes", {{0xFF, 0xD8}, frameMarker(0xC0, 7, 9)},
         cat({{0xFF, 0xD8}, frameMarker(0xC0, 7, 9), Bytes(18, 0)}), 7, 9, 0},
        {"no frame marker", {cat({{0xFF, 0xD8}, filler(40, 1)}), filler(40, 2)},
         cat({{0xFF, 0xD8}, jfifSegment(300, 300), filler(40, 1), filler(40, 2)}), -1, -1, 2},
        {"stream ends right after FF C0", {cat({{0xFF, 0xD8}, filler(10, 1)}), {0xFF, 0xC0}},
         cat({{0xFF, 0xD8}, jfifSegment(300, 300), filler(10, 1), {0xFF, 0xC0}}), -1, -1, 2},
        {"no bands", {}, Bytes(18, 0), -1, -1, 2},
    };
    for (const auto& c : cases) {
        const long before = count(log(), "searchSOF() return NULL");
        TestChip chip(&driver);
        CImg out, last;
        for (const Bytes& b : c.bands) ASSERT_TRUE(chip.DecompSimplexMiddle(&out, jpegBand(b).get())) << c.name;
        ASSERT_TRUE(chip.DecompSimplexLast(&out, &last)) << c.name;
        EXPECT_EQ(bytesOf(out), c.expected) << c.name;
        EXPECT_EQ(out.info().lHeight, c.height) << c.name;
        EXPECT_EQ(out.info().lWidth, c.width) << c.name;
        EXPECT_EQ(count(log(), "searchSOF() return NULL") - before, c.unfound) << c.name;
    }
}

// Raw data: a 1-bit page is white where no band reached and every band is
// inverted; a gray page is copied as it came; bands beyond the page's
// length are cut at its end.
TEST_F(QZChip, RawBandsJoinIntoThePage) {
    for (unsigned char composition : {0, 2}) {
        windows(composition, 0, 0);  // 100 dpi, 850 x 10 pixels
        const long bps = composition == 0 ? 1 : 8, sync = composition == 0 ? 128 : 850;
        TestChip chip(&driver);
        CImg out, last;
        Bytes sent;
        for (unsigned seed : {1u, 2u}) {
            auto band = rawPage(850, 4, sync, bps, seed);
            sent = cat({sent, bytesOf(*band)});
            ASSERT_TRUE(chip.DecompSimplexFirst(&out, band.get()));
        }
        const Bytes beyond = bytesOf(*rawPage(850, 4, sync, bps, 3));
        ASSERT_TRUE(chip.DecompSimplexMiddle(&out, rawPage(850, 4, sync, bps, 3).get()));
        ASSERT_TRUE(chip.DecompSimplexLast(&out, &last));

        EXPECT_EQ(out.info().lWidth, 850);
        EXPECT_EQ(out.info().lHeight, 10);
        EXPECT_EQ(out.info().lSync, sync);
        EXPECT_EQ(out.info().lBps, bps);
        EXPECT_EQ(out.info().lXResolution, 100);
        sent = cat({sent, first(beyond, static_cast<std::size_t>(2 * sync))});
        EXPECT_EQ(bytesOf(out), composition == 0 ? inverted(sent) : sent) << "composition " << int(composition);
        EXPECT_EQ(chip.collected_bands(), 0u);
    }

    // A 1-bit page with fewer rows sent than the window's: white below.
    windows(0, 0, 0);
    TestChip chip(&driver);
    CImg out, last;
    auto band = rawPage(850, 3, 128, 1, 4);
    const Bytes sent = bytesOf(*band);
    ASSERT_TRUE(chip.DecompSimplexMiddle(&out, band.get()));
    ASSERT_TRUE(chip.DecompSimplexLast(&out, &last));
    EXPECT_EQ(bytesOf(out), cat({inverted(sent), Bytes(7 * 128, 0xFF)}));
}

// Automatic size on raw data: the automatic-size answer gives the length
// (and a width with dummy pixels that is only logged), the paper answer the
// width; without either answer the scanner's window gives both.
TEST_F(QZChip, RawPageSizeFromTheAutomaticSizeAnswers) {
    windows(0, 0, 0, 300, 10368, 16800);  // the window: 2592 x 4200 pixels
    autosize(true);
    const struct {
        const char* name;
        long dropQualifier;  // an answer the store lacks, -1 none
        long width, height;
    } cases[] = {
        {"both answers", -1, 2500, 3510},
        {"no automatic-size answer", 0x00, 2592, 4200},
        {"no paper answer", 0x40, 2592, 4200},
    };
    for (const auto& c : cases) {
        FakeInfos infos;
        infos.area(0x00, 0, 10200, 14040);
        infos.area(0x40, 0, 10000);
        if (c.dropQualifier >= 0) infos.remove(c.dropQualifier, 0);
        TestChip chip(&driver);
        chip.set_infos(&infos);
        CImg out, last;
        ASSERT_TRUE(chip.DecompSimplexMiddle(&out, rawPage(2592, 8, 352, 1, 1, 300).get())) << c.name;
        ASSERT_TRUE(chip.DecompSimplexLast(&out, &last)) << c.name;
        EXPECT_EQ(out.info().lWidth, c.width) << c.name;
        EXPECT_EQ(out.info().lHeight, c.height) << c.name;
        EXPECT_EQ(out.info().lSync, 352) << c.name << ": the band's line length stays";
    }
    const std::string text = log();
    EXPECT_NE(text.find("width( with dummy pixel) is 2550\r\n"), std::string::npos);
    EXPECT_NE(text.find("lSync is 320\r\n"), std::string::npos);
    EXPECT_NE(text.find("width( paper ) is 2500\r\n"), std::string::npos);
}

// ---- Jam check ----

// Paper wider than the scanner by 2362 machine units is refused by the last
// band call and the duplex filter, not by the simplex filter; by 2363 it is
// refused by all three. A refused join releases its bands.
TEST_F(QZChip, JamLimits) {
    windows(0, 0, 0);
    autosize(true);
    const struct {
        long over;
        bool last, simplex, duplex;
    } cases[] = {{-100, true, true, true}, {2361, true, true, true}, {2362, false, true, false}, {2363, false, false, false}};
    for (const auto& c : cases) {
        FakeInfos infos;
        for (long side : {0, 1}) infos.sheet(side, 10200, 1200, 10000, kScannerMaxWidth + c.over);
        TestChip chip(&driver);
        chip.set_infos(&infos);
        CImg out, last, back;
        ASSERT_TRUE(chip.DecompSimplexMiddle(&out, rawPage(850, 4, 128, 1, 1).get()));
        EXPECT_EQ(chip.DecompSimplexLast(&out, &last), c.last) << c.over;
        EXPECT_EQ(chip.collected_bands(), 0u);
        EXPECT_EQ(chip.SimplexFilter(&out, rawPage(850, 100, 128, 1, 2).get()), c.simplex) << c.over;
        EXPECT_EQ(chip.DuplexFilter(&out, &back, rawPage(850, 100, 128, 1, 3).get(), rawPage(850, 100, 128, 1, 4).get()),
                  c.duplex) << c.over;
        if (c.over > 0) {
            EXPECT_NE(log().find("diff(mud) " + std::to_string(c.over) + "\r\n"), std::string::npos);
        }
    }
    EXPECT_NE(log().find("error!!!!!!"), std::string::npos);
}

// ---- Whole pages ----

// A 1-bit page is inverted and, with automatic size, described by the
// answers (the 1-bit line length of the width with dummy pixels, the
// paper's width); a length the buffer cannot hold is cut to its rows. A
// gray page is only moved.
TEST_F(QZChip, SimplexFilterOnBinaryAndGrayPages) {
    windows(0, 0, 0);
    autosize(true);
    const struct {
        const char* name;
        long length;  // the automatic size's, in machine units
        long height;
    } cases[] = {{"answered length", 1080, 90}, {"length beyond the buffer", 2400, 100}};
    for (const auto& c : cases) {
        FakeInfos infos;
        infos.sheet(0, 10200, c.length, 9600, 10000);
        TestChip chip(&driver);
        chip.set_infos(&infos);
        auto in = rawPage(850, 100, 128, 1, 1);
        const Bytes sent = bytesOf(*in);
        const void* buffer = in->info().lpImage;
        CImg out;
        ASSERT_TRUE(chip.SimplexFilter(&out, in.get())) << c.name;
        EXPECT_TRUE(in->isNull());
        EXPECT_EQ(out.info().lpImage, buffer) << "moved, not copied";
        EXPECT_EQ(out.info().lWidth, 800) << c.name;
        EXPECT_EQ(out.info().lHeight, c.height) << c.name;
        EXPECT_EQ(out.info().lSync, 128) << c.name;
        EXPECT_EQ(out.info().tImageSize, static_cast<std::uint64_t>(128 * c.height)) << c.name;
        EXPECT_EQ(bytesOf(out), first(inverted(sent), static_cast<std::size_t>(128 * c.height))) << c.name;
    }
    EXPECT_NE(log().find("width ( paper )is 800\r\n"), std::string::npos);

    windows(2, 0, 0);
    TestChip chip(&driver);
    auto in = rawPage(850, 10, 850, 8, 2);
    const Bytes sent = bytesOf(*in);
    CImg out;
    ASSERT_TRUE(chip.SimplexFilter(&out, in.get()));
    EXPECT_EQ(bytesOf(out), sent);
    EXPECT_EQ(out.info().lWidth, 850);
}

// Both sides 1-bit: inverted and sized each from its own answers; a side
// without its answers stays as sent. Sides of mixed depth are only moved.
TEST_F(QZChip, DuplexFilterSidesByTheirOwnAnswers) {
    windows(0, 0, 0);
    autosize(true);
    FakeInfos infos;
    infos.sheet(0, 10200, 1080, 9600, 10000);
    infos.area(0x40, 1, 9000);  // the back has no automatic-size answer
    TestChip chip(&driver);
    chip.set_infos(&infos);
    auto front = rawPage(850, 100, 128, 1, 1), back = rawPage(850, 100, 128, 1, 2);
    const Bytes frontSent = bytesOf(*front), backSent = bytesOf(*back);
    CImg frontOut, backOut;
    ASSERT_TRUE(chip.DuplexFilter(&frontOut, &backOut, front.get(), back.get()));
    EXPECT_EQ(frontOut.info().lWidth, 800);
    EXPECT_EQ(frontOut.info().lHeight, 90);
    EXPECT_EQ(backOut.info().lWidth, 850);
    EXPECT_EQ(backOut.info().lHeight, 100);
    EXPECT_EQ(bytesOf(backOut), inverted(backSent));
    EXPECT_EQ(bytesOf(frontOut), first(inverted(frontSent), 128 * 90));
    const std::string text = log();
    EXPECT_NE(text.find("width( paper ) is 800\r\n"), std::string::npos);
    EXPECT_NE(text.find("pcmd1 is NULL"), std::string::npos);

    auto gray = rawPage(850, 10, 850, 8, 3), binary = rawPage(850, 100, 128, 1, 4);
    const Bytes binarySent = bytesOf(*binary);
    ASSERT_TRUE(chip.DuplexFilter(&frontOut, &backOut, gray.get(), binary.get()));
    EXPECT_EQ(bytesOf(backOut), binarySent) << "not both 1-bit: nothing inverted";
    EXPECT_NE(log().find("just copy src to dst L:419\r\n"), std::string::npos);
}

// The rotation hook changes only pages other than 1-bit under automatic
// rotation, in both whole-page filters; the line hook only the copy lines.
TEST_F(QZChip, HookSubclassRunsTheNormalFilterForRotatedPages) {
    const struct {
        bool rotating, rotation;
        unsigned char composition;
        int simplexCalls, duplexCalls;
    } cases[] = {
        {true, true, 2, 1, 2},  {true, true, 0, 0, 0},  {true, false, 2, 0, 0},
        {false, true, 2, 0, 0}, {false, true, 0, 0, 0},
    };
    for (const auto& c : cases) {
        windows(c.composition, 0, 0);
        autoRotation(c.rotation);
        const long bps = c.composition == 0 ? 1 : 8, sync = c.composition == 0 ? 128 : 850;
        std::unique_ptr<TestChip> chip;
        if (c.rotating) {
            chip = std::make_unique<RotatingChip>(&driver);
        } else {
            chip = std::make_unique<TestChip>(&driver);
        }
        auto in = rawPage(850, 10, sync, bps, 1);
        const Bytes sent = bytesOf(*in);
        CImg out, back;
        ASSERT_TRUE(chip->SimplexFilter(&out, in.get()));
        EXPECT_EQ(chip->normal, c.simplexCalls) << c.rotating << c.rotation << int(c.composition);
        EXPECT_EQ(bytesOf(out), bps == 1 ? inverted(sent) : sent) << "the page reaches the output";
        chip->normal = 0;
        ASSERT_TRUE(chip->DuplexFilter(&out, &back, rawPage(850, 10, sync, bps, 2).get(), rawPage(850, 10, sync, bps, 3).get()));
        EXPECT_EQ(chip->normal, c.duplexCalls) << c.rotating << c.rotation << int(c.composition);
    }
    // A false from the normal filter fails the page.
    windows(2, 0, 0);
    autoRotation(true);
    RotatingChip chip(&driver);
    chip.normalAnswer = false;
    CImg out, back;
    EXPECT_FALSE(chip.SimplexFilter(&out, rawPage(850, 10, 850, 8, 1).get()));
    EXPECT_FALSE(chip.DuplexFilter(&out, &back, rawPage(850, 10, 850, 8, 2).get(), rawPage(850, 10, 850, 8, 3).get()));
    EXPECT_EQ(chip.normal, 2) << "a failed front skips the back";

    // The copy lines: the base names none for the simplex filter.
    autoRotation(false);
    const std::string text = log();
    for (const char* line : {"just copy src to dst\r\n", "just copy src to dst L:416\r\n", "just copy src to dst L:419\r\n",
                             "just copy src to dst L:344\r\n", "just copy src to dst L:353\r\n",
                             "just copy src to dst L:428\r\n", "just copy src to dst L:440\r\n",
                             "Do NomalFilter for front and back\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// ---- Routing ----

// The scanner's JPEG for an application that wants raw pixels goes to the
// decoding operations (false in this class); duplex band calls are refused;
// bands left when the control dies are released with it.
TEST_F(QZChip, BandCallRouting) {
    windows(2, 0x80, 0);
    {
        TestChip chip(&driver);
        CImg out, band;
        EXPECT_TRUE(chip.DecompSimplexFirst(&out, &band));
        EXPECT_TRUE(chip.SimplexMiddle(&out, &band));
        EXPECT_TRUE(chip.DecompSimplexLast(&out, &band));
        EXPECT_EQ(chip.decoded, 3);
        EXPECT_EQ(chip.collected_bands(), 0u);
        EXPECT_NE(log().find("decomp jpeg"), std::string::npos);

        CMorviCtrlQZChip& base = chip;
        EXPECT_FALSE(base.CMorviCtrlQZChip::DecompSimplexFirstMorvi(&out, &band));
        EXPECT_FALSE(base.CMorviCtrlQZChip::DecompSimplexMiddleMorvi(&out, &band));
        EXPECT_FALSE(base.CMorviCtrlQZChip::DecompSimplexLastMorvi(&out, &band));

        CImg back;
        EXPECT_FALSE(chip.DecompDuplexFirst(&out, &back, &band));
        EXPECT_FALSE(chip.DecompDuplexMiddle(&out, &back, &band));
        EXPECT_FALSE(chip.DecompDuplexLast(&out, &back, &band));
        EXPECT_FALSE(chip.DuplexFirst(&out, &back, &band));
        EXPECT_FALSE(chip.DuplexMiddle(&out, &back, &band));
        EXPECT_FALSE(chip.DuplexLast(&out, &back, &band));
        EXPECT_EQ(errorLines(log(), "not impliment"), 6);
    }
    windows(2, 0x80, 0x80);
    TestChip chip(&driver);
    CImg out;
    for (unsigned seed : {1u, 2u}) ASSERT_TRUE(chip.SimplexFirst(&out, jpegBand(filler(100, seed)).get()));
    EXPECT_EQ(chip.collected_bands(), 2u);
    EXPECT_EQ(chip.decoded, 0);
}
