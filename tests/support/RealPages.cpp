/*
 * Loads a scanned page either as a sheet of samples for the simulator or as the top lines of a
 * 1-bit image. Both loaders read the file through readRealPage, which looks the folder up on each
 * call, then convert the pixels and refuse an unsuitable format, with the reason in `why`.
 */
#include "support/RealPages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Kez/ImgEdit.h"
#include "PageFile.h"

namespace KezTest {

std::string realPagesDir() {
    const char* env = std::getenv("KEZ_REALPAGES");
    // A variable set to nothing counts as unset, so the configured folder is used.
    const std::string dir = env != nullptr && *env != '\0' ? env : KEZ_REALPAGES_DIR;
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec) ? dir : std::string();
}

namespace {

// The page as the tools read it (1-bit pages with 0 black).
bool readRealPage(const RealPage& page, Kez::Morvi::CImgFile& img, std::string& why) {
    const std::string dir = realPagesDir();
    if (dir.empty()) {
        why = "the shared real pages are not there";
        return false;
    }
    return KezTools::readPage(dir + "/" + page.file, img, why);
}

}  // namespace

bool loadRealPage(const RealPage& page, KezSim::SyntheticPage& sheet, std::string& why, bool gray) {
    Kez::Morvi::CImgFile img;
    if (!readRealPage(page, img, why)) return false;
    const Kez::tagIMAGEINFO& d = img.info();
    if ((d.lBps == 1 || gray) && !Kez::Morvi::CImgEdit::ToGray(img)) {
        why = "cannot be made gray";
        return false;
    }
    Kez::tagIMAGEINFO* info = img;
    // The page table's resolution must be in the record before the sheet is made from it.
    info->lXResolution = info->lYResolution = page.dpi;
    if (!KezSim::sheetFromImage(*Kez::asKezImageInfo(info), sheet)) {
        why = "not an 8-bit page";
        return false;
    }
    return true;
}

bool loadRealBinaryTop(const RealPage& page, std::int64_t lines, Kez::Morvi::CImgFile& out, std::string& why) {
    Kez::Morvi::CImgFile whole;
    if (!readRealPage(page, whole, why)) return false;
    const Kez::tagIMAGEINFO& d = whole.info();
    // Read with 0 black, the editing conversions' convention.
    if (d.lBps != 1 || d.lSpp != 1 || !KezTools::invertBits(whole)) {
        why = "not a 1-bit page";
        return false;
    }
    // Asking for 500 lines of a 300-line page gives 300. Keeping the source's lSync lets whole
    // rows be copied as one block.
    if (!out.createImg(d.lWidth, std::min(lines, d.lHeight), d.lSync, 1, 1, Kez::PIXEL_ORDER, page.dpi, page.dpi)) {
        why = "cannot be copied";
        return false;
    }
    std::memcpy(out.info().lpImage, d.lpImage, static_cast<std::size_t>(out.info().tImageSize));
    return true;
}

}  // namespace KezTest
