/*
 * Runs one batch as a chain of stages joined by message queues. start checks the model, sends the
 * scan-parameter page if needed, builds queues and stages, then launches the threads; the first
 * failing step ends it. Messages flow from the scan stage to the end stage, to which most host
 * calls are forwarded. An end-of-batch message closes each stream, and both error handling and
 * teardown depend on it, because a stage whose input never ends cannot be joined.
 */
#include "Core/BatchScan.h"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <new>
#include <thread>

#include "Command/ScanParam.h"
#include "Command/SenseCmd.h"
#include "Command/StreamCmd.h"
#include "Core/Driver.h"
#include "Core/EndSequence.h"
#include "Core/KezVSLinux.h"
#include "Core/Log.h"
#include "Core/MidSequence.h"
#include "Core/ScanSequence.h"
#include "Core/SequenceCtrl.h"

namespace {

// Bound for each of the four queues. A stage can wait for room in a full queue, which is why the
// destructor keeps emptying queue 4.
constexpr long kQueueCapacity = 1000;

// Pushes a message made here; a null (no memory) still ends a stream.
void pushNew(CKezMsgQueue& queue, CMsg* msg) {
    try {
        queue.push(msg);
    } catch (const std::bad_alloc&) {
        // The failed push did not take the message, so it is still owned here.
        delete msg;
        WriteErrorLog("no memory to push a message %d %s", __LINE__, "Scan");
    }
}

void pushEndBatch(CKezMsgQueue& queue) { pushNew(queue, new (std::nothrow) CMsg(MSG_END_BATCH)); }

// The setter picks the sense condition, for example nopaper or nomemory. If the message cannot be
// built nothing is pushed, so callers that must close the stream push the end of the batch
// separately.
void pushError(CKezMsgQueue& queue, long (CSenseCmd::*set)()) {
    CErrorMsg* msg = nullptr;
    try {
        CSenseCmd sense;
        (sense.*set)();
        msg = new CErrorMsg(sense);
    } catch (const std::bad_alloc&) {
        WriteErrorLog("no memory for an error message %d %s", __LINE__, "Scan");
        return;
    }
    pushNew(queue, msg);
}

// Frees whatever a queue still holds; its producers have ended.
void freeQueued(CKezMsgQueue& queue) {
    // Checking the size and popping are two steps, so the caller must be the queue's sole user by
    // now.
    while (queue.size() > 0) {
        CMsg* msg = nullptr;
        queue.pop(msg);
        delete msg;
    }
}

// Runs a thread body so that nothing thrown leaves the thread.
template <class Body>
void guarded(const char* title, Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        // The exception stops here and no status is returned; a caller that must react to it needs
        // its own flag, as scan_thread has.
        WriteErrorLog("%s thread: %s", title, e.what());
    }
}

}  // namespace

CBatchScan::CBatchScan(CKezDriver* driver, IScan* prescan) : CStagedJob(driver), m_prescan(prescan) {
    WriteLog("CBatchScan::CBatchScan(0x%lx, 0x%lx)", reinterpret_cast<unsigned long>(driver),
             reinterpret_cast<unsigned long>(prescan));
}

CBatchScan::~CBatchScan() {
    WriteLog("CBatchScan::~CBatchScan() start");
    // While the batch still counts as scanning the end stage raises stop
    // batch, opens the scan-ahead semaphore and drains queue 4 as it goes.
    m_end.reset();
    // A batch the host left early (after an error, or with scan ahead off
    // for the host but not for the scanner) may still have a stage waiting
    // for room: stop it the same way, and take from queue 4 what the
    // compression stage still passes on, now that nobody reads it.
    if (m_ctrl != nullptr && !m_no_threads) {
        // Skipped when the batch ran without threads or its control was never built, since no
        // stage can be waiting then.
        m_ctrl->stopbatch();
        m_ctrl->page_force_unlock();
    }
    // This has to come before the joins: a compression thread blocked on a full queue 4 would
    // never return. The done flag is set after the thread's body returns, so the loop ends once
    // nothing more can be pushed.
    while (m_cmp_thread.started() && !m_cmp_done.load()) {
        if (m_queue4.size() > 0) {
            CMsg* msg = nullptr;
            m_queue4.pop(msg);
            delete msg;
        } else {
            // Polling instead of a blocking pop lets the loop notice the done flag even if no
            // further message arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    m_scan_thread.join();
    m_decmp_thread.join();
    m_ip_thread.join();
    m_cmp_thread.join();
    WriteLog("CBatchScan::~CBatchScan() end");
    // With the threads joined nothing can push any more, so the leftovers can be freed without
    // racing a producer.
    for (CKezMsgQueue* queue : {&m_queue1, &m_queue2, &m_queue3, &m_queue4}) freeQueued(*queue);
    m_prescan.reset();
    // The stages were created with a pointer to this control and are destroyed after it, so their
    // destructors must not use it.
    m_ctrl.reset();
    m_cmp.reset();
    m_ip.reset();
    m_decmp.reset();
    m_scan.reset();
}

// Missing driver or settings count as uncompressed. The answer shapes the chain in init_proc_class
// and is asked again in threads_started, so it must not change during a batch.
bool CBatchScan::compressed() const {
    const CSettings* s = m_parent != nullptr ? m_parent->settings() : nullptr;
    return s != nullptr && s->compression_type_from_scanner() != 0;
}

long CBatchScan::start() {
    CScannerInformation* info = m_parent->scanner_information();
    // A missing scanner information object passes this test and is turned down later, in
    // init_proc_class.
    if (info != nullptr && info->multiple_ip_sequence()) {
        // Nothing of ours would write the end stage's queue.
        WriteErrorLog("external processing program marker %s: no stage delivers the pages, batch refused",
                      info->multiple_ip_appname());
        return m_parent->bad_sequence();
    }
    if (const long r = send_cmds(m_parent); r != 0) {
        WriteErrorLog("%d %s", 597, "Scan");
        WriteErrorLog("send_cmds() error");
        return r;
    }
    // On failure the parts already built stay in the members, and the destructor releases them.
    if (const long r = init_proc_class(); r != 0) {
        WriteErrorLog("init_proc_class() error");
        return r;
    }
    if (const long r = execute(); r != 0) {
        WriteErrorLog("execute() error");
        return r;
    }
    return 0;
}

long send_cmds(CKezDriver* driver) {
    CSettings* s = driver != nullptr ? driver->settings() : nullptr;
    if (s == nullptr || driver->cmdversion() == 0) return 0;
    // Either side above 400 is enough: 300 from the application with 600 from the scanner sends
    // the page, while 400 with 400 returns here.
    if (s->xdpi_from_application() <= 400 && s->xdpi_from_scanner() <= 400) return 0;
    // The page is a reference, so the cleared batch bit stays in the scanner settings after this
    // call.
    CScanParam& page = s->scan_both_cmd(CSettings::SCANNER);
    page.batch(false);
    if (driver->exec_write(page) != 0) {
        WriteErrorLog("%d %s", 576, "Scan");
        // The status from exec_write is replaced by this fixed result, which start passes on to
        // its caller.
        return 5;
    }
    return 0;
}

long CBatchScan::init_proc_class() {
    // Set the queues up first: the stages below receive references to them, and a prescan may be
    // replayed into queue 3 before this method returns.
    for (CKezMsgQueue* queue : {&m_queue1, &m_queue2, &m_queue3, &m_queue4}) queue->init(kQueueCapacity);
    m_ctrl = std::make_unique<CSequenceCtrl>(m_parent, m_prescan.get());
    WriteLog("CSequenceCtrl::init() start");
    if (const long r = m_ctrl->init_page_control(); r != 0) {
        WriteErrorLog("init_page_control() error L:%d F:%s", 121, "Scan");
        return r;
    }
    WriteLog("CSequenceCtrl::init() end");

    CScannerInformation* info = m_parent->scanner_information();
    auto made = [](bool ok, int line) {
        if (!ok) WriteErrorLog("no memory %d %s", line, "Scan");
        return ok;
    };
    // A missing information object is reported as out of memory, the same result as a stage that
    // could not be created.
    if (info == nullptr) return m_parent->nomemory();
    m_scan.reset(info->CreateScanSequence(m_queue1, m_ctrl.get()));
    if (!made(m_scan != nullptr, 852)) return m_parent->nomemory();
    if (!info->multiple_ip_sequence()) {
        if (compressed()) {
            // The create calls take the output queue first and the input queue second.
            m_decmp.reset(info->CreateDecmpSequence(m_queue2, m_queue1, m_ctrl.get()));
            if (!made(m_decmp != nullptr, 873)) return m_parent->nomemory();
            m_ip.reset(info->CreateIPSequence(m_queue3, m_queue2, m_ctrl.get()));
            if (!made(m_ip != nullptr, 878)) return m_parent->nomemory();
        } else {
            // Without decompression this stage reads queue 1 directly and queue 2 stays unused.
            m_ip.reset(info->CreateIPSequence(m_queue3, m_queue1, m_ctrl.get()));
            if (!made(m_ip != nullptr, 884)) return m_parent->nomemory();
        }
        m_cmp.reset(info->CreateCmpSequence(m_queue4, m_queue3, m_ctrl.get()));
        if (!made(m_cmp != nullptr, 890)) return m_parent->nomemory();
    }
    m_end.reset(info->CreateEndSequence(m_queue4, m_ctrl.get()));
    if (!made(m_end != nullptr, 898)) return m_parent->nomemory();
    // Set once every stage exists, so an earlier failure leaves the batch not scanning. has_paper
    // does not ask the end stage until this is true.
    m_ctrl->scanning(true);

    if (m_prescan != nullptr) {
        // IScan does not offer the replay, so the job is asked for the second interface. If it
        // lacks it, the batch goes on without the stored page.
        auto* replay = dynamic_cast<IPrescanReplay*>(m_prescan.get());
        if (replay == nullptr) WriteErrorLog("the taken-over job has no stored page %d %s", __LINE__, "Scan");
        if (no_feeder(m_parent)) {
            m_no_threads = true;
            WriteLog("////////////////////////////////////////////");
            WriteLog("flatbed with no adf");
            WriteLog("after prescan");
            // Page, error and end must all be queued, in this order, before the compression stage
            // runs below. It runs in this same thread, so nobody could supply a missing end later.
            // Its output has to fit in queue 4, because the host cannot read until start returns.
            if (replay != nullptr) replay->proc(m_queue3);
            pushError(m_queue3, &CSenseCmd::nopaper);
            pushEndBatch(m_queue3);
            if (m_cmp != nullptr) m_cmp->proc();
            WriteLog("////////////////////////////////////////////");
        } else if (replay != nullptr) {
            replay->proc(m_queue3);
        }
    }
    return 0;
}

long CBatchScan::execute() {
    WriteLog("CBatchScan::execute() start");
    if (m_no_threads) {
        WriteLog("flatbed with no adf or after prescan");
        return 0;
    }
    // Wraps an entry function so that its done flag is raised after it returns. The flag is
    // captured by reference, which works because it is a member of the job and the destructor
    // joins the threads before members go.
    auto body = [this](void* (*entry)(void*), std::atomic<bool>& done) {
        return [this, entry, &done] {
            entry(this);
            done = true;
        };
    };
    auto create = [this](kezthread& thread, int which, auto&& run) {
        if (which == m_refused_thread) return false;
        return thread.start(run);
    };
    // The results are kept in separate variables so that all four creations are tried even after
    // one fails; end_missing_streams then asks each thread whether it started.
    const bool scan = create(m_scan_thread, 0, body(scan_thread_global, m_scan_done));
    const bool decmp = create(m_decmp_thread, 1, body(decmp_thread_global, m_decmp_done));
    const bool ip = create(m_ip_thread, 2, body(ip_thread_global, m_ip_done));
    const bool cmp = create(m_cmp_thread, 3, body(cmp_thread_global, m_cmp_done));
    if (!(scan && decmp && ip && cmp)) {
        WriteErrorLog("create thread error %d %d", scan ? 0 : -1, ip ? 0 : -1);
        // Has to happen before returning the error, or the threads that did start could wait for
        // ever on an input nobody writes and block the destructor.
        end_missing_streams();
        return m_parent->nomemory();
    }
    WriteLog("CBatchScan::execute() end");
    return 0;
}

void CBatchScan::end_missing_streams() {
    // The scan stage stops at its first sheet; every stage that does not
    // run has its output ended, so the ones downstream of it finish.
    m_ctrl->abort();
    m_ctrl->page_force_unlock();
    // If only the image processing thread is missing, for example, queue 3 gets the end message
    // and the compression thread finishes, while the scan stage stops through the abort above.
    if (!m_scan_thread.started()) pushEndBatch(m_queue1);
    // Without a decompression stage nothing reads queue 2, so there is no stream to end.
    if (m_decmp != nullptr && !m_decmp_thread.started()) pushEndBatch(m_queue2);
    if (!m_ip_thread.started()) pushEndBatch(m_queue3);
    if (!m_cmp_thread.started()) pushEndBatch(m_queue4);
}

// ---------------------------------------------------------------- threads

void CBatchScan::scan_thread() {
    WriteLog("CBatchScan::scan_thread() start");
    if (m_scan == nullptr) {
        WriteLog("scan sequence is not used.");
    } else {
        // guarded swallows the exception, so this flag is the only sign of one: it goes false
        // before proc and returns to true only if proc comes back normally.
        bool ended = true;
        guarded("scan", [&] {
            ended = false;
            m_scan->proc();
            ended = true;
        });
        if (!ended) {
            // The stream must still end, or every later stage waits for ever.
            pushError(m_queue1, &CSenseCmd::nomemory);
            // Pushed separately because pushError may have had no memory to push anything. If this
            // allocation fails too, a null goes in, which also ends the stream.
            pushEndBatch(m_queue1);
        }
    }
    WriteLog("CBatchScan::scan_thread() end");
}

namespace {

// Shared body of the three middle threads. The stage is borrowed from the job's smart pointer;
// with a null stage no queue is touched and the thread ends at once.
void runMid(IMidSequence* stage, const char* unused, const char* title, const char* start, const char* end) {
    WriteLog("%s", start);
    if (stage == nullptr) {
        WriteLog("%s", unused);
    } else {
        guarded(title, [&] { stage->proc(); });
    }
    WriteLog("%s", end);
}

}  // namespace

void CBatchScan::decmp_thread() {
    runMid(m_decmp.get(), "decompression sequence is not used.", "decmp", "CBatchScan::decmp_thread() start",
           "CBatchScan::decmp_thread() end");
}

void CBatchScan::ip_thread() {
    runMid(m_ip.get(), "image process sequence is not used.", "ip", "CBatchScan::ip_thread() start",
           "CBatchScan::ip_thread() end");
}

void CBatchScan::cmp_thread() {
    runMid(m_cmp.get(), "compression sequence is not used.", "cmp", "CBatchScan::cmp_thread() start",
           "CBatchScan::cmp_thread() end");
}

// Each stage's thread carries its name (ps, top -H, a debugger, the
// benchmarks' breakdown of where a batch's time goes).
void* scan_thread_global(void* job) {
    // Comes first because the thread body writes to the log from its first line.
    WriteLog_init_scan();
    ::pthread_setname_np(::pthread_self(), "kezvs-scan");
    static_cast<CBatchScan*>(job)->scan_thread();
    return nullptr;
}

void* decmp_thread_global(void* job) {
    // Linux limits a thread name to 15 characters plus the terminator; the name set here has 11.
    WriteLog_init_decmp();
    ::pthread_setname_np(::pthread_self(), "kezvs-decmp");
    static_cast<CBatchScan*>(job)->decmp_thread();
    return nullptr;
}

void* ip_thread_global(void* job) {
    WriteLog_init_ip();
    ::pthread_setname_np(::pthread_self(), "kezvs-ip");
    static_cast<CBatchScan*>(job)->ip_thread();
    return nullptr;
}

void* cmp_thread_global(void* job) {
    WriteLog_init_cmp();
    ::pthread_setname_np(::pthread_self(), "kezvs-cmp");
    static_cast<CBatchScan*>(job)->cmp_thread();
    return nullptr;
}

// ---------------------------------------------------------------- host side

bool CBatchScan::threads_started() const {
    // The decompression thread counts only for compressed data, where the chain cannot work
    // without it. After a flatbed prescan run without threads this is false.
    return m_scan_thread.started() && m_ip_thread.started() && m_cmp_thread.started() &&
           (!compressed() || m_decmp_thread.started());
}

long CBatchScan::has_paper(bool& paper) {
    WriteLog("CBatchScan::has_paper() start");
    // Set before any test, so a batch that is not running answers no paper with status 0 rather
    // than an error.
    paper = false;
    const bool scanning = m_ctrl != nullptr && m_ctrl->scanning();
    if (threads_started() && scanning && m_end != nullptr) {
        if (const long r = m_end->has_paper(paper); r != 0) return r;
    } else {
        WriteLog("CBatchScan::has_paper() --> joinable() return false. %s",
                 scanning ? "m_ctrl->scanning returns true" : "m_ctrl->scanning returns false");
        WriteLog("%d %d %d %d", m_scan_thread.started(), m_decmp_thread.started(), m_ip_thread.started(),
                 m_cmp_thread.started());
    }
    WriteLog("CBatchScan::has_paper() end %s", paper ? "paper" : "no paper");
    return 0;
}

bool CBatchScan::abortable() {
    // The end stage decides only while the chain runs and it is still scanning; in every other
    // state there is nothing to hold back and the answer is true.
    if (threads_started() && m_end != nullptr && m_end->scanning()) return m_end->abortable();
    WriteLog(compressed() ? "CBatchScan::abortable() return true (1)" : "CBatchScan::abortable() return true (2)");
    return true;
}

// Without an end stage, as before init_proc_class has built it, asking for a page is a sequence
// error, whereas release_image and next_is return 0.
long CBatchScan::image(IPage** page) { return m_end != nullptr ? m_end->image(page) : m_parent->bad_sequence(); }

long CBatchScan::release_image() { return m_end != nullptr ? m_end->release_image() : 0; }

long CBatchScan::image_information(CCommand& command) {
    return m_end != nullptr ? m_end->image_information(command) : m_parent->bad_sequence();
}

long CBatchScan::next_is(CSenseCmd& sense) { return m_end != nullptr ? m_end->next_is(sense) : 0; }

long CBatchScan::read_panel(CStreamCmd& command) {
    // Panel data comes from the batch control, not through the queues. Without a control the
    // command is left as it was and 0 is still returned.
    if (m_ctrl != nullptr) m_ctrl->panel_take(command);
    return 0;
}

bool no_data(const char* data, long length) {
    // A null pointer counts as no data, and so does a length of 0 or less, since the loop then
    // does not run. For the bytes 0, 0, 5 a length of 2 gives true and 3 gives false.
    if (data == nullptr) return true;
    for (long i = 0; i < length; ++i)
        if (data[i] != 0) return false;
    return true;
}
