// The interfaces through which the driver meets its command processors,
// its scan jobs with their pages and paper counters, and the scan-history
// agent. The classes behind them come with the pipeline; until then the
// driver holds none of them.
#pragma once

#include <cstdint>
#include <cstring>

class CCommand;
class CKezDriver;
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

// The scan-history agent. The driver creates none yet.
class CTallyo {
public:
    struct Record {
        char ScanHistoryDate[32];
        std::int32_t ScanHistoryResult;
        std::int32_t ScanHistoryPageCount;
        std::int32_t InfoScanCount;
        std::int32_t InfoRollerCount;
        char InfoTimeStamp[32];
        unsigned char InfoFirmError[192];
    };
    static_assert(sizeof(Record) == 272);

    explicit CTallyo(CKezDriver* driver) : m_driver(driver) { std::memset(&m_info, 0, sizeof m_info); }

private:
    Record m_info;
    CKezDriver* m_driver;
};
