// The shared state of one running job (batch scan, prescan, image
// processing): the flags the host raises and the scan stage obeys, the
// paper counters, the counters that tell the host finished images wait,
// the panel-button bits gathered during the batch, and the scan-ahead
// semaphore that keeps the scan stage from feeding more sheets than the
// host has room for. Every stage and the job hold a pointer; the job owns it.
//
// Scan ahead: the limit N is the application's maximum when it is not 0,
// else the model's. The scan stage takes room (page_lock) before each
// sheet; release_image gives it back as the host releases pages (and as
// blank pages are dropped). The semaphore's count is N + waits - posts,
// kept exact under the semaphore's own lock. page_force_unlock tears the
// limit down for the rest of the job: forced is set and every waiter woken
// on every call, and one post is made when no sheet holds room unreturned
// (count >= N); from then on page_lock, page_unlock and release_image do
// nothing.
//
// Room given back per released page:
//   simplex                                  every page
//   duplex, mixed images, folio              every page (one per sheet)
//   duplex, mixed images, no folio           every second release
//   duplex, separate images, folio or the
//     scanner reading one side per sheet     every page
//   duplex, separate images, no folio, the
//     scanner reading both sides             every second release
// Under the two "every second release" rules the image processing gives
// an account of each sheet (sheet_processed: its sides and how many of
// them go to the host): a sheet that sends none gives its room back at
// once, any other with the host's release of its last page. The host
// releases pages in sheet order, so the accounts wait in a queue in that
// order. Counting a sheet's releases over all sheets instead let a later
// sheet's blank drop pair with the host's release of an earlier sheet's
// first page: that sheet's room came back half a sheet early, and the
// scan stage fed one sheet beyond the limit. Host releases with no
// account waiting (a stage that gives none) are counted in pairs over the
// duplex releases, as the scanned page count cannot be (two threads and
// a taken-over prescan move it). A missing post would stall the scan for
// ever, an extra one only loosens the bound by a sheet.
//
// Four mutexes guard four groups (page: scanned page count and the release
// decision; image status; image information; panel), and no operation
// takes two. Flags and paper counts are atomic words.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "Core/Messages.h"

class CKezDriver;
class CStreamCmd;
class IScan;

class CSequenceCtrl {
public:
    // Takes the paper counts of `previous` (a prescan the batch scan took
    // over), when given.
    CSequenceCtrl(CKezDriver* driver, IScan* previous);
    ~CSequenceCtrl();
    CSequenceCtrl(const CSequenceCtrl&) = delete;
    CSequenceCtrl& operator=(const CSequenceCtrl&) = delete;

    // init_page_control with its log lines: 0.
    long init();
    // Builds the scan-ahead semaphore (a new one replaces any earlier): 0.
    long init_page_control();

    void scanning(bool on) { m_scanning = on; }
    bool scanning() const { return m_scanning; }
    void abort() { m_abort = true; }
    bool is_abort() const { return m_abort; }
    void stopbatch() { m_stopbatch = true; }
    bool is_stopbatch() const { return m_stopbatch; }
    void internal_error() { m_internal_error = true; }
    bool is_internal_error() const { return m_internal_error; }
    void end_batch() { m_scan_done = true; }
    bool is_scan_done() const { return m_scan_done; }
    bool is_forced() const { return m_forced; }

    void paper_count(std::int64_t n) { m_paper_count = n; }
    std::int64_t paper_count() const { return m_paper_count; }
    void skipped_paper_count_up() { ++m_skipped_paper_count; }
    std::int64_t skipped_paper_count() const { return m_skipped_paper_count; }

    void page_lock();
    void page_unlock();
    void page_force_unlock();
    void release_image();
    // The image processing's account of one sheet before it writes any of
    // its pages: `kept` of its `sides` go to the host, the others were
    // dropped as blank.
    void sheet_processed(long sides, long kept);
    void scanned_page_count();
    std::int64_t scanned_pages();
    bool mixed_image() const;
    // The scan-ahead limit N and the count N + waits - posts; 0 before
    // init_page_control.
    long scanahead_limit() const;
    long scanahead_count() const;

    void cmp_1proc_done();
    void release_cmp_image();
    void cmp_endpage_done();
    void image_status(std::int64_t status);
    long get_image_status(long& images, long& status);
    long get_imageinfo_status(long& infos);

    // ORs a panel READ answer into the gathered bits.
    void panel_or(const CStreamCmd& answer);
    // ORs the gathered bits into the host's panel READ and clears them.
    void panel_take(CStreamCmd& host);

private:
    void unlockStep();
    // Room comes back per sheet, by its two sides (the rules above).
    bool per_sheet() const;

    std::mutex m_page_mutex;
    CKezDriver* m_driver;
    std::atomic<bool> m_scanning{false};
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_stopbatch{false};
    std::atomic<bool> m_internal_error{false};
    std::atomic<bool> m_scan_done{false};
    std::atomic<std::int64_t> m_skipped_paper_count{0};
    std::atomic<bool> m_forced{false};
    std::atomic<std::int64_t> m_paper_count{0};
    std::unique_ptr<CNamedSemaphore> m_sem;
    std::int64_t m_scanned_page_count = 0;
    // Releases counted by the duplex rules without an account.
    std::int64_t m_sheet_releases = 0;
    // The pages each accounted sheet still has with the host, in order.
    std::deque<long> m_sheet_pages;
    std::int64_t m_cmp_images = 0;
    std::int64_t m_image_status = 0;
    std::mutex m_image_status_mutex;
    std::int64_t m_pages_completed = 0;
    std::mutex m_image_info_mutex;
    std::unique_ptr<CStreamCmd> m_panel;
    std::mutex m_panel_mutex;
};
