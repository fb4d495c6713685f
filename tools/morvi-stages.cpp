// Runs an A4 300 dpi colour page through the common streaming stages, once
// whole and once in bands (512 lines unless --band says otherwise), each
// stage in its own controller as the filter driver keeps them, and prints
// each stage's result and time and whether the banded page equals the
// whole one (exit 1 when it does not).
//
//   morvi-stages [--band LINES]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "Kez/Img.h"
#include "Kez/ModelProfile.h"
#include "MorviZeddik/ColorToGray.h"
#include "MorviZeddik/EraseBackPage.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/Inverse.h"
#include "MorviZeddik/NormalFilter.h"
#include "PageFile.h"
#include "BatchFolder.h"
#include "WholeFile.h"

namespace {

using namespace Kez::Morvi;
using Clock = std::chrono::steady_clock;

// A4 is 210 x 297 mm. At 300 dpi that gives 210 / 25.4 * 300 = 2480 pixels across and 297 / 25.4 *
// 300 = 3508 lines. kHeight is also the upper limit for --band.
constexpr std::int64_t kWidth = 2480, kHeight = 3508;

// A light page with a darker diagonal, so every stage has work.
bool paint(CImg& img, std::int64_t top, std::int64_t lines) {
    if (!img.createImg(kWidth, lines, 8, 3, Kez::PIXEL_ORDER, 300, 300) || img.isNull()) return false;
    auto* p = static_cast<std::uint8_t*>(static_cast<Kez::tagIMAGEINFO*>(img)->lpImage);
    for (std::int64_t y = 0; y < lines; ++y) {
        // Rows are stepped by the image's own lSync rather than 3 * kWidth, so padding at a row's
        // end does no harm.
        std::uint8_t* row = p + y * img.info().lSync;
        for (std::int64_t x = 0; x < kWidth; ++x) {
            const bool ink = (x - (top + y) * kWidth / kHeight) / 40 == 0;
            row[3 * x] = ink ? 40 : 200;
            row[3 * x + 1] = ink ? 60 : 190;
            row[3 * x + 2] = ink ? 90 : 180;
        }
    }
    return true;
}

// Four stages with their controllers, parameter records and running times. The controllers live as
// long as the Chain, so one Chain must see all bands of a page in order, and a second pass over
// the page needs a fresh one.
struct Chain {
    CIPController<CIPBase> slot[4];
    tagERASEBACKPAGEINFO erase{sizeof(tagERASEBACKPAGEINFO), 4, 10};
    CGRC::tagINFO grc{};
    double seconds[4] = {};

    Chain() {
        slot[0].setStage(std::make_unique<CEraseBackPage>(), 0);
        auto grcStage = std::make_unique<CGRC>();
        grcStage->setMode(COLORMODE_COLOR, false, false);
        slot[1].setStage(std::move(grcStage), 0);
        slot[2].setStage(std::make_unique<CColorToGray>(), 0);
        slot[3].setStage(std::make_unique<CInverse>(), 0);
        grc.ulSize = sizeof grc;
        grc.ucBrightness = 140;
        grc.ucContrast = 150;
    }

    tagRTN run(CImg& img, CNormalFilter::tagIMAGESTATE state) {
        // Indexed like `slot`: a stage moved in the constructor needs its record moved here too.
        // The last two stages are given no record.
        void* records[4] = {&erase, &grc, nullptr, nullptr};
        for (int i = 0; i < 4; ++i) {
            const auto start = Clock::now();
            const tagRTN r = runAtStageBoundary([&] { return CNormalFilter::execIP(&slot[i], img, records[i], state); });
            // Adds up over calls, so after a banded run this is the stage's total for all bands.
            seconds[i] += std::chrono::duration<double>(Clock::now() - start).count();
            // Later stages are skipped after a failure, leaving the image partly processed;
            // callers must not use it.
            if (r != RTN_OK) {
                std::printf("%s stopped the chain with %s\n", slot[i].m_pIP->getName(), rtnName(r));
                return r;
            }
        }
        return RTN_OK;
    }

    void report(const char* how) const {
        std::printf("%s:", how);
        for (int i = 0; i < 4; ++i) std::printf("  %s %.1f ms", slot[i].m_pIP->getName(), seconds[i] * 1000);
        std::printf("\n");
    }
};

constexpr const char* kUsage =
    "usage: morvi-stages [--band LINES]\n"
    "\n"
    "Runs a painted A4 colour page at 300 dpi through the back-page erasure,\n"
    "tone curve, colour-to-gray and inverse stages, once whole and once in\n"
    "bands, prints each stage's time and tells whether the banded page equals\n"
    "the whole one.\n"
    "\n"
    "  --band LINES  lines per band, 1 to 3508 (default 512)\n"
    "  --help        this text\n"
    "\n"
    "Exit status (as diff's): 0 the banded page equals the whole one, 1 it\n"
    "differs, 2 trouble (a wrong command line, a stage that failed, no memory).\n"
    "\n"
    "Examples:\n"
    "  morvi-stages\n"
    "  morvi-stages --band 100\n";

// Returns 2, so that 1 keeps meaning only that the pages differ.
int trouble(const std::string& what) {
    std::fprintf(stderr, "morvi-stages: %s\n", what.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t band = 512;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        long long v = 0;
        if (arg == "--band" && i + 1 < argc && KezTools::parseNumber(argv[++i], 1, kHeight, v)) {
            band = v;
            continue;
        }
        // A missing, malformed or out-of-range --band value ends up here as well as an unknown
        // argument. The temporary string behind c_str() lives until the fprintf call is done.
        std::fprintf(stderr, "morvi-stages: %s\nusage: morvi-stages [--band LINES]   (morvi-stages --help tells more)\n",
                     arg == "--band" ? "--band takes a number of lines from 1 to 3508" : ("unexpected argument " + arg).c_str());
        return 2;
    }
    std::printf("Stages, %s build (%s model)\n", modelProfile().deliverable, modelProfile().modelName);

    Chain whole;
    CImg page;
    if (!paint(page, 0, kHeight)) return trouble("out of memory for the page");
    if (whole.run(page, CNormalFilter::IMAGESTATE_WHOLE) != RTN_OK) return trouble("a stage failed on the whole page");
    whole.report("whole page");

    Chain banded;
    CImgList result;
    for (std::int64_t top = 0; top < kHeight; top += band) {
        // The last band takes what is left: with 512 lines, six full bands cover 3072 lines and
        // the seventh has 436.
        const std::int64_t lines = top + band <= kHeight ? band : kHeight - top;
        // With the default 512, top 0 is FIRST, 512 to 2560 are MIDDLE, and 3072 is LAST because
        // 3072 + 436 reaches 3508.
        const auto state = top == 0 ? CNormalFilter::IMAGESTATE_FIRST
                           : top + lines >= kHeight ? CNormalFilter::IMAGESTATE_LAST
                                                    : CNormalFilter::IMAGESTATE_MIDDLE;
        // Hides the line count `band` for the rest of the body, so `lines` has to be worked out
        // above. The loop's `top += band` still uses the number.
        CImg band;
        if (!paint(band, top, lines)) return trouble("out of memory for a band");
        if (banded.run(band, state) != RTN_OK)
            return trouble("a stage failed on the band from line " + std::to_string(top));
        if (!result.PushBack(band)) return trouble("out of memory for the band list");
    }
    banded.report("in bands  ");
    CImg joined;
    result.SpliceAndPopAll(joined);

    const Kez::tagIMAGEINFO& a = page.info();
    const Kez::tagIMAGEINFO& b = joined.info();
    // The sizes are compared first, so memcmp cannot run past the shorter buffer. `page` holds the
    // chain's result by now, not the painted colours.
    const bool same = a.tImageSize == b.tImageSize && std::memcmp(a.lpImage, b.lpImage, a.tImageSize) == 0;
    std::printf("result %lld x %lld, %s x %s; banded page %s the whole page\n", static_cast<long long>(a.lWidth),
                static_cast<long long>(a.lHeight), KezTools::counted(a.lBps, "bit").c_str(),
                KezTools::counted(a.lSpp, "sample").c_str(), same ? "equals" : "DIFFERS FROM");
    return same ? 0 : 1;
}
