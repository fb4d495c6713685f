// The service commands of DAT_PASSTHRU: a four-character code at pCommand
// (CommandBytes 4), its data at pData with DataBytes of room.
//
// Every length is checked before a byte is read or written: a record
// without pData, or with less room than the command's minimum, is refused
// with TWCC_BADVALUE; nothing is read past DataBytes. The calibration
// ('GtSd', 'StSd') travels as its bytes: 'GtSd' writes them when they fit
// and always tells their full length in DataBytesXfered, so a host can ask
// again with room enough; 'StSd' hands them to the connection's checked
// reader, which refuses data of any other form. The data is read where the
// command reads it, and no more of it (TwainMemory::ReadHostBytes: the
// application's buffer may lie in another process). A failure at the scanner
// answers TWCC_CHECKDEVICEONLINE with TWRC_CHECKSTATUS.
#include <cstring>

#include "Halvo/Core/Base/TwainMemory.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Halvo/Core/Source/OrvaQZDS.h"

using namespace Kez::Platform;

namespace {

constexpr std::uint32_t Code(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[3]));
}

struct SPassThruRow {
    std::uint32_t code;
    std::uint32_t minimum;  // DataBytes at least; 0: no data read or written
};

constexpr SPassThruRow kPassThruTable[] = {
    {Code("AbRq"), 0}, {Code("GtBS"), 4}, {Code("GtDI"), 16}, {Code("GtSd"), 8},  {Code("GtXL"), 4}, {Code("RtPC"), 0},
    {Code("RtRC"), 0}, {Code("StSC"), 16}, {Code("StSN"), 16}, {Code("StSd"), 8}, {Code("StXL"), 4},
};
static_assert(Code("AbRq") == 0x41625271 && Code("StXL") == 0x5374584C);

}  // namespace

TW_UINT16 COrvaQZDS::PassThru(TW_IDENTITY*, TW_MEMREF data) {
    if (mState != kOpen && mState != kEnabled && mState != kTransferReady && mState != kTransferring)
        return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADPROTOCOL, TWRC_FAILURE);
    TW_PASSTHRU record;
    std::memcpy(&record, data, sizeof record);
    if (record.CommandBytes != 4 || !record.pCommand) return SetConditionCode(TWCC_BADPROTOCOL, TWRC_FAILURE);
    std::uint32_t code = 0;
    std::memcpy(&code, record.pCommand, sizeof code);
    const SPassThruRow* row = nullptr;
    for (const SPassThruRow& r : kPassThruTable)
        if (r.code == code) row = &r;
    if (!row) return SetConditionCode(TWCC_BADPROTOCOL, TWRC_FAILURE);
    if (row->minimum != 0 && (!record.pData || record.DataBytes < row->minimum))
        return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);

    if (code == Code("AbRq")) {
        // Only while the source waits for the user at the scan panel.
        if (mDeviceEvent != kDeviceEventWaiting) return SetConditionCode(TWCC_SEQERROR, TWRC_CHECKSTATUS);
        if (mScanner) mScanner->AbortScan();
        return TWRC_SUCCESS;
    }
    if (!mScanner) return SetConditionCode(TWCC_CHECKDEVICEONLINE, TWRC_CHECKSTATUS);
    auto* out = static_cast<std::uint8_t*>(record.pData);
    std::uint32_t result = 0;
    std::uint32_t written = 0;
    switch (code) {
    case Code("GtBS"): {
        std::uint32_t keys = 0, ready = 0;
        result = mScanner->GetStatus("OperationpanelEZKeyStatus", &keys);
        if (result == 0) result = mScanner->GetStatus("DocumentReadyStatus", &ready);
        if ((ready & 9) == 8) keys |= 0x10000;
        std::memcpy(out, &keys, sizeof keys);
        written = sizeof keys;
        break;
    }
    case Code("GtDI"): {
        std::uint32_t counts[3] = {};
        result = mScanner->GetStatus("ServiceData", counts);
        std::memcpy(out, counts, sizeof counts);
        written = sizeof counts;
        break;
    }
    case Code("GtXL"): {
        std::uint32_t length = 0;
        result = mScanner->GetStatus("MaxScanLength", &length);
        std::memcpy(out, &length, sizeof length);
        written = sizeof length;
        break;
    }
    case Code("GtSd"): {
        Bytes shading;
        mScanner->GetShadingData(&shading);
        if (!shading.empty() && shading.size() <= record.DataBytes) std::memcpy(out, shading.data(), shading.size());
        written = static_cast<std::uint32_t>(shading.size());  // the full length, fitting or not
        break;
    }
    case Code("RtPC"): result = mScanner->ClearRollerCounter(1); break;
    case Code("RtRC"): result = mScanner->ClearRollerCounter(0); break;
    case Code("StSC"): {
        unsigned int counts[3];
        if (!TwainMemory::ReadHostBytes(out, 0, counts, sizeof counts)) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
        result = mScanner->SetScanCounter(counts);
        break;
    }
    case Code("StSN"): {
        char serial[17] = {};
        // Exactly 16 bytes.
        if (!TwainMemory::ReadHostBytes(out, 0, serial, 16)) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
        result = mScanner->SetSerialNumber(serial);
        break;
    }
    case Code("StSd"): {
        Bytes shading(record.DataBytes);
        if (!TwainMemory::ReadHostBytes(out, 0, shading.data(), shading.size()))
            return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
        if (!mScanner->SetShadingData(&shading)) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
        break;
    }
    case Code("StXL"): {
        std::uint32_t length = 0;
        if (!TwainMemory::ReadHostBytes(out, 0, &length, sizeof length)) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
        result = mScanner->SetMaxScanLength(length);
        break;
    }
    default: break;
    }
    if (result != 0) return SetConditionCode(TWCC_CHECKDEVICEONLINE, TWRC_CHECKSTATUS);
    record.DataBytesXfered = written;
    std::memcpy(static_cast<std::uint8_t*>(data) + offsetof(TW_PASSTHRU, DataBytesXfered), &record.DataBytesXfered,
                sizeof record.DataBytesXfered);
    return TWRC_SUCCESS;
}
