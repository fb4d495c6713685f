/*
 * Drives the scanner by building 12-byte command blocks, wrapping them in containers with a
 * length, type and code header, and moving them and their data over the connection. The Exec
 * methods lay out a block and its data at fixed offsets, then use one of three exchanges: no data,
 * data out or data in; the sense request runs its own sequence. An exchange sends the command,
 * reads a first response, moves the data and reads a closing response, which must be collected to
 * keep the next command in step. Callers such as AdjustLight pass the result through
 * SenseRecovery, which turns a check condition into a specific error.
 */
#include <cstring>

#include "Command/CommandFields.h"
#include "Halvo/Core/Base/ByteIO.h"
#include "Halvo/Core/Connection/OrvaQZ.h"

namespace {

constexpr std::uint16_t kCommandType = 1;
constexpr std::uint16_t kDataType = 2;
constexpr std::uint16_t kCommandCode = 0x9000;
constexpr std::uint16_t kDataCode = 0xB000;
// The length field leaves out its own four bytes: a 12-byte header less 4, plus the 12-byte
// command block, makes 20. Data containers follow the same sum with length + 8.
constexpr std::uint32_t kCommandLength = 20;
constexpr std::uint32_t kResponseBytes = 8;
constexpr std::uint32_t kSenseBytes = 14;
constexpr std::uint32_t kMaxReadLength = 0xFFFFFF;

void writeHeader(SCommand* command, std::uint32_t length, std::uint16_t type, std::uint16_t code) {
    SetDWORD(command->bytes, 0, static_cast<long>(length));
    SetWORD(command->bytes, 4, type);
    SetWORD(command->bytes, 6, code);
    SetDWORD(command->bytes, 8, 0);
}

// Data type and qualifier bytes 4 and 5 of READ kinds.
struct StreamKind {
    std::uint8_t type;
    std::uint8_t byte4;
    std::uint8_t byte5;
};
// Indexed by the read kind, so the order of the rows matters: a row inserted in the middle shifts
// the kinds behind it, for sendKind too.
constexpr StreamKind kReadKinds[] = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x80, 0x00, 0x04}, {0x80, 0x00, 0x01},
    {0x84, 0x00, 0x00}, {0x8B, 0x00, 0x00}, {0x8C, 0x00, 0x00}, {0x8C, 0x00, 0x01},
    {0xA1, 0x00, 0x00}, {0x91, 0x07, 0x00}, {0x91, 0x09, 0x00}, {0x91, 0x0A, 0x00},
    {0x91, 0x0C, 0x00}, {0x91, 0x23, 0x00}, {0x91, 0x25, 0x00}, {0x91, 0x26, 0x00},
};

// A kind past the table yields zero bytes, the same as kind 0, instead of an error.
StreamKind readKind(unsigned int kind) { return kind < std::size(kReadKinds) ? kReadKinds[kind] : StreamKind{}; }

// SEND knows the panel and the two 8Ch blocks; anything else goes as data type 0.
StreamKind sendKind(unsigned int kind) {
    // The table is indexed without a bound check here, so a constant added to these cases needs
    // its own row in kReadKinds.
    switch (kind) {
    case COrvaQZ::kOperationPanel:
    case COrvaQZ::kServiceBlock:
    case COrvaQZ::kSettingsBlock: return kReadKinds[kind];
    default: return {};
    }
}

// Sets only the bytes it names, so the block must arrive zeroed. The length has three bytes, 6 to
// 8, which is why ExecRead refuses anything above 0xFFFFFF.
void streamCdb(std::uint8_t (&cdb)[12], std::uint8_t opcode, StreamKind kind, std::uint32_t length) {
    cdb[0] = opcode;
    cdb[2] = kind.type;
    cdb[4] = kind.byte4;
    cdb[5] = kind.byte5;
    SetTriBYTE(cdb, 6, length);
}

std::uint8_t flag(std::uint8_t parameter, std::uint8_t bit) { return parameter != 0 ? bit : 0; }

// Writes 20 bytes: 8 copied as they lie in memory, then six words at offsets 8 to 18. The first 8
// bytes of SAdjustInfo must therefore keep the layout the device expects.
void putBlock(std::uint8_t* out, const SAdjustInfo& block) {
    std::memcpy(out, &block, 8);
    const std::uint16_t values[6] = {block.RedLED,    block.GreenLED,  block.BlueLED,
                                     block.Reserved3, block.Reserved4, block.Reserved5};
    for (int i = 0; i < 6; ++i) SetWORD(out, 8 + 2 * i, values[i]);
}

}  // namespace

// Joins b[first] and the byte after it, so first must not be the array's last index.
std::uint16_t SScanParameter::Word(int first) const { return ByteIO::Load16(b + first); }

COrvaQZ::COrvaQZ(const Kez::Platform::Bytes* descriptor) : CDocUniversalScanner(descriptor) {}

// The clearing wipes the whole container, header included, so it has to run before writeHeader.
void COrvaQZ::SetupCommandContainer(unsigned char opcode, SCommand* command) {
    std::memset(command->bytes, 0, sizeof command->bytes);
    writeHeader(command, kCommandLength, kCommandType, kCommandCode);
    command->cdb()[0] = opcode;
}

// A length beyond the container is refused before anything is touched. Callers copy their data in
// afterwards, since the clearing would wipe an earlier copy.
bool COrvaQZ::SetupDataContainer(unsigned int length, SCommand* command) {
    if (length > SCommand::kMaxData) return false;
    std::memset(command->data(), 0, SCommand::kMaxData);
    writeHeader(command, length + 8, kDataType, kDataCode);
    return true;
}

// Reads one 8-byte response: status in the first four bytes, a value in the last four. A nonzero
// status becomes kCheckCondition, the result that makes SenseRecovery ask for the sense data.
std::uint32_t COrvaQZ::GetResponseSelf(std::uint32_t* value) {
    std::uint8_t response[kResponseBytes] = {};
    std::uint32_t length = kResponseBytes;
    if (std::uint32_t result = ReadChecked(response, &length)) return result;
    if (length < kResponseBytes) return kUnknownDeviceError;
    // Stored before the status is looked at, so the caller gets the value even with
    // kCheckCondition.
    if (value != nullptr) *value = static_cast<std::uint32_t>(GetDWORD(response, 4));
    return ByteIO::Load32(response) != 0 ? kCheckCondition : 0;
}

// On entry length is the room in the buffer, on return the bytes received, or 0 on failure. Fewer
// bytes than wanted count as success, so callers that need a full block compare the length
// themselves, as GetResponseSelf does.
std::uint32_t COrvaQZ::ReadChecked(std::uint8_t* buffer, std::uint32_t* length) {
    const std::uint32_t wanted = *length;
    std::uint32_t received = wanted;
    const std::uint32_t result = ReadData(buffer, &received, kTransferLimit, GetTimeout());
    if (result != 0) {
        *length = 0;
        return result;
    }
    if (received > wanted) {
        *length = 0;
        return kUnknownDeviceError;
    }
    *length = received;
    return 0;
}

// First half of an exchange: writes the command and reads the response to it. ExchangeIn takes the
// value of that response as the number of bytes on offer.
std::uint32_t COrvaQZ::SendCommand(const Cdb& cdb, std::uint32_t* value) {
    SCommand command;
    SetupCommandContainer(cdb[0], &command);
    std::memcpy(command.cdb(), cdb, sizeof cdb);
    if (std::uint32_t result = WriteData(command.bytes, SCommand::kCommandBytes, kTransferLimit, GetTimeout()))
        return result;
    return GetResponse(value);
}

// Even without data there are two responses to read, one to the command and one that closes the
// exchange.
std::uint32_t COrvaQZ::ExchangeNone(const Cdb& cdb) {
    if (std::uint32_t result = SendCommand(cdb, nullptr)) return result;
    return GetResponse(nullptr);
}

// The data is checked and packed before the command goes out, so a bad pointer or length fails
// with nothing sent and no command left waiting for its data. With length 0 a null pointer is
// allowed, and a container of just the header is sent.
std::uint32_t COrvaQZ::ExchangeOut(const Cdb& cdb, const std::uint8_t* data, std::uint32_t length) {
    SCommand container;
    if ((data == nullptr && length > 0) || !SetupDataContainer(length, &container)) return kIllegalRequest;
    if (length > 0) std::memcpy(container.data(), data, length);
    if (std::uint32_t result = SendCommand(cdb, nullptr)) return result;
    if (std::uint32_t result =
            WriteData(container.bytes, SCommand::kHeaderBytes + length, kTransferLimit, GetTimeout()))
        return result;
    return GetResponse(nullptr);
}

// The caller's length is zeroed at once, so a failed command or read leaves 0. With offered set,
// the first response limits the read: asking for 1000 bytes with 600 on offer reads 600. Otherwise
// the full length is requested.
std::uint32_t COrvaQZ::ExchangeIn(const Cdb& cdb, std::uint8_t* buffer, std::uint32_t* length, bool offered) {
    std::uint32_t wanted = *length;
    *length = 0;
    std::uint32_t offer = wanted;
    if (std::uint32_t result = SendCommand(cdb, offered ? &offer : nullptr)) return result;
    if (offer < wanted) wanted = offer;
    // With nothing to read, the data stage is skipped but the closing response is still collected.
    if (wanted > 0) {
        if (std::uint32_t result = ReadChecked(buffer, &wanted)) return result;
    }
    *length = wanted;
    // The length is already set, so a failing closing response still reports how many bytes
    // arrived.
    return GetResponse(nullptr);
}

std::uint32_t COrvaQZ::ExecTestUnitReady() {
    const Cdb cdb = {0x00};
    return ExchangeNone(cdb);
}

// The outputs are written only when all 14 bytes arrived and the top bit of byte 0 is set.
// Otherwise they keep the caller's values and the result is kInvalidSense, unless the closing
// response brings an error of its own.
std::uint32_t COrvaQZ::ExecRequestSense(unsigned int* sense, unsigned char* eom, unsigned int* info) {
    const Cdb cdb = {0x03, 0, 0, 0, kSenseBytes};
    std::uint8_t data[kSenseBytes] = {};
    std::uint32_t length = kSenseBytes;
    if (std::uint32_t result = SendCommand(cdb, nullptr)) return result;
    if (std::uint32_t result = ReadChecked(data, &length)) return result;
    // The second response follows whatever the sense says, so the next
    // command finds the stream in step.
    const bool valid = length == kSenseBytes && (data[0] & 0x80) != 0;
    if (valid) {
        // Packs key, code and qualifier into one number: key 3 with bytes 0x3A and 0x00 gives
        // 0x33A00, which DecodeSense splits again.
        if (sense != nullptr) *sense = (data[2] & 0x0Fu) << 16 | data[12] << 8 | data[13];
        if (eom != nullptr) *eom = GetBit(data, 2, 0x40);
        if (info != nullptr) *info = (data[2] & 0x20) != 0 ? static_cast<std::uint32_t>(GetDWORD(data, 3)) : 0;
    }
    const std::uint32_t result = GetResponse(nullptr);
    if (valid || result != 0) return result;
    return kInvalidSense;
}

std::uint32_t COrvaQZ::ExecInquiry(char* vendor, char* product, char* revision, unsigned char* type) {
    const Cdb cdb = {0x12, 0, 0, 0, 0x40};
    std::uint8_t data[0x40] = {};
    std::uint32_t length = sizeof data;
    if (std::uint32_t result = ExchangeIn(cdb, data, &length, false)) return result;
    if (vendor != nullptr) GetNString(data, 8, 8, vendor);
    if (product != nullptr) GetNString(data, 16, 16, product);
    if (revision != nullptr) GetNString(data, 32, 4, revision);
    if (type != nullptr) *type = data[0] & 0x1F;
    return 0;
}

// Bit 0x01 of byte 1 selects the page named in byte 2, here 0xF0. The capability record stays
// untouched if the exchange fails.
std::uint32_t COrvaQZ::ExecInquiryEx(SDeviceCapabilty* capability) {
    const Cdb cdb = {0x12, 0x01, 0xF0, 0, 0x30};
    std::uint8_t data[0x30] = {};
    std::uint32_t length = sizeof data;
    if (capability == nullptr) return kIllegalRequest;
    if (std::uint32_t result = ExchangeIn(cdb, data, &length, false)) return result;
    capability->wBasicXResolution = GetWORD(data, 5);
    capability->wBasicYResolution = GetWORD(data, 7);
    capability->dwWindowWidth = static_cast<std::uint32_t>(GetDWORD(data, 20));
    capability->dwWindowLength = static_cast<std::uint32_t>(GetDWORD(data, 24));
    capability->bUltrasonic = GetBit(data, 31, 0x40);
    capability->bReserveRequired = GetBit(data, 32, 0xF0);
    return 0;
}

std::uint32_t COrvaQZ::ExecReserveUnit() {
    const Cdb cdb = {0x16};
    return ExchangeNone(cdb);
}

std::uint32_t COrvaQZ::ExecReleaseUnit() {
    const Cdb cdb = {0x17};
    return ExchangeNone(cdb);
}

// The 52 bytes are an 8-byte header and one 44-byte (0x2C) descriptor, so a call sets a single
// window; AdjustLight calls it once per scanned side.
std::uint32_t COrvaQZ::ExecSetWindow(const SScanWindow* window) {
    const Cdb cdb = {0x24, 0, 0, 0, 0, 0, 0, 0, 0x34};
    std::uint8_t data[0x34] = {};
    if (window == nullptr) return kIllegalRequest;
    SetWORD(data, 6, 0x002C);
    std::uint8_t* descriptor = data + 8;
    descriptor[0] = window->bWindowID;
    SetWORD(descriptor, 2, window->wXResolution);
    SetWORD(descriptor, 4, window->wYResolution);
    SetDWORD(descriptor, 6, window->dwULX);
    SetDWORD(descriptor, 10, window->dwULY);
    SetDWORD(descriptor, 14, window->dwWidth);
    SetDWORD(descriptor, 18, window->dwLength);
    descriptor[22] = window->bBrightness;
    descriptor[24] = window->bContrast;
    descriptor[25] = window->bImageComposition;
    descriptor[26] = window->bBitsPerPixel;
    descriptor[29] = 0xA0;
    descriptor[32] = window->bCompressionType;
    descriptor[33] = window->bCompressionArgument;
    return ExchangeOut(cdb, data, sizeof data);
}

// Offsets mirror ExecSetWindow. The window ID and the two compression fields are not read back and
// keep what the caller had in them.
std::uint32_t COrvaQZ::ExecGetWindow(SScanWindow* window) {
    const Cdb cdb = {0x25, 0, 0, 0, 0, 0, 0, 0, 0x34};
    std::uint8_t data[0x34] = {};
    std::uint32_t length = sizeof data;
    if (window == nullptr) return kIllegalRequest;
    if (std::uint32_t result = ExchangeIn(cdb, data, &length, false)) return result;
    const std::uint8_t* descriptor = data + 8;
    window->wXResolution = GetWORD(descriptor, 2);
    window->wYResolution = GetWORD(descriptor, 4);
    window->dwULX = static_cast<std::uint32_t>(GetDWORD(descriptor, 6));
    window->dwULY = static_cast<std::uint32_t>(GetDWORD(descriptor, 10));
    window->dwWidth = static_cast<std::uint32_t>(GetDWORD(descriptor, 14));
    window->dwLength = static_cast<std::uint32_t>(GetDWORD(descriptor, 18));
    window->bBrightness = descriptor[22];
    window->bContrast = descriptor[24];
    window->bImageComposition = descriptor[25];
    window->bBitsPerPixel = descriptor[26];
    return 0;
}

// A count above 1 is sent as 2, so ids must then hold two bytes. The same number goes into the
// block and sizes the data.
std::uint32_t COrvaQZ::ExecScan(unsigned int count, const unsigned char* ids) {
    if (count == 0 || ids == nullptr) return kIllegalRequest;
    const std::uint8_t n = count > 1 ? 2 : 1;
    const Cdb cdb = {0x1B, 0, 0, 0, n};
    return ExchangeOut(cdb, ids, n);
}

// A successful read may bring fewer bytes than asked, so callers compare the length afterwards, as
// AdjustLight does.
std::uint32_t COrvaQZ::ExecRead(unsigned int* length, unsigned char* buffer, unsigned int kind) {
    if (length == nullptr || *length > kMaxReadLength || (buffer == nullptr && *length > 0)) {
        if (length != nullptr) *length = 0;
        return kIllegalRequest;
    }
    Cdb cdb = {};
    streamCdb(cdb, 0x28, readKind(kind), *length);
    return ExchangeIn(cdb, buffer, length, true);
}

std::uint32_t COrvaQZ::ExecSend(unsigned int length, const unsigned char* data, unsigned int kind) {
    Cdb cdb = {};
    streamCdb(cdb, 0x2A, sendKind(kind), length);
    return ExchangeOut(cdb, data, length);
}

// The 20 bytes are a 4-byte header and a 16-byte page. The kind picks the page code and where the
// values land; an unknown kind returns before anything is sent.
std::uint32_t COrvaQZ::ExecDefineScanMode(const SScanModeParam* mode) {
    const Cdb cdb = {0xD6, 0x10, 0, 0, 0x14};
    std::uint8_t data[0x14] = {};
    if (mode == nullptr) return kIllegalRequest;
    std::uint8_t* page = data + 4;
    const std::uint8_t* b = mode->b;
    switch (mode->nKind) {
    case 0:
        page[0] = 0x30;
        page[3] = flag(b[0], 0x01) | flag(b[1], 0x04);
        page[5] = flag(b[2], 0x10);
        break;
    case 1:
        page[0] = 0x32;
        page[2] = b[0];
        page[3] = 0x01;
        page[6] = flag(b[1], 0x40) | flag(b[2], 0x20) | flag(b[6], 0x08);
        SetWORD(page, 8, mode->Word(4));
        break;
    case 2:
        page[0] = 0x36;
        std::memcpy(page + 7, b, 4);
        break;
    default: return kIllegalRequest;
    }
    // Counts the page bytes after this one: 16 less the code and length bytes makes 14.
    page[1] = 0x0E;
    return ExchangeOut(cdb, data, sizeof data);
}

// Kind and side travel in the block, the values in 16 data bytes whose layout depends on the kind.
// For kind 0, nonzero b[0] and b[2] with the rest zero give data[3] = 0x09.
std::uint32_t COrvaQZ::ExecSetScanParameter(const SScanParameter* parameter, unsigned short side) {
    std::uint8_t data[0x10] = {};
    if (parameter == nullptr || parameter->nKind > 6) return kIllegalRequest;
    Cdb cdb = {0xE5, 0, static_cast<std::uint8_t>(parameter->nKind)};
    SetWORD(cdb, 4, side);
    cdb[8] = 0x10;
    const std::uint8_t* b = parameter->b;
    switch (parameter->nKind) {
    case 0: data[3] = flag(b[0], 0x01) | flag(b[1], 0x04) | flag(b[2], 0x08) | flag(b[4], 0x40); break;
    case 1:
        SetWORD(data, 7, parameter->Word(0));
        SetWORD(data, 9, parameter->Word(2));
        break;
    case 2:
        data[6] = flag(b[5], 0x04) | flag(b[0], 0x40) | flag(b[4], 0x80);
        SetWORD(data, 8, parameter->Word(2));
        break;
    case 3: data[6] = flag(b[0], 0x10); break;
    case 6: std::memcpy(data + 9, b, 4); break;
    default: break;  // 4 and 5 carry nothing
    }
    return ExchangeOut(cdb, data, sizeof data);
}

// The type is an index, not the code sent: 2 becomes 0x04, and 3 or more falls back to 0x00.
std::uint32_t COrvaQZ::ExecObjectPosition(unsigned int type) {
    static constexpr std::uint8_t kTypes[] = {0x00, 0x01, 0x04};
    const Cdb cdb = {0x31, type < std::size(kTypes) ? kTypes[type] : std::uint8_t{0}};
    return ExchangeNone(cdb);
}

std::uint32_t COrvaQZ::ExecStopBatch() {
    const Cdb cdb = {0xD8};
    return ExchangeNone(cdb);
}

std::uint32_t COrvaQZ::ExecGetScannerStatus(unsigned char* a, unsigned char* b) {
    const Cdb cdb = {0xC5, 0, 0, 0, 0x08};
    std::uint8_t data[8] = {};
    std::uint32_t length = sizeof data;
    if (std::uint32_t result = ExchangeIn(cdb, data, &length, false)) return result;
    if (a != nullptr) *a = GetBit(data, 0, 0x04);
    if (b != nullptr) *b = GetBit(data, 0, 0x01);
    return 0;
}

// Front fills bytes 0 to 19 and back 20 to 39. Both are required even for a one-sided scan, where
// AdjustLight still passes the two.
std::uint32_t COrvaQZ::ExecSetAdjustData(const SAdjustInfo* front, const SAdjustInfo* back) {
    const Cdb cdb = {0xE1, 0, 0, 0, 0, 0x03, 0, 0, 0x28};
    std::uint8_t data[0x28] = {};
    if (front == nullptr || back == nullptr) return kIllegalRequest;
    putBlock(data, *front);
    putBlock(data + 20, *back);
    return ExchangeOut(cdb, data, sizeof data);
}

// Reads in chunks and advances by what arrived, not by what was asked: if a request for 200 bytes
// brings 120, the next starts 120 further on. After a failure the buffer keeps the chunks already
// read.
std::uint32_t COrvaQZ::ExecGetMemory(unsigned int address, unsigned int length, unsigned char* buffer) {
    if (length == 0) return 0;
    if (buffer == nullptr) return kIllegalRequest;
    while (length > 0) {
        std::uint32_t chunk = length < kMemoryChunk ? length : kMemoryChunk;
        Cdb cdb = {0x3B};
        SetDWORD(cdb, 2, address);
        // The length field has 16 bits, so kMemoryChunk must not exceed 0xFFFF.
        SetWORD(cdb, 7, static_cast<std::uint16_t>(chunk));
        if (std::uint32_t result = ExchangeIn(cdb, buffer, &chunk, false)) return result;
        if (chunk == 0) return kUnknownDeviceError;  // nothing delivered: no progress
        address += chunk;
        buffer += chunk;
        length -= chunk;
    }
    return 0;
}

std::uint32_t COrvaQZ::ExecErrorClear() {
    const Cdb cdb = {0xC7};
    return ExchangeNone(cdb);
}

// The key sits above the low 16 bits, the code in them: 0x38000 is key 3, code 0x8000, a paper
// jam. Under key 11 the same code is a timeout, so the key is decided first.
std::uint32_t COrvaQZ::DecodeSense(unsigned int sense) {
    const unsigned int key = sense >> 16;
    const unsigned int code = sense & 0xFFFF;
    switch (key) {
    // No sense key means nothing to report, so the check condition that led here ends as success.
    case 0: return 0;
    case 2: return kNotReady;
    case 3:
        switch (code) {
        case 0x3A00: return kNoPaper;
        case 0x6000: return kLampError;
        case 0x8000: return kPaperJam;
        case 0x8001: return kCoverOpen;
        case 0x8101: return kDoubleFeed;
        case 0x8102: return kSkew;
        default: return kUnknownDeviceError;
        }
    case 4: return kHardwareError;
    case 5:
        switch (code) {
        case 0x2C00: return kSequenceError;
        case 0x3A00: return kNoPaper;
        case 0x5500: return kResourceFailure;
        default: return kIllegalRequest;
        }
    // Code 0x2900 is the SCSI notice of a power-on or reset, hence not ready instead of a device
    // error.
    case 6: return code == 0x2900 ? kNotReady : kUnknownDeviceError;
    case 11: return code == 0x8000 ? kTimeoutError : kUnknownDeviceError;
    default: return kUnknownDeviceError;
    }
}

// Results other than the two tested here, success included, pass through unchanged. The failed
// command is not sent again, and if the sense request fails, its error replaces the original one.
std::uint32_t COrvaQZ::SenseRecovery(std::uint32_t result) {
    // Clearing comes first because the sense request travels over the same connection.
    if (result == kNeedsClear) ClearIO();
    if (result != kNeedsClear && result != kCheckCondition) return result;
    unsigned int sense = 0;
    if (std::uint32_t failure = ExecRequestSense(&sense, nullptr, nullptr)) return failure;
    return DecodeSense(sense);
}
