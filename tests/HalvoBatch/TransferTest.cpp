// Image information and transfers of the Halvo data source: the buffer
// sizes, rows handed over in memory, images written as files and read back,
// and the image layout. A source with a page of known rows shows the
// arithmetic; the simulated scanner hands over a whole duplex sheet.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/ClientApp.h"
#include "Halvo/Core/Base/DataSource.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/Core/Base/TwainMemory.h"
#include "Kez/KezPaths.h"
#include "Platform/Alerts.h"
#include "Platform/Bitmap.h"
#include "Platform/Files.h"
#include "ScannerFixtures.h"

using namespace HalvoScannerTest;
using Kez::Platform::Bitmap;

namespace {

// A folder of the test's own, the current folder while it lives.
class TempFolder {
public:
    // mkdtemp replaces the X's in the buffer it is given, which is why the pattern is a modifiable
    // string and becomes the path afterwards. The old current folder has to be noted before the
    // change, since the destructor goes back to it.
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvo-xfer-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_path);
        Kez::KezPaths::setHomeRoot(m_path + "/");
    }
    // The order matters: the process leaves the folder before the folder is removed, so the
    // current folder is not one that has gone. The error_code overloads report failures through
    // the ignored value instead of throwing from a destructor.
    ~TempFolder() {
        Kez::KezPaths::setHomeRoot("");
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& path() const { return m_path; }
    // Counts the entries directly in the folder, without descending. The comparison adds 1 or 0,
    // so an entry named Library, which is not an image written by a transfer, leaves the count as
    // it is.
    std::size_t entries() const {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(m_path)) n += e.path().filename() != "Library";
        return n;
    }

private:
    std::string m_path;
    std::filesystem::path m_previous;
};

// The source with a page of the frame's size whose row y holds the byte
// y + 1 throughout.
class RowSource : public COrvaQZDS {
public:
    // Calls the CDataSource version by name, with false whatever the caller passed, so that the
    // size comes from the frame and resolution that Page sets.
    void GetScanSize(tagKSize* size, bool) override { CDataSource::GetScanSize(size, false); }
    // Setting the row back to 0 makes the next image start again with the byte 1. A test sets
    // prepareResult to let the scan fail before a row is read.
    TW_UINT16 PrepareScan() override {
        ++prepares;
        row = 0;
        return prepareResult;
    }
    // Fills the rows asked for and leaves the count as it is. The row number lives in the object,
    // so a second buffer goes on where the first stopped: after four rows, the next one holds 5.
    // memset stores the low byte, so row 255 would hold 0 and the pattern repeats after 256 rows.
    TW_UINT16 ReadImage(void* buffer, TW_UINT32 bytesPerRow, TW_UINT32* rows) override {
        // The counter goes up before the comparison, so the first read is number 1 and a
        // failingRead of 0 matches no read. A failing read leaves the buffer and the noted
        // settings as they were.
        if (++reads == failingRead) return failure;
        // The settings are noted here, in the middle of the scan, because a prescan puts them back
        // before it returns and a check afterwards would see the restored values.
        edgeRead = GetCapSIntValue(mCapPool.get(), QZCAP_EDGEEMPHASIS);
        bleedRead = GetCapSIntValue(mCapPool.get(), QZCAP_BLEEDTHROUGH);
        auto* out = static_cast<std::uint8_t*>(buffer);
        for (TW_UINT32 y = 0; y < *rows; ++y) std::memset(out + y * bytesPerRow, static_cast<int>(row++ + 1), bytesPerRow);
        return TWRC_SUCCESS;
    }
    TW_UINT16 FinishScan() override {
        ++finishes;
        return TWRC_SUCCESS;
    }
    void RecoverScan() override { ++recovers; }
    // A memory transfer that answers success and moves no row, when `stalls`.
    TW_UINT16 ImageMemXfer(TW_IDENTITY* origin, TW_MEMREF data) override {
        // Being virtual, this also catches the calls the source makes to itself while it writes a
        // file or discards the rest of an image. A stalled call returns before the base class
        // runs, so it neither prepares a scan nor changes the source's state.
        if (!stalls) return COrvaQZDS::ImageMemXfer(origin, data);
        static_cast<TW_IMAGEMEMXFER*>(data)->Rows = 0;
        return TWRC_SUCCESS;
    }
    // Counts of the calls the source made. They run on through a test unless the test clears them,
    // so an expected value covers everything done before it.
    int prepares = 0, finishes = 0, recovers = 0, reads = 0;
    int failingRead = 0;  // the read that answers `failure` (0: none)
    TW_UINT16 failure = TWRC_FAILURE;
    bool stalls = false;
    std::int32_t edgeRead = -1, bleedRead = -1;  // the settings the last rows were read with
    TW_UINT16 prepareResult = TWRC_SUCCESS;
    std::uint32_t row = 0;
};

// Holds the source, the host's identity and a folder for the files. A test calls Page to set the
// size and fetch the image information, then Mem or File to move the image. No host steps the
// source through its states, so the tests write mState themselves.
class Transfers : public ::testing::Test {
protected:
    void SetUp() override {
        // The bundle is fetched before SetupCapabilities, and the state is set directly to
        // transfer-ready, which GetImageInfo and the transfers need.
        SourceBundle::get();
        ASSERT_TRUE(ds.SetupCapabilities());
        ds.mState = CDataSource::kTransferReady;
        // With the automatic settings off, the announced size follows from the frame and the
        // resolution alone, which the expected numbers rely on.
        for (const TW_UINT16 id : {QZCAP_AUTOSIZE, QZCAP_TEXTORIENTATION, QZCAP_AUTOCOLORMODE}) SetCapSIntValue(pool(), id, 0);
        SetCapFloatValue(pool(), QZCAP_AUTORESOLUTION, 0);
    }
    CCapPool* pool() { return ds.mCapPool.get(); }
    // A page of `width` x `length` 1/1200 inch at `dpi`, of `pixelType`.
    TW_IMAGEINFO Page(float dpi, std::uint32_t pixelType, float width, float length) {
        // Pixels are the size times the resolution over 1200: a width of 10200 at 600 dpi gives
        // 5100 pixels, and a length of 13200 gives 6600 rows.
        SetCapFloatValue(pool(), ICAP_XRESOLUTION, dpi);
        SetCapFloatValue(pool(), ICAP_YRESOLUTION, dpi);
        SetCapUIntValue(pool(), ICAP_PIXELTYPE, pixelType);
        SetCapFloatValue(pool(), QZCAP_FRAMEWIDTH, width);
        SetCapFloatValue(pool(), QZCAP_FRAMELENGTH, length);
        TW_IMAGEINFO info{};
        // The call also leaves the image information and the bytes per row in the source, where
        // the transfers look for them, so Page has to come before Mem or File. EXPECT is used
        // because gtest's ASSERT returns without a value and cannot stand in a function that
        // returns one.
        EXPECT_EQ(ds.GetImageInfo(&host, &info), TWRC_SUCCESS);
        return info;
    }
    TW_UINT16 Mem(TW_IMAGEMEMXFER& xfer) { return ds.ImageMemXfer(&host, &xfer); }
    // Builds the name as a Pascal string: a length byte, then the characters, with no NUL at the
    // end. An empty name becomes a single 0 byte. The length has to fit in one byte, so names stay
    // within 255 characters. The request points into the local vector, which lives until the call
    // has returned.
    TW_UINT16 File(const std::string& name, TW_UINT16 format, TW_INT16 volume = 0) {
        std::vector<unsigned char> pascal(name.size() + 1);
        pascal[0] = static_cast<unsigned char>(name.size());
        std::memcpy(pascal.data() + 1, name.data(), name.size());
        SImageFileXferRequest request{pascal.data(), 0, format, volume, 0, 0, 0};
        return ds.ImageFileXfer(&host, &request);
    }

    // Members are destroyed in reverse order, so the source goes first and the folder it worked in
    // is removed last.
    TempFolder folder;
    TW_IDENTITY host{};
    RowSource ds;
};

// Builds a record that points at the caller's memory without owning it, so the memory must outlive
// the transfer. For a handle, the caller passes TWMF_HANDLE and puts the handle in the same field.
TW_IMAGEMEMXFER Buffer(void* memory, TW_UINT32 length, TW_UINT32 flags = TWMF_DSOWNS | TWMF_POINTER) {
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory.Flags = flags;
    xfer.Memory.Length = length;
    xfer.Memory.TheMem = memory;
    return xfer;
}

}  // namespace

// Each case announces a page and then asks for buffer sizes, which SetupMemXfer works out from the
// bytes per row that the page left behind.
TEST_F(Transfers, TheImageInformationAndTheBufferSizes) {
    struct Case {
        const char* name;
        float dpi;
        std::uint32_t type;
        float width, length;  // 1/1200 inch
        TW_INT32 pixels, rows;
        TW_INT16 samples, bitsPerPixel;
        TW_UINT32 min, max, preferred;
    };
    // The preferred size is a whole number of rows. With 15300 bytes a row, 0x400000 bytes hold
    // 274 rows and a part of one, so 274 * 15300 is answered. A page of 100 rows of 100 bytes
    // needs 10000 bytes, less than 0x8000, so the minimum drops to that too. 175 one-bit pixels
    // take 22 bytes, and 100 such rows 2200.
    const Case cases[] = {
        // 5100 x 3 bytes a row: 959 rows fit in 0xE00000 bytes.
        {"600 dpi colour, 11 inches", 600, 2, 10200, 13200, 5100, 6600, 3, 24, 0x8000, 14672700, 14672700},
        {"30 inches: 0x400000 bytes", 600, 2, 10200, 36000, 5100, 18000, 3, 24, 0x8000, 274 * 15300, 274 * 15300},
        {"a small gray page fits whole", 100, 1, 1200, 1200, 100, 100, 1, 8, 10000, 0x200000, 10000},
        {"1-bit rows round up to bytes", 100, 0, 2100, 1200, 175, 100, 1, 1, 2200, 0x200000, 2200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TW_IMAGEINFO info = Page(c.dpi, c.type, c.width, c.length);
        // The unary plus gives the macro a temporary value, so no reference is bound to a field of
        // a record that may be packed.
        EXPECT_EQ(+info.ImageWidth, c.pixels);
        EXPECT_EQ(+info.ImageLength, c.rows);
        EXPECT_EQ(+info.SamplesPerPixel, c.samples);
        EXPECT_EQ(+info.BitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(Fix32ToFloat(info.XResolution), c.dpi);
        TW_SETUPMEMXFER setup{};
        ASSERT_EQ(ds.SetupMemXfer(&host, &setup), TWRC_SUCCESS);
        EXPECT_EQ(+setup.MinBufSize, c.min);
        EXPECT_EQ(+setup.MaxBufSize, c.max);
        EXPECT_EQ(+setup.Preferred, c.preferred);
    }
    // Before any image information: the defaults; outside states 4 and 5 no answer.
    ds.mBatch.Clear();
    TW_SETUPMEMXFER setup{};
    ds.mState = CDataSource::kOpen;
    ASSERT_EQ(ds.SetupMemXfer(&host, &setup), TWRC_SUCCESS);
    EXPECT_EQ(+setup.Preferred, 0x200000u);
    // In the same state in which SetupMemXfer just answered, the image information is refused: an
    // open source has no image to describe yet.
    TW_IMAGEINFO info{};
    EXPECT_EQ(ds.GetImageInfo(&host, &info), TWRC_FAILURE);
    EXPECT_EQ(ds.GetConditionCode(), TWCC_SEQERROR);
    ds.mState = CDataSource::kTransferring;
    EXPECT_EQ(ds.SetupMemXfer(&host, &setup), TWRC_FAILURE);
    EXPECT_EQ(ds.GetConditionCode(), TWCC_SEQERROR);
}

// Follows one image through three calls with a buffer that is no multiple of the row size, then a
// second image through a handle.
TEST_F(Transfers, RowsComeInWholeRowsAcrossBuffersThenTheImageIsDone) {
    Page(100, 0, 240, 120);  // 20 x 10 pixels, 3 bytes a row
    ASSERT_EQ(ds.mBytesPerRow, 3u);
    std::vector<std::uint8_t> memory(13, 0xEE);  // four rows and one byte
    const TW_UINT16 expected[] = {TWRC_SUCCESS, TWRC_SUCCESS, TWRC_XFERDONE};
    // Ten rows in buffers that hold four: 4, 4 and the 2 that remain. The done answer comes
    // together with the last rows, not in an extra empty call.
    const TW_UINT32 rows[] = {4, 4, 2};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TW_IMAGEMEMXFER xfer = Buffer(memory.data(), static_cast<TW_UINT32>(memory.size()));
        ASSERT_EQ(Mem(xfer), expected[i]);
        EXPECT_EQ(+xfer.Rows, rows[i]);
        // The offset counts the rows handed over before this call: 0, 4 and 8.
        EXPECT_EQ(+xfer.YOffset, static_cast<TW_UINT32>(4 * i));
        EXPECT_EQ(+xfer.BytesWritten, rows[i] * 3);
        EXPECT_EQ(+xfer.BytesPerRow, 3u);
        EXPECT_EQ(+xfer.Columns, 20u);
        // In the second buffer the rows 4 to 7 of the page hold the bytes 5 to 8, so the first
        // byte is 4 * 1 + 1 = 5 and the last one written is 4 + 4 = 8.
        EXPECT_EQ(memory[0], 4 * i + 1);
        EXPECT_EQ(memory[xfer.BytesWritten - 1], 4 * i + rows[i]);
        EXPECT_EQ(memory[12], 0xEE) << "the byte after the last whole row is untouched";
        // The state stays at transferring even after the last rows; moving on is left to the
        // host's MSG_ENDXFER.
        EXPECT_EQ(ds.mState, CDataSource::kTransferring);
    }
    EXPECT_EQ(ds.prepares, 1);
    EXPECT_EQ(ds.finishes, 1);
    EXPECT_EQ(ds.mImagesTransferred, 1);
    // The row count is back at 0 once the image is done, so the next transfer starts a new scan at
    // the first row.
    EXPECT_EQ(ds.mRowsTransferred, 0u);

    // The next image into a handle.
    TW_HANDLE handle = TwainMemory::Allocate(30);
    ASSERT_NE(handle, nullptr);
    // 30 bytes are exactly ten rows of 3, so the whole image comes in one call and that call
    // already answers done. The size still stored from Page is used.
    TW_IMAGEMEMXFER xfer = Buffer(handle, 30, TWMF_HANDLE | TWMF_DSOWNS);
    EXPECT_EQ(Mem(xfer), TWRC_XFERDONE);
    EXPECT_EQ(+xfer.Rows, 10u);
    {
        // The lock ends with this block, before the handle is freed. Byte 29 is the last of the
        // tenth row, which holds 10.
        const TwainMemory::Locked bytes(handle);
        EXPECT_EQ(bytes.data()[29], 10);
    }
    TwainMemory::Free(handle);
    EXPECT_EQ(ds.mImagesTransferred, 2);
}

// A transfer that fails or is cancelled after some strips (a READ fault,
// the user's Cancel) recovers the scan; the host's MSG_ENDXFER after it, as
// TWAIN orders, reads nothing more, ends the batch and answers Count 0.
TEST_F(Transfers, MSG_ENDXFERAfterAFailedTransferReadsNothingMore) {
    for (const TW_UINT16 failure : {TWRC_CANCEL, TWRC_FAILURE}) {
        SCOPED_TRACE(failure);
        ds.mState = CDataSource::kTransferReady;
        // Both rounds share one source, so its counters and its state are set back before the
        // second failure is tried.
        ds.reads = ds.recovers = 0;
        ds.failingRead = 3;
        ds.failure = failure;
        const TW_IMAGEINFO info = Page(100, 1, 1200, 2400);  // 100 by 200 rows
        ASSERT_EQ(info.ImageLength, 200);
        // A strip holds 20 of the 200 rows. Two strips succeed and the third read fails, leaving
        // 160 rows that must not be fetched.
        std::vector<std::uint8_t> strip(20 * 100);
        for (int i = 0; i < 2; ++i) {
            TW_IMAGEMEMXFER xfer = Buffer(strip.data(), static_cast<TW_UINT32>(strip.size()));
            ASSERT_EQ(Mem(xfer), TWRC_SUCCESS);
        }
        TW_IMAGEMEMXFER xfer = Buffer(strip.data(), static_cast<TW_UINT32>(strip.size()));
        EXPECT_EQ(Mem(xfer), failure);
        EXPECT_EQ(ds.recovers, 1);
        TW_PENDINGXFERS pending{};
        // A count other than 0 is put in first, so that the 0 checked below must have been written
        // by the call.
        pending.Count = 7;
        EXPECT_EQ(ds.PendingEndXfers(&host, &pending), TWRC_SUCCESS);
        EXPECT_EQ(pending.Count, 0);
        EXPECT_EQ(ds.reads, 3) << "no read after the failed one";
        EXPECT_EQ(ds.mState, CDataSource::kEnabled);
    }
}

// The checks come before the scan: a refused record leaves the scanner alone and the source
// transfer-ready, so the host can still ask again with a good one.
TEST_F(Transfers, BadMemoryRecordsAreRefusedBeforeAnythingIsScanned) {
    std::vector<std::uint8_t> memory(64);
    struct Case {
        const char* name;
        TW_IMAGEMEMXFER xfer;
        TW_UINT16 result, condition;
    };
    // A row of this page takes 3 bytes, so a length of 2 cannot take even one row.
    const Case cases[] = {
        {"null memory", Buffer(nullptr, 64), TWRC_FAILURE, TWCC_BADVALUE},
        {"null handle", Buffer(nullptr, 64, TWMF_HANDLE), TWRC_FAILURE, TWCC_BADVALUE},
        {"length 0", Buffer(memory.data(), 0), TWRC_FAILURE, TWCC_BADVALUE},
        {"shorter than a row", Buffer(memory.data(), 2), TWRC_FAILURE, TWCC_BADVALUE},
    };
    Page(100, 0, 240, 120);
    // Each case is copied because the table is const and the transfer takes a record it may write
    // to.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Mem(c.xfer), c.result);
        EXPECT_EQ(ds.GetConditionCode(), c.condition);
    }
    EXPECT_EQ(ds.ImageMemXfer(&host, nullptr), TWRC_FAILURE);
    // Four bad records and a null one, and no scan was prepared for them.
    EXPECT_EQ(ds.prepares, 0);
    EXPECT_EQ(ds.mState, CDataSource::kTransferReady);

    // A pixel type without samples has no rows: the default sizes, and a
    // memory transfer refused rather than a division by 0.
    TW_IMAGEINFO info = Page(100, 0, 240, 120);
    // SetSampleLayout gives a type it does not know 0 samples, from which RowBytes makes 0 bytes a
    // row. The record and the row size are put into the source by hand to reach the code that
    // works with them.
    info.PixelType = 7;
    CDataSource::SetSampleLayout(info);
    EXPECT_EQ(+info.SamplesPerPixel, 0);
    ds.mImageInfo = info;
    ds.mBytesPerRow = CDataSource::RowBytes(info);
    EXPECT_EQ(ds.mBytesPerRow, 0u);
    TW_SETUPMEMXFER setup{};
    ASSERT_EQ(ds.SetupMemXfer(&host, &setup), TWRC_SUCCESS);
    EXPECT_EQ(+setup.MinBufSize, 0x8000u);
    EXPECT_EQ(+setup.MaxBufSize, 0xFFFFFFFFu);
    EXPECT_EQ(+setup.Preferred, 0x200000u);
    TW_IMAGEMEMXFER xfer = Buffer(memory.data(), 64);
    EXPECT_EQ(Mem(xfer), TWRC_FAILURE);
    EXPECT_EQ(ds.GetConditionCode(), TWCC_BADVALUE);

    // Before the image information: cancel, no condition; outside states 4 and 5: sequence.
    ds.mBatch.Clear();
    // Cleared first, because the refusal just before set a bad-value condition that would hide
    // whether the cancel sets one of its own.
    ds.mConditionCode = 0;
    EXPECT_EQ(Mem(xfer), TWRC_CANCEL);
    EXPECT_EQ(ds.GetConditionCode(), TWCC_SUCCESS);
    ds.mState = CDataSource::kEnabled;
    EXPECT_EQ(Mem(xfer), TWRC_FAILURE);
    EXPECT_EQ(ds.GetConditionCode(), TWCC_SEQERROR);

    // A scan that fails is recovered and its result answered.
    ds.mState = CDataSource::kTransferReady;
    // The batch was cleared above, so the page has to be announced again before a transfer gets as
    // far as the scan.
    Page(100, 0, 240, 120);
    ds.prepareResult = TWRC_CANCEL;
    EXPECT_EQ(Mem(xfer), TWRC_CANCEL);
    // Still 1 in the whole test: the refusals above had no scan to recover, and just the failed
    // PrepareScan did.
    EXPECT_EQ(ds.recovers, 1);
}

// Writes each page through ImageFileXfer, which moves the rows itself, and decodes the file again
// to compare its size, depth and content.
TEST_F(Transfers, FilesAreWrittenAsTiffAndJpegAndReadBack) {
    struct Case {
        std::uint32_t type;
        TW_UINT16 format;
        int depth;  // as read back
    };
    const Case cases[] = {{0, TWFF_TIFF, 1}, {1, TWFF_TIFF, 8}, {2, TWFF_TIFF, 24}, {1, TWFF_JFIF, 8}, {2, TWFF_JFIF, 24}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        Page(150, c.type, 800, 400);  // 100 x 50 pixels
        const std::string name = "page" + std::to_string(n++);
        // The request carries a bare name, which lands in the test's folder because that is the
        // current folder.
        ASSERT_EQ(File(name, c.format), TWRC_XFERDONE);
        const auto bytes = Kez::Platform::Files::read(folder.path() + "/" + name);
        ASSERT_TRUE(bytes);
        auto image = c.format == TWFF_TIFF ? Bitmap::fromTiff(bytes->data(), bytes->size())
                                           : Bitmap::fromJpeg(bytes->data(), bytes->size());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 100);
        EXPECT_EQ(image->height(), 50);
        EXPECT_EQ(image->bitsPerPixel(), c.depth);
        // The pixel values are compared for TIFF alone, since JPEG is lossy. Row 49 was filled
        // with 49 + 1 = 50.
        if (c.format == TWFF_TIFF) {
            EXPECT_EQ(image->xResolution(), 150.0);
            EXPECT_EQ(image->row(49)[0], c.type == 0 ? 50 : 50) << "the last row's pattern";
        }
        EXPECT_EQ(ds.mState, CDataSource::kTransferring);
        // The state is put back by hand, in place of a host's MSG_ENDXFER, so that the next page
        // can be announced.
        ds.mState = CDataSource::kTransferReady;
    }
    // The name is Mac Roman, written as UTF-8.
    Page(150, 1, 800, 400);
    // The letter e with an acute accent is the single byte 8E in Mac Roman and the two bytes C3 A9
    // in UTF-8.
    ASSERT_EQ(File("Caf\x8E", TWFF_TIFF), TWRC_XFERDONE);
    EXPECT_TRUE(std::filesystem::exists(folder.path() + "/Caf\xC3\xA9"));
}

// Requests are refused for their format, their name or their volume before a page is read, and a
// failed one leaves no file behind.
TEST_F(Transfers, FileRequestsThatWriteNothing) {
    struct Case {
        const char* name;
        std::string file;
        TW_UINT16 format;
        TW_INT16 volume;
        TW_UINT16 condition;
        // The default lets the rows of the table leave this out; the last case alone sets it.
        bool stalls = false;
    };
    // The name with a NUL is built with its length, 3, because a plain literal would end at the
    // NUL and become the valid name "p". In the last case ImageMemXfer answers success with 0
    // rows; the file transfer has to end with an error there, as waiting for the remaining rows
    // would loop forever.
    const Case cases[] = {
        {"PICT has no form here", "p", TWFF_PICT, 0, TWCC_BADVALUE},
        {"an unknown format", "p", 2, 0, TWCC_BADVALUE},
        {"a slash", "../p", TWFF_TIFF, 0, TWCC_FILEWRITEERROR},
        {"a NUL", std::string("p\0q", 3), TWFF_TIFF, 0, TWCC_FILEWRITEERROR},
        {"dot", ".", TWFF_TIFF, 0, TWCC_FILEWRITEERROR},
        {"dot dot", "..", TWFF_TIFF, 0, TWCC_FILEWRITEERROR},
        {"empty", "", TWFF_TIFF, 0, TWCC_FILEWRITEERROR},
        {"another volume", "p", TWFF_TIFF, 3, TWCC_FILENOTFOUND},
        {"a transfer that moves no row", "p", TWFF_TIFF, 0, TWCC_OPERATIONERROR, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page(150, 1, 800, 400);
        ds.stalls = c.stalls;
        EXPECT_EQ(File(c.file, c.format, c.volume), TWRC_FAILURE);
        EXPECT_EQ(ds.GetConditionCode(), c.condition);
        EXPECT_EQ(ds.prepares, 0) << "no page was read";
    }
    // An image abandoned part-way whose rest will not come is given up,
    // not asked for again and again.
    ds.stalls = false;
    Page(150, 1, 800, 400);
    // Room for four rows of 100 bytes, so 46 of the 50 rows are still to come when the transfer
    // stalls.
    std::vector<std::uint8_t> memory(100 * 4);
    TW_IMAGEMEMXFER xfer = Buffer(memory.data(), static_cast<TW_UINT32>(memory.size()));
    ASSERT_EQ(Mem(xfer), TWRC_SUCCESS);
    ds.stalls = true;
    EXPECT_EQ(ds.DiscardRestOfImage(&host), TWRC_FAILURE);
    EXPECT_EQ(ds.GetConditionCode(), TWCC_OPERATIONERROR);
    ds.stalls = false;
    // A null name pointer is a bad value, unlike the empty name above, which is a write error.
    SImageFileXferRequest request{nullptr, 0, TWFF_TIFF, 0, 0, 0, 0};
    EXPECT_EQ(ds.ImageFileXfer(&host, &request), TWRC_FAILURE);
    EXPECT_EQ(ds.GetConditionCode(), TWCC_BADVALUE);
    // Checked after the refused requests and the stalled one, so a file begun and then given up
    // would show here.
    EXPECT_EQ(folder.entries(), 0u);
    ds.mState = CDataSource::kOpen;
    EXPECT_EQ(File("p", TWFF_TIFF), TWRC_FAILURE);
    EXPECT_EQ(ds.GetConditionCode(), TWCC_SEQERROR);
    TW_HANDLE native = nullptr;
    EXPECT_EQ(ds.ImageNativeXfer(&host, &native), TWRC_FAILURE) << "outside states 6 and 7";
    EXPECT_EQ(ds.GetConditionCode(), TWCC_SEQERROR);
    EXPECT_EQ(native, nullptr);
}

// A frame arrives as edges in the current unit and is kept as an origin and a size in 1/1200 inch.
// Left 1 inch becomes 1200, and the length is (7 - 2) * 1200 = 6000.
TEST_F(Transfers, TheLayoutIsTheFrame) {
    // Units and resolution are set before the layout, because the same four numbers mean another
    // area in another unit.
    SetCapUIntValue(pool(), ICAP_UNITS, 0);  // inches
    SetCapFloatValue(pool(), ICAP_XRESOLUTION, 300);
    SetCapFloatValue(pool(), ICAP_YRESOLUTION, 300);
    TW_IMAGELAYOUT layout{};
    layout.Frame = {FloatToFix32(1), FloatToFix32(2), FloatToFix32(4), FloatToFix32(7)};
    ASSERT_EQ(ds.SetImageLayout(&host, &layout), TWRC_SUCCESS);
    EXPECT_EQ(GetCapFloatValue(pool(), QZCAP_FRAMELEFT), 1200.0f);
    EXPECT_EQ(GetCapFloatValue(pool(), QZCAP_FRAMELENGTH), 6000.0f);

    TW_IMAGELAYOUT got{};
    ASSERT_EQ(ds.GetImageLayout(&host, &got), TWRC_SUCCESS);
    EXPECT_EQ(Fix32ToFloat(got.Frame.Left), 1.0f);
    EXPECT_EQ(Fix32ToFloat(got.Frame.Bottom), 7.0f);
    EXPECT_EQ(+got.DocumentNumber, 1u);
    EXPECT_EQ(+got.FrameNumber, 1u);

    // GETDEFAULT answers the default frame and leaves the current one.
    TW_IMAGELAYOUT defaults{};
    ASSERT_EQ(ds.GetDefaultImageLayout(&host, &defaults), TWRC_SUCCESS);
    EXPECT_EQ(GetCapFloatValue(pool(), QZCAP_FRAMELEFT), 1200.0f);
    EXPECT_EQ(GetCapFloatValue(pool(), QZCAP_FRAMELENGTH), 6000.0f);
    ASSERT_EQ(ds.ResetImageLayout(&host, &got), TWRC_SUCCESS);
    // The frames are compared byte for byte: a reset must answer the very frame that GETDEFAULT
    // announced.
    EXPECT_EQ(std::memcmp(&got.Frame, &defaults.Frame, sizeof got.Frame), 0);

    // An empty frame, one before the paper, or one reaching beyond the
    // largest paper (10208 x 16800 / 1200 inch: 2552 x 4200 pixels at
    // 300 dpi): refused, the frame kept.
    ASSERT_EQ(ds.SetImageLayout(&host, &layout), TWRC_SUCCESS);
    const float width = GetCapFloatValue(pool(), ICAP_PHYSICALWIDTH);
    const float height = GetCapFloatValue(pool(), ICAP_PHYSICALHEIGHT);
    ASSERT_EQ(width, 10208.0f);
    ASSERT_EQ(height, 16800.0f);
    // The edges are left, top, right and bottom. The first frame ends left of where it starts and
    // the second starts at -1. At 300 dpi the third is 8.6 * 300 = 2580 pixels wide, over 2552,
    // and the fourth reaches down to 14.1 * 300 = 4230, over 4200.
    const TW_FRAME bad[] = {{FloatToFix32(2), FloatToFix32(0), FloatToFix32(1), FloatToFix32(3)},
                            {FloatToFix32(-1), FloatToFix32(0), FloatToFix32(1), FloatToFix32(3)},
                            {FloatToFix32(0), FloatToFix32(0), FloatToFix32(8.6f), FloatToFix32(11)},
                            {FloatToFix32(1), FloatToFix32(1), FloatToFix32(4), FloatToFix32(14.1f)}};
    for (const TW_FRAME& frame : bad) {
        layout.Frame = frame;
        EXPECT_EQ(ds.SetImageLayout(&host, &layout), TWRC_FAILURE);
        EXPECT_EQ(ds.GetConditionCode(), TWCC_BADVALUE);
        EXPECT_EQ(GetCapFloatValue(pool(), QZCAP_FRAMELEFT), 1200.0f);
        EXPECT_EQ(GetCapFloatValue(pool(), QZCAP_FRAMELENGTH), 6000.0f);
    }
    // The whole largest paper, in inches and in pixels.
    layout.Frame = {FloatToFix32(0), FloatToFix32(0), FloatToFix32(width / 1200), FloatToFix32(14)};
    EXPECT_EQ(ds.SetImageLayout(&host, &layout), TWRC_SUCCESS);
    EXPECT_EQ(GetCapFloatValue(pool(), QZCAP_FRAMEWIDTH), width);
    EXPECT_EQ(GetCapFloatValue(pool(), QZCAP_FRAMELENGTH), height);
    SetCapUIntValue(pool(), ICAP_UNITS, TWUN_PIXELS);
    // At 300 dpi a pixel is 4 units of 1/1200 inch: 2552 * 4 = 10208 and 4200 * 4 = 16800. One
    // pixel more on the right makes 10212 and is refused.
    layout.Frame = {FloatToFix32(0), FloatToFix32(0), FloatToFix32(2552), FloatToFix32(4200)};
    EXPECT_EQ(ds.SetImageLayout(&host, &layout), TWRC_SUCCESS);
    layout.Frame.Right = FloatToFix32(2553);
    EXPECT_EQ(ds.SetImageLayout(&host, &layout), TWRC_FAILURE);
}

// The page of 100 by 50 gray pixels is doubled by folio first and turned afterwards: 200 by 50
// becomes 50 by 200. The bytes per row follow the announced width, so a host that sizes its buffer
// from the announcement gets matching rows.
TEST_F(Transfers, FolioAndAQuarterTurnChangeTheAnnouncedSize) {
    struct Case {
        const char* name;
        std::uint32_t folio;
        std::int32_t rotation;
        TW_INT32 width, length;
        std::uint32_t bytesPerRow;
    };
    const Case cases[] = {
        {"as framed", 0, 0, 100, 50, 100},
        {"folio doubles the width", 1, 0, 200, 50, 200},
        {"90 degrees swaps", 0, 2, 50, 100, 50},
        {"180 degrees does not", 0, 3, 100, 50, 100},
        {"270 degrees of a folio", 1, 4, 50, 200, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings come before Page, since the size is worked out when the image information
        // is asked for.
        ASSERT_TRUE(SetCapUIntValue(pool(), QZCAP_FOLIO, c.folio));
        ASSERT_TRUE(SetCapSIntValue(pool(), QZCAP_ROTATION, c.rotation));
        const TW_IMAGEINFO info = Page(150, 1, 800, 400);
        EXPECT_EQ(+info.ImageWidth, c.width);
        EXPECT_EQ(+info.ImageLength, c.length);
        EXPECT_EQ(ds.mBytesPerRow, c.bytesPerRow);
        // The record kept in the source must agree with the one the host was given, because the
        // transfers work from the kept one.
        EXPECT_EQ(+ds.mImageInfo.ImageWidth, c.width);
    }
}

// This host gets an even number of bytes a row and an image split over at least two buffers. It is
// recognised by its manufacturer and product names, looked up in a host table.
TEST_F(Transfers, TheOfficeHostGetsEvenRowsAndTwoBuffers) {
    const SHostRow rows[] = {{"Farrow", "Farrow", CClientApp::kOfficeHost}};
    const SHostTable table{rows, 1, nullptr};
    // The table is a local, so the built-in one is put back as soon as the CClientApp has been
    // constructed, and the static pointer does not outlive what it points at. The code found for
    // the host remains in the object.
    CClientApp::sHostTable = &table;
    std::strcpy(host.Manufacturer, "Farrow");
    std::strcpy(host.ProductName, "Farrow");
    auto* app = new CClientApp(&host, SHostProcess{});
    CClientApp::sHostTable = &CClientApp::kBuiltInHostTable;
    ASSERT_EQ(CClientApp::sClientApp->GetHostCode(), CClientApp::kOfficeHost);

    // Gray rows of 101 bytes become 100; 1-bit rows of 3 bytes become 2.
    TW_IMAGEINFO info = Page(100, 1, 1212, 120);
    EXPECT_EQ(+info.ImageWidth, 100);
    EXPECT_EQ(ds.mBytesPerRow, 100u);
    info = Page(100, 0, 240, 120);
    EXPECT_EQ(+info.ImageWidth, 16);
    EXPECT_EQ(ds.mBytesPerRow, 2u);

    // A one-buffer image of 10 rows comes in two.
    std::vector<std::uint8_t> memory(200);
    TW_IMAGEMEMXFER xfer = Buffer(memory.data(), 200);
    EXPECT_EQ(Mem(xfer), TWRC_SUCCESS);
    EXPECT_EQ(+xfer.Rows, 5u);
    EXPECT_EQ(Mem(xfer), TWRC_XFERDONE);
    EXPECT_EQ(+xfer.Rows, 5u);
    EXPECT_EQ(+xfer.YOffset, 5u);

    // After a refused image information this host is refused until the next transfer-ready.
    ds.mBatch.Refused();
    EXPECT_EQ(ds.GetImageInfo(&host, &info), TWRC_FAILURE);
    EXPECT_EQ(ds.GetConditionCode(), TWCC_SEQERROR);
    EXPECT_EQ(+info.ImageWidth, -1) << "the pre-filled record";
    // Deleted last, because the source's answers above depend on this host being the current one.
    delete app;
}

namespace {

// A window that keeps the preview it is given.
class PreviewWindow : public IQZUIController {
public:
    // The preview arrives as the bytes of a TIFF and is decoded here. A value without bytes leaves
    // the preview of the call before in place.
    void setScanImage(const Kez::Platform::Value& image, const Kez::Platform::ArrayRef& p) override {
        if (const Kez::Platform::Bytes* b = image.bytes()) preview = Bitmap::fromTiff(b->data(), b->size());
        params = p;
    }
    void showMainWindow() override { ++shown; }
    std::unique_ptr<Bitmap> preview;
    Kez::Platform::ArrayRef params;
    int shown = 0;
};

int sHostCalls = 0;
// Takes the place of the entry through which the source calls the host's side, and counts the
// calls, so a count of 0 proves that none was made.
TW_UINT16 CountingEntry(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF) {
    ++sHostCalls;
    return TWRC_SUCCESS;
}

}  // namespace

// Runs Prescan directly and through a notification, with a window that keeps what it is shown.
TEST_F(Transfers, APrescanShowsItsPageInTheWindowAndNeverCallsTheHost) {
    auto owned = std::make_unique<PreviewWindow>();
    // The reference is taken before the pointer is handed over. It stays good because the window
    // itself does not move and the source owns it until the test ends.
    PreviewWindow& window = *owned;
    ds.mUIController = std::move(owned);
    Page(150, 0, 800, 400);  // black-and-white

    // Mode 0 is not a prescan, so the call is refused as out of sequence.
    ds.mScanMode = 0;
    EXPECT_EQ(ds.Prescan(), TWRC_FAILURE);
    EXPECT_EQ(ds.GetConditionCode(), TWCC_SEQERROR);

    // Mode 2: the preview is gray; the setting is black-and-white again afterwards.
    ds.mScanMode = 2;
    ASSERT_EQ(ds.Prescan(), TWRC_SUCCESS);
    ASSERT_TRUE(window.preview);
    EXPECT_EQ(window.preview->bitsPerPixel(), 8);
    EXPECT_EQ(window.preview->width(), 100);
    EXPECT_EQ(window.preview->height(), 50);
    EXPECT_EQ(GetCapUIntValue(pool(), ICAP_PIXELTYPE), 0u);
    EXPECT_EQ(window.shown, 1);
    ASSERT_TRUE(window.params);
    ASSERT_EQ(window.params->size(), 2u);
    // The window gets two parameters with the image: the resolution, 150, and a flag that is false
    // here.
    EXPECT_EQ(window.params->at(0).asInt(), 150);
    EXPECT_FALSE(window.params->at(1).asBool()) << "a positioning prescan";

    // A prescan request from the window (mode 1): the page goes to the
    // window, the host hears nothing, the source is enabled again.
    CDataSource::sDSMEntry = &CountingEntry;
    sHostCalls = 0;
    ds.mShowUI = 1;
    // The state starts below enabled, so the check for kEnabled further down shows that the
    // notification itself moved the source there.
    ds.mState = CDataSource::kOpen;
    const auto request = Kez::Platform::Dictionary::make({{kScanModeKey, Kez::Platform::Value(1)}});
    EXPECT_EQ(ds.HandleNotification(MSG_XFERREADY, Kez::Platform::Value(request)), TWRC_SUCCESS);
    EXPECT_EQ(sHostCalls, 0);
    EXPECT_EQ(ds.mState, CDataSource::kEnabled);
    EXPECT_FALSE(ds.mBatch.Pending());
    EXPECT_EQ(window.shown, 2);
    ASSERT_TRUE(window.preview);
    EXPECT_EQ(window.preview->bitsPerPixel(), 1) << "mode 1 scans as set";
    // The entry is static and would outlast this test, so it is taken out again.
    CDataSource::sDSMEntry = nullptr;

    // A positioning prescan in Pramix mode reads a black-and-white setting's
    // gray page with edge emphasis 3 and no bleed-through erasure, then puts
    // both back; without Pramix, or for a gray setting, the page is read as
    // set.
    const struct {
        std::uint32_t pramix, pixelType;
        std::int32_t edgeRead, bleedRead;
    } pramixCases[] = {{1, 0, 3, 0}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    for (const auto& c : pramixCases) {
        SCOPED_TRACE(testing::Message() << "Pramix " << c.pramix << ", pixel type " << c.pixelType);
        // The notification above left the source enabled; a page can be announced again once it is
        // transfer-ready.
        ds.mState = CDataSource::kTransferReady;
        Page(150, c.pixelType, 800, 400);
        SetCapUIntValue(pool(), QZCAP_PRAMIX, c.pramix);
        // Both settings start at 1, different from the 3 and 0 that the special case reads with,
        // so a changed value and a restored one can be told apart.
        ASSERT_TRUE(SetCapSIntValue(pool(), QZCAP_EDGEEMPHASIS, 1));
        ASSERT_TRUE(SetCapSIntValue(pool(), QZCAP_BLEEDTHROUGH, 1));
        ds.mScanMode = 2;
        ASSERT_EQ(ds.Prescan(), TWRC_SUCCESS);
        // These two were noted by ReadImage during the scan. The three checks after them read the
        // settings once the prescan is over.
        EXPECT_EQ(ds.edgeRead, c.edgeRead);
        EXPECT_EQ(ds.bleedRead, c.bleedRead);
        EXPECT_EQ(GetCapSIntValue(pool(), QZCAP_EDGEEMPHASIS), 1);
        EXPECT_EQ(GetCapSIntValue(pool(), QZCAP_BLEEDTHROUGH), 1);
        EXPECT_EQ(GetCapUIntValue(pool(), ICAP_PIXELTYPE), c.pixelType);
    }
}

// --- the simulated scanner ------------------------------------------------------------------

TEST(ScannerTransfers, ADuplexSheetIsWrittenAsTiffAndJpegFilesOfTheAnnouncedSize) {
    TempFolder folder;
    SourceBundle::get();
    // The scripted presenter records alerts instead of showing them, so the test can run
    // unattended and check at the end that there were none.
    auto alerts = std::make_shared<Kez::Platform::ScriptedAlertPresenter>();
    Kez::Platform::setAlertPresenter(alerts);
    // Two sheets, one for each file format: the outer loop uses up one sheet, the inner one its
    // two sides.
    LinkedBundles bundles(feeder("sheets 2\n"));
    COrvaQZDS ds;
    ASSERT_TRUE(ds.SetupCapabilities());
    ASSERT_TRUE(ds.SetupScanner());
    CCapPool* pool = ds.mCapPool.get();
    SetCapUIntValue(pool, CAP_AUTOFEED, 0);
    SetCapUIntValue(pool, CAP_AUTOSCAN, 0);
    SetCapUIntValue(pool, CAP_DUPLEXENABLED, 1);
    SetCapFloatValue(pool, ICAP_XRESOLUTION, 100);
    SetCapFloatValue(pool, ICAP_YRESOLUTION, 100);
    SetCapUIntValue(pool, ICAP_PIXELTYPE, 2);
    SetCapSIntValue(pool, QZCAP_PAPERSIZE, -1);
    for (const TW_UINT16 id : {QZCAP_AUTOSIZE, QZCAP_TEXTORIENTATION, QZCAP_AUTOCOLORMODE}) SetCapSIntValue(pool, id, 0);
    TW_IDENTITY host{};

    const TW_UINT16 formats[] = {TWFF_TIFF, TWFF_JFIF};
    for (const TW_UINT16 format : formats) {
        SCOPED_TRACE(format);
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side);
            ds.mState = CDataSource::kTransferReady;
            if (side == 1) {
                // The page loop moves on to the sheet's back.
                tagScanParam back{};
                // The back has to be fetched before the image information is asked for, or the
                // answer would not be about that side.
                ASSERT_EQ(ds.ScanPage(&back), 0u);
            }
            TW_IMAGEINFO info{};
            ASSERT_EQ(ds.GetImageInfo(&host, &info), TWRC_SUCCESS);
            const std::string name = std::to_string(format) + "-" + std::to_string(side);
            // The vector is filled with the length throughout and the characters then overwrite
            // everything but the first byte, which leaves a Pascal string.
            std::vector<unsigned char> pascal(name.size() + 1, static_cast<unsigned char>(name.size()));
            std::memcpy(pascal.data() + 1, name.data(), name.size());
            SImageFileXferRequest request{pascal.data(), 0, format, 0, 0, 0, 0};
            ASSERT_EQ(ds.ImageFileXfer(&host, &request), TWRC_XFERDONE) << ds.GetConditionCode();
            if (side == 0) {
                EXPECT_EQ(ds.mPendingImages, 2) << "both sides of the sheet";
            }
            // Counted down by hand, since no MSG_ENDXFER is sent here. For the next sheet the
            // count must be 2 again after its front.
            --ds.mPendingImages;

            const auto bytes = Kez::Platform::Files::read(folder.path() + "/" + name);
            ASSERT_TRUE(bytes);
            auto image = format == TWFF_TIFF ? Bitmap::fromTiff(bytes->data(), bytes->size())
                                             : Bitmap::fromJpeg(bytes->data(), bytes->size());
            ASSERT_TRUE(image);
            EXPECT_EQ(image->width(), +info.ImageWidth);
            EXPECT_EQ(image->height(), +info.ImageLength);
            EXPECT_EQ(image->bitsPerPixel(), 24);
            if (format == TWFF_TIFF) {
                EXPECT_EQ(image->yResolution(), 100.0);
            }
        }
        // The scan is finished once per sheet, after both sides, so that the second format starts
        // with a fresh sheet.
        EXPECT_EQ(ds.mScanner->FinishScan(), 0u);
    }
    EXPECT_EQ(ds.mImagesTransferred, 4);
    EXPECT_TRUE(alerts->shown().empty());
    EXPECT_TRUE(ds.TerminateScanner());
    // The presenter is global, so it is taken out again for the tests that follow.
    Kez::Platform::setAlertPresenter(nullptr);
}

TEST(ScannerTransfers, PagesScannedBeforeAreAnnouncedAndHandedOverAtTheirOwnSize) {
    // Scan modes 3 and 4 (the window scanned the sheet first): the image
    // information asks the connection for the page and answers its size
    // (here cut out by automatic size), and the memory transfer hands over
    // exactly those rows.
    SourceBundle::get();
    auto alerts = std::make_shared<Kez::Platform::ScriptedAlertPresenter>();
    Kez::Platform::setAlertPresenter(alerts);
    // Each mode gets its own source and its own feeder, so nothing scanned in mode 3 is left over
    // for mode 4.
    for (const std::int32_t mode : {3, 4}) {
        SCOPED_TRACE(mode);
        LinkedBundles bundles(feeder("sheets 2\n"));
        COrvaQZDS ds;
        ASSERT_TRUE(ds.SetupCapabilities());
        ASSERT_TRUE(ds.SetupScanner());
        CCapPool* pool = ds.mCapPool.get();
        SetCapUIntValue(pool, CAP_AUTOFEED, 0);
        SetCapUIntValue(pool, CAP_AUTOSCAN, 0);
        SetCapUIntValue(pool, CAP_DUPLEXENABLED, 0);
        SetCapFloatValue(pool, ICAP_XRESOLUTION, 100);
        SetCapFloatValue(pool, ICAP_YRESOLUTION, 100);
        SetCapUIntValue(pool, ICAP_PIXELTYPE, 1);
        SetCapSIntValue(pool, QZCAP_PAPERSIZE, -1);
        for (const TW_UINT16 id : {QZCAP_TEXTORIENTATION, QZCAP_AUTOCOLORMODE}) SetCapSIntValue(pool, id, 0);
        SetCapSIntValue(pool, QZCAP_AUTOSIZE, 1);
        // A frame of its own that the page does not have: 2 x 3 inches.
        SetCapFloatValue(pool, QZCAP_FRAMEWIDTH, 2400);
        SetCapFloatValue(pool, QZCAP_FRAMELENGTH, 3600);
        ds.mScanMode = mode;
        ds.mState = CDataSource::kTransferReady;
        TW_IDENTITY host{};
        TW_IMAGEINFO info{};
        ASSERT_EQ(ds.GetImageInfo(&host, &info), TWRC_SUCCESS) << ds.GetConditionCode();
        // The simulated sheet (8.5 x 14 inches at 100 dpi), not the frame.
        EXPECT_EQ(info.ImageWidth, 850);
        EXPECT_EQ(info.ImageLength, 1400);
        EXPECT_EQ(+info.BitsPerPixel, 8u);

        // A gray pixel is one byte, so the width is also the row size and, below, the expected
        // number of columns.
        const std::uint32_t rowBytes = static_cast<std::uint32_t>(info.ImageWidth);
        std::vector<std::uint8_t> buffer(rowBytes * 64);
        std::int64_t rows = 0;
        TW_UINT16 result = TWRC_SUCCESS;
        // With 64 rows a buffer, 1400 rows take at least 22 calls. The limit ends the loop if the
        // source goes on answering success without coming to the end of the image.
        for (int calls = 0; calls < 10000 && result == TWRC_SUCCESS; ++calls) {
            TW_IMAGEMEMXFER xfer = Buffer(buffer.data(), static_cast<TW_UINT32>(buffer.size()));
            result = ds.ImageMemXfer(&host, &xfer);
            // Leaves before the rows are counted, and keeps the failing result for the check after
            // the loop.
            if (result != TWRC_SUCCESS && result != TWRC_XFERDONE) break;
            EXPECT_EQ(+xfer.BytesPerRow, rowBytes);
            EXPECT_EQ(+xfer.Columns, rowBytes);
            EXPECT_EQ(+xfer.YOffset, static_cast<TW_UINT32>(rows));
            rows += xfer.Rows;
        }
        EXPECT_EQ(result, TWRC_XFERDONE) << ds.GetConditionCode();
        // The sum of the strips must equal the announced length, with no row missing and none
        // added.
        EXPECT_EQ(rows, info.ImageLength);
        EXPECT_EQ(ds.mScanner->FinishScan(), 0u);
        EXPECT_TRUE(ds.TerminateScanner());
    }
    EXPECT_TRUE(alerts->shown().empty());
    Kez::Platform::setAlertPresenter(nullptr);
}
