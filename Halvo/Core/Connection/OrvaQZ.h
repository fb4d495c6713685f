// The data source's connection to one Halvo scanner: the scanner's command
// set over the byte stream of the bundle's transport (DocScanner.h).
//
// Framing. Every command travels as one 24-byte command container, data for
// the scanner as one data container, and every exchange is acknowledged by
// 8-byte responses (a status word, 0 good, and a big-endian value: for READ
// the bytes the scanner has on offer). An exchange:
//   1. write the command container;
//   2. read the first response (READ cuts its length to the offer);
//   3. write the data container, or read the data, or nothing;
//   4. read the second response and return its result.
// Any non-zero result ends the exchange and is returned. The transport
// delivers each response itself or leaves it on the data stream, where
// GetResponseSelf reads it.
//
// Results: 0 good; kCheckCondition, sense data waits; kNeedsClear, the
// connection must be cleared before REQUEST SENSE; kInvalidSense, REQUEST
// SENSE answered without the valid bit; any other value is a transport
// failure, passed up. SenseRecovery turns the first three into a device
// error through REQUEST SENSE and DecodeSense.
//
// The scanner and the transport are outside input. A transport that
// reports more bytes than asked, a response shorter than 8 bytes, a sense
// reply shorter than 14 bytes, or a memory read that delivers nothing gives
// kUnknownDeviceError; a request that no container or CDB can carry (more
// than 244 data bytes, a READ longer than 24 bits, a missing buffer, SCAN
// without identifiers, a page or mode kind without a layout) gives
// kIllegalRequest before anything is sent. Nothing is ever written outside
// the caller's buffer.
//
// The operations are not locked: one thread issues a connection's commands
// at a time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Halvo/Core/Connection/DocScanner.h"
#include "Halvo/Core/Connection/ScanLists.h"
#include "Halvo/Core/Connection/ScanParam.h"
#include "Platform/Value.h"
#include "Kez/Img.h"

// A command or data container: a 12-byte header and up to 244 data bytes.
struct SCommand {
    static constexpr std::uint32_t kHeaderBytes = 12;
    static constexpr std::uint32_t kCommandBytes = 24;  // header and the 12-byte CDB field
    static constexpr std::uint32_t kMaxData = 244;
    std::uint8_t bytes[kHeaderBytes + kMaxData];

    std::uint8_t* cdb() { return bytes + kHeaderBytes; }
    std::uint8_t* data() { return bytes + kHeaderBytes; }
};
static_assert(sizeof(SCommand) == 256);

// The data source's own records, in host byte order.
struct SScanWindow {
    std::uint8_t bWindowID;
    std::uint16_t wXResolution;
    std::uint16_t wYResolution;
    std::uint32_t dwULX;  // positions and sizes in 1/1200 inch
    std::uint32_t dwULY;
    std::uint32_t dwWidth;
    std::uint32_t dwLength;
    std::uint8_t bBrightness;
    std::uint8_t bContrast;
    std::uint8_t bImageComposition;
    std::uint8_t bBitsPerPixel;
    std::uint8_t bCompressionType;
    std::uint8_t bCompressionArgument;
};

// A scan-parameter page or scan-mode page: the kind and seven parameter
// bytes, of which b0-b1, b2-b3 and b4-b5 also serve as 16-bit values.
struct SScanParameter {
    std::uint32_t nKind;
    std::uint8_t b[7];
    std::uint16_t Word(int first) const;
};
using SScanModeParam = SScanParameter;

// One side's register block of the light adjustment.
struct SAdjustInfo {
    std::uint8_t Gain1;
    std::uint8_t Unused1[2];
    std::uint8_t Reserved1;
    std::uint8_t Offset1;
    std::uint8_t OffsetCopies[2];
    std::uint8_t Reserved2;
    std::uint16_t RedLED;
    std::uint16_t GreenLED;
    std::uint16_t BlueLED;
    std::uint16_t Reserved3;
    std::uint16_t Reserved4;
    std::uint16_t Reserved5;
};
static_assert(sizeof(SAdjustInfo) == 20 && offsetof(SAdjustInfo, RedLED) == 8);

// INQUIRY page F0h as the data source uses it.
struct SDeviceCapabilty {
    std::uint16_t wBasicXResolution;
    std::uint16_t wBasicYResolution;
    std::uint32_t dwWindowWidth;  // dots at the basic resolution
    std::uint32_t dwWindowLength;
    std::uint8_t bUltrasonic;       // ultrasonic double-feed detection supported
    std::uint8_t bReserveRequired;  // non-zero: reserve the unit before scanning
};

// What the connection knows of its scanner: the INQUIRY strings,
// NUL-terminated, and whether it detects double feeds by ultrasound.
struct ScannerInfo {
    char product[32];
    char vendor[32];
    char revision[32];
    std::uint8_t bUltrasonic;
};

// The names of a batch's two threads (the kernel keeps 15 characters).
inline constexpr const char* kReaderThreadName = "halvo-reader";
inline constexpr const char* kProcessingThreadName = "halvo-process";

class COrvaQZ : public CDocUniversalScanner {
public:
    // Command-layer results.
    static constexpr std::uint32_t kNeedsClear = 0x1000;
    static constexpr std::uint32_t kCheckCondition = 0x100000;
    static constexpr std::uint32_t kInvalidSense = 0xF0000;
    // Device errors of DecodeSense.
    static constexpr std::uint32_t kNotReady = 0x10000;
    static constexpr std::uint32_t kNoPaper = 0x20000;
    static constexpr std::uint32_t kPaperJam = 0x30000;
    static constexpr std::uint32_t kCoverOpen = 0x40000;
    static constexpr std::uint32_t kDoubleFeed = 0x50000;
    static constexpr std::uint32_t kLampError = 0x60000;
    static constexpr std::uint32_t kHardwareError = 0x70000;
    static constexpr std::uint32_t kIllegalRequest = 0x80000;
    static constexpr std::uint32_t kTimeoutError = 0xA0000;
    static constexpr std::uint32_t kSequenceError = 0xB0000;
    static constexpr std::uint32_t kResourceFailure = 0xC0000;
    static constexpr std::uint32_t kSkew = 0xD0000;

    // What every read and write passes as the transport's limit.
    static constexpr std::uint32_t kTransferLimit = 90000;
    static constexpr std::uint32_t kDefaultTimeout = 90000;  // ms
    static constexpr std::uint32_t kMemoryChunk = 8192;

    // READ and SEND kinds (the `kind` argument).
    enum : unsigned int {
        kImageData = 0,
        kPageInfo1 = 1,      // 80h, qualifier 0000h
        kPageInfo2 = 2,      // 80h, 0004h
        kPageInfo3 = 3,      // 80h, 0001h
        kOperationPanel = 4, // 84h, 8 bytes
        kDocumentReady = 5,  // 8Bh, 1 byte
        kServiceBlock = 6,   // 8Ch, 0000h, 128 bytes
        kSettingsBlock = 7,  // 8Ch, 0001h, 128 bytes
        kEjectStatus = 8,    // A1h, 1 byte
    };

    // The connection's own results.
    static constexpr std::uint32_t kWrongScanner = 0x100;
    static constexpr std::uint32_t kOutOfMemory = 2;
    static constexpr std::uint32_t kBadArgument = 3;
    static constexpr std::uint32_t kCancelled = 0x400000;
    static constexpr std::uint32_t kNoPage = 0x800000;
    static constexpr std::uint32_t kKeptDoubleFeed = 0x90000000;
    static constexpr std::uint32_t kBatchEnded = 0x40000000;
    static constexpr std::uint32_t kFilterFailed = 0x8000001;

    // The calibration data: the key, then per image (front black, front
    // white, back black, back white) its 104-byte descriptor of 13 64-bit
    // words and its pixels.
    static constexpr std::size_t kCalibrationKeyBytes = 64;
    static constexpr std::size_t kShadingDescriptorBytes = 104;
    static constexpr int kCalibrationImages = 4;

    explicit COrvaQZ(const Kez::Platform::Bytes* descriptor);
    ~COrvaQZ() override;

    // The session. OpenSession opens the transport and resets the
    // connection (2 when its locks cannot be made); CloseSession closes it
    // and drops the batch and the calibration. ReserveScan checks the
    // scanner (kWrongScanner for another vendor or device type), waits for
    // it to be ready, reads its limits and reserves it when it asks to be;
    // a reserved connection sends nothing. ReleaseScan gives a reservation
    // back.
    std::uint32_t OpenSession() override;
    std::uint32_t CloseSession() override;
    std::uint32_t ReserveScan() override;
    std::uint32_t ReleaseScan() override;
    std::uint32_t Suspend();
    std::uint32_t Resume();

    // Checks the scanner and, with a record, turns it into the window and
    // scan parameters and sends them; the record gets its scan fields. A
    // failure restores the caller's record. Null: the check only.
    std::uint32_t StartScan(tagScanParam* param) override;

    // Named status queries (see OrvaQZStatus.cpp); an unknown name answers
    // 0 and writes nothing.
    std::uint32_t GetStatus(const char* name, void* out) override;
    std::uint32_t AbortState() override { return mAbortState; }

    // The batch (OrvaQZBatch.cpp). ScanPage waits for the next finished
    // page and describes it; ReadLines copies whole lines of it (1: no
    // page); ScanComplete discards it; FinishScan ends the batch once both
    // threads have ended; AbortScan asks the reader to stop.
    std::uint32_t ScanPage(tagScanParam* param) override;
    std::uint32_t ReadLines(unsigned char* buffer, unsigned int lineBytes, unsigned int* lines) override;
    std::uint32_t ScanComplete() override;
    std::uint32_t FinishScan() override;
    std::uint32_t AbortScan() override;
    void CleanupPageBuffer();
    void CleanupImageBuffer();

    // The processing side (OrvaQZProcessing.cpp): the current page's first
    // error end; the recognition resources; the first finished page as a
    // thumbnail (0 bytes and 1 without one).
    std::uint32_t GetPageError();
    int SetOcrPath(const char* path);
    std::uint32_t GetThumbnailImageInfo(unsigned int* width, unsigned int* height, unsigned int* rowBytes,
                                        unsigned int* bitsPerSample, unsigned int* samplesPerPixel);
    std::uint32_t CopyThumbnailImage(unsigned char* buffer, unsigned char (*cancel)(void*), void* context);

    // The preview filter: the caller's pixel-order image through the
    // filter's normal chain with the settings of a filter dictionary. The
    // result goes back into the caller's buffer when its width and height
    // are unchanged and its rows fit the caller's; otherwise into a new
    // buffer (malloc) stored in `*image`, with the new width, height and
    // bytes per row. A 1-bit result comes as one byte a pixel, FFh for a
    // set bit. 3 for an image that cannot be made, 2 out of memory,
    // kFilterFailed when the filter fails.
    virtual std::uint32_t ApplyImageFilter(unsigned char** image, unsigned int* width, unsigned int* height,
                                           unsigned int* rowBytes, unsigned int bitsPerSample,
                                           unsigned int samplesPerPixel, unsigned int resolution,
                                           const Kez::Platform::DictionaryRef& settings);
    // The final filter: the first finished page, once, in place, with the
    // dictionary's settings and its "CheckBlankPage"; a page found blank
    // keeps no image. 0 without a page or when it was filtered already. A
    // failure leaves the page as it was.
    std::uint32_t ApplyImageFilter(const Kez::Platform::DictionaryRef& settings);

    // Brightness and contrast go to the scanner (no later step changes the
    // page's tones): no bleed-through erasure, automatic size, deskew,
    // prescan or automatic colour, and all four levels non-zero.
    static bool WindowTone(const tagScanParam& p);

    // The reader's pacing: it pauses above `high` buffered bytes, looks
    // every `step`, keeps the scanner awake every `keepAlive` and resumes
    // below `low`; it polls the eject status every `ejectStep` for at most
    // `ejectLimit`, and the panel's keys every `panelLook`.
    struct Pacing {
        std::uint64_t high = 0x25800000;  // 600 MiB
        std::uint64_t low = 0x12C00000;   // 300 MiB
        std::chrono::milliseconds step{1000};
        std::chrono::milliseconds keepAlive{5000};
        std::chrono::milliseconds ejectStep{50};
        std::chrono::milliseconds ejectLimit{30000};
        std::chrono::milliseconds panelLook{2000};
        // The READ of the image data and the band unit of the filter calls
        // (a band holds more than sides x the unit, but the last).
        std::uint32_t chunkBytes = 0x200000;
        std::uint64_t bandUnit = 0x200000;
    };
    void SetPacing(const Pacing& pacing) { mPacing = pacing; }

    // Tests: the allocations a batch makes, and a hook that fails one by
    // answering true.
    enum class Allocation { Chunk, Page, BandImage, FinishedPage };
    void SetAllocationHook(std::function<bool(Allocation)> hook) { mAllocationHook = std::move(hook); }
    std::uint64_t BufferedBytes() const { return mBufferedBytes; }
    std::size_t FinishedPages();

    // Maintenance: read, change and send back a block of the scanner.
    std::uint32_t ClearRollerCounter(unsigned char pad);
    // {total, roller, pad}: 3 without a command when a count would go
    // below zero.
    std::uint32_t SetScanCounter(const unsigned int* counts);
    std::uint32_t SetSerialNumber(const char* serial);  // 16 bytes
    std::uint32_t SetMaxScanLength(unsigned int micrometres);
    // 3, nothing sent, for NaN or a value x 32768 outside 0 to 65535.
    std::uint32_t SetVerticalScalingControlValue(double value);
    std::uint32_t SetDFRLamp(unsigned char on);
    // The panel keys that abort a batch (0, or 8000h for the start key).
    void SetEzKeyAbort(unsigned int mask) { mEzKeyAbort = mask; }
    bool DoubleFeedKept() const { return mDoubleFeedKept; }
    unsigned int EzKeyAbort() const { return mEzKeyAbort; }
    // ERROR CLEAR; the next scan start clears the paper path first.
    std::uint32_t Refresh();
    // While on, ReadLines and ScanComplete keep what they read; switching
    // it off rewinds every finished page.
    std::uint32_t ProtectImageBuffer(unsigned char protect);
    bool ImageBufferProtected() const { return mProtect; }
    // The calibration run (OrvaQZCalibration.cpp), from the parameters
    // StartScan made final: 0 when a calibration for them stands or was
    // made; a command's failure as it is, 0x8000001 for the filter's, 2 or
    // 3 for the work image, kUnknownDeviceError for lines that came short.
    std::uint32_t AdjustLight();
    // Whether a calibration is held (all four references), and each of them:
    // 0 front black, 1 front white, 2 back black, 3 back white (null when
    // there is none).
    bool Calibrated() const;
    const Kez::Morvi::CImg* CalibrationImage(int i) const { return mCalibration.at(static_cast<std::size_t>(i)).get(); }

    // The calibration as bytes: empty until all four images exist; a null
    // `out` does nothing. SetShadingData takes data of exactly that form,
    // every size checked before anything is made; anything else is
    // refused (false) and the calibration kept. Null or empty data is
    // ignored (true).
    void GetShadingData(Kez::Platform::Bytes* out) const;
    bool SetShadingData(const Kez::Platform::Bytes* data);

    const tagScanParam& ScanParam() const { return mParam; }
    std::uint32_t MaxWidth() const { return mMaxWidth; }
    std::uint32_t MaxLength() const { return mMaxLength; }
    std::uint32_t FeedOffset() const { return mFeedOffset; }
    std::uint8_t SensorMode() const { return mSensorMode; }
    bool Reserved() const { return mReserved != 0; }

    // The connection's time-out in ms; 0 stands for kDefaultTimeout.
    void SetTimeout(std::uint32_t milliseconds) { mTimeout = milliseconds; }
    std::uint32_t GetTimeout() const { return mTimeout == 0 ? kDefaultTimeout : mTimeout; }

    // Reads the 8-byte response container from the data stream: a read
    // failure is returned; a non-zero status word gives kCheckCondition;
    // the value (big-endian second word) goes to `value` when given.
    std::uint32_t GetResponseSelf(std::uint32_t* value) override;

    // Container headers: the whole container zeroed and the CDB's
    // operation code set; the header for `length` data bytes and the data
    // zeroed (false, nothing changed, for more than 244 bytes).
    static void SetupCommandContainer(unsigned char opcode, SCommand* command);
    static bool SetupDataContainer(unsigned int length, SCommand* command);

    std::uint32_t ExecTestUnitReady();
    // sense = key << 16 | ASC << 8 | ASCQ; eom = the end-of-medium bit;
    // info = the information field when the incorrect-length bit is set.
    std::uint32_t ExecRequestSense(unsigned int* sense, unsigned char* eom, unsigned int* info);
    // vendor 9, product 17, revision 5 bytes, each NUL-terminated.
    std::uint32_t ExecInquiry(char* vendor, char* product, char* revision, unsigned char* type);
    std::uint32_t ExecInquiryEx(SDeviceCapabilty* capability);
    std::uint32_t ExecReserveUnit();
    std::uint32_t ExecReleaseUnit();
    std::uint32_t ExecSetWindow(const SScanWindow* window);
    std::uint32_t ExecGetWindow(SScanWindow* window);
    // One identifier (count 1) or two (count above 1).
    std::uint32_t ExecScan(unsigned int count, const unsigned char* ids);
    // `length` in: the buffer's size; out: the bytes read.
    std::uint32_t ExecRead(unsigned int* length, unsigned char* buffer, unsigned int kind);
    std::uint32_t ExecSend(unsigned int length, const unsigned char* data, unsigned int kind);
    std::uint32_t ExecDefineScanMode(const SScanModeParam* mode);
    std::uint32_t ExecSetScanParameter(const SScanParameter* parameter, unsigned short side);
    // 0 discharge, 1 load, 2 reset of the paper path; other types send 0.
    std::uint32_t ExecObjectPosition(unsigned int type);
    std::uint32_t ExecStopBatch();
    std::uint32_t ExecGetScannerStatus(unsigned char* a, unsigned char* b);
    std::uint32_t ExecSetAdjustData(const SAdjustInfo* front, const SAdjustInfo* back);
    std::uint32_t ExecGetMemory(unsigned int address, unsigned int length, unsigned char* buffer);
    std::uint32_t ExecErrorClear();

    // The device error of a sense word.
    static std::uint32_t DecodeSense(unsigned int sense);
    // After kNeedsClear clears the connection; after it or kCheckCondition
    // sends REQUEST SENSE and returns the decoded sense (or REQUEST SENSE's
    // own failure); any other result comes back as it is.
    std::uint32_t SenseRecovery(std::uint32_t result);

private:
    using Cdb = std::uint8_t[12];

    // INQUIRY, with the vendor and device type checked.
    std::uint32_t CheckScanner();
    // Up to three TEST UNIT READY; a hardware error ends it at once.
    std::uint32_t WaitUnitReady();
    // Page F0h into the limits and the sensor bit.
    std::uint32_t ReadDeviceCapability();
    // Steps of StartScan after the check.
    std::uint32_t SetupScan(tagScanParam* param);
    // READ of a block; `bytes` must be filled to `size` (a shorter answer
    // is the scanner's fault).
    std::uint32_t ReadBlock(unsigned int kind, std::uint8_t* bytes, unsigned int size);
    // Up to three attempts of `query`: the first good one ends it.
    template <class Query>
    std::uint32_t ThreeAttempts(Query query);
    std::uint32_t Status(const char* name, void* out);
    std::uint32_t BatchTransferCount(std::uint32_t* count);
    // A window's two tone bytes for a side, with or without the tones.
    static void WindowTones(SScanWindow& window, const tagScanParam& p, int side, bool tone);
    void DropCalibration();
    void DropBatch();

    ScannerInfo mInfo{};
    std::uint8_t mReserveRequired = 0;
    std::uint32_t mMaxWidth = 0;   // 1/1200 inch
    std::uint32_t mMaxLength = 0;
    std::uint32_t mFeedOffset = 0;  // micrometres
    std::uint8_t mSensorMode = 0;
    // Shared with the batch's threads.
    std::atomic<std::uint32_t> mAbortState{0};  // 0 none, 1 requested, 2 acknowledged
    std::atomic<unsigned int> mEzKeyAbort{0};
    bool mRefresh = false;
    std::atomic<bool> mDoubleFeedKept{false};
    std::atomic<bool> mProtect{false};
    std::atomic<bool> mReaderRunning{false};
    std::atomic<bool> mProcessing{false};
    std::atomic<std::uint64_t> mBufferedBytes{0};
    std::atomic<std::uint32_t> mReaderError{0};  // the reader's failure between pages
    // A page failed in processing: the batch ends there, and the reader
    // stops the scanner instead of reading the sheets still to come.
    std::atomic<bool> mStopReading{false};
    tagScanParam mParam{};
    std::uint8_t mCalibrationKey[kCalibrationKeyBytes] = {};
    std::array<std::unique_ptr<Kez::Morvi::CImg>, kCalibrationImages> mCalibration;
    // The calibration as the batch's processing thread sees it, copied when
    // the threads start.
    std::array<Kez::Morvi::CImg, kCalibrationImages> mBatchCalibration;
    std::unique_ptr<std::mutex> mPageListMutex, mImageMutex, mCurrentPageMutex;
    std::deque<std::unique_ptr<SPageData>> mPages;      // under mPageListMutex
    std::deque<std::unique_ptr<SImageData>> mImages;    // under mImageMutex
    SPageData* mCurrentPage = nullptr;                  // under mCurrentPageMutex
    std::thread mReader, mProcessor;  // named as below, whichever thread starts them
    static thread_local const COrvaQZ* tReaderOf;  // the connection whose reader this thread is
    Pacing mPacing;
    std::function<bool(Allocation)> mAllocationHook;
    // "Something changed": a page, an entry, a finished page, a page taken.
    std::mutex mSignalMutex;
    std::condition_variable mSignal;
    std::uint64_t mSignalCount = 0;

    bool Fails(Allocation what) const { return mAllocationHook && mAllocationHook(what); }
    std::uint64_t SignalCount();
    void Signal();
    // Waits for a signal after `seen`, at most `limit`.
    void WaitSignal(std::uint64_t seen, std::chrono::milliseconds limit);
    std::uint32_t StartThreads();
    void JoinThreads();
    void ScanImage();
    std::uint32_t ReadPage(SPageData& page, const tagScanParam& p, int pageNumber, bool* batchEnded,
                           std::uint64_t* lastPanelLook);
    std::uint32_t EndOfPage(SPageData& page, const tagScanParam& p);
    std::uint32_t Throttle();
    void ProcessingThread();
    std::uint32_t ImageProcessing();
    void FilePage(std::unique_ptr<SImageData> page);
    void FileErrorPage(std::uint32_t code);

    // Steps 1 and 2.
    std::uint32_t SendCommand(const Cdb& cdb, std::uint32_t* value);
    std::uint32_t ExchangeNone(const Cdb& cdb);
    std::uint32_t ExchangeOut(const Cdb& cdb, const std::uint8_t* data, std::uint32_t length);
    // `length` in: bytes wanted; out: bytes read. With `offered` set the
    // first response's value cuts the length (READ).
    std::uint32_t ExchangeIn(const Cdb& cdb, std::uint8_t* buffer, std::uint32_t* length, bool offered);
    // One data-phase read of exactly what the transport delivers, no more
    // than `*length`.
    std::uint32_t ReadChecked(std::uint8_t* buffer, std::uint32_t* length);

    std::uint32_t mTimeout = 0;
};
