/*
 * Runs the stages between scanning and output, each as a loop that pops one message, hands it to a
 * handler and pushes the result downstream. The decompression stage swallows a sheet's messages,
 * collects bands and records per side, and at the page end decodes them and writes a fresh,
 * complete message sequence. The compression stage works image by image, and the stock stage
 * duplicates the stream into a second queue. A raw message pointer has one owner at a time, and a
 * push ends the pusher's right to touch it. Failures set one flag, which the loop checks after
 * each handler.
 */
#include "Core/MidSequence.h"

#include <exception>
#include <new>

#include "Command/StreamCmd.h"
#include "Core/Driver.h"
#include "Core/Log.h"
#include "Core/SequenceCtrl.h"

using Kez::Morvi::CImg;

// The cast gives null for a null entry as well as for another command type, so the list may hold
// nulls, as it does once write_side() has moved records out. 0x28 is the READ operation code.
CStreamCmd* FindRead(const std::vector<CCommand*>& list, long type, long qualifier) {
    for (CCommand* cmd : list) {
        auto* stream = dynamic_cast<CStreamCmd*>(cmd);
        if (stream != nullptr && stream->operation_code() == 0x28 && stream->transfer_data_type() == type &&
            stream->transfer_identification() == qualifier)
            return stream;
    }
    return nullptr;
}

std::unique_ptr<CImg> TakeOverImg(CImg& from) {
    auto img = std::make_unique<CImg>();
    img->attachImg(from);
    return img;
}

// ---------------------------------------------------------------- loop

IMidSequence::IMidSequence(CKezMsgQueue& out, CKezMsgQueue& in, CKezDriver* driver, CSequenceCtrl* ctrl)
    : m_out(&out), m_in(&in), m_driver(driver), m_ctrl(ctrl) {}

void IMidSequence::pass(CMsg* msg) { pass(std::unique_ptr<CMsg>(msg)); }

void IMidSequence::pass(std::unique_ptr<CMsg> msg) {
    // Ownership is dropped only after the push has returned, so a push that throws still leaves
    // the message to be freed here. From the push on, the next stage may already have deleted it,
    // so nothing may read it afterwards.
    m_out->push(msg.get());
    msg.release();
}

// Whichever handler is chosen owns the message. A null reaches OnEndBatch(), so every override of
// that handler must accept one.
void IMidSequence::dispatch(CMsg* msg) {
    if (msg == nullptr) {
        OnEndBatch(nullptr);
        return;
    }
    switch (msg->kind()) {
    case MSG_START_BATCH: OnStartBatch(msg); break;
    case MSG_START_PAGE: OnStartPage(msg); break;
    case MSG_START_IMAGE: OnStartImage(msg); break;
    case MSG_IMAGE: OnImage(msg); break;
    case MSG_END_IMAGE: OnEndImage(msg); break;
    case MSG_START_INFO: OnStartInfo(msg); break;
    case MSG_INFO: OnInfo(msg); break;
    case MSG_END_INFO: OnEndInfo(msg); break;
    case MSG_END_PAGE: OnEndPage(msg); break;
    case MSG_END_BATCH: OnEndBatch(msg); break;
    case MSG_ERROR: OnError(msg); break;
    default:
        WriteErrorLog("unknown Message. in IMidSequence::proc()");
        pass(msg);
    }
}

void IMidSequence::proc() {
    WriteLog("%s::proc() start", name());
    for (;;) {
        CMsg* msg = nullptr;
        m_in->pop(msg);
        // Decided before the dispatch, because the handler frees the message or gives it away and
        // its kind can't be read afterwards.
        const bool end = msg == nullptr || msg->kind() == MSG_END_BATCH;
        try {
            dispatch(msg);
        } catch (const std::bad_alloc&) {
            error_no_memory();
        } catch (const std::exception& e) {
            WriteErrorLog("%s: %s", name(), e.what());
            error_no_memory();
        }
        // Tested after each handler, so a handler that calls error_no_memory() must still return
        // by itself; the loop doesn't interrupt it.
        if (m_thread_internal_error) {
            tear_down(end);
            return;
        }
        if (end) break;
    }
    end_proc();
    WriteLog("%s::proc() end", name());
}

void IMidSequence::error_no_memory() {
    // Set before anything is allocated, so the loop stops even when the error message itself can't
    // be made.
    m_thread_internal_error = true;
    try {
        CSenseCmd sense;
        sense.nomemory();
        pass(std::make_unique<CErrorMsg>(sense));
    } catch (const std::bad_alloc&) {
        WriteErrorLog("error_no_memory(): no memory for the error message");
    }
}

// `endSeen` tells whether the message just handled was the batch's end. It decides whether the
// input still has to be drained: with the end already popped, there is no second one for the drain
// loop to stop at.
void IMidSequence::tear_down(bool endSeen) {
    WriteLog("m_thread_internal_error is true");
    if (m_ctrl != nullptr) {
        m_ctrl->stopbatch();
        WriteLog("m_ctrl->stopbatch();");
        m_ctrl->page_force_unlock();
        WriteLog("m_ctrl->page_force_unlock();");
        m_ctrl->internal_error();
        WriteLog("m_ctrl->internal_error();");
    }
    internal_error();
    WriteLog("internal_error();");
    // A null ends the batch downstream as well, when even the end message
    // cannot be made.
    CMsg* endBatch = new (std::nothrow) CMsg(MSG_END_BATCH);
    try {
        m_out->push(endBatch);
    } catch (const std::bad_alloc&) {
        delete endBatch;
        WriteErrorLog("no memory to end the batch");
    }
    if (!endSeen) {
        WriteLog("clear queue...");
        for (;;) {
            CMsg* msg = nullptr;
            m_in->pop(msg);
            // Read before the delete, as in proc(), since the message is gone on the next line.
            const bool end = msg == nullptr || msg->kind() == MSG_END_BATCH;
            delete msg;
            if (end) break;
        }
        WriteLog("all messages from scan thread are popped.");
    }
    end_proc();
    WriteLog("%s::proc() end", name());
}

// ---------------------------------------------------------------- model stages

CStreamCmd* IMidMorviSequence::CInfos::find(long type, long qualifier, long side) {
    if (m_parent == nullptr) {
        WriteErrorLog("m_parent is NULL");
        return nullptr;
    }
    return m_parent->find(type, qualifier, side);
}

// The mixed flag is read once and holds for the stage's whole life; a missing driver or missing
// scanner information counts as not mixed. The factory may give no control, which is why each use
// of m_morvi checks for null.
IMidMorviSequence::IMidMorviSequence(CKezMsgQueue& out, CKezMsgQueue& in, CKezDriver* driver, CSequenceCtrl* ctrl)
    : IMidSequence(out, in, driver, ctrl),
      m_mixed(driver != nullptr && driver->scanner_information() != nullptr &&
              driver->scanner_information()->mixed_image()),
      m_morvi(MorviCtrl(driver)) {}

// Frees what a batch that ended in the middle of a sheet left behind, since the usual clearing
// happens at a page's end.
IMidMorviSequence::~IMidMorviSequence() {
    clear_imgs();
    clear_infos();
}

void IMidMorviSequence::clear_imgs() {
    for (auto& side : m_src) {
        for (CImg* img : side) delete img;
        side.clear();
    }
}

void IMidMorviSequence::clear_infos() {
    for (auto& side : m_infos) {
        for (CCommand* cmd : side) delete cmd;
        side.clear();
    }
}

CStreamCmd* IMidMorviSequence::find(long type, long qualifier, long side) {
    // Guards the array index below: only 0 and 1 are sides.
    if (side != 0 && side != 1) return nullptr;
    return FindRead(m_infos[side], type, qualifier);
}

// The start message is dropped, not passed on, because the sheet gets new start messages once it
// has been decoded.
void IMidMorviSequence::OnStartPage(CMsg* msg) {
    delete msg;
    m_side = 0;
}

void IMidMorviSequence::OnStartImage(CMsg* msg) {
    std::unique_ptr<CMsg> owned(msg);
    // Any side other than 1 is filed under 0, so m_side is always a valid index for m_src and
    // m_infos.
    m_side = static_cast<CStartImgMsg*>(msg)->side() == 1 ? 1 : 0;
}

void IMidMorviSequence::OnImage(CMsg* msg) {
    std::unique_ptr<CMsg> owned(msg);
    auto& side = m_src[m_side];
    side.push_back(nullptr);  // room first: the image is never between owners
    side.back() = static_cast<CImgMsg*>(msg)->take();
    // No image, or one without a byte (the one band of a side the scanner
    // ended before its first byte: a side it left out): no band.
    if (side.back() != nullptr && (side.back()->isNull() || side.back()->info().tImageSize == 0)) {
        delete side.back();
        side.back() = nullptr;
    }
    // Both cases, no image and an image without bytes, end as a null in the slot and are removed
    // here, so the band list never keeps a null.
    if (side.back() == nullptr) side.pop_back();
}

void IMidMorviSequence::OnInfo(CMsg* msg) {
    std::unique_ptr<CMsg> owned(msg);
    auto* info = static_cast<CInfoMsg*>(msg);
    if (m_mixed) {
        // Room is made in both lists before the record leaves its message, so neither push_back
        // below can throw and lose a record that has no other owner.
        m_infos[0].reserve(m_infos[0].size() + 1);
        m_infos[1].reserve(m_infos[1].size() + 1);
        // With mixed images one record serves both sides. Each list deletes its own entries, so
        // side 1 needs a real copy; sharing the pointer would free it twice.
        CCommand* copy = info->cmd() != nullptr ? info->cmd()->clone() : nullptr;
        m_infos[0].push_back(info->take());
        if (copy == nullptr) {
            WriteLog("pcmd->clone() return NULL.");
            error_no_memory();
            return;
        }
        m_infos[1].push_back(copy);
    } else {
        m_infos[m_side].reserve(m_infos[m_side].size() + 1);
        m_infos[m_side].push_back(info->take());
    }
    // The view looks into the live lists, so records that arrive later are found through it too.
    if (m_morvi != nullptr) m_morvi->set_infos(&m_infos_view);
}

// Three bands give first, middle, middle, last; a single band gives first and last. A side lacking
// bands or records is skipped and doesn't count as a failure. For mixed images whose bands all
// came under side 0, side 1 is skipped here, and last() on side 0 has already filled the page
// images.
bool IMidMorviSequence::image_process_piece() {
    static const char* const names[] = {"front", "back"};
    for (int side = 0; side < 2; ++side) {
        auto& bands = m_src[side];
        if (bands.empty() || m_infos[side].empty()) {
            WriteLog("m_src[%s].size()&&m_infos[%s].size() is false", names[side], names[side]);
            continue;
        }
        CImg work;
        work.attachImg(*bands.front());
        // Only the emptied wrapper is deleted, as `work` now has the buffer. Taking bands off one
        // at a time leaves the rest in the list for clear_imgs() if a step fails.
        delete bands.front();
        bands.pop_front();
        if (!first(work)) return false;
        while (!bands.empty()) {
            work.attachImg(*bands.front());
            delete bands.front();
            bands.pop_front();
            if (!middle(work)) return false;
        }
        if (!last(side)) return false;
    }
    return true;
}

// ---------------------------------------------------------------- decompression

CDecmpSequence::CDecmpSequence(CKezMsgQueue& out, CKezMsgQueue& in, CKezDriver* driver, CSequenceCtrl* ctrl,
                               bool simplex)
    : IMidMorviSequence(out, in, driver, ctrl), m_simplex(simplex) {}

void CDecmpSequence::OnStartBatch(CMsg* msg) {
    // The message belongs to the next stage after this line and isn't used again. Without a
    // control the batch still starts, but the first band handed to a decoder then fails.
    pass(msg);
    if (m_morvi != nullptr) {
        m_morvi->init_decmp();
    } else {
        WriteErrorLog("m_morvi is NULL");
    }
}

bool CDecmpSequence::band(CImg& in, bool first) {
    if (m_morvi == nullptr) return false;
    CImg front, back;
    if (!m_simplex)
        return first ? m_morvi->DecompDuplexFirst(&front, &back, &in) : m_morvi->DecompDuplexMiddle(&front, &back, &in);
    return first ? m_morvi->DecompSimplexFirst(&front, &in) : m_morvi->DecompSimplexMiddle(&front, &in);
}

// The mixed flag picks the decoder family for all three steps, and they must agree: a sheet begun
// with one family has to be continued and ended with the same one.
bool CDecmpSequence::first(CImg& in) { return m_mixed ? first_mix(in) : first_sep(in); }
bool CDecmpSequence::middle(CImg& in) { return m_mixed ? band(in, false) : middle_sep(in); }
bool CDecmpSequence::first_mix(CImg& in) { return band(in, true); }

bool CDecmpSequence::first_sep(CImg& in) {
    CImg scratch;
    return m_morvi != nullptr && m_morvi->DecompSimplexFirst(&scratch, &in);
}

bool CDecmpSequence::middle_sep(CImg& in) {
    CImg scratch;
    return m_morvi != nullptr && m_morvi->DecompSimplexMiddle(&scratch, &in);
}

bool CDecmpSequence::last_sep(long side) {
    // The last call gets an empty input, since every band has already gone through first or
    // middle; the decoder now delivers the whole page.
    CImg empty;
    if (m_morvi != nullptr && m_morvi->DecompSimplexLast(&m_page[side], &empty)) return true;
    WriteErrorLog("SimplexLast() error %d %s", 553, "Sequence");
    return false;
}

bool CDecmpSequence::last(long side) { return m_mixed ? last_mix() : last_sep(side); }

// Simplex fills only m_page[0]; duplex fills both page images in a single call.
bool CDecmpSequence::last_mix() {
    CImg empty;
    if (m_simplex) {
        if (m_morvi != nullptr && m_morvi->DecompSimplexLast(&m_page[0], &empty)) return true;
        WriteErrorLog("SimplexLast() error %d %s", 515, "Sequence");
        return false;
    }
    return m_morvi != nullptr && m_morvi->DecompDuplexLast(&m_page[0], &m_page[1], &empty);
}

void IMidMorviSequence::write_side(int side, bool withPage) {
    if (withPage) pass(std::make_unique<CStartPageMsg>(side));
    pass(std::make_unique<CStartImgMsg>(side));
    // The page image is moved to the heap, because the message outlives the sheet. `img` keeps
    // ownership until the message exists, so a failed allocation doesn't leak it.
    auto img = TakeOverImg(m_page[side]);
    auto msg = std::make_unique<CImgMsg>(img.get());
    img.release();
    pass(std::move(msg));
    pass(std::make_unique<CMsg>(MSG_END_IMAGE));
    pass(std::make_unique<CMsg>(MSG_START_INFO));
    for (CCommand*& cmd : m_infos[side]) {
        auto info = std::make_unique<CInfoMsg>(cmd);
        // Cleared as soon as the message owns the record and before the push, so clear_infos()
        // can't delete it again if the push throws.
        cmd = nullptr;
        pass(std::move(info));
    }
    pass(std::make_unique<CMsg>(MSG_END_INFO));
}

// Nothing of a sheet is written until all of it has decoded, so a failed sheet sends only the
// error. Duplex writes both sides even when one was skipped. With two records per side that makes
// 16 messages: page start, seven per side, page end.
void CDecmpSequence::OnEndPage(CMsg* msg) {
    delete msg;
    // Declared before the processing so that its destructor runs on failure, on success and when a
    // push throws.
    SheetScope scope{*this};
    if (!image_process_piece()) {
        WriteErrorLog("decmp_process() error");
        error_no_memory();
        return;
    }
    if (m_simplex) {
        write_side(0, true);
    } else {
        pass(std::make_unique<CStartPageMsg>(3));
        write_side(0, false);
        write_side(1, false);
    }
    pass(std::make_unique<CMsg>(MSG_END_PAGE));
}

// ---------------------------------------------------------------- compression

void CCmpSequence::OnImage(CMsg* msg) {
    WriteLog("CCmpSequence::OnImage() start");
    std::unique_ptr<CMsg> owned(msg);
    auto* imgMsg = static_cast<CImgMsg*>(msg);
    // A message without an image goes on as it came and isn't reported to the batch control as a
    // processed image.
    if (imgMsg->img() == nullptr) {
        pass(std::move(owned));
        return;
    }
    std::unique_ptr<CImg> img(imgMsg->take());
    owned.reset();
    // Without a driver or settings the image goes on uncompressed, as does one already in JPEG
    // order, which would otherwise be encoded twice.
    const CSettings* s = m_driver != nullptr ? m_driver->settings() : nullptr;
    // A JPEG holds no 1-bit page: a 1-bit window asks no JPEG (the settings
    // see to it), and a page the model made binary (automatic colour) goes
    // on raw too.
    if (s != nullptr && s->compression_type_from_application() != 0 && img->info().ulRGBOrder != Kez::JPEG_ORDER &&
        img->info().lBps != 1) {
        const long quality = s->jpeg_quality_from_application();
        WriteLog("pimg->convertToJpg(%ld) start", quality);
        if (!img->convertToJpg(static_cast<int>(quality))) {
            WriteLog("pimg->convertToJpg(%ld) error ", quality);
            error_no_memory();
            return;
        }
        WriteLog("pimg->convertToJpg(%ld) end", quality);
    }
    auto out = std::make_unique<CImgMsg>(img.get());
    img.release();
    pass(std::move(out));
    // Reported only after the image has been pushed; a failed conversion returns earlier and never
    // gets here.
    if (m_ctrl != nullptr) m_ctrl->cmp_1proc_done();
    WriteLog("CCmpSequence::OnImage() end");
}

void CCmpSequence::OnEndPage(CMsg* msg) {
    WriteLog("CCmpSequence::OnEndPage() start");
    // The control hears of the page's end before the next stage can see the message.
    if (m_ctrl != nullptr) m_ctrl->cmp_endpage_done();
    pass(msg);
    WriteLog("CCmpSequence::OnEndPage() end");
}

// An error from an earlier stage sets the same status as this stage's own failure in
// internal_error(), but doesn't stop the loop, which runs on to the batch's end.
void CCmpSequence::OnError(CMsg* msg) {
    if (m_ctrl != nullptr) m_ctrl->image_status(5);
    pass(msg);
}

void CCmpSequence::internal_error() {
    if (m_ctrl != nullptr) m_ctrl->image_status(5);
}

// ---------------------------------------------------------------- stock

void CStockSequence::stock(CMsg* msg) {
    // The original stays owned while the copy is made. If cloning gives null, neither queue
    // receives the message and it is freed on return.
    std::unique_ptr<CMsg> owned(msg);
    if (msg != nullptr) {
        std::unique_ptr<CMsg> copy(msg->clone());
        if (copy == nullptr) {
            error_no_memory();
            return;
        }
        // The stock gets its copy before the original moves on, so both queues see the same order;
        // a null ending is put into both.
        m_stock->push(copy.get());
        copy.release();
    } else {
        m_stock->push(nullptr);
    }
    pass(std::move(owned));
}
