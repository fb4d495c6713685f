// PDF writing through the recognition library: the calls, their order and
// records and the pages refused before any call, over a scripted stand-in;
// then documents of the real library opened by the system's PDF tools.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Kez/ImgFile.h"
#include "support/FakeRecognition.h"
#include "support/RealPages.h"
#include "support/TempRoots.h"

using Kez::Morvi::CImgFile;
using KezTest::FakeRecognition;
namespace fs = std::filesystem;

namespace {

// Resolutions default to 200 and 300, two different numbers, so a record that swapped the x and y
// resolution would not match. The fill covers tImageSize bytes, row padding included.
CImgFile page(std::int64_t width, std::int64_t height, std::int64_t bps, std::int64_t spp, std::uint64_t order,
              std::int64_t xres = 200, std::int64_t yres = 300) {
    CImgFile img;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that returns an image.
    EXPECT_TRUE(img.createImg(width, height, bps, spp, order, xres, yres));
    auto* p = static_cast<std::uint8_t*>(img.info().lpImage);
    // The value is cut to a byte: i = 6 gives 174, and i = 7 gives 203 + 1 = 204. The i / 7 term
    // adds an uneven step, so neighbouring pixels and rows differ.
    for (std::uint64_t i = 0; i < img.info().tImageSize; ++i) p[i] = static_cast<std::uint8_t>(i * 29 + i / 7);
    return img;
}

// The iteration order is unspecified, so callers compare with a list of one name at most, or only
// count the entries.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a
// mismatch in the caller's comparison.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The sequence for compact output with text, language 3 and code page argument 0. The failure test
// takes prefixes of it and replaces its first entry, because that test writes without compact.
const std::vector<std::string> kAllCalls = {"exmodeset 2 3 0", "exopen path 5 0", "submodeset 150",
                                            "submodeset 50",   "spmake 0",        "exclose 0"};

}  // namespace

TEST(SavePdf, CallsInOrderWithTheirRecords) {
    KezTest::TempRoots roots;
    const std::string path = roots.tmp() + "page.pdf";
    FakeRecognition fake;
    CImgFile img = page(30, 20, 8, 1, Kez::PIXEL_ORDER);
    ASSERT_TRUE(img.savePdf(path.c_str(), true, 75, true, 3, 0));
    EXPECT_EQ(fake.calls(), kAllCalls);

    // Whole records are compared, so their length and the zero bytes count as well as the bytes
    // that are set.
    const std::vector<std::uint8_t> r150 = {1, 0, 0x18, 0, 0xF1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> r50 = {1, 0, 8, 0, 75, 0, 0, 0};
    EXPECT_EQ(fake.subRecords().at(150), r150);
    EXPECT_EQ(fake.subRecords().at(50), r50);
    const VELIMAGE& p = fake.page();
    // The same pointer, not merely equal pixels: the library is handed the image's own buffer
    // without a copy.
    EXPECT_EQ(p.pImage, img.info().lpImage);
    EXPECT_EQ(p.lSync, img.info().lSync);
    EXPECT_EQ(p.lWidth, 30);
    EXPECT_EQ(p.lHeight, 20);
    // These are the defaults of page(), carried over unchanged and not swapped.
    EXPECT_EQ(p.lXResolution, 200);
    EXPECT_EQ(p.lYResolution, 300);
    EXPECT_EQ(p.lKind, VEL_KIND_GRAY);
    EXPECT_EQ(p.lReserved, 0);

    // The library wrote beside the target under another name, renamed when done.
    EXPECT_NE(fake.openPath(), path);
    // Searching backwards from position 0 can match only there, so this is a test that the path
    // starts with the temporary directory.
    EXPECT_EQ(fake.openPath().rfind(roots.tmp(), 0), 0u);
    EXPECT_EQ(filesIn(roots.tmp()), std::vector<std::string>{"page.pdf"});
}

TEST(SavePdf, FlagsChooseModesAndLanguage) {
    struct Case {
        bool compact, withText;
        std::vector<std::string> first;
    };
    // Every case passes 4 and 1252, yet they reach exmodeset only when text is wanted and are 0
    // otherwise. Compact alone decides the first number, 2 or 0; text alone decides between 5 and
    // 0 in exopen.
    const Case cases[] = {
        {false, false, {"exmodeset 0 0 0", "exopen path 0 0"}},
        {true, false, {"exmodeset 2 0 0", "exopen path 0 0"}},
        {false, true, {"exmodeset 0 4 1252", "exopen path 5 0"}},
        {true, true, {"exmodeset 2 4 1252", "exopen path 5 0"}},
    };
    KezTest::TempRoots roots;
    // All cases write to this one path, so from the second on savePdf must also succeed over a
    // document that already exists.
    const std::string path = roots.tmp() + "p.pdf";
    for (const Case& c : cases) {
        FakeRecognition fake;
        CImgFile img = page(4, 4, 1, 1, Kez::PIXEL_ORDER);
        EXPECT_TRUE(img.savePdf(path.c_str(), c.compact, 0, c.withText, 4, 1252));
        // Fatal, because the range of two calls below would run past the end of a shorter list.
        ASSERT_GE(fake.calls().size(), 2u);
        EXPECT_EQ(std::vector<std::string>(fake.calls().begin(), fake.calls().begin() + 2), c.first);
        EXPECT_EQ(fake.page().lKind, VEL_KIND_BINARY);
    }
}

// Whichever call fails, the answer is false, the library is closed once it
// was opened, and neither the target nor a temporary file is left changed.
TEST(SavePdf, AFailedCallLeavesNoFile) {
    struct Case {
        const char* call;
        // Results of the named call in turn: {0, 3} lets the first submodeset pass and fails the
        // second, which also shows that a positive code counts as failure.
        std::vector<int> codes;
        std::size_t made;  // calls before exclose
        bool closed;
    };
    // For the second submodeset, made = 4 covers exmodeset, exopen and both submodesets, and
    // exclose follows. A failed exopen leaves nothing to close, and a failed exclose is not tried
    // again.
    const Case cases[] = {
        {"exmodeset", {-5}, 1, false}, {"exopen", {-1002}, 2, false}, {"submodeset", {-5}, 3, true},
        {"submodeset", {0, 3}, 4, true}, {"spmake", {-1904}, 5, true}, {"exclose", {-9}, 5, true},
    };
    for (const Case& c : cases) {
        KezTest::TempRoots roots;
        const std::string path = roots.tmp() + "kept.pdf";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before savePdf runs.
        std::ofstream(path) << "earlier";
        FakeRecognition fake;
        fake.program(c.call, c.codes);
        CImgFile img = page(9, 5, 8, 3, Kez::PIXEL_ORDER);
        EXPECT_FALSE(img.savePdf(path.c_str(), false, 0, true, 3, 0)) << c.call;
        std::vector<std::string> expected(kAllCalls.begin(), kAllCalls.begin() + static_cast<std::ptrdiff_t>(c.made));
        // Compact is off here, so the mode is 0 where kAllCalls has 2. Every case has made at
        // least 1, so this entry exists.
        expected[0] = "exmodeset 0 3 0";
        if (c.closed) expected.push_back("exclose 0");
        EXPECT_EQ(fake.calls(), expected) << c.call;
        EXPECT_EQ(filesIn(roots.tmp()), std::vector<std::string>{"kept.pdf"}) << c.call;
        EXPECT_EQ(contents(path), "earlier") << c.call;
    }
}

TEST(SavePdf, PagesRefusedBeforeAnyCall) {
    struct Case {
        const char* what;
        const char* name;
        std::int64_t width, height, bps, spp;
        std::uint64_t order;
        // Damage is applied after page() has built a valid image, since the creation itself must
        // succeed.
        int damage;  // 0 none, 1 buffer one byte short, 2 no buffer, 3 a JPEG stream
    };
    // Each case departs from an acceptable page in one respect, so a refusal can be traced to it.
    // The pages of 10201 keep the other side at 2, for example.
    const Case cases[] = {
        {"extension in capitals", "page.PDF", 8, 8, 8, 1, Kez::PIXEL_ORDER, 0},
        {"no .pdf in the name", "page.pd", 8, 8, 8, 1, Kez::PIXEL_ORDER, 0},
        {"10201 pixels wide", "page.pdf", 10201, 2, 1, 1, Kez::PIXEL_ORDER, 0},
        {"10201 lines", "page.pdf", 2, 10201, 1, 1, Kez::PIXEL_ORDER, 0},
        {"16-bit gray", "page.pdf", 8, 8, 16, 1, Kez::PIXEL_ORDER, 0},
        {"colour in line order", "page.pdf", 8, 8, 8, 3, Kez::LINE_ORDER, 0},
        {"rows beyond the buffer", "page.pdf", 8, 8, 8, 3, Kez::PIXEL_ORDER, 1},
        {"no buffer", "page.pdf", 8, 8, 8, 1, Kez::PIXEL_ORDER, 2},
        {"a JPEG stream", "page.pdf", 16, 16, 8, 3, Kez::PIXEL_ORDER, 3},
    };
    KezTest::TempRoots roots;
    for (const Case& c : cases) {
        FakeRecognition fake;
        CImgFile img = page(c.width, c.height, c.bps, c.spp, c.order);
        // The image converts to a pointer to its own descriptor, so changes made through d are
        // seen by savePdf.
        Kez::tagIMAGEINFO* d = img;
        if (c.damage == 3) { ASSERT_TRUE(img.convertToJpg(80)); }
        // Taken after the JPEG conversion, so that the pointer put back later is the one the image
        // holds by then.
        void* buffer = d->lpImage;
        if (c.damage == 1) d->tImageSize -= 1;
        if (c.damage == 2) d->lpImage = nullptr;
        const std::string path = roots.tmp() + c.name;
        EXPECT_FALSE(img.savePdf(path.c_str(), false, 0, false, 0, 0)) << c.what;
        // Size and pointer are put back before the image is destroyed at the end of the pass, so
        // it ends with the descriptor it had before the damage.
        if (c.damage == 1) d->tImageSize += 1;
        d->lpImage = buffer;
        EXPECT_TRUE(fake.calls().empty()) << c.what;
        EXPECT_TRUE(filesIn(roots.tmp()).empty()) << c.what;
    }
}

// ---------------------------------------------------------------- the real library

namespace {

// The standard output of a command, or "" when it fails.
std::string run(const std::string& command) {
    // The deleter pclose waits for the command to end, so files written by the command are
    // finished when run returns. A null pipe is not passed to it.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>/dev/null").c_str(), "r"), pclose);
    if (!pipe) return "";
    std::string out;
    char buf[4096];
    // fread adds no terminator, so exactly n bytes are appended; 0 means the end of the output or
    // an error.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
    return out;
}

bool havePdfTools() { return !run("command -v pdfinfo pdftoppm pdftotext").empty(); }

// Width and height in points from pdfinfo.
bool pageSize(const std::string& pdf, double& w, double& h) {
    // The quotes keep a path with spaces in one argument; the path itself must not contain a
    // single quote.
    const std::string info = run("pdfinfo '" + pdf + "'");
    const std::size_t at = info.find("Page size:");
    // The position is checked first, since an offset of npos would point outside the string. Both
    // numbers must be read for true; on false, w and h may be unset.
    return at != std::string::npos && std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &w, &h) == 2;
}

// The page rendered gray at `dpi` as a PGM's bytes.
std::string rendered(const std::string& pdf, int dpi, const std::string& out) {
    // With -singlefile the tool adds only the extension to the output name, without a page number,
    // which gives the name read below.
    run("pdftoppm -gray -singlefile -r " + std::to_string(dpi) + " '" + pdf + "' '" + out + "'");
    return contents(out + ".pgm");
}

}  // namespace

// Each kind of page in a document of images only: the tools open it with the
// page's size at its resolution, and the lossless page comes back as it was.
TEST(SavePdf, RealLibraryWritesPagesThePdfToolsOpen) {
    if (!havePdfTools()) GTEST_SKIP() << "pdfinfo, pdftoppm or pdftotext missing";
    struct Case {
        std::int64_t bps, spp, width, height, dpi;
    };
    // Sizes of whole points at the resolution: the engine's writer gives
    // the page size in whole points.
    const Case cases[] = {{1, 1, 200, 75, 150}, {8, 1, 150, 100, 100}, {8, 3, 125, 75, 200}};
    KezTest::TempRoots roots;
    for (const Case& c : cases) {
        CImgFile img = page(c.width, c.height, c.bps, c.spp, Kez::PIXEL_ORDER, c.dpi, c.dpi);
        // Bits per pixel are 1, 8 and 24, so the three documents get different names.
        const std::string path = roots.tmp() + "kind" + std::to_string(c.bps * c.spp) + ".pdf";
        ASSERT_TRUE(img.savePdf(path.c_str(), false, 0, false, 0, 0)) << c.bps * c.spp;
        double w = 0, h = 0;
        ASSERT_TRUE(pageSize(path, w, h)) << path;
        EXPECT_NEAR(w, c.width * 72.0 / c.dpi, 0.01);
        EXPECT_NEAR(h, c.height * 72.0 / c.dpi, 0.01);
        // Rendering at the page's own resolution gives one output pixel per image pixel. The
        // output name is shared, but the three sizes differ, so a rendering left from an earlier
        // case would fail the header check.
        const std::string pgm = rendered(path, static_cast<int>(c.dpi), roots.tmp() + "out");
        const std::string header = "P5\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
        ASSERT_EQ(pgm.substr(0, header.size()), header) << c.bps * c.spp;
        if (c.bps * c.spp == 8) {
            // The stored image, taken out as it is: the gray page, unchanged.
            run("pdfimages '" + path + "' '" + roots.tmp() + "stored'");
            const std::string stored = contents(roots.tmp() + "stored-000.ppm");
            const std::string ppm = "P6\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
            // Fatal, because the loop below indexes by these dimensions.
            ASSERT_EQ(stored.size(), ppm.size() + static_cast<std::size_t>(3 * c.width * c.height));
            // The PPM is packed at three bytes a pixel, while the image's rows are lSync apart, so
            // the two sides need separate offsets. Only the first of the three bytes is compared.
            // The cast matters where char is signed: 200 would otherwise read as -56.
            const auto* rows = static_cast<const std::uint8_t*>(img.info().lpImage);
            int differing = 0;
            for (std::int64_t y = 0; y < c.height; ++y)
                for (std::int64_t x = 0; x < c.width; ++x)
                    differing += static_cast<std::uint8_t>(stored[ppm.size() + static_cast<std::size_t>(3 * (y * c.width + x))]) !=
                                 rows[y * img.info().lSync + x];
            EXPECT_EQ(differing, 0) << "pixels stored otherwise";
        }
    }
    // The rendering is overwritten in each pass and counts once; a leftover temporary file would
    // raise the total.
    EXPECT_EQ(filesIn(roots.tmp()).size(), 5u);  // three documents, a rendering, a stored image
}

// A printed page with text: the tools find its words.
TEST(SavePdf, RealLibraryTextLayerIsSearchable) {
    if (!havePdfTools()) GTEST_SKIP() << "pdfinfo, pdftoppm or pdftotext missing";
    if (KezTest::realPagesDir().empty()) GTEST_SKIP() << "the shared real pages are not there";
    // The top of the page, with its heading and first paragraphs.
    CImgFile top;
    std::string why;
    ASSERT_TRUE(KezTest::loadRealBinaryTop(KezTest::kRealPages[0], 1400, top, why)) << why;
    const Kez::tagIMAGEINFO& d = top.info();
    KezTest::TempRoots roots;
    const std::string path = roots.tmp() + "text.pdf";
    ASSERT_TRUE(top.savePdf(path.c_str(), true, 60, true, 3, 0));
    double w = 0, h = 0;
    ASSERT_TRUE(pageSize(path, w, h));
    // The expected size assumes a page of 300 dots per inch; 1400 lines, for example, come to 336
    // points.
    EXPECT_NEAR(w, d.lWidth * 72.0 / 300, 0.01);
    EXPECT_NEAR(h, d.lHeight * 72.0 / 300, 0.01);
    // The final dash sends the text to standard output, where run collects it.
    const std::string text = run("pdftotext '" + path + "' -");
    for (const char* word : {"MEMORIES", "worldly-wise", "debate", "salesmen"})
        EXPECT_NE(text.find(word), std::string::npos) << word << " not in:\n" << text;
}
