/*
 * Builds, receives, clones and reloads READ and SEND commands, each a CDB paired with a data
 * block. m_data is the block in use, while m_buffer holds it only if this command has to free it;
 * with a caller's buffer the two differ. Blocks the command owns go through own(), which frees the
 * previous one and writes the new size into CDB bytes 6-8. A method that needs a different
 * transfer length must therefore put it back after own(), as micr_text and clone do. Sizes come
 * from two tables, one for plain READs and one for clones.
 */
#include "Command/StreamCmd.h"

#include <vector>

#include "Command/CommandFields.h"
#include "Command/CommandLog.h"

namespace {

constexpr unsigned char kRead = 0x28;
constexpr unsigned char kSend = 0x2A;
constexpr long kUserDataLength = 128;
constexpr long kSerialNumberField = 108;
constexpr long kSerialNumberLength = 16;
constexpr long kShadingValuesField = 4;
constexpr long kRecordChunk = 65536;
constexpr const char* kSourceName = "./Command";

bool isFourPoints(long qualifier) { return qualifier == 5 || qualifier == 7 || qualifier == 21 || qualifier == 23; }

// The answer size of a data type, as a READ of it is built.
long answerSize(long type, long qualifier) {
    // Image and gamma READs fall to the default, so a command built from the type and qualifier
    // alone has no block for them.
    switch (type) {
    case CStreamCmd::AREA_INFORMATION: return isFourPoints(qualifier) ? 32 : 16;
    case CStreamCmd::OPERATION_PANEL:
        if (qualifier >= 104 && qualifier <= 106) return 1024;
        return qualifier == 102 ? 128 : 8;
    case CStreamCmd::PATCH_CODE:
    case CStreamCmd::EJECT_INFORMATION: return 2;
    case CStreamCmd::USER_DATA: return 128;
    case CStreamCmd::SHADING_DATA: return CStreamCmd::kShadingLength;
    case CStreamCmd::EDGE_INFORMATION: return 16;
    default: return 0;
    }
}

// The size the clone table gives: the answer size, except 8 bytes for
// every panel answer, `length` for MICR information and none for edge
// information. (Gamma tables are the caller's buffer.)
long cloneSize(long type, long qualifier, long length) {
    switch (type) {
    case CStreamCmd::OPERATION_PANEL: return 8;
    case CStreamCmd::MICR_INFORMATION: return length > 0 ? length : 0;
    case CStreamCmd::EDGE_INFORMATION: return 0;
    default: return answerSize(type, qualifier);
    }
}

unsigned char* zeroed(long size) { return size > 0 ? new unsigned char[static_cast<std::size_t>(size)]() : nullptr; }

}  // namespace

CStreamCmd::CStreamCmd() { build_read(IMAGE, 0); }

CStreamCmd::CStreamCmd(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    wrap(cdb, cdb_length, data, data_length, data_length);
    m_cdb_length = kMaxCdbLength;
}

CStreamCmd::CStreamCmd(unsigned char* buffer, long length) {
    build_read(IMAGE, 0);
    use_block(buffer, length, length, length);
    SetTriBYTE(m_cdb, 6, static_cast<unsigned long>(m_data_length));
}

CStreamCmd::CStreamCmd(const unsigned char* cdb) {
    receive_cdb(cdb, kMaxCdbLength);
    m_cdb_length = kMaxCdbLength;
    const auto size = static_cast<long>(transfer_length());
    own(zeroed(size), size);
}

CStreamCmd::CStreamCmd(long type, long qualifier) {
    build_read(type, qualifier);
    // Type and qualifier are read back from the CDB, so the size follows the bytes really stored
    // there: a type of 180h counts as 80h.
    const long size = answerSize(transfer_data_type(), transfer_identification());
    own(zeroed(size), size);
}

CStreamCmd::CStreamCmd(long type, long qualifier, unsigned char* buffer, long length) {
    build_read(type, qualifier);
    if (transfer_data_type() == GAMMA) {
        if (buffer == nullptr) {
            CommandLog(CommandLogStream::General, "unknown arg.");
            return;
        }
        use_block(buffer, length, length, length);
        SetTriBYTE(m_cdb, 6, static_cast<unsigned long>(m_data_length));
        return;
    }
    const long size = cloneSize(transfer_data_type(), transfer_identification(), length);
    own(zeroed(size), size);
}

void CStreamCmd::build_read(long type, long qualifier) {
    build_cdb({kRead, 0, static_cast<unsigned char>(type), 0, static_cast<unsigned char>(qualifier >> 8),
               static_cast<unsigned char>(qualifier), 0, 0, 0, 0});
}

void CStreamCmd::own(unsigned char* buffer, long size) {
    // Resetting a unique_ptr to the pointer it already holds would delete the block and leave
    // m_data dangling, so attaching the current buffer again skips the reset.
    if (buffer != m_buffer.get()) m_buffer.reset(buffer);
    use_block(buffer, size, size, size);
    SetTriBYTE(m_cdb, 6, static_cast<unsigned long>(m_data_length));
}

void CStreamCmd::I_am_in(tagEXEC_TYPE type) { m_cdb[0] = type == EXEC_READ ? kRead : kSend; }

void CStreamCmd::transfer_identification(enumTransferIdentification id) {
    m_cdb[4] = static_cast<unsigned char>(id >> 8);
    m_cdb[5] = static_cast<unsigned char>(id);
}

void CStreamCmd::userdata_init() {
    build_read(USER_DATA, USER_SETTINGS);
    own(zeroed(kUserDataLength), kUserDataLength);
}

long CStreamCmd::gamma_init(enumSIDE_TYPE side, enumTransferIdentification colour) {
    build_read(GAMMA, 0);
    // Set after build_read, which zeroes this byte. Back side and green give 80h | 40h | 08h =
    // C8h.
    m_cdb[4] = static_cast<unsigned char>(0x80 | (side != 0 ? 0x40 : 0) | (colour & 0x3F));
    auto* table = new unsigned char[kGammaLength];
    for (long i = 0; i < kGammaLength; ++i) table[i] = static_cast<unsigned char>(i);
    own(table, kGammaLength);
    return 0;
}

void CStreamCmd::attach_buffer(unsigned char* buffer, long length) { own(buffer, buffer != nullptr ? length : 0); }

void CStreamCmd::micr_text(const char* text) {
    const long length = text != nullptr ? static_cast<long>(std::strlen(text)) : 0;
    const long size = length + 2;
    // The copy is made before own() frees the old block, so `text` may point into that block.
    // "123" takes 5 bytes: three characters, the terminator and the spare zero.
    unsigned char* copy = zeroed(size);
    if (length > 0) std::memcpy(copy, text, static_cast<std::size_t>(length));
    // Saved here because own() would replace it with the size of the text block.
    const unsigned long transfer = transfer_length();
    own(copy, size);
    SetTriBYTE(m_cdb, 6, transfer);
}

CCommand* CStreamCmd::clone() const {
    auto* copy = new CStreamCmd(transfer_data_type(), transfer_identification(), m_data, m_data_length);
    if (copy->m_data_length == 0) {
        delete copy;
        return nullptr;
    }
    // Copied after construction, so the clone carries this command's transfer length and not its
    // own block's size. A 128-byte panel title is cut to 8 data bytes, yet its CDB still says 128.
    std::memcpy(copy->m_cdb, m_cdb, sizeof m_cdb);
    const long n = m_data_length < copy->m_capacity ? m_data_length : copy->m_capacity;
    // A gamma clone works on the same memory, so there is nothing to copy; that buffer must
    // outlive the clone.
    if (n > 0 && copy->m_data != m_data) std::memcpy(copy->m_data, m_data, static_cast<std::size_t>(n));
    copy->set_data_length(n);
    return copy;
}

bool CStreamCmd::operator!=(const CCommand& other) const {
    // Missing or empty data counts as different, so a command without data is unequal even to
    // itself.
    if (m_data == nullptr || other.data() == nullptr) {
        CommandLog(CommandLogStream::General, "L:%d,F:%s", __LINE__, kSourceName);
        return true;
    }
    if (m_data_length == 0 || other.data_length() == 0) {
        CommandLog(CommandLogStream::General, "L:%d,F:%s", __LINE__, kSourceName);
        return true;
    }
    if (m_data_length != other.data_length()) {
        CommandLog(CommandLogStream::General, "L:%d,F:%s", __LINE__, kSourceName);
        return true;
    }
    return std::memcmp(m_data, other.data(), static_cast<std::size_t>(m_data_length)) != 0;
}

bool CStreamCmd::deserialize(std::FILE* file) {
    unsigned char cdb[kMaxCdbLength];
    const int head = read_record_head(file, cdb);
    // A zero result counts as success and leaves the command as it was; a negative one is a
    // failure.
    if (head <= 0) return head == 0;
    // Read before allocating: a short file costs no more than it holds.
    const auto length = static_cast<std::size_t>(GetTriBYTE(cdb, 6));
    std::vector<unsigned char> data;
    while (data.size() < length) {
        // A transfer length of 150000 is read as 65536, 65536 and 18928 bytes, and memory grows
        // only as data arrives.
        const std::size_t chunk = length - data.size() < kRecordChunk ? length - data.size() : kRecordChunk;
        const std::size_t at = data.size();
        data.resize(at + chunk);
        if (std::fread(data.data() + at, 1, chunk, file) != chunk) return false;
    }
    unsigned char* block = zeroed(static_cast<long>(length));
    if (length > 0) std::memcpy(block, data.data(), length);
    // The command is first touched here, after every read has succeeded, which is what keeps it
    // unchanged on a short file.
    own(block, static_cast<long>(length));
    std::memcpy(m_cdb, cdb, sizeof m_cdb);
    return true;
}

char* CStreamCmd::serial_number(char* out) const {
    data_text(kSerialNumberField, kSerialNumberLength, out);
    return out;
}

void CStreamCmd::shading(const unsigned char* values, long length) {
    long n = length < kShadingValues ? length : kShadingValues;
    const long room = block_size() - kShadingValuesField;
    // A block shorter than the full layout lowers the count further; with no room past byte 4
    // nothing is copied. Bytes after the copied values keep their old contents.
    if (n > room) n = room;
    if (values != nullptr && n > 0) std::memcpy(m_data + kShadingValuesField, values, static_cast<std::size_t>(n));
}

void CStreamCmd::write_units(long pos, const wchar_t* text) {
    if (text == nullptr) return;
    // Testing for both bytes of a unit prevents half a character at the end. A title in an 8-byte
    // block starts at byte 4 and keeps two characters; 'A' is stored as 41 00.
    for (const wchar_t* c = text; *c != L'\0' && pos + 2 <= block_size(); ++c, pos += 2) {
        const auto unit = static_cast<unsigned long>(*c) & 0xFFFF;
        set_data_byte(pos, static_cast<unsigned char>(unit));
        set_data_byte(pos + 1, static_cast<unsigned char>(unit >> 8));
    }
}
