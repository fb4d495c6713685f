/*
 * Builds or wraps an INQUIRY command, selects its page and answer length, and extracts the product
 * name from the answer.
 */
#include "Command/InquiryCmd.h"

namespace {
constexpr long kProductField = 16;
constexpr long kProductLength = 16;
}  // namespace

CInquiryCmd::CInquiryCmd() {
    build_cdb({0x12, 0, 0, 0, kBlockLength, 0});
    use_block(m_block.bytes, m_block.size(), kBlockLength, kBlockLength);
}

CInquiryCmd::CInquiryCmd(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    wrap(cdb, cdb_length, data, data_length, 0);
}

void CInquiryCmd::evpd(bool on) {
    m_cdb[1] = static_cast<unsigned char>((m_cdb[1] & ~1u) | (on ? 1u : 0u));
    m_cdb[2] = on ? kVendorPage : 0;
}

void CInquiryCmd::allocation_length(long n) {
    // The length must fit one CDB byte as well as the block: with the 64-byte embedded block, a
    // request for 100 becomes 64.
    const long limit = block_size() < 255 ? block_size() : 255;
    const long length = n < 0 ? 0 : n > limit ? limit : n;
    m_cdb[4] = static_cast<unsigned char>(length);
    set_data_length(length);
    set_capacity(length);
}

char* CInquiryCmd::scanner_name(char* out) const {
    // Reading through data_byte makes a short host buffer harmless to read: with 20 bytes, four
    // characters are copied and the rest are zeros.
    for (long i = 0; i < kProductLength; ++i) out[i] = static_cast<char>(data_byte(kProductField + i));
    out[kProductLength] = '\0';
    return out;
}
