/*
 * Builds command objects from fuzz input, runs sequences of operations on them and checks the
 * lengths and the guard bytes as it goes. A command may work directly in the caller's guarded
 * buffer, so the buffer is declared before the command and outlives it. The three entry points
 * differ in what they feed: raw CDBs and data followed by operations, stored records, or sense
 * operations with values that must read back. The poke functions map a number to one setter or to
 * a read of the getters, and those numbers decide which bytes reach which accessor.
 */
#include "harness/CommandHarness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Command/BasicCommands.h"
#include "Command/CommandLog.h"
#include "Command/InquiryCmd.h"
#include "Command/ScanMode.h"
#include "Command/SenseCmd.h"
#include "Command/Window.h"
#include "harness/GuardedBuffer.h"
#include "harness/GuardedSense.h"
#include "harness/HarnessTools.h"

namespace KezFuzz {
namespace {

// Classes 0 to 17 have their own case in makeCommand and 18 falls to its default. A new class
// needs both a case and a higher count, or the modulo never reaches it.
constexpr int kClasses = 19;
constexpr long kLargestInlineBlock = CScanMode::kBlockLength;
// Bounds the time one input can take; operations beyond this number are ignored.
constexpr int kMaxOperations = 96;

// One command of class `cls`, built over the caller's CDB and buffer when
// `wrapped` and the class takes a received command.
std::unique_ptr<CCommand> makeCommand(int cls, bool wrapped, const unsigned char* cdb, long cdbLength,
                                      unsigned char* data, long dataLength, unsigned char arg) {
    // Classes without a wrapped form ignore the flag and the caller's CDB and buffer, so their
    // data is checked against the inline limit.
    switch (cls) {
    case 0: return std::make_unique<CTestUnitReadyCmd>();
    case 1: return std::make_unique<CReserveUnitCmd>();
    case 2: return std::make_unique<CReleaseUnitCmd>();
    case 3: return std::make_unique<CStopBatchCmd>();
    case 4:
        if (wrapped) return std::make_unique<CObjectPositionCmd>(cdb, cdbLength);
        // The signed cast lets the byte reach negative positions: 0xFF gives -1.
        return std::make_unique<CObjectPositionCmd>(static_cast<long>(static_cast<signed char>(arg)));
    case 5: return std::make_unique<CAbortCmd>();
    case 6:
        if (wrapped) return std::make_unique<CScanCmd>(cdb, cdbLength, data, dataLength);
        return std::make_unique<CScanCmd>();
    case 7: return std::make_unique<CRescanCmd>();
    case 8: return std::make_unique<CDiscardCmd>();
    case 9:
        if (wrapped) return std::make_unique<CGetScannerStatusCmd>(cdb, cdbLength, data, dataLength);
        return std::make_unique<CGetScannerStatusCmd>();
    case 10: return std::make_unique<CRunSubsidiaryCmd>();
    case 11: return std::make_unique<CLockOperationPanel>();
    case 12: return std::make_unique<CUnlockOperationPanel>();
    case 13:
        if (wrapped) return std::make_unique<CSenseCmd>(cdb, cdbLength, data, dataLength);
        return std::make_unique<CSenseCmd>();
    case 14:
        if (wrapped) return std::make_unique<CWindow>(cdb, cdbLength, data, dataLength);
        return std::make_unique<CWindow>();
    case 15: return std::make_unique<CMode>();
    case 16:
        if (wrapped) return std::make_unique<CScanMode>(cdb, cdbLength, data, dataLength);
        // The byte is cast without a check, so the constructor meets page codes that have no
        // enumerator too.
        return std::make_unique<CScanMode>(static_cast<CScanMode::tagPAGE_CODE_TYPE>(arg));
    case 17:
        if (wrapped) return std::make_unique<CInquiryCmd>(cdb, cdbLength, data, dataLength);
        return std::make_unique<CInquiryCmd>();
    default: {
        auto plain = std::make_unique<CCommand>();
        if (wrapped) plain->input(cdb, cdbLength, data, dataLength);
        return plain;
    }
    }
}

// The lengths stay within what the command may touch.
const char* checkBounds(const CCommand& c, const GuardedBuffer* buffer) {
    if (c.cdb_length() < 0 || c.cdb_length() > CCommand::kMaxCdbLength) return "CDB length out of bounds";
    if (c.data_length() < 0 || c.capacity() < 0) return "negative data length or capacity";
    // The limit depends on where the data lies. A command working in the caller's buffer is held
    // to the buffer's size, so 21 bytes in a 20-byte buffer is a fault, while one with a block of
    // its own is held to kLargestInlineBlock.
    const long limit = buffer != nullptr && c.data() == buffer->data() ? static_cast<long>(buffer->size())
                                                                       : kLargestInlineBlock;
    if (c.data_length() > limit || c.capacity() > limit) return "data length or capacity past the block";
    // A null block is measured against the inline limit above, so a length without data has to be
    // caught separately.
    if (c.data() == nullptr && c.data_length() != 0) return "data length without a block";
    // This is tested whether or not the command still points into the buffer, since an earlier
    // step may have written past it.
    if (buffer != nullptr && !buffer->intact()) return "write past the caller's buffer";
    return nullptr;
}

void pokeScan(CScanCmd& c, unsigned k, unsigned char arg) {
    switch (k % 8) {
    case 0: c.duplex((arg & 1) != 0); break;
    case 1: c.main_window(static_cast<char>(arg)); break;
    case 2: c.sub_window(static_cast<char>(arg)); break;
    // Numbers 3 to 7 all land here, so five in eight only read. The other poke functions leave
    // spare numbers for reading in the same way.
    default: g_sink = c.duplex() + c.main_window() + c.sub_window() + c.IsBlackScan() + c.IsWhiteScan() + c.IsScan();
    }
}

void pokeStatus(CGetScannerStatusCmd& c, unsigned k, unsigned char arg) {
    switch (k % 3) {
    case 0: c.error((arg & 1) != 0); break;
    case 1: c.bufferred_image_count(arg); break;
    default: g_sink = c.error() + c.bufferred_image_count();
    }
}

void pokeSense(CSenseCmd& c, unsigned k, unsigned char arg, long wide) {
    // runSenseData relies on cases 0 and 1 being set_error and information_bytes, and it handles
    // 15 itself. Renumbering them would make its read-back checks test the wrong operation.
    switch (k % 16) {
    // One value supplies both remaining codes, low byte first: 0x1234 passes 0x34 and then 0x12.
    case 0: g_sink = c.set_error(static_cast<char>(arg), static_cast<char>(wide), static_cast<char>(wide >> 8)); break;
    case 1: g_sink = c.information_bytes(wide); break;
    case 2: c.clear(); break;
    case 3: g_sink = c.bad_sequence() + c.nomemory() + c.invalid_param(); break;
    case 4: g_sink = c.nopaper() + c.jam() + c.doublefeed(); break;
    case 5: c.valid(static_cast<char>(arg)); break;
    case 6: c.error_code(static_cast<char>(arg)); break;
    case 7: c.sense_key(static_cast<char>(arg)); break;
    case 8: c.ILI((arg & 1) != 0); break;
    case 9: c.additional_sense_length(static_cast<char>(arg)); break;
    default:
        g_sink = c.valid() + c.error_code() + c.ILI() + c.sense_key() + c.information_bytes() +
                 c.additional_sense_length() + c.additional_sense_code() + c.additional_sense_code_qualifier() +
                 c.code() + c.has_error() + c.IsNoPaper() + c.is_double_feed_error() + c.is_bad_sequence_error() +
                 c.is_bad_cdb_error() + c.is_power_on_reset_error();
    }
}

void pokeWindow(CWindow& w, unsigned k, unsigned char arg, long wide) {
    const auto ch = static_cast<char>(arg);
    const bool on = (arg & 1) != 0;
    switch (k % 40) {
    case 0: w.window_identifier(ch); break;
    case 1: w.window_identifier_side(on); break;
    case 2: w.side(on); break;
    case 3: w.resampling_after_scan(on); break;
    case 4: w.window_identifier_new(ch); break;
    // The cast keeps the low 16 bits, so 70000 arrives as 4464 and large values arrive as negative
    // resolutions.
    case 5: w.xdpi(static_cast<short>(wide)); break;
    case 6: w.ydpi(static_cast<short>(wide)); break;
    case 7: w.dpi(static_cast<short>(wide)); break;
    case 8: w.xoffset(wide); break;
    case 9: w.yoffset(wide); break;
    case 10: w.width(wide); break;
    case 11: w.length(wide); break;
    case 12: w.brightness(wide); break;
    case 13: w.threshold(ch); break;
    case 14: w.contrast(wide); break;
    case 15: w.image_composition(ch); break;
    case 16: w.bpp(ch); break;
    case 17: w.rif(on); break;
    case 18: w.compression_type(wide); break;
    case 19: w.compression_argument(wide); break;
    case 20: w.image_processing_progress(wide); break;
    case 21: w.rotation(wide); break;
    case 22: w.high_speed(on); break;
    case 23: w.through_grc(on); break;
    case 24: w.AEmode(ch); break;
    case 25: w.spp(ch); break;
    case 26: w.bps(ch); break;
    case 27: w.error_diffusion(on); break;
    case 28: w.pramix(on); break;
    case 29: w.resampling(on); break;
    default:
        g_sink = w.window_identifier() + w.window_identifier_side() + w.side() + w.resampling() +
                 w.resampling_after_scan() + w.window_identifier_new() + w.I_am_front_window() +
                 w.I_am_back_window() + w.xdpi() + w.ydpi() + w.dpi() + w.xoffset() + w.yoffset() + w.width() +
                 w.length() + w.brightness() + w.threshold() + w.contrast() + w.image_composition() + w.bpp() +
                 w.rif() + w.compression_type() + w.compression_argument() + w.image_processing_progress() +
                 w.rotation() + w.high_speed() + w.grc() + w.through_grc() + w.AEmode() + w.spp() + w.bps() +
                 w.error_diffusion() + w.pramix();
    }
}

void pokeScanMode(CScanMode& m, unsigned k, unsigned char arg) {
    const auto ch = static_cast<char>(arg);
    const bool on = (arg & 1) != 0;
    const auto side = static_cast<CScanMode::tagSIDE_TYPE>(arg & 3);
    // Side and colour come from separate bits of the byte: 0x52 gives side 2 and colour 5. Colours
    // run from 0 to 15, whether or not the type names them.
    const auto colour = static_cast<CScanMode::tagCOLOR_TYPE>(arg >> 4);
    switch (k % 56) {
    case 0: g_sink = m.page_code(arg); break;
    case 1: m.imprinter(on); break;
    case 2: m.dfd_length(on); break;
    case 3: m.dfd_uss(on); break;
    case 4: m.deskew(on); break;
    case 5: m.micr(on); break;
    case 6: m.deskew_option(ch); break;
    case 7: m.duplex(on); break;
    case 8: m.bothscanmode(arg); break;
    case 9: m.platen(on); break;
    case 10: m.autosize(on); break;
    case 11: m.batch(on); break;
    case 12: m.autosize_option(ch); break;
    case 13: m.detect_slant_option(ch); break;
    // Multiplying by 257 repeats the byte in both halves of a 16-bit value, so 0xAB becomes 0xABAB
    // and 255 reaches 65535.
    case 14: m.maxdocument(arg * 257L); break;
    case 15: m.feeding_direction(on); break;
    case 16: m.folio(on); break;
    case 17: m.skip_blank_page(on); break;
    case 18: m.blank_page_param(arg); break;
    case 19: m.edgeemphasis(on); break;
    case 20: m.intensity_of_edgeemphasis(arg); break;
    case 21: m.drop_out(side, colour); break;
    case 22: m.emphasis(side, colour); break;
    case 23: m.notch_erasure(on); break;
    case 24: m.dot_erasure(on); break;
    case 25: m.autocolor(ch); break;
    case 26: m.sensitivity_of_colorbinary(ch); break;
    case 27: m.intensity_of_colorbinary(ch); break;
    case 28: m.patch(on); break;
    case 29: m.patch_orientation(arg); break;
    case 30: m.erase_bleedthrough(ch); break;
    case 31: m.erase_bleedthrough_level(ch); break;
    case 32: m.background_color_equalization(on); break;
    case 33: m.auto_rotation(on); break;
    case 34: m.autocolor_type(ch); break;
    case 35: m.autocolor_binary_type(ch); break;
    case 36: m.sensitivity_of_colorgray(ch); break;
    case 37: m.intensity_of_colorgray(ch); break;
    case 38: m.ftf(arg); break;
    case 39: m.max_ahead_pages(arg); break;
    case 40: m.disable_error_recovery_ex(on); break;
    case 41: m.ocr(on); break;
    case 42: m.micr_wave(on); break;
    default:
        g_sink = m.page_code() + m.imprinter() + m.dfd_length() + m.dfd_uss() + m.deskew() + m.micr() +
                 m.deskew_option() + m.duplex() + m.bothscanmode() + m.platen() + m.autosize() + m.batch() +
                 m.autosize_option() + m.detect_slant_option() + m.maxdocument() + m.feeding_direction() +
                 m.folio() + m.skip_blank_page() + m.blank_page_param() + m.edgeemphasis() +
                 m.intensity_of_edgeemphasis() + m.drop_out(side) + m.emphasis(side) + m.notch_erasure() +
                 m.dot_erasure() + m.autocolor() + m.sensitivity_of_colorbinary() + m.intensity_of_colorbinary() +
                 m.patch() + m.patch_orientation() + m.erase_bleedthrough() + m.erase_bleedthrough_level() +
                 m.background_color_equalization() + m.auto_rotation() + m.autocolor_type() +
                 m.autocolor_binary_type() + m.sensitivity_of_colorgray() + m.intensity_of_colorgray() + m.ftf() +
                 m.max_ahead_pages() + m.disable_error_recovery_ex() + m.ocr() + m.micr_wave();
    }
}

void pokeInquiry(CInquiryCmd& c, unsigned k, unsigned char arg, long wide) {
    switch (k % 9) {
    case 0: c.evpd((arg & 1) != 0); break;
    case 1: c.page_code(static_cast<char>(arg)); break;
    case 2: c.allocation_length(wide); break;
    case 3: c.window_width(wide); break;
    case 4: c.window_length(wide); break;
    case 5: c.wireless((arg & 1) != 0); break;
    case 6: c.real_window_width(wide); break;
    default: {
        char name[CInquiryCmd::kScannerNameSize];
        c.scanner_name(name);
        // strlen needs scanner_name to have put a terminator within kScannerNameSize bytes, even
        // when the inquiry data has none; otherwise it would run off the array.
        g_sink = c.evpd() + c.allocation_length() + c.basic_xdpi() + c.basic_ydpi() + c.window_width() +
                 c.window_length() + c.has_flatbed() + c.wireless() + c.real_window_width() +
                 static_cast<long>(std::strlen(name));
    }
    }
}

// The class's own accessors.
void pokeClass(CCommand& c, unsigned k, unsigned char arg, long wide) {
    // The tests are independent, not a chain, so an object that matches two of the types is poked
    // as both. One that matches none is left alone.
    if (auto* s = dynamic_cast<CScanCmd*>(&c)) pokeScan(*s, k, arg);
    if (auto* s = dynamic_cast<CGetScannerStatusCmd*>(&c)) pokeStatus(*s, k, arg);
    if (auto* s = dynamic_cast<CSenseCmd*>(&c)) pokeSense(*s, k, arg, wide);
    if (auto* w = dynamic_cast<CWindow*>(&c)) pokeWindow(*w, k, arg, wide);
    if (auto* m = dynamic_cast<CScanMode*>(&c)) pokeScanMode(*m, k, arg);
    if (auto* i = dynamic_cast<CInquiryCmd*>(&c)) pokeInquiry(*i, k, arg, wide);
    if (auto* m = dynamic_cast<CMode*>(&c)) {
        // Odd numbers write before the read below; even ones read what is already there.
        if (k & 1) m->mud(wide);
        g_sink = m->mud();
    }
    if (auto* p = dynamic_cast<CObjectPositionCmd*>(&c)) g_sink = p->position_type();
    if (auto* r = dynamic_cast<CRescanCmd*>(&c)) r->main_window(static_cast<char>(arg));
    if (auto* d = dynamic_cast<CDiscardCmd*>(&c)) d->main_window(static_cast<char>(arg));
}

// One operation of the input on `c`, whose block may be `buffer`.
const char* operate(CCommand& c, GuardedBuffer& buffer, Input& in) {
    const unsigned char op = in.byte();
    const unsigned char arg = in.byte();
    // Operations have no fixed size in the input. With the top bit of op set, a wide value is read
    // as well; without it the argument is sign-extended, so 0xFE gives -2.
    const long wide = (op & 0x80) != 0 ? in.wide() : static_cast<signed char>(arg);
    switch (op & 0x0F) {
    case 0: {
        // The source may be of another class than c, since the argument picks it freely. copy
        // therefore has to cope with a block whose size does not match its own.
        const auto other = makeCommand(arg % kClasses, false, nullptr, 0, nullptr, 0, arg);
        c.copy(*other);
        break;
    }
    case 1: {
        const auto other = makeCommand(arg % kClasses, false, nullptr, 0, nullptr, 0, arg);
        *other = c;
        // No buffer is passed, so the copy is held to the inline limit even where c works in the
        // caller's buffer.
        if (const char* fault = checkBounds(*other, nullptr)) return fault;
        break;
    }
    case 2: {
        // The clone is owned here and may be null, which is not a fault.
        const std::unique_ptr<CCommand> copy(c.clone());
        if (copy != nullptr) g_sink = copy->data_length();
        break;
    }
    case 3: c.I_am_in(static_cast<CCommand::tagEXEC_TYPE>(arg % 3)); break;
    case 4: return roundTrip(c);
    case 5:
        c.dump_title();
        c.cdb_dump();
        c.dump();
        // The static dumps get the command's own pointers and lengths, so a length that outruns
        // its block would show up as a read past the end.
        CCommand::exec_dump(c.cdb(), c.cdb_length(), c.data(), c.data_length());
        CCommand::exec_dump2(c.cdb(), c.cdb_length(), c.data(), c.data_length());
        CCommand::cmd_dump(c.cdb(), c.cdb_length(), c.data(), c.data_length());
        break;
    // The name has to be terminated for strlen, whatever state the operations have left the
    // command in.
    case 6: g_sink = static_cast<long>(c.transfer_length()) + (c == c) + static_cast<long>(std::strlen(c.name())); break;
    case 7: {
        // Reload over a shorter part of the caller's buffer.
        const auto n = static_cast<long>(buffer.size()) < wide ? static_cast<long>(buffer.size()) : wide;
        // The length is capped at the buffer's size but not from below: with 40 bytes, 100 becomes
        // 40 and -5 stays -5, so input has to handle negative lengths. The CDB handed in is the
        // command's own, so source and destination may be the same memory.
        c.input(c.cdb(), arg % 12, buffer.data(), n);
        break;
    }
    // Low nibbles 8 to 15 come here, half of the operations. The sum lets both bytes steer the
    // accessor: op 0x2A with argument 5 gives 14 + 10 + 5 = 29, which on a window switches
    // resampling on.
    default: pokeClass(c, static_cast<unsigned>(op >> 4) * 7u + (op & 0x0F) + arg, arg, wide);
    }
    return nullptr;
}

}  // namespace

const char* runCommandBlocks(const std::uint8_t* data, std::size_t size) {
    installSink();
    Input in(data, size);
    const int cls = in.byte() % kClasses;
    const unsigned char mode = in.byte();
    // The claimed length runs from -128 to 127 whatever the array below holds, so a constructor
    // has to bound it before it copies.
    const long cdbLength = static_cast<signed char>(in.byte());
    unsigned char cdb[CCommand::kMaxCdbLength];
    for (unsigned char& b : cdb) b = in.byte();
    const long dataLength = in.byte();
    // The declared size can exceed what the input still holds, so the number of bytes left is
    // passed along with the pointer.
    GuardedBuffer buffer(static_cast<std::size_t>(dataLength), in.rest(), in.left());
    in.skip(static_cast<std::size_t>(dataLength));
    const bool wrapped = (mode & 1) != 0;
    // The mode bits combine freely: 1 wraps the caller's CDB and buffer, 2 makes the block null, 4
    // negates the length and 8 makes the CDB null. Mode 7 with 20 bytes thus wraps a null block
    // with length -20.
    unsigned char* block = (mode & 2) != 0 ? nullptr : buffer.data();
    const long length = (mode & 4) != 0 ? -dataLength : dataLength;
    auto command = makeCommand(cls, wrapped, (mode & 8) != 0 ? nullptr : cdb, cdbLength, block, length, mode);
    // The constructor is checked by itself first, so a bad length is reported before an operation
    // can use it.
    if (const char* fault = checkBounds(*command, &buffer)) return fault;
    for (int i = 0; i < kMaxOperations && !in.empty(); ++i) {
        if (const char* fault = operate(*command, buffer, in)) return fault;
        // Checking after each operation stops at the step that caused the fault, before a later
        // one can hide it.
        if (const char* fault = checkBounds(*command, &buffer)) return fault;
    }
    return nullptr;
}

const char* runCommandRecords(const std::uint8_t* data, std::size_t size) {
    installSink();
    Input in(data, size);
    const int cls = in.byte() % kClasses;
    const unsigned char mode = in.byte();
    const long dataLength = in.byte();
    unsigned char cdb[CCommand::kMaxCdbLength];
    for (unsigned char& b : cdb) b = in.byte();
    GuardedBuffer buffer(static_cast<std::size_t>(dataLength));
    // The mode byte gives both the form and the CDB length: 0x61 is a wrapped command with a
    // 6-byte CDB. Lengths run from 0 to 15.
    auto command = makeCommand(cls, (mode & 1) != 0, cdb, mode >> 4, buffer.data(), dataLength, mode);
    const std::vector<unsigned char> records(in.rest(), in.rest() + in.left());
    readRecords(*command, records, 64);
    // The bounds are tested before the round trip, which would otherwise store from a bad length,
    // and again after it.
    if (const char* fault = checkBounds(*command, &buffer)) return fault;
    if (const char* fault = roundTrip(*command)) return fault;
    return checkBounds(*command, &buffer);
}

const char* runSenseData(const std::uint8_t* data, std::size_t size) {
    installSink();
    Input in(data, size);
    GuardedSense guarded(in);
    CSenseCmd& sense = guarded.sense;
    GuardedBuffer& buffer = guarded.buffer;
    // A second command with a block of its own, the partner for the copy operation below.
    CSenseCmd full;
    const bool whole = guarded.whole;
    for (int i = 0; i < kMaxOperations && !in.empty(); ++i) {
        const unsigned char op = in.byte();
        const unsigned char arg = in.byte();
        // Unlike in operate, the wide value is read for each operation, used or not.
        const long wide = in.wide();
        if (op % 16 == 15) {
            // Copies the sense data out and back, crossing between the caller's buffer and a block
            // that may be larger. The bounds check below catches a length carried over from the
            // larger one.
            full.copy(sense);
            sense.copy(full);
        } else {
            pokeSense(sense, op, arg, wide);
        }
        // The field holds 32 bits, so the expected value is cut to that: where long has 64 bits,
        // 0x100000005 must read back as 5. Both read-back checks are skipped unless the guarded
        // sense is marked whole; the bounds check applies regardless.
        if (whole && op % 16 == 1 && sense.information_bytes() != static_cast<std::int32_t>(wide))
            return "the residue did not read back";
        // The sense key is four bits wide, so an argument of 0x5B must read back as 0x0B.
        if (whole && op % 16 == 0 && sense.sense_key() != (arg & 0x0F)) return "the sense key did not read back";
        if (const char* fault = checkBounds(sense, &buffer)) return fault;
    }
    return nullptr;
}

}  // namespace KezFuzz
