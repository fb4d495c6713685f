/*
 * Writes Pavik requests to the debug log as nested blocks of fields. The simplex and duplex
 * writers print the size, the two images and the normal records, then hand each special record to
 * writeSPECIALFILTERINFO, which adds the patch-code fields to the family's lines.
 */
#include "MorviPavik/ZeddikLogger.h"

#include <cstdint>

#include "Kez/KezLogger.h"

namespace Kez::Morvi::Pavik {

namespace {

using Kez::KezLogger;

// Where the Pavik corner record keeps bCarrierSheetMode (PavikRecords.h).
constexpr std::size_t kCarrierAt = 200;

// Keeps the low 32 bits of an address, enough for a log line: 0x100000010 prints as 16, and null
// as 0.
unsigned u32(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

void ZeddikLogger::writeSPECIALFILTERINFO(tagSPECIALFILTERINFO& s) {
    // With the log off, no field is read and no pointer followed.
    if (!KezLogger::isLogOn()) return;
    KezLogger::writeLog("<SPECIALFILTER>");
    writeSpecialFields(s, kCarrierAt);
    KezLogger::writeLog("   .pPatchCodeInfo           %10u", u32(s.pPatchCodeInfo));
    if (const tagPATCHCODEINFO* p = s.pPatchCodeInfo; p != nullptr) {
        KezLogger::writeLog("\t    .ulSize                   %10d", static_cast<int>(p->ulSize));
        // Each field only where the record's own size reaches it.
        if (p->ulSize >= offsetof(tagPATCHCODEINFO, uiAngle) + sizeof p->uiAngle)
            KezLogger::writeLog("       .uiAngle                  %10d", static_cast<int>(p->uiAngle));
        // The limit is the end of the field, so a record that stops inside it is not read there.
        if (p->ulSize >= offsetof(tagPATCHCODEINFO, uiFilter) + sizeof p->uiFilter)
            KezLogger::writeLog("       .uiFilter                 %10d", static_cast<int>(p->uiFilter));
        if (p->ulSize >= offsetof(tagPATCHCODEINFO, uiDetected) + sizeof p->uiDetected)
            KezLogger::writeLog("       .uiDetected               %10d", static_cast<int>(p->uiDetected));
    }
    KezLogger::writeLog("</SPECIALFILTER>");
}

void ZeddikLogger::writeFILTERSIMPLEXINFO(tagFILTERSIMPLEXINFO& info) {
    if (!KezLogger::isLogOn()) return;
    KezLogger::writeLog("<FILTERSIMPLEXINFO>");
    KezLogger::writeLog("\t.ulSize                   %10u", static_cast<unsigned>(info.ulSize));
    writeIMAGEINFO(&info.input);
    writeIMAGEINFO(&info.output);
    writeNORMALFILTERINFO(info.normal);
    // Resolves to this class's writer, which hides the family's and so includes the patch record.
    writeSPECIALFILTERINFO(info.special);
    KezLogger::writeLog("</FILTERSIMPLEXINFO>");
}

void ZeddikLogger::writeFILTERDUPLEXINFO(tagFILTERDUPLEXINFO& info) {
    if (!KezLogger::isLogOn()) return;
    KezLogger::writeLog("<FILTERDUPLEXINFO>");
    KezLogger::writeLog("\t.ulSize                   %10u", static_cast<unsigned>(info.ulSize));
    writeIMAGEINFO(&info.input);
    writeIMAGEINFO(&info.output);
    writeNORMALFILTERINFO(info.normalFront);
    writeNORMALFILTERINFO(info.normalBack);
    writeSPECIALFILTERINFO(info.specialFront);
    writeSPECIALFILTERINFO(info.specialBack);
    KezLogger::writeLog("</FILTERDUPLEXINFO>");
}

}  // namespace Kez::Morvi::Pavik
