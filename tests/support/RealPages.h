// Real scanned pages, read at run time from the shared folder of test
// pages (never copied into the project). The folder is found through the
// KEZ_REALPAGES environment variable, else the place the build was
// configured with; tests skip when it is missing.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "Kez/ImgFile.h"
#include "ScanSim/PlacedSheet.h"

namespace KezTest {

struct RealPage {
    const char* file;
    long dpi;  // the resolution to assume
};

inline void PrintTo(const RealPage& page, std::ostream* os) { *os << page.file; }

// Every shared page: two 1-bit pages at 300 dpi, two gray and one colour
// JPEG.
inline constexpr RealPage kRealPages[] = {
    {"feyn.pbm", 300}, {"scots-frag.pbm", 300}, {"lucasta.047.jpg", 200}, {"1555.007.jpg", 150}, {"w91frag.jpg", 150},
};

// The folder, or "" when it is not there.
std::string realPagesDir();

// The page as a sheet of 8-bit samples (1-bit pages become gray 0 and
// 255, the colour page keeps its three samples unless `gray`); false with
// `why` when it cannot be read.
bool loadRealPage(const RealPage& page, KezSim::SyntheticPage& sheet, std::string& why, bool gray = false);

// The first `lines` lines (at most) of a 1-bit page, a set bit black as a
// binariser leaves it, at the page's resolution; false with `why` when it
// cannot be read or is not 1-bit.
bool loadRealBinaryTop(const RealPage& page, std::int64_t lines, Kez::Morvi::CImgFile& out, std::string& why);

}  // namespace KezTest
