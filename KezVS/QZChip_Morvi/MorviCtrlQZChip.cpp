/*
 * Gathers the bands of one page, joins them, then sizes or filters the whole page. The first and
 * middle calls keep bands in m_bands, or hand them to the model's decoding hooks when decodes()
 * says so; the last call joins the kept bands as a JPEG stream or as raw lines and frees them. The
 * simplex and duplex filters then take whole pages: 1-bit ones are inverted and may be resized
 * from the scanner's size answers, others may go through the normal filter. Settings must stay the
 * same through a page, since each call picks its path anew.
 */
#include "QZChip_Morvi/MorviCtrlQZChip.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "Command/StreamCmd.h"
#include "Core/Driver.h"
#include "Core/Log.h"
#include "Core/Settings.h"
#include "QZChip_Morvi/QZChipJpeg.h"

using Kez::Morvi::CImg;

namespace {

constexpr const char* kFile = "MorviCtrlQZChip";

// READ 80h answers: automatic size, paper area, the area the jam check reads.
constexpr long kAreaInformation = 0x80;
constexpr long kAutoSize = 0x00;
constexpr long kPaperArea = 0x40;
constexpr long kJamArea = 0x41;

// The JFIF segment put behind the start-of-image marker: FF E0, length 16,
// "JFIF", version 1.01, densities in dots per inch, then the two
// densities (filled in) and no thumbnail.
constexpr std::size_t kJfifLength = 18;
constexpr unsigned char kJfif[kJfifLength] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00,
                                              0x01, 0x01, 0x01, 0, 0, 0, 0, 0x00, 0x00};
constexpr std::size_t kSoiLength = 2;

CImg& imageOf(void* p) { return *static_cast<CImg*>(p); }

unsigned char* bytesOf(const CImg& image) { return static_cast<unsigned char*>(image.info().lpImage); }
// A null image counts as 0 bytes, so the joins can add up and copy bands without asking first
// whether they hold anything.
std::uint64_t sizeOf(const CImg& image) { return image.isNull() ? 0 : image.info().tImageSize; }

// The bytes of a 1-bit line of `width` pixels as the scanner pads it: to
// a multiple of 32 bytes.
long binarySync(long width) { return ((width + 7) / 8 + 31) / 32 * 32; }

void invert(CImg& image) { memnegQZChip(static_cast<char*>(image.info().lpImage), static_cast<long>(sizeOf(image))); }

// The frame's height or width of the joined stream, -1 (logged) when the
// stream has no frame marker.
long frameField(const CImg& jpeg, long (*field)(const CImg*)) {
    const long value = field(&jpeg);
    if (value < 0) WriteLog("searchSOF() return NULL");
    return value;
}

// The page size the automatic-size answers of one side give, in pixels of
// the scanner's resolution.
struct AutoSize {
    long height = 0;
    long dummyWidth = 0;  // the automatic size's width, dummy pixels included
    long width = 0;       // the paper's width
    long sync = 0;        // a 1-bit line of dummyWidth pixels
};

// Reads the side's automatic-size (A) and paper (B) answers and logs the
// size; false when either is missing (logged for the duplex filter).
bool readAutoSize(IInfos& infos, const CSettings& s, long side, const char* paperLine, bool logMissing,
                  AutoSize& out) {
    // Both answers are looked up before either is judged, so the duplex filter's log names each
    // one that is missing. On false, out is left untouched.
    CStreamCmd* a = infos.find(kAreaInformation, kAutoSize, side);
    CStreamCmd* b = infos.find(kAreaInformation, kPaperArea, side);
    if (logMissing && a == nullptr) WriteLog("pcmd1 is NULL");
    if (logMissing && b == nullptr) WriteLog("pcmd2 is NULL");
    if (a == nullptr || b == nullptr) return false;
    const long mud = s.mud();
    const long xdpi = s.xdpi_from_scanner();
    // Answers come in machine units, mud() of them to the inch. Multiplying before the integer
    // division keeps the precision: with 1200 units to the inch, a length of 13200 at 300 dpi
    // gives 13200 * 300 / 1200 = 3300 lines.
    out.height = a->autosize_length() * s.ydpi_from_scanner() / mud;
    out.dummyWidth = a->autosize_width() * xdpi / mud;
    // The line length follows the width with dummy pixels, not the paper's, because the rows hold
    // those pixels too. A width of 1700 needs 213 bytes, padded to 224.
    out.sync = binarySync(out.dummyWidth);
    WriteLog("width( with dummy pixel) is %ld", out.dummyWidth);
    out.width = b->areainfo_width() * xdpi / mud;
    WriteLog(paperLine, out.width);
    WriteLog("lHeight is %ld", out.height);
    WriteLog("lSync is %ld", out.sync);
    return true;
}

}  // namespace

CMorviCtrlQZChip::CMorviCtrlQZChip(CKezDriver* driver) : m_driver(driver) {}

CMorviCtrlQZChip::~CMorviCtrlQZChip() { releaseBands(); }

const CSettings& CMorviCtrlQZChip::settings() const { return *m_driver->settings(); }

// Pages are decoded only if the scanner compressed them, and then either because the application
// wants raw pixels or because the page is to be turned and the model can decode for that. All
// three band calls ask this, so the answer must not change within a page.
bool CMorviCtrlQZChip::decodes() const {
    const CSettings& s = settings();
    if (s.compression_type_from_scanner() == 0) return false;
    return s.compression_type_from_application() == 0 ||
           (decodes_rotated_pages() && s.auto_rotation_from_application() != 0);
}

// The list owns its bands through plain pointers. Clearing it after the deletes lets the
// destructor call this again after the last band without freeing anything twice.
void CMorviCtrlQZChip::releaseBands() {
    for (CImg* band : m_bands) delete band;
    m_bands.clear();
}

// ---- Band calls ----

bool CMorviCtrlQZChip::DecompSimplexFirst(void* out, void* in) {
    WriteLog("CMorviCtrlQZChip::DecompSimplexFirst() start");
    // When nothing is decoded, a first band is kept just like a middle one; joinJpeg later knows
    // it by its place at the front of the list.
    const bool ok = decodes() ? DecompSimplexFirstMorvi(out, in) : DecompSimplexMiddle(out, in);
    WriteLog("CMorviCtrlQZChip::DecompSimplexFirst() end");
    return ok;
}

bool CMorviCtrlQZChip::DecompSimplexMiddle(void* out, void* in) {
    WriteLog("CMorviCtrlQZChip::DecompSimplexMiddle() start");
    bool ok = false;
    if (decodes()) {
        ok = DecompSimplexMiddleMorvi(out, in);
    } else if (in != nullptr) {
        try {
            // Room in the list is made before the band, so push_back cannot run out of memory and
            // lose a band that nothing owns yet.
            m_bands.reserve(m_bands.size() + 1);
            CImg* band = new CImg;
            band->attachImg(imageOf(in));
            m_bands.push_back(band);
            ok = true;
        } catch (const std::bad_alloc&) {
            WriteErrorLog("no memory %d %s", __LINE__, kFile);
        }
    }
    WriteLog("CMorviCtrlQZChip::DecompSimplexMiddle() end");
    return ok;
}

bool CMorviCtrlQZChip::DecompSimplexLast(void* out, void* in) {
    WriteLog("CMorviCtrlQZChip::DecompSimplexLast() start");
    const CSettings& s = settings();
    bool ok;
    // 1-bit pages are joined as raw lines whatever the compression setting says; only pages of
    // other depths can be JPEG streams.
    if (s.compression_type_from_scanner() != 0 && s.bps_from_scanner() != 1) {
        if (decodes()) {
            WriteLog("decomp jpeg");
            ok = DecompSimplexLastMorvi(out, in);
        } else {
            ok = joinJpeg(imageOf(out));
        }
    } else {
        ok = joinRaw(imageOf(out));
    }
    // The page ends here: no band outlives it, whichever way it went.
    releaseBands();
    WriteLog("CMorviCtrlQZChip::DecompSimplexLast() end");
    return ok;
}

bool CMorviCtrlQZChip::joinJpeg(CImg& out) {
    WriteLog("add jpeg header to jpeg image");
    const CSettings& s = settings();
    // The sum starts with the 18 bytes of the JFIF segment: bands of 1000 and 500 bytes need 1518.
    // An overflowing sum is pinned to the largest value, stays there through the remaining bands,
    // and is refused below as out of memory.
    std::uint64_t total = kJfifLength;
    for (const CImg* band : m_bands)
        if (__builtin_add_overflow(total, sizeOf(*band), &total)) total = UINT64_MAX;
    if (total == UINT64_MAX || !out.createJpg(s.width_from_scanner(false), s.bps_from_scanner(), s.spp_from_scanner(),
                                              s.xdpi_from_scanner(), s.ydpi_from_scanner(), total)) {
        WriteErrorLog("no memory %d %s", __LINE__, kFile);
        return false;
    }
    unsigned char* to = bytesOf(out);
    for (std::size_t i = 0; i < m_bands.size(); ++i) {
        const unsigned char* from = bytesOf(*m_bands[i]);
        std::uint64_t n = sizeOf(*m_bands[i]);
        // The JFIF segment must come straight after the two-byte start marker, so the first band
        // is split there. A first band of 1000 bytes becomes 2 + 18 + 998 = 1018 bytes in the
        // page.
        if (i == 0 && n >= kSoiLength + 1) {
            unsigned char jfif[kJfifLength];
            std::memcpy(jfif, kJfif, kJfifLength);
            const long xdpi = s.xdpi_from_scanner(), ydpi = s.ydpi_from_scanner();
            // JPEG stores the densities high byte first: 300 dpi is 0x012C and goes in as 01, then
            // 2C.
            jfif[12] = static_cast<unsigned char>(xdpi >> 8), jfif[13] = static_cast<unsigned char>(xdpi);
            jfif[14] = static_cast<unsigned char>(ydpi >> 8), jfif[15] = static_cast<unsigned char>(ydpi);
            std::memcpy(to, from, kSoiLength);
            std::memcpy(to + kSoiLength, jfif, kJfifLength);
            to += kSoiLength + kJfifLength;
            from += kSoiLength;
            n -= kSoiLength;
        }
        if (n > 0) std::memcpy(to, from, n);
        to += n;
    }
    Kez::tagIMAGEINFO& info = *static_cast<Kez::tagIMAGEINFO*>(out);
    // The size comes from the frame header inside the joined stream, replacing the window's width
    // that createJpg was given.
    info.lHeight = frameField(out, get_height_from_jpg);
    info.lWidth = frameField(out, get_width_from_jpg);
    return true;
}

bool CMorviCtrlQZChip::joinRaw(CImg& out) {
    WriteLog("non-compression image");
    const CSettings& s = settings();
    Kez::tagIMAGEINFO page{};
    page.ulSize = Kez::kImageInfoSize;
    // The line length is taken from the first band as it was sent, so all bands of a page must
    // share it. With no bands it is 0.
    page.lSync = m_bands.empty() ? 0 : m_bands.front()->info().lSync;

    // The scanner's window gives the size unless the automatic-size and
    // paper answers of the front are there (both: a page needs both).
    page.lWidth = s.width_from_scanner(false);
    page.lHeight = s.length_from_scanner(false);
    if (s.autosize_from_application() && m_infos != nullptr) {
        if (m_infos->find(kAreaInformation, kAutoSize, FRONT) != nullptr) WriteLog("autosize");
        AutoSize size;
        if (readAutoSize(*m_infos, s, FRONT, "width( paper ) is %ld", false, size)) {
            // Only the width and height change here; the line length stays that of the bands, so
            // the rows still match the bytes copied below.
            page.lWidth = size.width;
            page.lHeight = size.height;
            if (!jamFree(FRONT, kJamLimit)) return false;
        }
    }

    page.lBps = s.bps_from_scanner();
    page.lSpp = s.spp_from_scanner();
    page.ulRGBOrder = Kez::PIXEL_ORDER;
    page.lXResolution = s.xdpi_from_scanner();
    page.lYResolution = s.ydpi_from_scanner();
    page.tImageSize = CImg::calcSize(page.lSync, page.lHeight, page.lSpp, Kez::PIXEL_ORDER);
    const bool binary = page.lBps == 1;
    // A 1-bit page is filled white below, so it need not be cleared first.
    if (!(binary ? out.createImgForOverwrite(page) : out.createImg(page))) {
        WriteErrorLog("no memory %d %s", __LINE__, kFile);
        return false;
    }
    unsigned char* to = bytesOf(out);
    std::uint64_t room = sizeOf(out);
    // The fill has to come before the copying: rows that no band reaches keep this value.
    if (binary) std::memset(to, 0xFF, room);
    for (CImg* band : m_bands) {
        // A copy never runs past the page: with 1000 bytes of room, two bands of 600 give 600 and
        // then 400 bytes, and the rest is dropped.
        const std::uint64_t n = std::min(sizeOf(*band), room);
        if (n == 0) continue;
        std::memcpy(to, bytesOf(*band), n);
        if (band->info().lBps == 1) memnegQZChip(reinterpret_cast<char*>(to), static_cast<long>(n));
        to += n;
        room -= n;
    }
    return true;
}

// The three duplex band calls take no data and always fail; this class joins bands for one side at
// a time.
bool CMorviCtrlQZChip::DecompDuplexFirst(void*, void*, void*) {
    WriteLog("CMorviCtrlQZChip::DecompDuplexFirst() start");
    WriteErrorLog("not impliment");
    WriteLog("CMorviCtrlQZChip::DecompDuplexFirst() end");
    return false;
}

bool CMorviCtrlQZChip::DecompDuplexMiddle(void*, void*, void*) {
    WriteLog("CMorviCtrlQZChip::DecompDuplexMiddle() start");
    WriteErrorLog("not impliment");
    WriteLog("CMorviCtrlQZChip::DecompDuplexMiddle() end");
    return false;
}

bool CMorviCtrlQZChip::DecompDuplexLast(void*, void*, void*) {
    WriteLog("CMorviCtrlQZChip::DecompDuplexLast() start");
    WriteErrorLog("not impliment");
    WriteLog("CMorviCtrlQZChip::DecompDuplexLast() end");
    return false;
}

bool CMorviCtrlQZChip::SimplexFirst(void* out, void* in) { return DecompSimplexFirst(out, in); }
bool CMorviCtrlQZChip::SimplexMiddle(void* out, void* in) { return DecompSimplexMiddle(out, in); }
bool CMorviCtrlQZChip::SimplexLast(void* out, void* in) { return DecompSimplexLast(out, in); }
bool CMorviCtrlQZChip::DuplexFirst(void* front, void* back, void* in) { return DecompDuplexFirst(front, back, in); }
bool CMorviCtrlQZChip::DuplexMiddle(void* front, void* back, void* in) { return DecompDuplexMiddle(front, back, in); }
bool CMorviCtrlQZChip::DuplexLast(void* front, void* back, void* in) { return DecompDuplexLast(front, back, in); }

// These defaults fail. A model for which decodes() can be true has to override all three, or its
// compressed pages are lost at the first band.
bool CMorviCtrlQZChip::DecompSimplexFirstMorvi(void*, void*) { return false; }
bool CMorviCtrlQZChip::DecompSimplexMiddleMorvi(void*, void*) { return false; }
bool CMorviCtrlQZChip::DecompSimplexLastMorvi(void*, void*) { return false; }

// ---- Whole pages ----

long CMorviCtrlQZChip::copy_line(CopyCase where) const {
    // 0 stands for "no line number", which makes logCopy write the plain message.
    switch (where) {
    case CopyCase::DuplexBinary: return 416;
    case CopyCase::DuplexOther: return 419;
    default: return 0;
    }
}

void CMorviCtrlQZChip::logCopy(CopyCase where) const {
    const long line = copy_line(where);
    if (line == 0) {
        WriteLog("just copy src to dst");
    } else {
        WriteLog("just copy src to dst L:%ld", line);
    }
}

// Needs m_infos to be set; the callers check that. Without a jam answer the page passes. An excess
// equal to the limit already fails: with a widest width of 10200 and a limit of 100, 10299 passes
// and 10300 does not.
bool CMorviCtrlQZChip::jamFree(SIDE_TYPE side, long limit) {
    CStreamCmd* area = m_infos->find(kAreaInformation, kJamArea, side);
    if (area == nullptr) return true;
    WriteLog("jam error check");
    const long most = settings().max_width_of_scanner_from_scanner(true);
    const long paper = area->areainfo_width();
    WriteLog("max width(mud) %ld", most);
    WriteLog("paper width(mud) %ld", paper);
    if (paper <= most) return true;
    WriteLog("diff(mud) %ld", paper - most);
    if (paper - most < limit) return true;
    WriteLog("error!!!!!!");
    return false;
}

// False means only that the jam check failed. When a size answer is missing, the page keeps its
// size, the jam check is skipped and the result is true.
bool CMorviCtrlQZChip::sizeBinaryPage(CImg& page, SIDE_TYPE side, bool duplex, long jamLimit) {
    AutoSize size;
    const char* paperLine = duplex ? "width( paper ) is %ld" : "width ( paper )is %ld";
    if (!readAutoSize(*m_infos, settings(), side, paperLine, duplex, size)) return true;

    // The scanner's rows are padded as binarySync says; the answers give
    // the size. A size the buffer cannot hold is cut to the rows it holds,
    // and one that still describes no valid page leaves the page as sent.
    Kez::tagIMAGEINFO& info = *static_cast<Kez::tagIMAGEINFO*>(page);
    // The new size is worked out on a copy, so the page's own record changes only once the whole
    // set of values has passed checkInfo.
    Kez::tagIMAGEINFO sized = info;
    sized.lWidth = size.width;
    sized.lHeight = size.height;
    sized.lSync = size.sync;
    // Rows are cut to what the buffer holds: at 224 bytes a line, 224000 bytes hold 1000 rows,
    // even if the answers say 1200.
    if (sized.lSync > 0 && CImg::calcSize(sized.lSync, sized.lHeight, sized.lSpp, sized.ulRGBOrder) > sizeOf(page))
        sized.lHeight = static_cast<std::int64_t>(sizeOf(page) / static_cast<std::uint64_t>(sized.lSync));
    sized.tImageSize = CImg::calcSize(sized.lSync, sized.lHeight, sized.lSpp, sized.ulRGBOrder);
    if (!page.isNull() && CImg::checkInfo(sized)) {
        info = sized;
    } else {
        WriteErrorLog("autosize %ld x %ld does not fit the page %d %s", size.width, size.height, __LINE__, kFile);
    }
    return jamFree(side, jamLimit);
}

// By default the side is dropped and both sides share NormalFilter; a model that keeps records for
// each side overrides this.
bool CMorviCtrlQZChip::normal_filter(void* out, void* in, SIDE_TYPE) { return NormalFilter(out, in); }

bool CMorviCtrlQZChip::normalFilter(CImg& page, SIDE_TYPE side) {
    CImg work;
    // The page's image is attached to a second object, so the filter reads from work and writes
    // its result to page. work must live until the filter returns.
    work.attachImg(page);
    return normal_filter(&page, &work, side);
}

bool CMorviCtrlQZChip::SimplexFilter(void* out, void* in) {
    WriteLog("CMorviCtrlQZChip::FilterSimplex() start");
    CImg& page = imageOf(out);
    page.attachImg(imageOf(in));
    const CSettings& s = settings();
    bool ok = true;
    // The depth is tested first, so a 1-bit page is not sent to the normal filter here, even with
    // automatic rotation on.
    if (page.info().lBps == 1) {
        invert(page);
        if (s.autosize_from_application() && m_infos != nullptr) {
            WriteLog("autosize");
            ok = sizeBinaryPage(page, FRONT, false, kSimplexFilterJamLimit);
        }
        if (ok) logCopy(CopyCase::SimplexBinary);
    } else if (filters_rotated_pages() && s.auto_rotation_from_application() != 0) {
        WriteLog("Do NomalFilter for front and back");
        ok = normalFilter(page, FRONT);
    } else {
        logCopy(CopyCase::SimplexOther);
    }
    WriteLog("CMorviCtrlQZChip::FilterSimplex() end");
    return ok;
}

bool CMorviCtrlQZChip::DuplexFilter(void* frontOut, void* backOut, void* frontIn, void* backIn) {
    WriteLog("CMorviCtrlQZChip::FilterDuplex() start");
    CImg* pages[2] = {&imageOf(frontOut), &imageOf(backOut)};
    pages[FRONT]->attachImg(imageOf(frontIn));
    pages[BACK]->attachImg(imageOf(backIn));
    const CSettings& s = settings();
    bool ok = true;
    // Both sides must be 1-bit to take this path; if either is not, neither side is inverted or
    // resized.
    if (pages[FRONT]->info().lBps == 1 && pages[BACK]->info().lBps == 1) {
        invert(*pages[FRONT]);
        invert(*pages[BACK]);
        if (s.autosize_from_application() && m_infos != nullptr) {
            WriteLog("autosize");
            // The back is sized only if the front passed, so one failed jam check ends the work on
            // the sheet.
            for (SIDE_TYPE side : {FRONT, BACK})
                if (ok) ok = sizeBinaryPage(*pages[side], side, true, kJamLimit);
        } else {
            logCopy(CopyCase::DuplexBinary);
        }
    } else if (filters_rotated_pages() && s.auto_rotation_from_application() != 0) {
        WriteLog("Do NomalFilter for front and back");
        // The front is filtered first, and a failure there leaves the back unfiltered. The side is
        // passed along so the model can keep the two results apart.
        ok = normalFilter(*pages[FRONT], FRONT) && normalFilter(*pages[BACK], BACK);
    } else {
        logCopy(CopyCase::DuplexOther);
    }
    WriteLog("CMorviCtrlQZChip::FilterDuplex() end");
    return ok;
}
