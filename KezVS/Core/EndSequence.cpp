/*
 * Turns the message stream of a scan job into pages the host can fetch one at a time. Requests for
 * an image, for paper or for page information first use what is already held, and otherwise call
 * GetPage, which pops messages and passes them to handle until one says the page or batch is over.
 * Two flags steer the shutdown: m_end_seen says nothing more may be popped, m_ended_early that the
 * scanning flag was cleared here while producers may still be sending. The destructor needs both
 * to decide whether to stop the producers and wait, or only to empty the queue.
 */
#include "Core/EndSequence.h"

#include <new>

#include "Command/BasicCommands.h"
#include "Command/SenseCmd.h"
#include "Command/StreamCmd.h"
#include "Core/Driver.h"
#include "Core/Log.h"
#include "Core/Messages.h"
#include "Core/SequenceCtrl.h"
#include "Kez/InvertBytes.h"

using Kez::Morvi::CImg;

// ---------------------------------------------------------------- pages

CPage::CPage(CImg* image) : m_img(image) {}

// The body only logs; the image itself is freed afterwards, when m_img is destroyed.
CPage::~CPage() {
    if (m_img != nullptr) {
        WriteLog("CPage::~CPage()--> Image data is freed.");
    } else {
        WriteLog("CPage::~CPage()");
    }
}

// A page without an image answers null here and 0 from each getter below, so callers need no
// separate check before asking for its size.
unsigned char* CPage::img() { return m_img != nullptr ? static_cast<unsigned char*>(m_img->info().lpImage) : nullptr; }
long CPage::width() { return m_img != nullptr ? static_cast<long>(m_img->info().lWidth) : 0; }
long CPage::height() { return m_img != nullptr ? static_cast<long>(m_img->info().lHeight) : 0; }
long CPage::sync() { return m_img != nullptr ? static_cast<long>(m_img->info().lSync) : 0; }
long CPage::size() { return m_img != nullptr ? static_cast<long>(m_img->info().tImageSize) : 0; }
long CPage::bps() { return m_img != nullptr ? static_cast<long>(m_img->info().lBps) : 0; }
long CPage::spp() { return m_img != nullptr ? static_cast<long>(m_img->info().lSpp) : 0; }
long CPage::dpi() { return m_img != nullptr ? static_cast<long>(m_img->info().lXResolution) : 0; }
long CPage::cmp() { return m_img != nullptr && m_img->info().ulRGBOrder == Kez::JPEG_ORDER; }

// Ownership of the image passes in either case: when the page cannot be allocated the image is
// deleted and null returned, so the caller must not touch it again.
CPage* new_page(CImg* image) {
    CPage* page = new (std::nothrow) CPage(image);
    if (page == nullptr) delete image;
    return page;
}

void kezmemneg(char* data, long length) { Kez::invertBytes(data, length); }

// ---------------------------------------------------------------- interface

IEndSequence::IEndSequence(CKezMsgQueue& in, CKezDriver* driver, CSequenceCtrl* ctrl)
    : m_in(&in), m_driver(driver), m_ctrl(ctrl) {}

IEndSequence::~IEndSequence() = default;

// Peeks at the head of the queue without taking the message, so a later GetPage still finds it.
bool IEndSequence::abortable() {
    WriteLog("IEndSequence::abortable() start");
    const std::int64_t kind = m_in->kind_at(0);
    if (kind < 0) {  // nothing queued, or a null
        WriteLog("IEndSequence::abortable() end false");
        return false;
    }
    const bool end = kind == MSG_END_BATCH;
    WriteLog("IEndSequence::abortable() end %s %d", end ? "true" : "false", static_cast<int>(kind));
    return end;
}

// ---------------------------------------------------------------- end stage

namespace {

// Big-endian: bytes 4 and 5 holding 01h and 02h give 0102h, which is 258.
unsigned qualifierOf(const CCommand& command) {
    return static_cast<unsigned>(command.cdb()[4]) << 8 | command.cdb()[5];
}

// A READ (28h) of this data type (CDB byte 2) and qualifier (bytes 4-5).
bool isRead(const CCommand& command, long type, long qualifier) {
    return command.operation_code() == 0x28 && command.cdb()[2] == type &&
           static_cast<long>(qualifierOf(command)) == qualifier;
}

}  // namespace

CEndSequence::CEndSequence(CKezMsgQueue& in, CKezDriver* driver, CSequenceCtrl* ctrl) : IEndSequence(in, driver, ctrl) {}

CEndSequence::~CEndSequence() {
    if (!m_end_seen) {
        // The scanning flag alone is not enough: after an early end this stage has already cleared
        // it, although a producer may still be running or blocked.
        const bool producing = m_ctrl->scanning() || (m_ended_early && !m_driver->is_prescan());
        if (producing) {
            tear_down();
        } else {
            // The stages ran before in this thread: what is left is queued.
            while (!m_end_seen && m_in->size() > 0) pop();
        }
    }
    clear_infos();
    m_page.reset();
}

// The order matters. The stop request and the forced unlock come first, because a producer held at
// the semaphore could not send the MSG_END_BATCH that the loop waits for.
void CEndSequence::tear_down() {
    WriteLog("m_page_control.reset(NULL)");
    m_ctrl->stopbatch();
    m_ctrl->page_force_unlock();
    WriteLog("clear queue start");
    while (!m_end_seen) pop();
    WriteLog("clear queue end");
}

// Every message is taken through here, which keeps m_end_seen reliable: it is the one place that
// sets the flag. Popping past the end would block, so callers check the flag first.
std::unique_ptr<CMsg> CEndSequence::pop() {
    CMsg* raw = nullptr;
    m_in->pop(raw);
    if (raw == nullptr || raw->kind() == MSG_END_BATCH) m_end_seen = true;
    return std::unique_ptr<CMsg>(raw);
}

void CEndSequence::clear_infos() { m_infos.clear(); }

bool CEndSequence::scanning() { return m_ctrl->scanning(); }

long CEndSequence::abort() {
    m_ctrl->abort();
    return 0;
}

long CEndSequence::stopbatch() {
    m_ctrl->stopbatch();
    return 0;
}

CCommand* CEndSequence::find(CCommand& command) {
    WriteLog("CEndSequence::find() start (%d)", static_cast<int>(m_infos.size()));
    const long type = command.cdb()[2];
    const long qualifier = static_cast<long>(qualifierOf(command));
    // Type and qualifier come from the command itself, so this test really asks only whether the
    // operation code is 28h. Other commands find nothing.
    if (isRead(command, type, qualifier)) {
        for (const auto& held : m_infos) {
            if (isRead(*held, type, qualifier)) {
                WriteLog("CEndSequence::find() end");
                return held.get();
            }
        }
    }
    WriteErrorLog("CEndSequence::find() end NULL");
    return nullptr;
}

// Null also when the first matching record is not a CStreamCmd, since the cast then fails.
CStreamCmd* CEndSequence::record(long type, long qualifier) {
    for (const auto& held : m_infos)
        if (isRead(*held, type, qualifier)) return dynamic_cast<CStreamCmd*>(held.get());
    return nullptr;
}

// A page is fetched only when none is held, because GetPage would discard the held one. With a
// page present, a record that is missing is an invalid parameter. The record stays in m_infos and
// can be read again.
long CEndSequence::image_information(CCommand& command) {
    CCommand* record = find(command);
    if (record == nullptr) {
        WriteErrorLog("can not find");
        if (m_page == nullptr) {
            if (const long r = GetPage(); r != 0) return r;
        }
        record = find(command);
        if (record == nullptr) return m_driver->invalid_param();
    }
    command = *record;
    return 0;
}

// Repeated calls return the same page until it is released. The pointer is borrowed from m_page
// and dangles once that is reset.
long CEndSequence::image(IPage** page) {
    if (page == nullptr) return m_driver->invalid_param();
    if (m_page == nullptr) {
        if (const long r = GetPage(); r != 0) return r;
    }
    *page = m_page.get();
    return 0;
}

// The information records are kept, so a request for one of them after the release is still
// answered without fetching the next page.
long CEndSequence::release_image() {
    WriteLog("CEndSequence::release_image() start");
    m_page.reset();
    m_ctrl->release_image();
    m_ctrl->release_cmp_image();
    WriteLog("CEndSequence::release_image() end");
    return 0;
}

long CEndSequence::next_is(CSenseCmd& sense) {
    WriteLog("CEndSequence::next_is() start");
    if (!m_ctrl->scanning()) return 0;
    WriteLog("scanning");
    bool error = false;
    // The message is only looked at, so the error stays queued and GetPage later files it and ends
    // the batch in the normal way.
    m_in->look_at(0, [&](CMsg* msg) {
        if (msg == nullptr || msg->kind() != MSG_ERROR) return;
        error = true;
        sense.copy(static_cast<CErrorMsg*>(msg)->sense());
    });
    if (!error) return 0;
    WriteLog("ERROR in CEndSequecne::next_is()");
    return 5;
}

// Answers by actually fetching a page, which stays in m_page for the following image call.
long CEndSequence::has_paper(bool& paper) {
    WriteLog("CEndSequence::has_paper() start");
    paper = false;
    if (m_page != nullptr) {
        paper = true;
        return 0;
    }
    const long r = GetPage();
    if (r == 0) {
        // GetPage also returns 0 when the batch ends without a page, so the page itself decides.
        paper = m_page != nullptr;
        WriteLog("CEndSequence::has_paper() end %s", paper ? "paper" : "no paper");
        return 0;
    }
    WriteErrorLog("GetPage() error %d %s", 183, "EndSequence");
    const CScanner* scanner = m_driver->scanner();
    if (scanner == nullptr || !scanner->is_no_paper_error()) {
        WriteLog("error");
        return r;
    }
    WriteLog("no paper error");
    // The device is asked directly before no paper is reported. If it accepts the command, paper
    // is reported although no page is held yet; if not, its own sense is read back and filed, and
    // paper stays false.
    CObjectPositionCmd feed(1);
    if (m_driver->exec_none(feed) == 0) {
        paper = true;
        return 0;
    }
    CSenseCmd sense;
    m_driver->exec_read(sense);
    if (sense.IsNoPaper()) sense.nopaper();
    return m_driver->set_error(sense);
}

// Drops the held page before anything else, so a failed call leaves no old page behind. Outside a
// prescan a cleared scanning flag means no paper, even if messages are still queued.
long CEndSequence::GetPage() {
    WriteLog("CEndSequence::GetPage() start");
    m_page.reset();
    if (m_driver->is_prescan()) {
        WriteLog("Precan");
    } else {
        WriteLog("Normal Scan");
        if (!m_ctrl->scanning()) {
            WriteLog("scanning() is false");
            return m_driver->nopaper();
        }
    }
    // Nothing follows the stream's end: a pop would wait for ever.
    if (m_end_seen) {
        WriteLog("the batch has ended");
        return m_driver->nopaper();
    }
    long result = 0;
    // Allocations made while handling a message may throw; the message is in owned storage and is
    // freed on the way out.
    try {
        while (!handle(pop(), result)) {
        }
    } catch (const std::bad_alloc&) {
        WriteErrorLog("no memory %d %s", __LINE__, "EndSequence");
        result = m_driver->nomemory();
    }
    WriteLog("CEndSequence::GetPage() end");
    return result;
}

// For MSG_START_PAGE, MSG_IMAGE, MSG_END_PAGE in a normal scan the answers are false, false, true,
// and GetPage returns 0 with the page held. `result` is written only on failure.
bool CEndSequence::handle(std::unique_ptr<CMsg> msg, long& result) {
    if (msg == nullptr) {
        // A stage that could not even make MSG_END_BATCH ended the stream.
        m_ctrl->scanning(false);
        return true;
    }
    const CSettings* settings = m_driver->settings();
    switch (msg->kind()) {
    case MSG_START_PAGE:
        if (m_driver->is_prescan() && static_cast<CStartPageMsg*>(msg.get())->side() == 1) {
            WriteLog("remove msgs 0f backimage when it's prescan.");
            for (;;) {
                msg = pop();
                if (msg == nullptr) break;
                const std::int64_t kind = msg->kind();
                if (kind == MSG_END_PAGE || kind == MSG_END_BATCH || kind == MSG_ERROR) break;
            }
            WriteLog("Removing msgs finished.");
            // The message that stopped the skipping is handled normally, so an error or batch end
            // met among the back side's messages is not lost.
            return handle(std::move(msg), result);
        }
        return false;
    case MSG_IMAGE: {
        auto* imgMsg = static_cast<CImgMsg*>(msg.get());
        const CImg* img = imgMsg->img();
        if (img == nullptr || img->info().lWidth == 0 || img->info().lHeight == 0) {
            WriteErrorLog("no memory %d %s", 332, "EndSequence");
            result = m_driver->nomemory();
            return true;
        }
        // The CPage is allocated before take() is evaluated, so a failed allocation leaves the
        // image with its message.
        m_page.reset(new CPage(imgMsg->take()));
        m_ctrl->scanned_page_count();
        return false;
    }
    case MSG_START_INFO:
        clear_infos();
        return false;
    case MSG_INFO:
        if (auto* info = static_cast<CInfoMsg*>(msg.get()); info->cmd() != nullptr) {
            // Growing the vector first means that no allocation can fail after take() has removed
            // the record from its message, which would leave it without an owner.
            m_infos.reserve(m_infos.size() + 1);
            m_infos.emplace_back(info->take());
        }
        return false;
    case MSG_END_INFO: {
        // Built when the host's thread reaches this message, so the counters are those of that
        // moment.
        auto status = std::make_unique<CStreamCmd>(CStreamCmd::USER_DATA, CStreamCmd::BATCH_STATUS);
        status->paper_counter2(static_cast<long>(m_ctrl->paper_count()));
        status->skipped_paper_counter(static_cast<long>(m_ctrl->skipped_paper_count()));
        status->is_scan_done(m_ctrl->is_scan_done());
        m_infos.push_back(std::move(status));
        return false;
    }
    case MSG_ERROR: {
        const CSenseCmd& sense = static_cast<CErrorMsg*>(msg.get())->sense();
        if (settings != nullptr && settings->rapid_recovery_from_application() && sense.is_double_feed_error()) {
            WriteErrorLog("double feed error occures--->ignore error code. driver will notify it later.");
            // The sense is filed but `result` stays untouched, so a page in progress is still
            // delivered with 0. Its batch status carries the 6 if that record has already been
            // made.
            m_driver->set_error(sense);
            if (CStreamCmd* status = record(CStreamCmd::USER_DATA, CStreamCmd::BATCH_STATUS); status != nullptr)
                status->status_is(6);
            if (m_page != nullptr) return false;  // the page being taken tells it
            // The pages before the double feed are handed over, their
            // batch status read: a status written now reaches nobody. When
            // the batch ends here, the host's READ is told the double feed
            // instead of a plain end; when pages follow, they are taken on.
            std::unique_ptr<CMsg> next = pop();
            if (next != nullptr && next->kind() != MSG_END_BATCH) return handle(std::move(next), result);
            WriteErrorLog("double feed after the last page handed over: told at the batch's end");
            result = m_driver->set_error(sense);
            m_ctrl->scanning(false);
            m_ended_early = !m_end_seen;
            return true;
        }
        result = m_driver->set_error(sense);
        WriteLog("m_page is %s", m_page != nullptr ? "full" : "empty");
        // If this is MSG_END_BATCH, pop sets m_end_seen and m_ended_early stays false, leaving the
        // destructor nothing to drain. Any other message is dropped, and the destructor must stop
        // the producers.
        pop();  // the message after the error
        m_ctrl->scanning(false);
        m_ended_early = !m_end_seen;
        WriteLog("app thread gets MSG_END_BATCH(1)");
        return true;
    }
    case MSG_END_BATCH:
        m_ctrl->scanning(false);
        WriteLog("app thread gets MSG_END_BATCH(2)");
        return true;
    case MSG_END_PAGE:
        // With scan-ahead on, the scanning flag stays set and the next GetPage continues with the
        // following page.
        if (settings == nullptr || !settings->scanahead_off_from_application()) return true;
        WriteLog("app thread gets MSG_END_PAGE (scanahead off)");
        if (settings->duplex_from_application()) {
            // A page without its image-information record counts as a front.
            const CStreamCmd* info = record(CStreamCmd::USER_DATA, CStreamCmd::IMAGE_INFORMATION);
            // A front (image_is() of 0) leaves the flag set so that the next GetPage can fetch the
            // rear; a non-zero value ends the batch for the host. MSG_END_BATCH is still to come,
            // hence m_ended_early.
            if (info != nullptr && info->image_is() != 0) {
                m_ctrl->scanning(false);
                m_ended_early = true;
                WriteLog("duplex(rearimage):m_ctrl->scanning(false);");
            }
        } else {
            m_ctrl->scanning(false);
            m_ended_early = true;
            WriteLog("simplex:m_ctrl->scanning(false);");
        }
        return true;
    // Other kinds are skipped, and freed with `msg`.
    default:
        return false;
    }
}
