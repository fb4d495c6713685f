// The scan jobs without threads: every stage runs to its end, one after
// another, in the caller's (the host's) thread, so a whole batch passes
// each queue before the next stage starts.
//
// CPrescan scans a flatbed sheet once, processes it, keeps a copy of every
// message of that result in a stock queue, runs the re-processing stage and
// the compression stage over it and builds the first page before start
// returns. A later start re-processes the stored copy with the current
// settings (no scan), leaving the stock for a further start or the batch.
// A batch scan that takes the prescan over (Core/BatchScan.h) has the
// stored sheet replayed into its queue 3 (proc), which consumes the stock:
// from MSG_START_BATCH on, without MSG_ERROR and MSG_END_BATCH.
//
//   first start   scan -> image processing -> stock (copies kept) ->
//                 re-processing -> compression -> first page
//   later start   stock replayed (kept) -> re-processing -> compression
//   batch         stock moved -> re-processing into the batch's queue 3
//
// All stages of a prescan use the one work queue as input and output: each
// pops its batch from the front and pushes its results to the back.
//
// CIP processes one captured page (Core/FileScanSequence.h): the file scan
// stage, decompression when the scanner sent compressed data, image
// processing and compression, each into a queue of its own; the end stage
// hands the pages out when the host reads.
//
// As no later stage runs while one fills a queue, these queues are serial
// (Core/Messages.h): they never wait. Each has room for a whole sheet
// (serial_queue_capacity); a push beyond that fails its stage with
// out-of-memory sense, which reaches the host through the end stage. The
// scan-ahead limit is lifted for the same reason (nobody releases a page
// while the scan stage runs).
#pragma once

#include <memory>

#include "Core/BatchScan.h"
#include "Core/Jobs.h"
#include "Core/Messages.h"

// The fewest messages a serial queue holds.
inline constexpr long kSerialQueueLeast = 200;

// Room for the window's longest sheet, both sides, as its messages pass
// the stages (raw bands, information records, processed pages, framing),
// never less than kSerialQueueLeast.
long serial_queue_capacity(CKezDriver* driver);

// What the two jobs share: the end stage's answers and the batch control.
class CSerialJob : public CStagedJob {
public:
    CSerialJob(CKezDriver* driver, const char* name);
    ~CSerialJob() override;
    CSerialJob(const CSerialJob&) = delete;
    CSerialJob& operator=(const CSerialJob&) = delete;
    long image(IPage** page) override;
    long release_image() override;
    long has_paper(bool& paper) override;
    long image_information(CCommand& command) override;
    bool abortable() override;

    CSequenceCtrl* ctrl() const override { return m_ctrl.get(); }

protected:
    // A new batch control with its scan-ahead semaphore, the limit lifted:
    // 0 or the failing step's status.
    long init_ctrl();
    // Runs a stage in this thread; anything it throws ends `out`'s stream
    // with out-of-memory sense, so the later stages still finish.
    void run(IScanSequence* stage, CKezMsgQueue& out);
    void run(IMidSequence* stage, CKezMsgQueue& out);
    // "no memory %d %s" with the line, the out-of-memory result.
    long no_memory(int line);
    // Keeps a stage the scanner information made in `slot`: false when it
    // made none.
    template <class Stage, class Made>
    static bool take(std::unique_ptr<Stage>& slot, Made* made) {
        slot.reset(made);
        return made != nullptr;
    }

    IEndSequence* end_stage() const override { return m_end.get(); }

    const char* m_name;
    std::unique_ptr<IEndSequence> m_end;
    std::unique_ptr<CSequenceCtrl> m_ctrl;
};

class CPrescan final : public CSerialJob, public IPrescanReplay {
public:
    explicit CPrescan(CKezDriver* driver);
    ~CPrescan() override;

    // The first start scans; a later one re-processes the stock.
    long start() override;
    // True while no prescan has run yet.
    bool is_first() const { return m_end == nullptr; }
    long send_cmds();
    // The replay into a batch's queue (before the batch's threads start).
    long proc(CKezMsgQueue& target) override;
    // Frees what the work queue holds.
    void clean_queue();

    long init_proc_class();
    long execute();
    long init_proc_class_2();
    long execute_2();

    // Messages the stock holds (tests).
    long stock_size() const { return m_stock.size(); }

private:
    // Runs the end stage's first page: 0 or its result.
    long first_page();

    CKezMsgQueue m_queue;
    CKezMsgQueue m_stock;
    std::unique_ptr<IScanSequence> m_scan;
    std::unique_ptr<IScanSequence> m_replay;
    std::unique_ptr<IMidSequence> m_ip;
    std::unique_ptr<IMidSequence> m_stock_sequence;
    std::unique_ptr<IMidSequence> m_ip2;
    std::unique_ptr<IMidSequence> m_cmp;
};

class CIP final : public CSerialJob {
public:
    CIP(CKezDriver* driver, long index);
    ~CIP() override;

    long start() override;
    long init_proc_class();
    long execute();

private:
    CKezMsgQueue m_queue1;
    CKezMsgQueue m_queue2;
    CKezMsgQueue m_queue3;
    CKezMsgQueue m_queue4;
    std::unique_ptr<IScanSequence> m_scan;
    std::unique_ptr<IMidSequence> m_decmp;
    std::unique_ptr<IMidSequence> m_ip;
    std::unique_ptr<IMidSequence> m_cmp;
    long m_index;
};
