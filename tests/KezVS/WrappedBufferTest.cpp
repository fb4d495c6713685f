// Commands over a host's buffer and a host's CDB. A host's data phase may
// be shorter than the layout the class knows, and its CDB longer than any
// command: a command never reaches past either.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "Command/BasicCommands.h"
#include "Command/InquiryCmd.h"
#include "Command/ScanMode.h"
#include "Command/SenseCmd.h"
#include "Command/Window.h"
#include "KezVS/CommandBytes.h"
#include "harness/GuardedBuffer.h"

using KezFuzz::GuardedBuffer;
using KezTest::bytesOf;
using KezTest::cdbOf;
using KezTest::MemoryFile;
using Bytes = std::vector<unsigned char>;

namespace {

// Runs each command class over memory owned by the caller and checks that reads, writes, copies
// and files stay within the given length. A table describes how to wrap, fill and modify each
// class, so one loop can put them all through the same steps, with a guarded buffer revealing
// stray writes. Later tests cover single fields at the boundary, full and oversized buffers, odd
// CDB lengths and null data. Some of them pick table rows by index, so the order of the rows
// matters.
struct Wrapped {
    const char* name;
    // The most bytes the class uses of a host's buffer, however long that is. It is 0 for
    // CInquiryCmd, whose wrapped objects report no capacity at the lengths tried here.
    long classCapacity;
    // The class wrapped over `data`, with a CDB of its own operation code.
    std::function<std::unique_ptr<CCommand>(unsigned char* data, long length)> wrap;
    // A full command of the class with every data byte set.
    std::function<std::unique_ptr<CCommand>()> full;
    // Every setter of the class, with values that set bits all over the layout.
    std::function<void(CCommand&)> writeAll;
};

// Takes ownership of the raw pointer. Only data_length() bytes are filled, which for a scan mode
// is 24 and not its capacity of 128.
template <class T>
std::unique_ptr<CCommand> filled(T* c) {
    std::unique_ptr<CCommand> owned(c);
    for (long i = 0; i < owned->data_length(); ++i) owned->data()[i] = 0xEE;
    return owned;
}

// These CDBs announce full lengths, such as 0x34 for 52 and 0x18 for 24, even when the buffer
// beneath is shorter. The length passed with the buffer has to win.
const unsigned char kWindowCdb[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 0x34, 0};
const unsigned char kScanModeCdb[6] = {0xD6, 0x10, 0, 0, 0x18, 0};
const unsigned char kSenseCdb[6] = {0x03, 0, 0, 0, 0x0E, 0};
const unsigned char kScanCdb[6] = {0x1B, 0, 0, 0, 0x02, 0};
const unsigned char kStatusCdb[6] = {0xC5, 0, 0, 0, 0x08, 0};
const unsigned char kInquiryCdb[6] = {0x12, 0x01, 0xF0, 0, 0x40, 0};

// Rows 0, 1 and 5 are used by position in the tests below, so new classes belong at the end.
const Wrapped kClasses[] = {
    {"CWindow", 52, [](unsigned char* d, long n) { return std::make_unique<CWindow>(kWindowCdb, 10, d, n); },
     [] { return filled(new CWindow); },
     [](CCommand& c) {
         // The downcast holds only while wrap and writeAll in one row name the same class. The
         // same goes for the other rows.
         auto& w = static_cast<CWindow&>(c);
         w.window_identifier(1), w.dpi(600), w.xoffset(-1), w.yoffset(-1), w.width(-1), w.length(-1);
         w.brightness(255), w.threshold(-1), w.contrast(255), w.image_composition(5), w.bps(8), w.rif(true);
         w.compression_type(0x80), w.compression_argument(75), w.image_processing_progress(-1);
         w.rotation(0xFFFF), w.high_speed(true), w.through_grc(true), w.AEmode(3), w.pramix(true);
     }},
    {"CScanMode", 128, [](unsigned char* d, long n) { return std::make_unique<CScanMode>(kScanModeCdb, 6, d, n); },
     [] { return filled(new CScanMode(CScanMode::FILTER_MODE2)); },
     [](CCommand& c) {
         auto& m = static_cast<CScanMode&>(c);
         m.page_code(CScanMode::MICR_MODE), m.edgeemphasis(true), m.autocolor(1), m.duplex(true);
         m.maxdocument(0xFFFF), m.skip_blank_page(true), m.blank_page_param(255);
         m.drop_out(CScanMode::SIDE_BACK, CScanMode::COLOR_3), m.emphasis(CScanMode::SIDE_BACK, CScanMode::COLOR_3);
         m.dot_erasure(true), m.auto_rotation(true), m.intensity_of_colorgray(-1), m.ftf(255);
     }},
    {"CSenseCmd", 14, [](unsigned char* d, long n) { return std::make_unique<CSenseCmd>(kSenseCdb, 6, d, n); },
     [] { return filled(new CSenseCmd); },
     [](CCommand& c) {
         auto& s = static_cast<CSenseCmd&>(c);
         // clear() comes in the middle, so the setters after it put bits back into the record.
         s.doublefeed(), s.information_bytes(-1), s.clear(), s.set_error(6, 0x29, 0);
         s.valid(1), s.error_code(0x70), s.sense_key(3), s.ILI(true), s.additional_sense_length(6);
     }},
    {"CScanCmd", 2, [](unsigned char* d, long n) { return std::make_unique<CScanCmd>(kScanCdb, 6, d, n); },
     [] { return filled(new CScanCmd); },
     [](CCommand& c) {
         auto& s = static_cast<CScanCmd&>(c);
         s.duplex(true), s.main_window(1), s.sub_window(1);
     }},
    {"CGetScannerStatusCmd", 8,
     [](unsigned char* d, long n) { return std::make_unique<CGetScannerStatusCmd>(kStatusCdb, 6, d, n); },
     [] { return filled(new CGetScannerStatusCmd); },
     [](CCommand& c) {
         auto& s = static_cast<CGetScannerStatusCmd&>(c);
         s.error(true), s.bufferred_image_count(9);
     }},
    {"CInquiryCmd", 0, [](unsigned char* d, long n) { return std::make_unique<CInquiryCmd>(kInquiryCdb, 6, d, n); },
     [] { return filled(new CInquiryCmd); },
     [](CCommand& c) {
         auto& i = static_cast<CInquiryCmd&>(c);
         i.window_width(-1), i.window_length(-1), i.wireless(true), i.real_window_width(-1);
         // Asks for more than the 64-byte block and more than the host's buffer, so the length
         // must be cut.
         i.allocation_length(255);
     }},
};

}  // namespace

// The buffer sizes named in the report: 20 bytes under a window, 6 under a
// scan-mode page, none under a scanner status; and one short of each class.
TEST(WrappedBuffer, ShortHostBuffersAreNeverPassed) {
    for (const Wrapped& w : kClasses) {
        for (long length : {0L, 1L, 6L, 20L, w.classCapacity - 1}) {
            // A class capacity of 0 makes the last length -1, which cannot size a buffer.
            if (length < 0) continue;
            SCOPED_TRACE(std::string(w.name) + " over " + std::to_string(length) + " bytes");
            GuardedBuffer buffer(static_cast<std::size_t>(length));
            auto command = w.wrap(buffer.data(), length);
            EXPECT_EQ(command->data_length(), length);
            // The smaller of the two limits: 20 bytes under a 2-byte scan command give 2, 20 bytes
            // under a window give 20.
            EXPECT_EQ(command->capacity(), std::min(length, w.classCapacity));

            // The source can be longer than the target, as with 52 window bytes into 20. The
            // length may also shrink to the source's, hence the upper bound instead of equality.
            command->copy(*w.full());
            EXPECT_LE(command->data_length(), length);
            w.writeAll(*command);
            // Both directions are tried because a window moves its identifier to or from data byte
            // 8, which lies outside the shortest buffers.
            command->I_am_in(CCommand::EXEC_WRITE);
            command->I_am_in(CCommand::EXEC_READ);
            EXPECT_LE(command->data_length(), length);
            EXPECT_LE(command->capacity(), length);

            MemoryFile file;
            command->serialize(file.write());
            command->deserialize(file.read());
            // Checked last, so one look covers the copy, the setters, the direction changes and
            // the file round trip.
            EXPECT_TRUE(buffer.intact());
        }
    }
}

TEST(WrappedBuffer, ReadsPastTheHostBufferGiveZero) {
    GuardedBuffer window(20);
    CWindow w(kWindowCdb, 10, window.data(), 20);
    w.xdpi(300);  // bytes 10-11: inside
    w.width(5100);  // bytes 22-25: outside
    EXPECT_EQ(w.xdpi(), 300);
    // The 5100 is dropped, not kept somewhere else in the object.
    EXPECT_EQ(w.width(), 0);
    EXPECT_EQ(w.rotation(), 0);

    // A field that straddles the end keeps the bytes inside.
    GuardedBuffer sense(5);
    CSenseCmd s(kSenseCdb, 6, sense.data(), 5);
    // The field takes bytes 3 to 6, but the buffer ends after byte 4. So 0x01 and 0x02 are stored,
    // 0x03 and 0x04 are lost, and the value reads back with zeros in their place.
    s.information_bytes(0x01020304);
    EXPECT_EQ(bytesOf(sense.data(), 5), (Bytes{0xF0, 0x00, 0x20, 0x01, 0x02}));
    EXPECT_EQ(s.information_bytes(), 0x01020000);
    EXPECT_TRUE(sense.intact());
}

TEST(WrappedBuffer, FullHostBuffersBehaveAsTheLayout) {
    Bytes host(52, 0);
    CWindow w(kWindowCdb, 10, host.data(), 52);
    EXPECT_EQ(w.capacity(), 52);
    // The copy has to land in the host's own memory, which the next line reads directly instead of
    // through the command.
    w.copy(*kClasses[0].full());
    EXPECT_EQ(host, Bytes(52, 0xEE));
    w.yoffset(-472);
    EXPECT_EQ(bytesOf(host.data() + 18, 4), (Bytes{0xFF, 0xFF, 0xFE, 0x28}));

    Bytes longer(200, 0);  // longer than the layout: the capacity stays the class's
    CScanMode m(kScanModeCdb, 6, longer.data(), 200);
    EXPECT_EQ(m.data_length(), 200);
    EXPECT_EQ(m.capacity(), 128);
    m.copy(*kClasses[1].full());
    // The length now follows the 24 bytes of the source, no longer the 200 the host gave.
    EXPECT_EQ(m.data_length(), 24);

    Bytes status(8, 0);
    CGetScannerStatusCmd st(kStatusCdb, 6, status.data(), 8);
    EXPECT_EQ(st.capacity(), 8);
    st.bufferred_image_count(3);
    EXPECT_EQ(status[1], 3);
}

TEST(WrappedBuffer, AllocationLengthStaysInsideTheBlock) {
    CInquiryCmd inquiry;
    inquiry.allocation_length(96);
    // Cut to the 64 bytes of the command's own block.
    EXPECT_EQ(inquiry.allocation_length(), 64);
    EXPECT_EQ(inquiry.data_length(), 64);
    EXPECT_EQ(inquiry.capacity(), 64);

    GuardedBuffer host(36);
    CInquiryCmd wrapped(kInquiryCdb, 6, host.data(), 36);
    wrapped.allocation_length(64);
    EXPECT_EQ(wrapped.data_length(), 36);
    // The CDB must carry the reduced length too, or it would still ask for 64 bytes with room for
    // only 36.
    EXPECT_EQ(wrapped.cdb()[4], 36);
    wrapped.copy(*kClasses[5].full());
    EXPECT_EQ(bytesOf(host.data(), 36), Bytes(36, 0xEE));
    EXPECT_TRUE(host.intact());
}

TEST(WrappedBuffer, ReceivedCdbs) {
    struct Case {
        const char* what;
        const unsigned char* cdb;
        long length;
        long expectedLength;
        Bytes expected;
    };
    // No two bytes are equal, so the comparison shows exactly which ones were kept.
    const unsigned char longCdb[16] = {0x24, 1, 2, 3, 4, 5, 6, 7, 0x34, 9, 10, 11, 12, 13, 14, 15};
    const Case cases[] = {
        {"longer than 10 bytes", longCdb, 16, 10, Bytes(longCdb, longCdb + 10)},
        {"6 bytes", longCdb, 6, 6, Bytes(longCdb, longCdb + 6)},
        {"null", nullptr, 10, 0, {}},
        {"length 0", longCdb, 0, 0, {}},
        {"negative length", longCdb, -4, 0, {}},
    };
    Bytes data(52, 0);
    for (const Case& c : cases) {
        CWindow w(c.cdb, c.length, data.data(), 52);
        EXPECT_EQ(w.cdb_length(), c.expectedLength) << c.what;
        EXPECT_EQ(cdbOf(w), c.expected) << c.what;
        // Reads all ten stored bytes whatever cdb_length() says; cdb() must therefore point at
        // full storage even after a null CDB.
        Bytes whole(w.cdb(), w.cdb() + 10);
        // Bytes beyond the accepted length must be zero. For the 6-byte case that is bytes 6 to 9,
        // although the source holds 6, 7, 0x34 and 9 there.
        for (long i = c.expectedLength; i < 10; ++i) EXPECT_EQ(whole[static_cast<std::size_t>(i)], 0) << c.what;
    }
}

TEST(WrappedBuffer, NullOrNegativeHostBuffers) {
    // A length of 14 counts for nothing without a buffer.
    CSenseCmd nullData(kSenseCdb, 6, nullptr, 14);
    EXPECT_EQ(nullData.data_length(), 0);
    EXPECT_EQ(nullData.capacity(), 0);
    // The call still returns its code of 5, even though the record it would write has no place to
    // go.
    EXPECT_EQ(nullData.jam(), 5);
    EXPECT_FALSE(nullData.has_error());  // nothing to hold the record
    MemoryFile file;
    EXPECT_TRUE(nullData.serialize(file.write()));
    // An empty command is still written to the file, as a single zero byte.
    EXPECT_EQ(file.bytes(), Bytes{0});

    Bytes host(14, 0);
    CCommand plain;
    plain.input(kSenseCdb, 6, host.data(), -3);
    EXPECT_EQ(plain.data_length(), 0);
    EXPECT_EQ(plain.capacity(), 0);
    // The same object takes a valid buffer after the refused one, so the negative length leaves
    // nothing behind. The plain base class uses the whole 14 bytes as its capacity.
    plain.input(kSenseCdb, 6, host.data(), 14);
    EXPECT_EQ(plain.data_length(), 14);
    EXPECT_EQ(plain.capacity(), 14);
}
