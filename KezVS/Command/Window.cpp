/*
 * Builds or wraps the window command and edits its fields in either direction. The operation code
 * in CDB byte 0 decides where the identifier lives, so the identifier helpers branch on it. The
 * tone setters share one image composition byte, so a later call can override an earlier one.
 */
#include "Command/Window.h"

#include "Command/CommandFields.h"
#include "Command/CommandLog.h"

namespace {
constexpr unsigned char kSetWindow = 0x24;
constexpr unsigned char kGetWindow = 0x25;
constexpr long kIdentifierByte = 8;  // in the data of SET WINDOW
constexpr long kCdbIdentifier = 5;   // in the CDB of GET WINDOW
}  // namespace

CWindow::CWindow() {
    build_cdb({kGetWindow, 0x01, 0, 0, 0, 0, 0, 0, kWindowLength, 0});
    use_block(m_block.bytes, m_block.size(), kWindowLength, kWindowLength);
}

CWindow::CWindow(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    wrap(cdb, cdb_length, data, data_length, kWindowLength);
}

void CWindow::dump_title() const { CommandLog(CommandLogStream::General, "Window"); }

long CWindow::identifier_bits(unsigned char mask) const {
    switch (m_cdb[0]) {
    case kSetWindow: return data_bits(kIdentifierByte, mask);
    case kGetWindow: return bitsOf(m_cdb[kCdbIdentifier], mask);
    default: return 0;
    }
}

void CWindow::set_identifier_bits(unsigned char mask, unsigned long value) {
    const auto v = static_cast<unsigned char>(value);
    if (m_cdb[0] == kSetWindow) set_data_bits(kIdentifierByte, mask, v);
    if (m_cdb[0] == kGetWindow) SetBit(m_cdb, kCdbIdentifier, v, mask);
}

void CWindow::I_am_in(tagEXEC_TYPE type) {
    // Read the identifier before build_cdb, which overwrites the operation code and CDB byte used
    // to find it. Turning a SET WINDOW with identifier 1 into a read gives 25 01 00 00 00 01 00 00
    // 34 00 in hex.
    const auto id = static_cast<unsigned char>(window_identifier());
    if (type == EXEC_READ) {
        build_cdb({kGetWindow, 0x01, 0, 0, 0, id, 0, 0, kWindowLength, 0});
    } else {
        build_cdb({kSetWindow, 0, 0, 0, 0, 0, 0, 0, kWindowLength, 0});
        set_data_byte(kIdentifierByte, id);
    }
}

void CWindow::dpi(short dpi) {
    xdpi(dpi);
    ydpi(dpi);
}

void CWindow::spp(char n) {
    if (n == 3) image_composition(kColour);
    if (n == 1) image_composition(kGray);
}

void CWindow::bps(char n) {
    if (n == 1) {
        image_composition(kLineArt);
        bpp(1);
    } else if (n == 8) {
        // Colour already has 8 bits per sample, so it stays; line art (0) or dithered (1) becomes
        // gray (2).
        if (image_composition() != kColour) image_composition(kGray);
        bpp(8);
    }
}

void CWindow::error_diffusion(bool on) {
    if (black_and_white()) image_composition(on ? kDithered : kLineArt);
}

void CWindow::pramix(bool on) {
    if (!black_and_white()) return;
    if (on) image_composition(kLineArt);
    // Switching off leaves the composition alone, so a dithered window stays dithered.
    AEmode(on ? 3 : 0);
}
