/*
 * Runs scan jobs stage by stage in the calling thread, with messages passing through queues that
 * do not wait. A start builds the control, the queues and the stages, then lets each stage work
 * through the whole batch before the next one begins. A stage that fails with a standard exception
 * has its output closed by an error and an end message, so the following stages can still finish.
 * The prescan keeps its processed sheet in a stock and can replay it with new settings or into a
 * batch's queue, while the captured-page job runs a plain chain from file to compression. The host
 * then reads the result through the end stage.
 */
#include "Core/SerialJobs.h"

#include <algorithm>
#include <exception>
#include <new>

#include "Command/ScanParam.h"
#include "Command/SenseCmd.h"
#include "Core/Driver.h"
#include "Core/EndSequence.h"
#include "Core/Log.h"
#include "Core/MidSequence.h"
#include "Core/ScanSequence.h"
#include "Core/SequenceCtrl.h"
#include "Kez/Img.h"

namespace {

// Information records of one side image, with those the image processing
// adds: more than any model reads.
constexpr long kRecordsPerImage = 16;

// Frees whatever a serial queue holds.
void freeQueued(CKezMsgQueue& queue) {
    // A popped null is an end marker without an object; deleting it does nothing.
    while (queue.size() > 0) {
        CMsg* msg = nullptr;
        queue.pop(msg);
        delete msg;
    }
}

// Ends a stream whose stage failed: out-of-memory sense, then the end. A
// serial queue always has room for both.
void endWithNoMemory(CKezMsgQueue& out) {
    CSenseCmd sense;
    sense.nomemory();
    // Both messages are allocated without throwing, as this runs while another failure is being
    // handled. A failed allocation gives null, which a reader takes as the end of the stream, so
    // it stops either way.
    for (CMsg* msg : {static_cast<CMsg*>(new (std::nothrow) CErrorMsg(sense)),
                      static_cast<CMsg*>(new (std::nothrow) CMsg(MSG_END_BATCH))}) {
        try {
            out.push(msg);
        } catch (const std::bad_alloc&) {
            delete msg;
        }
        if (msg == nullptr) return;  // a null already ends the stream
    }
}

// Missing settings count as uncompressed, which makes CIP leave the decompression stage out.
bool compressedFromScanner(CKezDriver* driver) {
    const CSettings* s = driver != nullptr ? driver->settings() : nullptr;
    return s != nullptr && s->compression_type_from_scanner() != 0;
}

}  // namespace

long serial_queue_capacity(CKezDriver* driver) {
    const CSettings* s = driver != nullptr ? driver->settings() : nullptr;
    CScannerInformation* info = driver != nullptr ? driver->scanner_information() : nullptr;
    if (s == nullptr || info == nullptr) return kSerialQueueLeast;
    Kez::tagIMAGEINFO band{};
    info->makeinfo(&band);
    // The longest sheet the window may give: its own length or the
    // scanner's largest, in lines.
    const long lines = std::max({s->length_from_scanner(false), s->max_length_of_scanner_from_scanner(false), 1L});
    // Kept at 1 or more because it divides the line count below.
    const long bandLines = std::max<long>(static_cast<long>(band.lHeight), 1);
    // One more band for a last one cut short.
    const long bands = lines / bandLines + 2;
    // For 3508 lines in bands of 64 the division gives 54 whole bands, or 3456 lines; the 52 lines
    // left over make a 55th, and the 56th is spare.
    const long sides = s->duplex_from_scanner() ? 2 : 1;
    // A mixed image brings both sides as one image, so its framing and records are counted once.
    const long images = info->mixed_image() ? 1 : sides;
    // As scanned: per image MSG_START_PAGE, MSG_START_IMAGE, the bands,
    // MSG_END_IMAGE, MSG_START_INFO, the records, MSG_END_INFO; the sheet's
    // MSG_END_PAGE. As processed: a page of its own per side. A prescan
    // holds the tail of one while it writes the other into the same queue.
    const long scanned = images * (5 + bands + kRecordsPerImage) + 1;
    // With 56 bands and two separate images, scanned is 2 * (5 + 56 + 16) + 1 = 155 and processed
    // is 2 * (8 + 16) = 48; with 3 for the batch that makes 206, just above the least size. Bands
    // of 256 lines give 15 per image and a sum of 124, so the least size of 200 is used.
    const long processed = sides * (8 + kRecordsPerImage);
    // MSG_START_BATCH, MSG_ERROR, MSG_END_BATCH.
    return std::max(kSerialQueueLeast, 3 + scanned + processed);
}

// ---------------------------------------------------------------- shared

CSerialJob::CSerialJob(CKezDriver* driver, const char* name) : CStagedJob(driver), m_name(name) {}

// The derived job has freed everything in its own destructor.
CSerialJob::~CSerialJob() = default;

// Has to run before any stage is created, since the stages receive m_ctrl as a plain pointer. The
// previous job is null, so the paper counts start at 0.
long CSerialJob::init_ctrl() {
    m_ctrl = std::make_unique<CSequenceCtrl>(m_parent, nullptr);
    WriteLog("CSequenceCtrl::init() start");
    if (const long r = m_ctrl->init_page_control(); r != 0) {
        WriteErrorLog("init_page_control() error L:%d F:%s", 121, "Scan");
        return r;
    }
    WriteLog("CSequenceCtrl::init() end");
    // Nobody releases a page while the scan stage runs in this thread.
    m_ctrl->page_force_unlock();
    return 0;
}

// The line is a fixed number given by the caller; in the log it tells which creation step failed.
long CSerialJob::no_memory(int line) {
    WriteErrorLog("no memory %d %s", line, "Scan");
    return m_parent->nomemory();
}

// A null stage is skipped, which lets CIP run its chain without decompression. The caller gets no
// result: a failure is known only from the messages put into out, so out must be the queue the
// next stage reads.
void CSerialJob::run(IScanSequence* stage, CKezMsgQueue& out) {
    if (stage == nullptr) return;
    try {
        stage->proc();
    } catch (const std::exception& e) {
        WriteErrorLog("%s: %s %d %s", m_name, e.what(), __LINE__, "Scan");
        endWithNoMemory(out);
    }
}

void CSerialJob::run(IMidSequence* stage, CKezMsgQueue& out) {
    if (stage == nullptr) return;
    try {
        stage->proc();
    } catch (const std::exception& e) {
        WriteErrorLog("%s: %s %d %s", m_name, e.what(), __LINE__, "Scan");
        endWithNoMemory(out);
    }
}

// Without an end stage the answer is no paper with status 0, while image() treats the same state
// as a sequence error.
long CSerialJob::has_paper(bool& paper) {
    WriteLog("%s::has_paper() start", m_name);
    paper = false;
    if (m_end != nullptr) {
        if (const long r = m_end->has_paper(paper); r != 0) return r;
    }
    WriteLog("%s::has_paper() end %s", m_name, paper ? "paper" : "no paper");
    return 0;
}

// Before a start has built the end stage there is nothing to read: the driver's bad-sequence
// status is returned and page is left untouched.
long CSerialJob::image(IPage** page) {
    WriteLog("%s::image() start", m_name);
    const long r = m_end != nullptr ? m_end->image(page) : m_parent->bad_sequence();
    if (r != 0) return r;
    WriteLog("%s::image() end", m_name);
    return 0;
}

long CSerialJob::release_image() {
    WriteLog("%s::release_image() start", m_name);
    if (m_end != nullptr) m_end->release_image();
    WriteLog("%s::release_image() end", m_name);
    return 0;
}

long CSerialJob::image_information(CCommand& command) {
    WriteLog("%s::image_information() start", m_name);
    const long r = m_end != nullptr ? m_end->image_information(command) : m_parent->bad_sequence();
    WriteLog("%s::image_information() end", m_name);
    return r;
}

// The end stage has a say only while it is scanning; at other times the job may be aborted.
bool CSerialJob::abortable() {
    if (m_end != nullptr && m_end->scanning()) return m_end->abortable();
    return true;
}

// ---------------------------------------------------------------- prescan

CPrescan::CPrescan(CKezDriver* driver) : CSerialJob(driver, "CPrescan") {}

CPrescan::~CPrescan() {
    m_end.reset();
    // The stock up to its end, then anything else either queue still holds.
    while (m_stock.size() > 0) {
        CMsg* msg = nullptr;
        m_stock.pop(msg);
        const bool end = msg == nullptr || msg->kind() == MSG_END_BATCH;
        delete msg;
        if (end) break;
    }
    freeQueued(m_stock);
    freeQueued(m_queue);
    // The stages go before the control, as each was made with a plain pointer to it.
    m_cmp.reset();
    m_ip2.reset();
    m_stock_sequence.reset();
    m_ip.reset();
    m_replay.reset();
    m_scan.reset();
    m_ctrl.reset();
}

// The choice hangs on m_end alone. init_proc_class makes the end stage last, so a start that fails
// before that point counts as a first one again and scans anew. Once the end stage exists, the
// next start replays the stock, even if building the first page failed.
long CPrescan::start() {
    WriteLog("CPrescan::start() start");
    if (!is_first()) {
        if (const long r = execute_2(); r != 0) {
            WriteErrorLog("execute() error");
            return r;
        }
    } else {
        if (const long r = send_cmds(); r != 0) {
            WriteErrorLog("send_cmds() error");
            return r;
        }
        if (const long r = init_proc_class(); r != 0) {
            WriteErrorLog("init_proc_class() error");
            return r;
        }
        if (const long r = execute(); r != 0) {
            WriteErrorLog("execute() error");
            return r;
        }
    }
    WriteLog("CPrescan::start() end");
    return 0;
}

long CPrescan::send_cmds() {
    WriteLog("CPrescan::send_cmds() start");
    // The leading :: picks the free function, which this method's own name would otherwise hide.
    if (const long r = ::send_cmds(m_parent); r != 0) {
        WriteErrorLog("%d %s", 1172, "Scan");
        return r;
    }
    CSettings* s = m_parent->settings();
    if (s != nullptr && m_parent->cmdversion() != 0) {
        // The rescan pages of both sides with the gradation left to us.
        const struct {
            CSettings::tagSIDE_TYPE side;
            int line;
        } sides[] = {{CSettings::FRONT, 1184}, {CSettings::BACK, 1192}};
        for (const auto& side : sides) {
            CScanParam page;
            // Each side is filled into a fresh local page, so the gamma modes set below apply to
            // what is sent to the scanner and do not carry over to the other side. The first
            // failed write ends the whole step with 5.
            s->scan_param_copy(0x06, CSettings::SCANNER, side.side, page);
            page.gamma_mode(9);
            page.color_gamma_mode(9);
            if (m_parent->exec_write(page) != 0) {
                WriteErrorLog("%d %s", side.line, "Scan");
                return 5;
            }
        }
    }
    WriteLog("CPrescan::send_cmds() end");
    return 0;
}

long CPrescan::init_proc_class() {
    if (const long r = init_ctrl(); r != 0) return r;
    const long capacity = serial_queue_capacity(m_parent);
    m_queue.init_serial(capacity);
    m_stock.init_serial(capacity);
    CScannerInformation* info = m_parent->scanner_information();
    if (info == nullptr) return no_memory(976);
    CSequenceCtrl* ctrl = m_ctrl.get();
    // The create calls take the output queue first and the input queue second. Here both are
    // m_queue, and the stock stage gets m_stock as a third queue for its copies. Keep the end
    // stage last: is_first() tests it, so making it earlier would let a half-built job pass for
    // one that can be replayed.
    if (!take(m_scan, info->CreateScanSequence(m_queue, ctrl))) return no_memory(976);
    if (!take(m_ip, info->CreateIPSequence(m_queue, m_queue, ctrl))) return no_memory(982);
    if (!take(m_stock_sequence, info->CreateStockSequence(m_queue, m_queue, m_stock, ctrl))) return no_memory(988);
    if (!take(m_ip2, info->CreateIPSequence2(m_queue, m_queue, ctrl))) return no_memory(994);
    if (!take(m_cmp, info->CreateCmpSequence(m_queue, m_queue, ctrl))) return no_memory(1000);
    if (!take(m_end, info->CreateEndSequence(m_queue, ctrl))) return no_memory(1006);
    m_ctrl->scanning(true);
    return 0;
}

long CPrescan::first_page() {
    IPage* page = nullptr;
    // The page pointer is dropped on purpose. The call is made so that the end stage does its work
    // now and start can return its error; the host asks for the page itself through image().
    if (const long r = m_end->image(&page); r != 0) {
        WriteErrorLog("m_end_sequence->image() error %ld", r);
        return r;
    }
    return 0;
}

long CPrescan::execute() {
    WriteLog("CPrescan::execute() start");
    m_ctrl->scanning(false);
    WriteLog("%s", "");
    run(m_scan.get(), m_queue);
    // The order is the data flow, as each stage takes the batch its predecessor left in m_queue.
    // The stock stage stands before re-processing and compression, so the stored copy has neither
    // applied and a later start can redo both with other settings.
    for (IMidSequence* stage : {m_ip.get(), m_stock_sequence.get(), m_ip2.get(), m_cmp.get()}) {
        WriteLog("%s", "");
        run(stage, m_queue);
    }
    WriteLog("%s", "");
    // The page is ready before the host reads.
    if (const long r = first_page(); r != 0) return r;
    WriteLog("%s", "");
    WriteLog("CPrescan::execute() end");
    return 0;
}

// The control and the stock stay from the first start; only the replay and the stages behind the
// stock are built again. As the control is the same one, its scan-ahead limit is still lifted.
long CPrescan::init_proc_class_2() {
    m_ctrl->scanning(false);
    // Messages left from the last run would otherwise stand in front of the replayed stream.
    clean_queue();
    CScannerInformation* info = m_parent->scanner_information();
    if (info == nullptr) return no_memory(1042);
    CSequenceCtrl* ctrl = m_ctrl.get();
    if (!take(m_replay, info->CreateOutputSequence(m_queue, m_stock, ctrl))) return no_memory(1042);
    if (!take(m_ip2, info->CreateIPSequence2(m_queue, m_queue, ctrl))) return no_memory(1048);
    if (!take(m_cmp, info->CreateCmpSequence(m_queue, m_queue, ctrl))) return no_memory(1054);
    // The old end stage goes with its page.
    m_end.reset();
    // take() lets go of the old stage only after the new one has been made, so without the reset
    // above two end stages on m_queue would exist for a moment. If this creation fails, m_end is
    // empty and the next start scans again.
    if (!take(m_end, info->CreateEndSequence(m_queue, ctrl))) return no_memory(1060);
    m_ctrl->scanning(true);
    return 0;
}

long CPrescan::execute_2() {
    WriteLog("CPrescan::execute_2() start");
    m_ctrl->scanning(false);
    if (const long r = init_proc_class_2(); r != 0) return r;
    WriteLog("%s", "");
    // The replay takes the place of the scan stage: it fills m_queue from the stock, and the two
    // stages after it work as in a first start.
    run(m_replay.get(), m_queue);
    WriteLog("%s", "");
    run(m_ip2.get(), m_queue);
    WriteLog("%s", "");
    run(m_cmp.get(), m_queue);
    WriteLog("%s", "");
    if (const long r = first_page(); r != 0) return r;
    WriteLog("CPrescan::execute_2() end");
    return 0;
}

long CPrescan::proc(CKezMsgQueue& target) {
    WriteLog("CPrescan::proc() start");
    // Freeing the end stage also makes is_first() true again. That fits, because the replay below
    // uses up the stock and a later start has to scan.
    m_end.reset();
    m_cmp.reset();
    m_stock_sequence.reset();
    m_ip.reset();
    clean_queue();
    CScannerInformation* info = m_parent->scanner_information();
    if (info == nullptr) return no_memory(1085);
    CSequenceCtrl* ctrl = m_ctrl.get();
    if (!take(m_replay, info->CreateOutputSequence2(m_queue, m_stock, ctrl))) return no_memory(1085);
    // The output goes straight into the batch's queue, but the stage still works with the
    // prescan's own control, not the batch's.
    if (!take(m_ip2, info->CreateIPSequence2(target, m_queue, ctrl))) return no_memory(1091);
    run(m_replay.get(), m_queue);
    WriteLog("image process start");
    run(m_ip2.get(), target);
    WriteLog("image process end");
    // Once round the target: the sheet stays, its error and its end go, so
    // the batch's own stream follows it.
    for (long n = target.size(); n > 0; --n) {
        // Say the target holds MSG_START_BATCH, two page messages, MSG_ERROR and MSG_END_BATCH, so
        // n starts at 5. The first three are popped and pushed to the back, the error is deleted,
        // and the end is deleted and stops the loop, leaving the three in their old order. This
        // relies on the end being the last message: stopping earlier would leave the queue
        // rotated. A null ends the loop in the same way.
        CMsg* msg = nullptr;
        target.pop(msg);
        if (msg == nullptr) break;
        if (msg->kind() == MSG_ERROR) {
            delete msg;
            continue;
        }
        if (msg->kind() == MSG_END_BATCH) {
            delete msg;
            break;
        }
        target.push(msg);
    }
    WriteLog("CPrescan::proc() end");
    return 0;
}

// Empties the work queue only. The stock must stay, as init_proc_class_2 and proc call this just
// before replaying it.
void CPrescan::clean_queue() {
    WriteLog("CPrescan::clean_queue() start");
    freeQueued(m_queue);
    WriteLog("CPrescan::clean_queue() end");
}

// ---------------------------------------------------------------- captured files

CIP::CIP(CKezDriver* driver, long index) : CSerialJob(driver, "CIP"), m_index(index) {}

CIP::~CIP() {
    WriteLog("CIP::~CIP() start");
    m_end.reset();
    // Messages still queued, such as pages the host did not fetch, are owned by nobody else and
    // are freed here.
    for (CKezMsgQueue* queue : {&m_queue4, &m_queue3, &m_queue2, &m_queue1}) freeQueued(*queue);
    m_cmp.reset();
    m_ip.reset();
    m_decmp.reset();
    m_scan.reset();
    m_ctrl.reset();
}

long CIP::start() {
    WriteLog("CIP::start() start");
    if (const long r = init_proc_class(); r != 0) {
        WriteErrorLog("init_proc_class() error");
        return r;
    }
    // Errors travel to the end stage and surface when the host reads.
    execute();
    WriteLog("CIP::start() end");
    return 0;
}

long CIP::init_proc_class() {
    WriteLog("CIP::init_proc_class() start");
    const long capacity = serial_queue_capacity(m_parent);
    for (CKezMsgQueue* queue : {&m_queue1, &m_queue2, &m_queue3, &m_queue4}) queue->init_serial(capacity);
    if (const long r = init_ctrl(); r != 0) return r;
    CScannerInformation* info = m_parent->scanner_information();
    if (info == nullptr) return no_memory(1516);
    CSequenceCtrl* ctrl = m_ctrl.get();
    if (!take(m_scan, info->CreateFileScanSequence(m_queue1, ctrl, m_index))) return no_memory(1516);
    // The scanner's compression setting decides the wiring. With it, data goes from m_queue1
    // through decompression to m_queue2 and on to image processing; without it, image processing
    // reads m_queue1 directly, m_decmp stays null and m_queue2 stays empty.
    if (compressedFromScanner(m_parent)) {
        if (!take(m_decmp, info->CreateDecmpSequence(m_queue2, m_queue1, ctrl))) return no_memory(1523);
        if (!take(m_ip, info->CreateIPSequence(m_queue3, m_queue2, ctrl))) return no_memory(1528);
    } else {
        if (!take(m_ip, info->CreateIPSequence(m_queue3, m_queue1, ctrl))) return no_memory(1534);
    }
    if (!take(m_cmp, info->CreateCmpSequence(m_queue4, m_queue3, ctrl))) return no_memory(1540);
    if (!take(m_end, info->CreateEndSequence(m_queue4, ctrl))) return no_memory(1546);
    m_ctrl->scanning(true);
    WriteLog("CIP::init_proc_class() end");
    return 0;
}

// The end stage is not run here, unlike in the prescan: the compressed pages wait in m_queue4
// until the host calls image(). The result is 0 even when a stage failed, as that failure travels
// in the queues.
long CIP::execute() {
    WriteLog("CIP::execute() start");
    m_ctrl->scanning(true);
    WriteLog("%s", "");
    run(m_scan.get(), m_queue1);
    WriteLog("%s", "");
    // For uncompressed data m_decmp is null and run() returns at once.
    run(m_decmp.get(), m_queue2);
    WriteLog("%s", "");
    run(m_ip.get(), m_queue3);
    WriteLog("%s", "");
    run(m_cmp.get(), m_queue4);
    WriteLog("%s", "");
    WriteLog("CIP::execute() end");
    return 0;
}
