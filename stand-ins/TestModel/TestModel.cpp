/*
 * Supplies the model layer that a scanner core reaches through free functions, steered by one
 * global set of options. CreateScannerInformation copies the options into each new object, so
 * later changes reach only objects made afterwards, while the first-band fault is read from the
 * global at each first-band call. Band calls on a control must run first, middle, last: they add
 * to per-side lists, which the last call joins into the page and empties. The call counters belong
 * to the process, not to one control.
 */
#include "TestModel/TestModel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "Core/Driver.h"
#include "Core/EndSequence.h"
#include "Core/Log.h"
#include "Core/ModelLinks.h"
#include "Core/MorviCtrl.h"
#include "Core/Processors.h"
#include "Core/VSTags.h"
#include "Kez/Img.h"
#include "Kez/KezTypes.h"
#include "MorviZeddik/GRC.h"

namespace KezTestModel {
namespace {

Options g_options;
std::string g_name = "TestModel";
bool g_noName = false;
long g_calibrations = 0;
std::atomic<long> g_initDecmp{0}, g_firsts{0}, g_lockSheet{0}, g_unlockSheet{0};

class CTestAdjust : public IAdjust {
public:
    CTestAdjust(CKezDriver* driver, Options::Calibration calibration, long result)
        : IAdjust(driver), m_calibration(calibration), m_result(result) {}
    // The call is counted before the outcome is chosen, so a failing calibration counts too. A
    // failure leaves without adjustment_done(); with the default options it answers 5.
    long adjust() override {
        ++g_calibrations;
        if (m_calibration == Options::Calibration::Fails) return m_result;
        adjustment_done();
        return 0;
    }
    void serialize() override {}
    void deserialize() override {}
    void clear_serialization_file() override {}

private:
    Options::Calibration m_calibration;
    long m_result;
};

}  // namespace

Options& options() { return g_options; }

void reset() {
    g_options = Options{};
    g_name = "TestModel";
    g_noName = false;
    g_calibrations = 0;
    g_initDecmp = g_firsts = g_lockSheet = g_unlockSheet = 0;
}

MorviCalls morviCalls() { return {g_initDecmp.load(), g_firsts.load(), g_lockSheet.load(), g_unlockSheet.load()}; }

// A std::string cannot hold null, so the flag keeps a missing name apart from an empty one. A
// pointer got from scannerName() earlier must not be used after this call.
void setScannerName(const char* name) {
    g_noName = name == nullptr;
    g_name = name != nullptr ? name : "";
}

long calibrations() { return g_calibrations; }

const char* scannerName() { return g_noName ? nullptr : g_name.c_str(); }

IAdjust* CTestScannerInformation::Adjust(CKezDriver* driver) {
    if (m_options.calibration == Options::Calibration::None) return CScannerInformation::Adjust(driver);
    return new CTestAdjust(driver, m_options.calibration, m_options.calibrationResult);
}

namespace {

class CTestSetWindow : public CSetWindow {
public:
    using CSetWindow::CSetWindow;
    // Over the wireless connection the window keeps the compression it came with. Without
    // settings, the default-built vendor command decides.
    void change(CWindow& window) override {
        CInquiryCmd vendor;
        if (const CSettings* settings = m_parent->settings(); settings != nullptr) settings->inquiry_ex_copy(vendor);
        if (!vendor.wireless()) window.compression_type(0);
    }
};

}  // namespace

CCmdProc* CTestScannerInformation::CreateSetWindow(CKezDriver* driver) { return new CTestSetWindow(driver); }

void CTestScannerInformation::makeinfo(void* info) {
    CScannerInformation::makeinfo(info);
    auto* d = static_cast<Kez::tagIMAGEINFO*>(info);
    if (d == nullptr) return;
    // Gray data keeps its order. This step comes before the size is worked out, because calcSize
    // takes the order as an argument.
    if (m_options.planes && d->ulRGBOrder == 0 && d->lSpp == 3) d->ulRGBOrder = 1;
    if (m_options.bandLines > 0) {
        d->lHeight = m_options.bandLines;
        d->tImageSize = Kez::Morvi::CImg::calcSize(d->lSync, d->lHeight, d->lSpp, d->ulRGBOrder);
    }
}

const char* CTestScannerInformation::scannername() { return g_noName ? "" : g_name.c_str(); }
const char* CTestScannerInformation::scannername2() { return scannername(); }

long CTestScannerInformation::get_max_scanahead_count() {
    // Zero is a count of its own; only a negative option hands the question back to the core.
    return m_options.scanAhead >= 0 ? m_options.scanAhead : CScannerInformation::get_max_scanahead_count();
}

namespace {

using Kez::Morvi::CImg;

// The pass-through control.
class CPassThroughCtrl : public IMorviCtrl {
public:
    void init_decmp() override { ++g_initDecmp; }
    void init1(void*) override {}
    void init2(void*) override {}

    // The order of the operands matters: a fault chosen for this call stops it before the band is
    // gathered.
    bool DecompSimplexFirst(void* out, void* in) override { return first() && gather(in); }
    bool DecompSimplexMiddle(void* out, void* in) override { return gather(in); }
    bool DecompSimplexLast(void* out, void* in) override { return gather(in) && join(0, out); }
    bool DecompDuplexFirst(void* front, void* back, void* in) override { return first() && split(in); }
    bool DecompDuplexMiddle(void* front, void* back, void* in) override { return split(in); }
    bool DecompDuplexLast(void* front, void* back, void* in) override {
        return split(in) && join(0, front) && join(1, back);
    }
    // The plain calls forward to the Decomp ones, so both kinds share the band lists and the count
    // of first bands.
    bool SimplexFirst(void* out, void* in) override { return DecompSimplexFirst(out, in); }
    bool SimplexMiddle(void* out, void* in) override { return DecompSimplexMiddle(out, in); }
    bool SimplexLast(void* out, void* in) override { return DecompSimplexLast(out, in); }
    bool DuplexFirst(void* front, void* back, void* in) override { return DecompDuplexFirst(front, back, in); }
    bool DuplexMiddle(void* front, void* back, void* in) override { return DecompDuplexMiddle(front, back, in); }
    bool DuplexLast(void* front, void* back, void* in) override { return DecompDuplexLast(front, back, in); }

    bool SimplexFilter(void* out, void* in) override { return hand(out, in); }
    bool DuplexFilter(void* frontOut, void* backOut, void* frontIn, void* backIn) override {
        return hand(frontOut, frontIn) && hand(backOut, backIn);
    }
    bool FolioFilter(void* out, void* in) override { return hand(out, in); }
    bool NormalFilter(void* out, void* in) override { return hand(out, in); }

    void set_paper_length(SIDE_TYPE, CStreamCmd*) override {}
    void set_margin(SIDE_TYPE, CStreamCmd*) override {}
    void get_4points(SIDE_TYPE, CStreamCmd*, CStreamCmd*) override {}
    void get_papersize(SIDE_TYPE, CStreamCmd*, CStreamCmd*) override {}
    bool skip_page(SIDE_TYPE) override { return false; }
    const char* get_micr_text(SIDE_TYPE) override { return m_micr.c_str(); }
    void lock_sheet() override { ++g_lockSheet; }
    void unlock_sheet() override { ++g_unlockSheet; }

private:
    // A page's first band: the place of the chosen fault.
    static bool first() {
        // Counting starts at 1, so the default morviFaultAt of 0 never matches. With 2, calls 1
        // and 3 pass and only call 2 can fail.
        const long n = ++g_firsts;
        if (n != g_options.morviFaultAt) return true;
        if (g_options.morviFault == Options::Fault::Throws) throw std::bad_alloc();
        return g_options.morviFault != Options::Fault::False;
    }
    bool gather(void* in) { return m_bands[0].PushBack(*static_cast<CImg*>(in)); }
    // A mixed band: each line holds the front line, then the back line. A
    // 1-bit back line starts at bit `width` of the line, within a byte when
    // the width is no multiple of 8.
    bool split(void* in) {
        CImg& band = *static_cast<CImg*>(in);
        if (band.isNull()) return true;
        const Kez::tagIMAGEINFO& d = band.info();
        const std::int64_t bits = d.lBps * d.lSpp;
        // Refused before either side is touched: another sample order, an odd width, which has no
        // middle, and pixels that are neither 1 bit nor whole bytes, such as 4-bit gray.
        if (d.ulRGBOrder != Kez::PIXEL_ORDER || d.lWidth % 2 != 0 || (bits != 1 && bits % 8 != 0)) return false;
        const std::int64_t width = d.lWidth / 2, line = (width * bits + 7) / 8;
        for (int side = 0; side < 2; ++side) {
            CImg part;
            if (!part.createImg(width, d.lHeight, d.lBps, d.lSpp, Kez::PIXEL_ORDER, d.lXResolution, d.lYResolution))
                return false;
            auto* to = static_cast<unsigned char*>(part.info().lpImage);
            const std::int64_t first = side * width * bits;  // the side's first bit in a line
            for (std::int64_t y = 0; y < d.lHeight; ++y) {
                const auto* from = static_cast<const unsigned char*>(d.lpImage) + y * d.lSync + first / 8;
                unsigned char* row = to + y * part.info().lSync;
                // The front and pixels of whole bytes have a shift of 0, so only a 1-bit back side
                // can need the shifting loop.
                if (const int shift = static_cast<int>(first % 8); shift == 0) {
                    std::memcpy(row, from, static_cast<std::size_t>(line));
                } else {
                    // The mixed line's last byte ends where the back side ends.
                    for (std::int64_t i = 0; i < line; ++i) {
                        // At a shift of 2, an output byte takes six bits from one input byte and
                        // two from the next. Past the end of the line zeros come in, so nothing
                        // beyond it is read.
                        const unsigned next = first / 8 + i + 1 < d.lSync ? from[i + 1] : 0;
                        row[i] = static_cast<unsigned char>(from[i] << shift | next >> (8 - shift));
                    }
                }
                // The front's last byte can also hold the back's first pixels, so bits past the
                // width are cleared. A width of 10 has a tail of 2: the low byte of 0xFF00 >> 2 is
                // 0xC0, which keeps two bits.
                if (const std::int64_t tail = width * bits % 8; tail != 0)
                    row[line - 1] &= static_cast<unsigned char>(0xFF00 >> tail);
            }
            if (!m_bands[side].PushBack(part)) return false;
        }
        // Not sooner: d and the pixels read through it belong to the band.
        band.deleteImg();
        return true;
    }
    bool join(int side, void* out) {
        // A side without bands leaves the output untouched and still counts as success.
        if (m_bands[side].empty()) return true;
        m_bands[side].SpliceAndPopAll(*static_cast<CImg*>(out));
        m_bands[side].PopAll();  // the running descriptor starts again for the next page
        return true;
    }
    static bool hand(void* out, void* in) {
        static_cast<CImg*>(out)->attachImg(*static_cast<CImg*>(in));
        return true;
    }

    Kez::Morvi::CImgList m_bands[2];
    std::string m_micr = g_options.micrText;
};

}  // namespace

}  // namespace KezTestModel

IMorviCtrl* MorviCtrl(CKezDriver*) {
    if (KezTestModel::options().noMorviCtrl) return nullptr;
    return new KezTestModel::CPassThroughCtrl;
}

const char* ScannerName() { return KezTestModel::scannerName(); }

CScannerInformation* CreateScannerInformation(CKezDriver* driver) {
    return new KezTestModel::CTestScannerInformation(driver, KezTestModel::options());
}

// A plain tone curve: every table is the identity moved by the brightness.
Kez::Morvi::tagRTN Morvi_GRC(Kez::Morvi::CImg&, Kez::Morvi::tagGRCINFO* info, Kez::Morvi::ColorMode, bool) {
    if (info == nullptr) return Kez::Morvi::RTN_PAR;
    // A brightness of 0 means no shift, not the darkest setting; 128 gives no shift either.
    const int shift = info->ucBrightness == 0 ? 0 : info->ucBrightness - 128;
    for (int i = 0; i < 256; ++i) {
        // At a brightness of 148 the shift is 20: entry 0 becomes 20, and entry 240 would be 260
        // and is held at 255, where the cast alone would wrap it to 4.
        const auto v = static_cast<std::uint8_t>(std::clamp(i + shift, 0, 255));
        info->ucGrayTable[i] = info->ucRedTable[i] = info->ucGreenTable[i] = info->ucBlueTable[i] = v;
    }
    return Kez::Morvi::RTN_OK;
}

// A synthetic page of the simulated object's values, raw or as a JPEG.
IPage* CreatePageForSimulation(IVS* vs) {
    // Owned here until release() passes it to new_page(), so a failed createImg frees the image on
    // the way out.
    auto image = std::make_unique<Kez::Morvi::CImg>();
    const long width = vs->get(VS_WIDTH), length = vs->get(VS_LENGTH), bps = vs->get(VS_BPS), spp = vs->get(VS_SPP);
    const long xdpi = vs->get(VS_DPI), ydpi = vs->get(VS_DPI);
    if (!image->createImg(width, length, bps, spp, Kez::PIXEL_ORDER, xdpi, ydpi)) return nullptr;
    if (vs->get(VS_COMP) != 0) image->convertToJpg(75);
    return new_page(image.release());
}
