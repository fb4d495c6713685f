// The interfaces through which the driver meets its command processors,
// its scan jobs with their pages and paper counters, and the scan-history
// agent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Core/Device.h"

class CCommand;
class CKezDriver;
class CSequenceCtrl;
class IEndSequence;
class CSenseCmd;
class CStreamCmd;

// A command processor: emulates one operation code for the host. Created
// with new and owned by the driver.
class CCmdProc {
public:
    explicit CCmdProc(CKezDriver* parent) : m_parent(parent) {}
    virtual ~CCmdProc() = default;
    virtual long Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) = 0;
    virtual unsigned char id() const = 0;
    // Forgets per-scan state.
    virtual void refresh() {}

protected:
    CKezDriver* m_parent;
};

// A finished page as the READ processor copies it.
class IPage {
public:
    virtual ~IPage() = default;
    virtual unsigned char* img() = 0;
    virtual long width() = 0;
    virtual long height() = 0;
    virtual long sync() = 0;
    virtual long size() = 0;
    virtual long bps() = 0;
    virtual long spp() = 0;
    virtual long dpi() = 0;
    virtual long cmp() = 0;
    virtual long quality() = 0;
};

// A job's paper counters. No virtual destructor: the holder deletes it as
// a CBatchInformation.
class IBatchInformation {
public:
    virtual long paper_count() = 0;
    virtual long skipped_paper_count() = 0;
    virtual long image_information(CCommand& command) = 0;

protected:
    ~IBatchInformation() = default;
};

class CBatchInformation final : public IBatchInformation {
public:
    CBatchInformation(long paper, long skipped, CKezDriver* driver)
        : m_paper(paper), m_skipped(skipped), m_driver(driver) {}
    ~CBatchInformation() = default;
    long paper_count() override { return m_paper; }
    long skipped_paper_count() override { return m_skipped; }
    // Answers a batch-status READ (8Ch/99h) from the counters; 5 with
    // command sequence error for any other.
    long image_information(CCommand& command) override;

private:
    long m_paper;
    long m_skipped;
    CKezDriver* m_driver;
};

// A scan job: batch scan, prescan or image processing of captured files.
class IScan {
public:
    virtual ~IScan() = default;
    virtual long start() = 0;
    virtual long image(IPage** page) = 0;
    virtual long release_image() = 0;
    virtual long has_paper(bool& paper) = 0;
    virtual long image_information(CCommand& command) = 0;
    virtual bool scanning() = 0;
    virtual bool abortable() = 0;
    virtual long abort() = 0;
    virtual long stopbatch() = 0;
    virtual long get_image_status(long& images, long& pages) = 0;
    virtual long get_imageinfo_status(long& infos) = 0;
    // A new snapshot of the paper counters; the caller owns it.
    virtual CBatchInformation* batchinfo() = 0;
    virtual long read_panel(CStreamCmd&) { return 0; }
    virtual long next_is(CSenseCmd&) { return 0; }

    // A 256-entry gradation table for one colour (2 gray, 4 blue, 8 green,
    // 16 red) from brightness and contrast, through the model's tone
    // curve; an all-zero result becomes the identity ramp.
    static void gamma(void* out, long ignored, long brightness, long contrast, long colour);
};

// A job made of stages: what it answers from its end stage and its batch
// control in the same way whatever the job, both null until its first
// start (nothing to do then, or command sequence error). The job owns both,
// and the order they go in at its end with its queues and threads; this
// reaches them through `end_stage` and `ctrl`.
class CStagedJob : public IScan {
public:
    bool scanning() override;
    long abort() override;
    long stopbatch() override;
    long get_image_status(long& images, long& status) override;
    long get_imageinfo_status(long& infos) override;
    CBatchInformation* batchinfo() override;

    virtual CSequenceCtrl* ctrl() const = 0;

protected:
    explicit CStagedJob(CKezDriver* driver) : m_parent(driver) {}
    virtual IEndSequence* end_stage() const = 0;

    CKezDriver* m_parent;
};

// The scan-history agent: reports to the device-management agent library
// "libVeskar.so", when one is installed, the scanner's serial number and
// firmware version once per probe and one scan-history record at the end
// of every batch. Without the library everything else works unchanged and
// only the log notes its absence.
//
// The library is looked for as "libVeskar.so" in the lib root when that
// is a regular file, else under the bare name through the loader's search;
// never in the working folder, and no candidate is opened just to test it.
// Once open it stays open until the agent is destroyed, also when one of
// its three functions is missing (then nothing is bound and nothing is
// called, but the batches still fill and log the record).
//
// The agent's READ, SERVICE and error-history commands go through the
// driver's command entry as reads; their results are ignored, so a failed
// one leaves cleared buffers: zero counters, an empty error history.
// init runs in the host's thread, start_batch and end_batch in the scan
// stage's; the library's functions are called without a lock.
class CTallyo {
public:
    // The record handed to the library by address: integers in the
    // machine's byte order, texts NUL-terminated.
    struct Record {
        char ScanHistoryDate[32];  // local time at the batch's start, "%04d%02d%02d%02d%02d%02d"
        std::int32_t ScanHistoryResult;
        std::int32_t ScanHistoryPageCount;
        std::int32_t InfoScanCount;    // the scanner's paper counter
        std::int32_t InfoRollerCount;  // paper counter minus part-1 counter
        char InfoTimeStamp[32];        // local time at the batch's end
        unsigned char InfoFirmError[192];  // the error history, 16 entries of 12 bytes
    };
    static_assert(sizeof(Record) == 272);
    static_assert(offsetof(Record, ScanHistoryDate) == 0);
    static_assert(offsetof(Record, ScanHistoryResult) == 32);
    static_assert(offsetof(Record, ScanHistoryPageCount) == 36);
    static_assert(offsetof(Record, InfoScanCount) == 40);
    static_assert(offsetof(Record, InfoRollerCount) == 44);
    static_assert(offsetof(Record, InfoTimeStamp) == 48);
    static_assert(offsetof(Record, InfoFirmError) == 80);

    using TextFunc = void (*)(const char*);
    using TableFunc = void (*)(const void*);

    // The library and its three functions, null until bound.
    class CVeskarDll : public CDll {
    public:
        static constexpr const char* kFileName = "libVeskar.so";
        // The lib root's copy when it is a regular file, else the bare name.
        char* path(char* buffer) override;
        // Binds the three in order, stopping at the first missing: 0 or -1.
        long proc() override;

        TextFunc setSerialNumber = nullptr;
        TextFunc setFirmVersion = nullptr;
        TableFunc setNewScanHistoryTable = nullptr;
    };

    explicit CTallyo(CKezDriver* driver) : m_driver(driver) { std::memset(&m_info, 0, sizeof m_info); }
    ~CTallyo();
    CTallyo(const CTallyo&) = delete;
    CTallyo& operator=(const CTallyo&) = delete;

    // Loads the library and reports serial number and firmware version.
    void init();
    // Stamps the batch's start.
    void start_batch();
    // Completes the record for a batch of `pages` pages that ended with
    // `sense` and hands it to the library.
    void end_batch(long pages, CSenseCmd& sense);
    void uninit();
    // The record's result code of a batch's sense: 0 no paper (a batch's
    // regular end), 7 jam, 20 double feed, 17 anything else.
    static long sense2tallyoerror(CSenseCmd& sense);

    bool loaded() const { return m_dll.loaded(); }
    const Record& info() const { return m_info; }

private:
    Record m_info;
    CKezDriver* m_driver;
    CVeskarDll m_dll;
};
