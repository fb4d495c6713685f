// The recognition layer's own entries: call sequences and their codes, and
// seeded hostile records, pages and call orders. A hostile case passes when
// the entry answers one of the interface's codes, negative for every
// refused input, without a crash, an overrun (each record and pixel buffer
// is exactly as long as the case says) or a leak.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <velprav2.h>

#include "support/TempRoots.h"
#include "support/Sanitizers.h"

#if defined(KEZ_TEST_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#define KEZ_POISON(p, n) __asan_poison_memory_region((p), (n))
#define KEZ_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define KEZ_POISON(p, n) ((void)(p), (void)(n))
#define KEZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace fs = std::filesystem;

namespace {

// Whatever a test left open is closed when it ends.
struct Closed {
    Closed() { VELC_exclose(0); }
    ~Closed() { VELC_exclose(0); }
};

// A page record on the heap whose four never-set bytes are poisoned under
// the address sanitizer, so reading them fails the test.
class PageRecord {
public:
    PageRecord() : m_rec(new VELDETECTIMAGE{}) { KEZ_POISON(m_rec->image.unset, 4); }
    ~PageRecord() { KEZ_UNPOISON(m_rec->image.unset, 4); }
    VELIMAGE* get() { return &m_rec->image; }
    // The whole record at once, the four bytes poisoned again after it.
    void set(const VELIMAGE& image) {
        KEZ_UNPOISON(m_rec->image.unset, 4);
        m_rec->image = image;
        KEZ_POISON(m_rec->image.unset, 4);
    }

private:
    std::unique_ptr<VELDETECTIMAGE> m_rec;
};

std::vector<std::uint8_t> whitePage(std::int32_t sync, std::int32_t height) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(sync) * static_cast<std::size_t>(height), 0xFF);
}

}  // namespace

TEST(Velprav2, SequencesAndTheirCodes) {
    Closed closed;
    KezTest::TempRoots roots;
    const std::string pdf = roots.tmp() + "doc.pdf";
    std::vector<std::uint8_t> pixels = whitePage(16, 8);
    PageRecord page;
    page.set(VELIMAGE{pixels.data(), 16, 16, 8, 100, 100, VEL_KIND_GRAY, 0, {}, 0});
    std::int32_t direction = -1;

    EXPECT_EQ(VELC_exclose(0), VEL_WARN_NOT_OPEN);
    EXPECT_EQ(VELC_spmake(page.get(), 0), VEL_ERR_SEQUENCE);
    EXPECT_EQ(VELD_spdetect(page.get(), &direction, nullptr), VEL_ERR_SEQUENCE);
    EXPECT_EQ(VELC_changepath(nullptr), VEL_ERR_PARAM);
    EXPECT_EQ(VELC_changepath((roots.tmp() + "missing").c_str()), VEL_ERR_PARAM);

    // The language table: detection always names a language; a document
    // without text needs none.
    struct Mode {
        std::int32_t mode;
        std::uint32_t language, codepage;
        int code;
    };
    for (const Mode& m : {Mode{1, 3, 0, 0}, Mode{1, 3, 1252, 0}, Mode{1, 1, 932, 0}, Mode{1, 0, 0, VEL_ERR_LANGUAGE},
                          Mode{1, 3, 7, VEL_ERR_LANGUAGE}, Mode{0, 0, 0, 0}, Mode{2, 99, 0, VEL_ERR_LANGUAGE},
                          Mode{3, 3, 0, VEL_ERR_PARAM}})
        EXPECT_EQ(VELC_exmodeset(m.mode, m.language, m.codepage), m.code) << m.mode << " " << m.language;

    // Open modes must match the mode set; paths must end in ".pdf".
    ASSERT_EQ(VELC_exmodeset(VEL_MODE_PDF, 0, 0), 0);
    EXPECT_EQ(VELC_exopen(nullptr, VEL_OPEN_DETECT, 0), VEL_ERR_SEQUENCE);
    EXPECT_EQ(VELC_exopen((roots.tmp() + "doc.PDF").c_str(), VEL_OPEN_IMAGE, 0), VEL_ERR_PARAM);
    EXPECT_EQ(VELC_exopen(pdf.c_str(), VEL_OPEN_TEXT, 0), VEL_ERR_LANGUAGE);  // text without a language
    EXPECT_EQ(VELC_exopen((roots.tmp() + "no/doc.pdf").c_str(), VEL_OPEN_IMAGE, 0), VEL_ERR_FILE);
    EXPECT_EQ(VELC_exopen(pdf.c_str(), VEL_OPEN_IMAGE, 1), VEL_ERR_PARAM);

    // A document without pages is not written.
    ASSERT_EQ(VELC_exopen(pdf.c_str(), VEL_OPEN_IMAGE, 0), 0);
    EXPECT_EQ(VELC_exmodeset(VEL_MODE_PDF, 0, 0), VEL_ERR_SEQUENCE);  // not while open
    EXPECT_EQ(VELC_exclose(0), VEL_WARN_EMPTY);
    EXPECT_FALSE(fs::exists(pdf));

    // A refused page leaves the document as it was; a good one is written.
    ASSERT_EQ(VELC_exmodeset(VEL_MODE_PDF_COMPACT, 0, 0), 0);
    ASSERT_EQ(VELC_exopen(pdf.c_str(), VEL_OPEN_IMAGE, 0), 0);
    const VELQUALITY badQuality{1, 8, 101}, shortQuality{1, 4, 50};
    EXPECT_EQ(VELC_submodeset(VEL_SUB_QUALITY, &badQuality), VEL_ERR_PARAM);
    EXPECT_EQ(VELC_submodeset(VEL_SUB_QUALITY, &shortQuality), VEL_ERR_PARAM);
    page.get()->lKind = 16;
    EXPECT_EQ(VELC_spmake(page.get(), 0), VEL_ERR_PARAM);
    page.get()->lKind = VEL_KIND_GRAY;
    page.get()->lXResolution = 0;  // a document page needs its resolution
    EXPECT_EQ(VELC_spmake(page.get(), 0), VEL_ERR_PARAM);
    page.get()->lXResolution = 100;
    EXPECT_EQ(VELC_spmake(page.get(), 0), 0);
    EXPECT_EQ(VELC_exclose(0), 0);
    EXPECT_GT(fs::file_size(pdf), 0u);

    // Text in a language whose data is not installed: refused, nothing left.
    const std::string jpn = roots.tmp() + "jpn.pdf";
    ASSERT_EQ(VELC_exmodeset(VEL_MODE_PDF, 1, 0), 0);
    if (VELC_exopen(jpn.c_str(), VEL_OPEN_TEXT, 0) == VEL_ERR_LANGUAGE) { EXPECT_FALSE(fs::exists(jpn)); }
    VELC_exclose(0);

    // Detection: an option other than the zero word is refused.
    ASSERT_EQ(VELC_exmodeset(VEL_MODE_DETECT, 3, 0), 0);
    ASSERT_EQ(VELC_exopen(nullptr, VEL_OPEN_DETECT, 0), 0);
    const std::int64_t one = 1, zero = 0;
    EXPECT_EQ(VELD_spdetect(page.get(), &direction, &one), VEL_ERR_PARAM);
    EXPECT_EQ(VELD_spdetect(page.get(), nullptr, &zero), VEL_ERR_PARAM);
    EXPECT_EQ(VELD_spdetect(page.get(), &direction, &zero), 0);
    EXPECT_EQ(direction, 0);  // a white page
    EXPECT_EQ(VELC_spmake(page.get(), 0), VEL_ERR_SEQUENCE);
    EXPECT_EQ(VELC_exclose(0), 0);
}

TEST(Velprav2, HostileCallsAndRecords) {
    Closed closed;
    KezTest::TempRoots roots;
    std::mt19937 rng(0x7E1A2);
    auto range = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
    auto pick = [&](std::initializer_list<std::int64_t> v) { return *(v.begin() + range(0, static_cast<std::int64_t>(v.size()) - 1)); };
    const std::set<int> codes = {VEL_OK, VEL_WARN_NOT_OPEN, VEL_WARN_EMPTY, VEL_ERR_PARAM, VEL_ERR_SEQUENCE,
                                 VEL_ERR_LANGUAGE, VEL_ERR_ENGINE, VEL_ERR_FILE, VEL_ERR_NOMEM,
                                 VEL_ERR_DATA_NOMEM, VEL_ERR_ENGINE_NOMEM};
    const std::string longPath(5000, 'a');
    int engineOpens = 0;
    int pagesTaken = 0;
    for (int i = 0; i < 600; ++i) {
        int r = 0;
        bool refused = false;  // the input alone must give a negative code
        switch (range(0, 6)) {
            case 0: {
                const std::int64_t k = range(0, 3);
                const std::string path = k == 0 ? "" : k == 1 ? longPath : roots.tmp() + "none";
                r = VELC_changepath(k == 3 ? nullptr : path.c_str());
                refused = true;
                break;
            }
            case 1: {
                const auto mode = static_cast<std::int32_t>(pick({0, 1, 2, -1, 3, 6}));
                const auto language = static_cast<std::uint32_t>(pick({0, 3, 1, 99, 0xFFFFFFFF}));
                const auto codepage = static_cast<std::uint32_t>(pick({0, 1252, 7}));
                r = VELC_exmodeset(mode, language, codepage);
                refused = mode < 0 || mode > 2 || language == 99 || language == 0xFFFFFFFF || codepage == 7;
                break;
            }
            case 2: {
                const std::int64_t k = range(0, 5);
                const std::string path = k == 0   ? roots.tmp() + "h.pdf"
                                         : k == 1 ? roots.tmp() + "h.PDF"
                                         : k == 2 ? longPath + ".pdf"
                                         : k == 3 ? roots.tmp() + "none/h.pdf"
                                                  : roots.tmp() + "h" + std::to_string(i) + ".pdf";
                auto mode = static_cast<std::int32_t>(pick({0, 0, 5, 6, -1, 7}));
                // The engine's data takes a while to load: a few opens only.
                if ((mode == 5 || mode == 6) && ++engineOpens > 4) mode = 0;
                const auto reserved = static_cast<std::int32_t>(pick({0, 0, 0, 1}));
                r = VELC_exopen(k == 5 ? nullptr : path.c_str(), mode, reserved);
                refused = reserved != 0 || mode == -1 || mode == 7 || (mode != 6 && (k == 1 || k == 2 || k == 3 || k == 5));
                break;
            }
            case 3: {
                // A record of exactly the bytes it has: at least its header,
                // with a size that may claim less than the record needs.
                const auto sub = static_cast<std::int32_t>(pick({50, 150, 0, -1}));
                const std::size_t bytes = static_cast<std::size_t>(pick({4, 8, 24}));
                std::unique_ptr<std::uint8_t[]> rec(new std::uint8_t[bytes]);
                for (std::size_t k = 0; k < bytes; ++k) rec[k] = static_cast<std::uint8_t>(rng());
                const auto version = static_cast<std::uint16_t>(pick({1, 1, 1, 0, 2}));
                const auto size = static_cast<std::uint16_t>(std::min<std::int64_t>(pick({0, 4, 8, 24}), static_cast<std::int64_t>(bytes)));
                std::memcpy(rec.get(), &version, 2);
                std::memcpy(rec.get() + 2, &size, 2);
                r = VELC_submodeset(sub, range(0, 9) == 0 ? nullptr : rec.get());
                const std::size_t need = sub == 150 ? 24 : 8;
                refused = (sub != 50 && sub != 150) || version != 1 || size < need;
                break;
            }
            case 4:
            case 5: {
                // A page whose fields are drawn from hostile values. A page the
                // layer may accept is kept small and gets a buffer of exactly its
                // rows; any other gets one byte, so reading it overruns.
                PageRecord page;
                VELIMAGE& p = *page.get();
                // Each field mostly sound, else one of the hostile values.
                auto field = [&](std::initializer_list<std::int64_t> good, std::initializer_list<std::int64_t> bad) {
                    return static_cast<std::int32_t>(range(0, 99) < 85 ? pick(good) : pick(bad));
                };
                p.lWidth = field({1, 7, 33}, {0, -1, VEL_MAX_PIXELS, VEL_MAX_PIXELS + 1, INT32_MAX});
                p.lHeight = field({1, 5, 20}, {0, -3, VEL_MAX_PIXELS + 1, INT32_MIN});
                p.lKind = field({VEL_KIND_GRAY, VEL_KIND_BINARY, VEL_KIND_RGB}, {0, 16, 24});
                const int bits = p.lKind == VEL_KIND_GRAY ? 8 : p.lKind == VEL_KIND_BINARY ? 1 : p.lKind == VEL_KIND_RGB ? 24 : 0;
                const std::int64_t row = (static_cast<std::int64_t>(p.lWidth) * bits + 7) / 8;
                p.lSync = static_cast<std::int32_t>(
                    std::clamp<std::int64_t>(row + field({0, 3}, {-1, -row, INT32_MIN}), INT32_MIN, INT32_MAX));
                p.lXResolution = field({300, 150}, {0, -1, VEL_MAX_RESOLUTION + 1});
                p.lYResolution = field({300, 72}, {0, -5, INT32_MAX});
                // Mostly into an open session of the call's kind, so the page
                // reaches the checks behind the session's.
                bool detect = range(0, 1) == 0;
                if (detect && range(0, 3) != 0) {
                    if (engineOpens < 6 && VELC_exmodeset(VEL_MODE_DETECT, 3, 0) == 0) {
                        ++engineOpens;
                        VELC_exopen(nullptr, VEL_OPEN_DETECT, 0);
                    }
                } else if (!detect && range(0, 3) != 0 && VELC_exmodeset(VEL_MODE_PDF, 0, 0) == 0) {
                    VELC_exopen((roots.tmp() + "p" + std::to_string(i) + ".pdf").c_str(), VEL_OPEN_IMAGE, 0);
                }
                const int minRes = detect ? 0 : 1;
                const bool acceptable = bits != 0 && p.lWidth >= 1 && p.lWidth <= 64 && p.lHeight >= 1 && p.lHeight <= 64 &&
                                        p.lSync >= row && p.lSync > 0 && p.lXResolution >= minRes &&
                                        p.lXResolution <= VEL_MAX_RESOLUTION && p.lYResolution >= minRes &&
                                        p.lYResolution <= VEL_MAX_RESOLUTION;
                const bool sizable = bits != 0 && p.lWidth >= 1 && p.lWidth <= VEL_MAX_PIXELS && p.lHeight >= 1 &&
                                     p.lHeight <= VEL_MAX_PIXELS && p.lSync >= row && p.lXResolution >= minRes &&
                                     p.lXResolution <= VEL_MAX_RESOLUTION && p.lYResolution >= minRes &&
                                     p.lYResolution <= VEL_MAX_RESOLUTION;
                if (sizable && !acceptable) p.lWidth = p.lHeight = VEL_MAX_PIXELS + 1;  // would need a large buffer
                const std::size_t bytes = acceptable ? static_cast<std::size_t>(p.lSync) * static_cast<std::size_t>(p.lHeight) : 1;
                std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[bytes]);
                for (std::size_t k = 0; k < bytes; ++k) pixels[k] = static_cast<std::uint8_t>(rng());
                p.pImage = range(0, 19) == 0 ? nullptr : pixels.get();
                std::int32_t direction = -1;
                const std::int64_t zero = 0;
                r = detect ? VELD_spdetect(&p, &direction, range(0, 1) ? &zero : nullptr) : VELC_spmake(&p, 0);
                refused = !acceptable || p.pImage == nullptr;
                pagesTaken += r == 0;
                if (detect && r == 0) { EXPECT_TRUE(direction == 0 || direction == 90 || direction == 180 || direction == 270) << i; }
                break;
            }
            default:
                r = VELC_exclose(static_cast<std::int32_t>(pick({0, 1})));
                break;
        }
        EXPECT_TRUE(codes.count(r) != 0) << "round " << i << ": " << r;
        if (refused) { EXPECT_LT(r, 0) << "round " << i; }
    }
    EXPECT_GT(pagesTaken, 20);  // the checks were passed often enough to matter
}

namespace {

bool engineMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libtesseract") != std::string::npos) return true;
    return false;
}

}  // namespace

// A program that links the layer loads the engine only when its first
// session opens: most never open one, and the engine's libraries were a
// good part of every program's start. Checked in a process of its own
// (the other tests of this program open sessions).
TEST(Velprav2, TheEngineIsLoadedByTheFirstSessionOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (engineMapped()) std::_Exit(1);
            if (VELC_exmodeset(VEL_MODE_DETECT, 3, 0) != 0 || VELC_exopen(nullptr, VEL_OPEN_DETECT, 0) != 0)
                std::_Exit(2);
            if (!engineMapped()) std::_Exit(3);
            std::_Exit(VELC_exclose(0) == 0 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}
