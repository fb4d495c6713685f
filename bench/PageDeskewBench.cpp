// The deskew tool's two roads over all of its steps on an A4 page at 300
// dpi: reading the file, the size detector and the road decision, the
// measurement and the turn, writing the file.
// - Sheet road: a simulated gray scan of a sheet turned by 2 degrees on the
//   backing (PGM in, PGM out).
// - Text road: the real 1-bit page feyn.pbm, 2528 x 3300 (PBM in, PBM out);
//   skipped when the shared real pages are not there (KEZ_REALPAGES).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "BenchPages.h"
#include "Kez/ImgEdit.h"
#include "PageDeskew.h"
#include "PageFile.h"

namespace {

using Kez::Morvi::CImg;
using Kez::Morvi::CImgFile;

std::string tempPath(const char* name) {
    return (std::filesystem::temp_directory_path() / ("kez-bench-" + std::to_string(::getpid()) + "-" + name)).string();
}

// One run of the tool's steps; false (with the state told) when a step fails
// or the road is not the one expected.
bool deskewFile(benchmark::State& state, const std::string& in, const std::string& out, KezTools::DeskewRoad road) {
    CImgFile file;
    std::string why;
    if (!KezTools::readPage(in, file, why)) {
        state.SkipWithError(("cannot read the page: " + why).c_str());
        return false;
    }
    CImg page;
    page.attachImg(file);
    const bool binary = page.info().lBps == 1;
    if (binary && !Kez::Morvi::CImgEdit::ToGray(page)) return false;
    Kez::tagIMAGEINFO* d = page;
    d->lXResolution = d->lYResolution = 300;
    KezTools::DeskewOutcome outcome;
    if (!KezTools::deskewPage(page, KezTools::DeskewRoad::Auto, outcome, why) || outcome.road != road || !outcome.turned) {
        state.SkipWithError(("the page did not take its road: " + why + outcome.note).c_str());
        return false;
    }
    if (binary && !Kez::Morvi::CImgEdit::GrayToBinary(page)) return false;
    if (!KezTools::writePnm(out, page, why)) {
        state.SkipWithError(("cannot write the page: " + why).c_str());
        return false;
    }
    return true;
}

void BM_DeskewToolSheetRoad(benchmark::State& state) {
    const std::string in = tempPath("sheet.pgm"), out = tempPath("sheet-out.pgm");
    {
        CImg scan = KezBench::scanImg({.angleDeg = 2, .sheetWidthMm = 190, .sheetHeightMm = 277});
        std::string why;
        if (!KezTools::writePnm(in, scan, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
    for (auto _ : state)
        if (!deskewFile(state, in, out, KezTools::DeskewRoad::Sheet)) break;
    std::filesystem::remove(in);
    std::filesystem::remove(out);
}
BENCHMARK(BM_DeskewToolSheetRoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeskewToolTextRoad(benchmark::State& state) {
    const char* env = std::getenv("KEZ_REALPAGES");
    const std::string in = std::string(env != nullptr && *env != '\0' ? env : KEZ_REALPAGES_DIR) + "/feyn.pbm";
    const std::string out = tempPath("text-out.pbm");
    if (!std::filesystem::exists(in)) {
        state.SkipWithError("the real page feyn.pbm was not found (set KEZ_REALPAGES)");
        return;
    }
    for (auto _ : state)
        if (!deskewFile(state, in, out, KezTools::DeskewRoad::Text)) break;
    std::filesystem::remove(out);
}
BENCHMARK(BM_DeskewToolTextRoad)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
