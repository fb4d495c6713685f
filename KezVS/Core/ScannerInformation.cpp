/*
 * Supplies the defaults that a scanner model inherits: the descriptor of a raw band, the
 * scan-ahead limit, the path of the external processing program and the factories for the pipeline
 * stages. Descriptor and limit are worked out from the driver's settings on each call, so they
 * follow a change of settings. The stage factories build their objects through stage(), which
 * turns a failed allocation into null.
 */
#include "Core/ScannerInformation.h"

#include <cstdio>
#include <new>

#include "Core/Driver.h"
#include "Core/EndSequence.h"
#include "Core/FileScanSequence.h"
#include "Core/IPSequence.h"
#include "Core/Log.h"
#include "Core/MidSequence.h"
#include "Core/ScanSequence.h"
#include "Kez/Img.h"
#include "Kez/KezPaths.h"
#include "Kez/KezTypes.h"

// std::clock() counts processor time used by the process, not wall time, so this stamp can only be
// compared with other std::clock() values.
IAdjust::IAdjust(CKezDriver* driver) : m_driver(driver), m_adjust_clock(static_cast<std::uint64_t>(std::clock())) {}

long CAdjustNothing::adjust() {
    WriteLog("CAdjustNothing::adjust() do nothing.");
    return 0;
}

IAdjust* CScannerInformation::Adjust(CKezDriver* driver) { return new CAdjustNothing(driver); }

void CScannerInformation::makeinfo(void* out) {
    auto* info = static_cast<Kez::tagIMAGEINFO*>(out);
    const CSettings* s = m_driver != nullptr ? m_driver->settings() : nullptr;
    // Without settings the target is left untouched, so a caller sees whatever the descriptor held
    // before.
    if (info == nullptr || s == nullptr) return;
    *info = Kez::tagIMAGEINFO{};
    info->ulSize = sizeof(Kez::tagIMAGEINFO);
    info->lWidth = s->width_from_scanner(false);
    // A mixed duplex band carries both sides in each row, so a side of 2480 pixels gives a row of
    // 4960. This must come before lSync, which is derived from the width.
    if (s->duplex_from_scanner() && mixed_image()) info->lWidth *= 2;
    // A band has 300 rows at any resolution: one inch of paper at 300 dpi, half an inch at 600.
    info->lHeight = 300;
    info->lBps = s->bps_from_scanner();
    info->lSpp = s->spp_from_scanner();
    info->ulRGBOrder = 0;
    info->lXResolution = s->xdpi_from_scanner();
    info->lYResolution = s->ydpi_from_scanner();
    info->lSync = Kez::Morvi::CImg::calcMinSync(info->lWidth, info->lBps, info->lSpp, 0);
    info->tImageSize = Kez::Morvi::CImg::calcSize(info->lSync, info->lHeight, info->lSpp, 0);
    // Set last on purpose: row length and size above are computed with order 0, so a compressed
    // band keeps the buffer size of raw rows, and only the order marks it as a JPEG stream.
    if (s->compression_type_from_scanner() != 0) info->ulRGBOrder = 3;
}

// The name has to be tested again, because multiple_ip_appname() also returns its last fallback
// when no marker file exists.
bool CScannerInformation::multiple_ip_sequence() { return Kez::KezPaths::isMarker(multiple_ip_appname()); }

char* CScannerInformation::multiple_ip_appname() {
    // The result points into a buffer kept per thread: the caller must not free it, and the next
    // call on the same thread, including one through multiple_ip_sequence(), overwrites it.
    thread_local char c_path[1024];
    std::snprintf(c_path, sizeof c_path, "%s", "morvi.out");
    if (Kez::KezPaths::isMarker(c_path)) return c_path;
    // The two parts are joined as they are, so binRoot() has to end with its own slash.
    std::snprintf(c_path, sizeof c_path, "%smorvi.out", Kez::KezPaths::binRoot().c_str());
    if (Kez::KezPaths::isMarker(c_path)) return c_path;
    std::snprintf(c_path, sizeof c_path, "%s", "morvi.out");
    return c_path;
}

// The answer is 3 or 1, falling to 1 as pages carry more data. At 400 dpi grey duplex and colour
// simplex still get 3 while colour duplex gets 1; grey simplex gets 3 at any resolution.
long CScannerInformation::get_max_scanahead_count() {
    const CSettings* s = m_driver != nullptr ? m_driver->settings() : nullptr;
    if (s == nullptr) return 3;
    const bool colour = s->spp_from_scanner() == 3, duplex = s->duplex_from_scanner();
    const long ydpi = s->ydpi_from_scanner();
    if (!colour) return !duplex || ydpi <= 400 ? 3 : 1;
    if (!duplex) return ydpi <= 400 ? 3 : 1;
    // Reached only for colour duplex, so folio has no effect on the limit in the other modes.
    if (s->folio_from_application()) return 1;
    return ydpi <= 300 ? 3 : 1;
}

namespace {
// A stage made by `make`, or null when it cannot be made.
template <class Make>
auto stage(Make make) -> decltype(make()) {
    // Only std::bad_alloc is caught; any other exception from a stage's constructor passes through
    // to the factory's caller.
    try {
        return make();
    } catch (const std::bad_alloc&) {
        WriteErrorLog("no memory for a pipeline stage");
        return nullptr;
    }
}
}  // namespace

IMidSequence* CScannerInformation::CreateDecmpSequence(CKezMsgQueue& out, CKezMsgQueue& in, CSequenceCtrl* ctrl) {
    const CSettings* s = m_driver != nullptr ? m_driver->settings() : nullptr;
    // Missing settings count as simplex.
    const bool simplex = s == nullptr || !s->duplex_from_scanner();
    return stage([&] { return new CDecmpSequence(out, in, m_driver, ctrl, simplex); });
}

// Both queues have the same type, so swapped arguments would still compile: the output comes first
// here and in the other stage factories.
IMidSequence* CScannerInformation::CreateCmpSequence(CKezMsgQueue& out, CKezMsgQueue& in, CSequenceCtrl* ctrl) {
    return stage([&] { return new CCmpSequence(out, in, m_driver, ctrl); });
}

IMidSequence* CScannerInformation::CreateStockSequence(CKezMsgQueue& out, CKezMsgQueue& in, CKezMsgQueue& stock,
                                                       CSequenceCtrl* ctrl) {
    return stage([&] { return new CStockSequence(out, in, stock, m_driver, ctrl); });
}

IMidSequence* CScannerInformation::CreateIPSequence(CKezMsgQueue& out, CKezMsgQueue& in, CSequenceCtrl* ctrl) {
    return stage([&] { return new CIPSequence(out, in, m_driver, ctrl); });
}

IMidSequence* CScannerInformation::CreateIPSequence2(CKezMsgQueue& out, CKezMsgQueue& in, CSequenceCtrl* ctrl) {
    return stage([&] { return new CIPSequence2(out, in, m_driver, ctrl); });
}

IEndSequence* CScannerInformation::CreateEndSequence(CKezMsgQueue& in, CSequenceCtrl* ctrl) {
    return stage([&]() -> IEndSequence* { return new CEndSequence(in, m_driver, ctrl); });
}

IScanSequence* CScannerInformation::CreateScanSequence(CKezMsgQueue& out, CSequenceCtrl* ctrl) {
    return stage([&]() -> IScanSequence* { return new CScanSequence(out, m_driver, ctrl); });
}

// The stock stands where a middle stage has its input queue, since a replay takes its pages from
// there and not from the scanner.
IScanSequence* CScannerInformation::CreateOutputSequence(CKezMsgQueue& out, CKezMsgQueue& stock, CSequenceCtrl* ctrl) {
    return stage([&]() -> IScanSequence* { return new COutputSequence(out, stock, m_driver, ctrl); });
}

IScanSequence* CScannerInformation::CreateOutputSequence2(CKezMsgQueue& out, CKezMsgQueue& stock, CSequenceCtrl* ctrl) {
    return stage([&]() -> IScanSequence* { return new COutputSequence2(out, stock, m_driver, ctrl); });
}

IScanSequence* CScannerInformation::CreateFileScanSequence(CKezMsgQueue& out, CSequenceCtrl* ctrl, long index) {
    return stage([&]() -> IScanSequence* { return new CFileScanSequence(out, m_driver, ctrl, index); });
}
