// Debug dumps of a type-13 request and its results through the library
// logger, one name=value line a field. Not called in normal processing.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Kez/KezLogger.h"
#include "KezIp/DetectSlantAndSizeEx_OneRadiateEx.h"

namespace {

// The long long parameter widens shorter integers at the call, so a single %lld format serves
// fields of different widths.
void line(const char* name, long long value) { Kez::KezLogger::writeLog("%s=%lld", name, value); }

// The suffix goes between the name and the axis, so a back-side corner logs as leftTop(Back).x.
// The casts keep the variadic arguments matched to %lld whatever type the coordinates have.
void point(const char* name, const Kez::tagPOINT& p, const char* suffix = "") {
    Kez::KezLogger::writeLog("%s%s.x=%lld", name, suffix, static_cast<long long>(p.x));
    Kez::KezLogger::writeLog("%s%s.y=%lld", name, suffix, static_cast<long long>(p.y));
}

// Logs the fields as they stand in the record and does not look at dwFlags.
void results(const tagDETECTSLANTSIZEEXBASIC& r, const char* suffix) {
    Kez::KezLogger::writeLog("rectXY%s=(%lld,%lld)", suffix, static_cast<long long>(r.rectXY.cx),
                             static_cast<long long>(r.rectXY.cy));
    Kez::KezLogger::writeLog("rectSize%s=(%lld,%lld)", suffix, static_cast<long long>(r.rectSize.cx),
                             static_cast<long long>(r.rectSize.cy));
    point("leftTop", r.leftTop, suffix);
    point("rightTop", r.rightTop, suffix);
    point("leftBottom", r.leftBottom, suffix);
    point("rightBottom", r.rightBottom, suffix);
    point("slantVector", r.slantVector, suffix);
}

}  // namespace

void DumpInfo(tagDETECTSLANTSIZEEX_ONERADIATE_EX* request) {
    CDetectSlantAndSize_OneRadiateEx::Records r;
    // The null test has to come first because the next operand goes through the pointer.
    // ReadRecords applies the same rules as the detector, so a request logged as invalid here is
    // one the detector refuses as well.
    if (request == nullptr || !CDetectSlantAndSize_OneRadiateEx::ReadRecords(&request->basic, r)) {
        Kez::KezLogger::writeLog("[invalid request]");
        return;
    }
    Kez::KezLogger::writeLog("[pScannerInfo]");
    line("cbsize", r.scanner.cbsize);
    point("sensorPos[0]", r.scanner.sensorPos[0]);
    point("sensorPos[1]", r.scanner.sensorPos[1]);
    line("duplex_offset", r.scanner.duplex_offset);
    // The local copy holds a default value for what the caller's record is too short to carry, so
    // the caller's own size decides whether the flag is logged. A 48-byte record omits it.
    if (request->pScannerInfo->cbsize > 48) line("bIsBackBlack", r.scanner.bIsBackBlack);
    Kez::KezLogger::writeLog("[pScanInfo]");
    line("cbsize", r.scan.cbsize);
    line("shadowID", r.scan.shadowID);
    line("paperSize.cx", r.scan.paperSize.cx);
    line("paperSize.cy", r.scan.paperSize.cy);
    line("topMargin", r.scan.topMargin);
    line("bottomMargin", r.scan.bottomMargin);
    line("leftMargin", r.scan.leftMargin);
    line("rightMargin", r.scan.rightMargin);
    line("DuplexScan", r.scan.DuplexScan);
    if (request->pScanInfo->cbsize > 208) line("bCarrierSheetMode", r.scan.bCarrierSheetMode);
    // The size is 0 both for a null settings pointer and for a record that gives its own size as
    // 0.
    if (r.settingSize == 0) return;
    const auto& s = r.setting;
    Kez::KezLogger::writeLog("[pSettingInfo]");
    line("cbsize", r.settingSize);
    // ReadRecords has reset the settings of so short a record, so only the size is worth logging.
    if (r.settingSize < 128) return;
    line("distance", s.distance);
    line("simplex_edge_th[0]", s.simplex_edge_th[0]);
    line("simplex_edge_th[1]", s.simplex_edge_th[1]);
    line("duplex_edge_th[0]", s.duplex_edge_th[0]);
    line("duplex_edge_th[1]", s.duplex_edge_th[1]);
    line("duplex_br_th[0]", s.duplex_br_th[0]);
    line("duplex_br_th[1]", s.duplex_br_th[1]);
    static const char* const kFront[4] = {"revise_margin_front[0]", "revise_margin_front[1]",
                                          "revise_margin_front[2]", "revise_margin_front[3]"};
    static const char* const kBack[4] = {"revise_margin_back[0]", "revise_margin_back[1]", "revise_margin_back[2]",
                                         "revise_margin_back[3]"};
    for (int i = 0; i < 4; ++i) line(kFront[i], s.revise_margin_front[i]);
    for (int i = 0; i < 4; ++i) line(kBack[i], s.revise_margin_back[i]);
    // The sections follow the record's size: one of 140 bytes logs this pair but not
    // dwProcessFlag, and ends before the carrier fields.
    if (r.settingSize >= 130) {
        line("bIsBaseBack[0]", s.bIsBaseBack[0]);
        line("bIsBaseBack[1]", s.bIsBaseBack[1]);
    }
    if (r.settingSize >= 152) {
        line("dwProcessFlag", s.dwProcessFlag);
        line("dwReserved1", s.dwReserved1);
    }
    // For shorter records these fields hold the substitutes set by ReadRecords (-1, null and 0),
    // not the caller's values.
    if (r.settingSize < 200) return;
    line("duplex_cs_edge_th[0]", s.duplex_cs_edge_th[0]);
    line("duplex_cs_edge_th[1]", s.duplex_cs_edge_th[1]);
    line("duplex_cs_br_th[0]", s.duplex_cs_br_th[0]);
    line("duplex_cs_br_th[1]", s.duplex_cs_br_th[1]);
    line("csinfo_count", s.csinfo_count);
    // Each descriptor as far as its own size covers it; one too short to
    // hold its tag ends the list.
    const auto* entry = static_cast<const unsigned char*>(s.pCSInfo);
    for (std::int64_t i = 0; entry != nullptr && i < s.csinfo_count; ++i) {
        CDetectSlantAndSize_OneRadiateEx::CARRIER c{};
        std::uint32_t size = 0;
        // Only the size is read before it is known how far the entry reaches. Copying avoids an
        // aligned load, as the entries may start at any byte.
        std::memcpy(&size, entry, sizeof size);
        if (size < 8) break;
        // The smaller of the two sizes keeps a longer descriptor from overrunning c, and a shorter
        // one leaves the rest of c zero.
        std::memcpy(&c, entry, std::min<std::size_t>(size, sizeof c));
        Kez::KezLogger::writeLog("[pCSInfo[%lld]]", static_cast<long long>(i));
        line("cbsize", c.cbsize);
        line("dwTag", c.dwTag);
        line("th_br[0]", c.th_br[0]);
        line("th_br[1]", c.th_br[1]);
        line("len_belt", c.len_belt);
        line("len_ignore", c.len_ignore);
        line("dwTh_black", c.dwTh_black);
        line("SheetSize.cx", c.SheetSize.cx);
        line("SheetSize.cy", c.SheetSize.cy);
        line("SheetMargin[0]", c.SheetMargin[0]);
        line("SheetMargin[1]", c.SheetMargin[1]);
        line("SheetMargin[2]", c.SheetMargin[2]);
        line("SheetMargin[3]", c.SheetMargin[3]);
        // The step is the entry's own size, not sizeof c: with sizes 40 and 60 the third entry
        // starts at byte 100.
        entry += size;
    }
}

void DumpResult(tagDETECTSLANTSIZEEX_ONERADIATE_EX* request) {
    CDetectSlantAndSize_OneRadiateEx::Records r;
    // Returns without a log line, where DumpInfo would report the refusal.
    if (request == nullptr || !CDetectSlantAndSize_OneRadiateEx::ReadRecords(&request->basic, r)) return;
    Kez::KezLogger::writeLog("[Result]");
    results(request->basic, "");
    // The back block is taken from the caller's scan record, since that is where the detector
    // writes it.
    if (r.scan.DuplexScan) results(request->pScanInfo->backResult, "(Back)");
}

void DumpImageInfo(const tagKEZIMAGEINFO*) {}
