// The virtual scanner's one device driver: it probes the scanner, owns
// everything a probed scanner needs (scanner object, settings, model
// information, calibration, scan jobs, scan-history agent), keeps the
// table of command processors and routes every command block to its
// processor or unchanged to the scanner.
//
// The command entries take the host's CDB as a pointer and a length: at
// most 10 of the bytes passed are copied into a zeroed 10-byte block before
// anything reads it, so a short CDB is never read past its end whatever
// its operation code says. A null CDB, a length below 1, a null data
// pointer with a non-zero length, or a data length beyond signed 64 bits
// is refused with invalid parameter (5/26h/00h), 5.
//
// The probe registers the command processors (Processors.h): the
// driver's own and the model's, the scan-parameter pair only for a model
// whose command set has them. A job's pages die with it, so whenever the
// driver destroys a job the processors forget their per-scan state (the
// READ processor its page), as they do before every new job.
//
// The probe and the restore from captured files both make the scan-history
// agent (Core/Jobs.h) and run its init; after a restore, which has no
// device, the sense its failing commands left is cleared.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "Command/BasicCommands.h"
#include "Core/Jobs.h"
#include "Core/ProbeInformation.h"
#include "Core/Scanner.h"
#include "Core/ScannerInformation.h"
#include "Core/Settings.h"

class CKezDriver {
public:
    CKezDriver();
    ~CKezDriver();
    CKezDriver(const CKezDriver&) = delete;
    CKezDriver& operator=(const CKezDriver&) = delete;

    // 0, or 2, 3, 6, 7 or 9 (result codes of the C interface).
    long Probe(tagPROBE_INFORMATION* record);
    // The same set-up from the captured settings file, with no device: 0,
    // 3, or -1 when the file cannot be read.
    long Deserialize(tagPROBE_INFORMATION* record);
    void Terminate();

    // The host's command entries.
    long CommandWrite(const unsigned char* cdb, long cdb_length, unsigned char* data, unsigned long length);
    long CommandRead(const unsigned char* cdb, long cdb_length, unsigned char* data, unsigned long length);
    long CommandNone(const unsigned char* cdb, long cdb_length);
    long CommandWrite(CCommand& command);
    long CommandRead(CCommand& command);
    long CommandNone(CCommand& command);
    long Command(const unsigned char* cdb, long cdb_length, unsigned char* data, unsigned long length);

    // Straight to the scanner's device, no lookup, no host command log.
    long exec_write(unsigned char* cdb, long cdb_length, unsigned char* data, unsigned long length);
    long exec_read(unsigned char* cdb, long cdb_length, unsigned char* data, unsigned long length);
    long exec_none(unsigned char* cdb, long cdb_length);
    long exec_write(CCommand& command);
    long exec_read(CCommand& command);
    long exec_none(CCommand& command);

    long Scan(CScanCmd& command);
    long Prescan(CScanCmd& command);

    // Error state (the scanner object's two sense records); each setter 5.
    long nomemory();
    long nopaper();
    long bad_sequence();
    long invalid_param();
    long set_error(const CSenseCmd& sense);
    long information_bytes(long residue);
    bool has_error() const;
    void get_error(CSenseCmd& out);
    // Clears both sense records.
    void error_clear();

    // Jobs.
    bool scanning();
    long has_paper(bool& paper);
    long get_image_status(long& images, long& pages);
    long get_imageinfo_status(long& infos);
    bool abortable();
    long next_is(CSenseCmd& sense);
    long stopbatch();
    long read_panel(CStreamCmd& command);
    bool is_prescan() const { return m_prescan != nullptr; }
    long image_information(CCommand& command);
    long get_image(IPage** page);
    void release_image();
    void refresh_proc();
    long start_scan();
    long start_prescan();
    long white_scan();
    long start_ip(long index);
    void abort();

    void store(CCommand& command);
    long cmdversion() const;

    CScanner* scanner() const { return m_scanner.get(); }
    CSettings* settings() const { return m_settings.get(); }
    CScannerInformation* scanner_information() const { return m_info.get(); }
    IAdjust* adjuster() const { return m_adjust.get(); }
    CTallyo* agent() const { return m_agent.get(); }
    std::size_t processor_count() const { return m_tags_m.size(); }

private:
    // Tests hand the driver jobs of their own through it (tests only).
    friend class CKezDriverTestSeam;

    long init_command_proc();
    long noScanner() const { return 5; }
    long dispatchRaw(int kind, const unsigned char* cdb, long cdb_length, unsigned char* data, unsigned long length);
    CCmdProc* lookup(unsigned char code) const;
    void clearSenses();
    // Destroys the named jobs; when any existed the processors forget
    // their per-scan state.
    void dropJobs(bool white, bool scan, bool prescan);

    std::unique_ptr<CScanner> m_scanner;
    std::unique_ptr<CSettings> m_settings;
    std::unique_ptr<IAdjust> m_adjust;
    std::unique_ptr<IScan> m_scan;
    std::unique_ptr<IScan> m_prescan;
    std::unique_ptr<IScan> m_white_scan;
    std::unique_ptr<CBatchInformation> m_batch_info;
    std::unique_ptr<CScannerInformation> m_info;
    std::unique_ptr<CTallyo> m_agent;
    std::vector<std::unique_ptr<CCmdProc>> m_procs;
    std::map<signed char, CCmdProc*> m_tags_m;
};
