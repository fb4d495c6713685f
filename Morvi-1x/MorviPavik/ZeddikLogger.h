// The Pavik model's debug dumper: the family's (MorviZeddik/ZeddikLogger.h)
// on the Pavik requests. A special record's lines are the family's, the
// corner record's bCarrierSheetMode read at 200 (where the Pavik record
// keeps it) when the record reaches it, then its patch record: the pointer
// and, when set, the record's fields that its ulSize covers. A duplex
// request's special records are read at 544 and 624.
#pragma once

#include "MorviPavik/PavikRecords.h"
#include "MorviZeddik/ZeddikLogger.h"

namespace Kez::Morvi::Pavik {

class ZeddikLogger : public Brenik::ZeddikLogger {
public:
    static void writeSPECIALFILTERINFO(tagSPECIALFILTERINFO& info);
    static void writeFILTERSIMPLEXINFO(tagFILTERSIMPLEXINFO& info);
    static void writeFILTERDUPLEXINFO(tagFILTERDUPLEXINFO& info);
};

}  // namespace Kez::Morvi::Pavik
