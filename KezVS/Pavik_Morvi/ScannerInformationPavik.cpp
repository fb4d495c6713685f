#include "Pavik_Morvi/ScannerInformationPavik.h"

#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>

#include "Core/Driver.h"
#include "Core/Log.h"
#include "Core/ModelLinks.h"
#include "Core/ScanSequence.h"
#include "Core/Settings.h"
#include "Kez/Img.h"
#include "Kez/KezTypes.h"
#include "MorviPavik/Morvi.h"
#include "Pavik_Morvi/CommandChangerPavik.h"
#include "Pavik_Morvi/MorviCtrlPavik.h"
#include "Pavik_Morvi/ScanSequencePavik.h"

namespace {
// An object made by `make`, or null (out of memory for the core) when
// making it throws; a half-made object is freed on the way.
template <class Make>
auto made(Make make) -> decltype(make()) {
    try {
        return make();
    } catch (const std::exception& e) {
        WriteErrorLog("the Pavik model could not make an object: %s", e.what());
        return nullptr;
    }
}
}  // namespace

IScanSequence* CScannerInformationPavik::CreateScanSequence(CKezMsgQueue& out, CSequenceCtrl* ctrl) {
    return made([&]() -> IScanSequence* { return new CScanSequencePavik(out, m_driver, ctrl); });
}

CCmdProc* CScannerInformationPavik::CreateSetWindow(CKezDriver* driver) {
    return made([&]() -> CCmdProc* { return new CSetWindowPavik(driver); });
}

CCmdProc* CScannerInformationPavik::CreateSetScanParameter(CKezDriver* driver) {
    return made([&]() -> CCmdProc* { return new CSetScanParameterPavik(driver); });
}

CCmdProc* CScannerInformationPavik::CreateScanStart(CKezDriver* driver) {
    return made([&]() -> CCmdProc* {
        auto proc = std::make_unique<CScanStartPavik>(driver);
        WriteLog("CScanStartPavik::CScanStartPavik()");
        return proc.release();
    });
}

void CScannerInformationPavik::makeinfo(void* out) {
    auto* info = static_cast<Kez::tagIMAGEINFO*>(out);
    const CSettings* s = m_driver != nullptr ? m_driver->settings() : nullptr;
    if (info == nullptr || s == nullptr) return;
    *info = Kez::tagIMAGEINFO{};
    info->ulSize = sizeof(Kez::tagIMAGEINFO);
    info->lWidth = s->width_from_scanner(false);
    info->lHeight = s->length_from_scanner(false);
    info->lBps = s->bps_from_scanner();
    info->lSpp = s->spp_from_scanner();
    info->ulRGBOrder = Kez::PIXEL_ORDER;
    info->lXResolution = s->xdpi_from_scanner();
    info->lYResolution = s->ydpi_from_scanner();
    if (info->lBps == 1) {
        // Whole 32-byte units; a width with no line, or one whose line
        // would overflow, has none.
        constexpr std::int64_t kWidest = std::numeric_limits<std::int64_t>::max() / 2;
        info->lSync = info->lWidth > 0 && info->lWidth < kWidest ? ((info->lWidth + 7) / 8 + 31) / 32 * 32 : 0;
    } else {
        info->lSync = Kez::Morvi::CImg::calcMinSync(info->lWidth, info->lBps, info->lSpp, Kez::PIXEL_ORDER);
    }
    // A line or a length below 0 gives no size of its own.
    info->tImageSize = info->lSync > 0 && info->lHeight >= 0
                           ? Kez::Morvi::CImg::calcSize(info->lSync, info->lHeight, info->lSpp, Kez::PIXEL_ORDER)
                           : 0;
    if (info->tImageSize < static_cast<std::uint64_t>(2 * READ_SIZE)) {
        if (info->lSync > 0) {
            info->lHeight = info->lSync >= 2 * READ_SIZE ? 1 : (2 * READ_SIZE + info->lSync - 1) / info->lSync;
            info->tImageSize = Kez::Morvi::CImg::calcSize(info->lSync, info->lHeight, info->lSpp, Kez::PIXEL_ORDER);
        } else {
            // No line to count the band in: the scan stage refuses a band
            // of no size as out of memory.
            info->tImageSize = 0;
        }
    }
    if (s->compression_type_from_scanner() != 0) info->ulRGBOrder = Kez::JPEG_ORDER;
}

CScannerInformation* CreateScannerInformation(CKezDriver* driver) { return new CScannerInformationPavik(driver); }

const char* ScannerName() { return "Pavik"; }

long margin_mud() { return 472; }

const char* MorviError2Str(Kez::Morvi::tagRTN result) { return Kez::Morvi::rtnName(result); }

long duplex_offset_mud() { return std::labs(Kez::Morvi::Pavik::getOffset(1200)); }

IMorviCtrl* MorviCtrl(CKezDriver* driver) {
    return made([&]() -> IMorviCtrl* { return new CMorviCtrlPavik(driver); });
}

// Whole pages only, on the static filter under its lock for this call.
Kez::Morvi::tagRTN Morvi_GRC(Kez::Morvi::CImg& image, Kez::Morvi::tagGRCINFO* info, Kez::Morvi::ColorMode mode,
                             bool flag) {
    return Kez::Morvi::Pavik::GRC(image, info, mode, flag);
}
