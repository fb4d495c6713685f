// The batch scan job: what the driver creates when the host sends SCAN.
// It owns the pipeline of one batch: the scan stage, the middle stages,
// the end stage, the four queues between them, the batch control and four
// threads; the host's thread takes finished pages from the end stage.
//
//   scan thread     scan stage          -> queue 1
//   decmp thread    decompression stage  queue 1 -> queue 2 (only when the
//                                        scanner sends compressed data)
//   ip thread       image processing     queue 2 (or 1) -> queue 3
//   cmp thread      compression          queue 3 -> queue 4
//   host thread     end stage            queue 4 -> pages
//
// All four threads are started, also the decompression thread when there
// is no decompression stage: it then only logs that it is not used.
//
// A model with an external processing program (the "morvi.out" marker)
// builds no middle stage, so nothing would ever write queue 4 and the host
// would wait for a page for ever: such a batch is refused at start with
// command sequence error (5/2Ch/00h) and a line naming the marker.
//
// A prescan job handed over by the driver is replayed in front of the
// scanned sheets (into queue 3, before the threads start). For a flatbed
// without document feeder no thread starts at all: the stored page, a
// no-paper error and the end of the batch pass the compression stage in
// the caller's thread before start returns.
//
// Teardown, in this order: the end stage (while the batch still counts as
// scanning it raises stop batch, opens the scan-ahead semaphore for good
// and drains queue 4, so every thread can finish); the threads joined,
// scan, decompression, image processing, compression; whatever is still
// queued (a batch the host left after an error) is freed; then the prescan
// job, the batch control, the stages and the queues. A thread that cannot
// be created fails the start with out of memory; the job ends the streams
// of the stages that did not start, so the ones that did finish and are
// joined.
#pragma once

#include <atomic>
#include <memory>

#include "Core/Jobs.h"
#include "Core/Messages.h"

class CKezDriver;
class CSequenceCtrl;
class IScanSequence;
class IMidSequence;
class IEndSequence;

// A prescan job that a batch can take over: it replays its stored sheet
// into the batch's queue in front of the image-processing output.
class IPrescanReplay {
public:
    // Pushes the stored sheet's messages (no MSG_ERROR, no MSG_END_BATCH)
    // into `target`: 0 or a result code.
    virtual long proc(CKezMsgQueue& target) = 0;

protected:
    ~IPrescanReplay() = default;
};

class CBatchScan : public CStagedJob {
public:
    // Takes the prescan job over (null when there was none).
    CBatchScan(CKezDriver* driver, IScan* prescan);
    ~CBatchScan() override;
    CBatchScan(const CBatchScan&) = delete;
    CBatchScan& operator=(const CBatchScan&) = delete;

    // send_cmds, init_proc_class, execute: 0 or the failing step's status.
    long start() override;
    long image(IPage** page) override;
    long release_image() override;
    long has_paper(bool& paper) override;
    long image_information(CCommand& command) override;
    bool abortable() override;
    long read_panel(CStreamCmd& command) override;
    long next_is(CSenseCmd& sense) override;

    // Queues, batch control and stages (and the prescan replay).
    long init_proc_class();
    // Starts the four threads (none for a taken-over flatbed prescan).
    long execute();
    bool after_prescan() const { return m_prescan != nullptr; }

    // The thread bodies.
    void scan_thread();
    void decmp_thread();
    void ip_thread();
    void cmp_thread();

    // The batch control (null before init_proc_class).
    CSequenceCtrl* ctrl() const override { return m_ctrl.get(); }

private:
    // Tests make one thread's creation fail through it.
    friend class CBatchScanTestSeam;

    // True when the scanner sends compressed data.
    bool compressed() const;
    // True when every thread the chain needs was started.
    bool threads_started() const;
    // True for a taken-over prescan of a flatbed without document feeder.
    // After a failed thread creation: the streams of stages that do not
    // run are ended, so the ones that run finish.
    void end_missing_streams();

    IEndSequence* end_stage() const override { return m_end.get(); }

    // Declared before the stages and threads: destroyed last, 4 to 1.
    CKezMsgQueue m_queue1;
    CKezMsgQueue m_queue2;
    CKezMsgQueue m_queue3;
    CKezMsgQueue m_queue4;
    kezthread m_scan_thread;
    kezthread m_decmp_thread;
    kezthread m_ip_thread;
    kezthread m_cmp_thread;
    std::unique_ptr<IScanSequence> m_scan;
    std::unique_ptr<IMidSequence> m_decmp;
    std::unique_ptr<IMidSequence> m_ip;
    std::unique_ptr<IMidSequence> m_cmp;
    std::unique_ptr<IEndSequence> m_end;
    std::unique_ptr<CSequenceCtrl> m_ctrl;
    std::unique_ptr<IScan> m_prescan;
    // Set by each thread as its body returns.
    std::atomic<bool> m_scan_done{false};
    std::atomic<bool> m_decmp_done{false};
    std::atomic<bool> m_ip_done{false};
    std::atomic<bool> m_cmp_done{false};
    bool m_no_threads = false;
    // The thread (0 scan ... 3 compression) whose creation fails; -1 none.
    int m_refused_thread = -1;
};

// Clears the batch bit of the scanner copy's both-sides scan-parameter page
// and sends it, when the command set has those pages and either copy asks
// for more than 400 dpi: 0, or 5 when the scanner refuses it.
long send_cmds(CKezDriver* driver);
// True when the first `length` bytes are all zero.
bool no_data(const char* data, long length);

// The thread entry functions (the job as argument): title the thread for
// the log and run its body.
void* scan_thread_global(void* job);
void* decmp_thread_global(void* job);
void* ip_thread_global(void* job);
void* cmp_thread_global(void* job);
