/*
 * Runs scanned sheets through the model's shared filter and writes what the filter found into the
 * records that travel with each page. The first stage works on whole sheets: at the end of a page
 * it hands the gathered records and bands to the model, copies the findings back, and then pushes
 * each side or drops it as blank. The second stage filters one image as it arrives and holds back
 * the records that follow until the findings are in them. Both use the same code for the findings,
 * and both take the sheet lock around the filter and the getters, but let go of it before pushing.
 */
#include "Core/IPSequence.h"

#include <cstdint>
#include <functional>
#include <new>

#include "Command/StreamCmd.h"
#include "Core/Driver.h"
#include "Core/Log.h"
#include "Core/SequenceCtrl.h"
#include "Core/Settings.h"

using Kez::Morvi::CImg;

namespace {

constexpr long kArea = CStreamCmd::AREA_INFORMATION;
constexpr long kUser = CStreamCmd::USER_DATA;
constexpr long kPatch = CStreamCmd::PATCH_CODE;
constexpr long kMicr = CStreamCmd::MICR_INFORMATION;
constexpr long kEdge = CStreamCmd::EDGE_INFORMATION;

const char* sideName(long side) { return side == 1 ? "back" : "front"; }
IMorviCtrl::SIDE_TYPE sideOf(long side) { return side == 0 ? IMorviCtrl::FRONT : IMorviCtrl::BACK; }
// The logs print pointers with %x, which takes an unsigned int. On a 64-bit system the upper half
// is lost, so the result serves for log lines and can't be turned back into a pointer.
unsigned int low32(const void* p) { return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(p)); }

// The model's findings into one side's records, shared by both stages:
// `find` looks a record up in that side's list.
struct FromMorvi {
    // The model and settings are held by reference, so an object must not outlive them; both
    // stages build one and run it in the same statement.
    IMorviCtrl& morvi;
    const CSettings& s;
    std::function<CStreamCmd*(long type, long qualifier)> find;
    bool appDuplex;
    bool reprocess;  // the re-processing stage's variant (fewer log lines, front flag first)

    // A record that `find` doesn't return is passed over, so the list must already contain the
    // records that are to receive findings. In the first stage add_infos() sees to that.
    void run(long side) const {
        const IMorviCtrl::SIDE_TYPE t = sideOf(side);
        if (s.autosize_from_application()) {
            // Both getters need the margin record, so without it neither the four points nor the
            // paper size is fetched.
            if (CStreamCmd* margin = find(kArea, CStreamCmd::MARGIN)) {
                if (CStreamCmd* points = find(kArea, CStreamCmd::FOUR_POINTS)) morvi.get_4points(t, points, margin);
                if (CStreamCmd* area = find(kArea, CStreamCmd::IMAGE_AREA)) morvi.get_papersize(t, area, margin);
            }
        }
        CStreamCmd* image = find(kUser, CStreamCmd::IMAGE_INFORMATION);
        if (s.detect_blank_page_from_application()) {
            WriteLog("detect page");
            if (image != nullptr) {
                WriteLog(morvi.skip_page(t) ? "image is blank" : "image is not blank");
                // With application duplex each side's record receives the verdicts for both sides.
                // Otherwise the verdict for the side being run goes into the front flag, whichever
                // side that is.
                if (appDuplex && reprocess) {
                    image->image_is_blankpage_front(morvi.skip_page(IMorviCtrl::FRONT));
                    image->image_is_blankpage_back(morvi.skip_page(IMorviCtrl::BACK));
                } else if (appDuplex) {
                    image->image_is_blankpage_back(morvi.skip_page(IMorviCtrl::BACK));
                    image->image_is_blankpage_front(morvi.skip_page(IMorviCtrl::FRONT));
                } else {
                    image->image_is_blankpage_front(morvi.skip_page(t));
                }
            }
        }
        if (s.auto_rotation_from_application() != 0) {
            WriteLog("auto rotation result");
            if (image != nullptr) {
                const long angle = morvi.get_angle_of_rotation(t);
                WriteLog("angle of rotation is %ld", angle);
                image->angle_of_rotation_is(angle);
            }
        }
        if (s.micr_from_application() != 0) {
            if (CStreamCmd* micr = find(kUser, CStreamCmd::MICR_TEXT)) {
                const char* text = morvi.get_micr_text(t);
                // The text goes to a %s in the log and then into the record, so a null is replaced
                // by an empty string first.
                if (text == nullptr) text = "";
                WriteLog("micr text is %s", text);
                micr->micr_text(text);
            }
        }
        if (s.patch_from_application()) {
            if (CStreamCmd* patch = find(kPatch, 0)) {
                const long type = morvi.get_patchcode_type(t);
                WriteLog("patchcode type is %ld", type);
                patch->patchcode_type(type);
                if (!reprocess) WriteLog("patchcode type is %ld", patch->patchcode_type());
            }
        }
        if (image != nullptr) {
            if (!reprocess) WriteLog("pcmd->image_is(%s)", sideName(side));
            image->image_is(side == 1 ? 1 : 0);
        }
    }
};

}  // namespace

// ---------------------------------------------------------------- CIPSequence

CIPSequence::CIPSequence(CKezMsgQueue& out, CKezMsgQueue& in, CKezDriver* driver, CSequenceCtrl* ctrl)
    : IMidMorviSequence(out, in, driver, ctrl) {
    // Without a driver or settings both ends count as simplex. The flatbed overrides duplex: with
    // duplex and flatbed both set, the flag is still simplex.
    const CSettings* s = driver != nullptr ? driver->settings() : nullptr;
    m_scanner_simplex = s == nullptr || !s->duplex_from_scanner() || s->flatbed_from_scanner();
    m_application_simplex = s == nullptr || !s->duplex_from_application() || s->flatbed_from_application();
}

CIPSequence::~CIPSequence() = default;

void CIPSequence::OnStartBatch(CMsg* msg) {
    // The pointer is compared with incoming messages by address. Clearing it here keeps an address
    // left from an earlier batch from matching a new message that happens to be allocated at the
    // same place.
    m_delivered_error = nullptr;
    pass(msg);
    if (m_morvi != nullptr) {
        m_morvi->init1(nullptr);
    } else {
        WriteErrorLog("m_morvi is NULL");
    }
}

// The duplex calls are used when one band carries both sides, that is when m_mixed is set, the
// scanner delivers duplex and the caller hasn't asked for separate sides. What the model puts in
// `front` and `back` ends with this call; the finished page is fetched into m_page by last() or
// last_sep().
bool CIPSequence::band(CImg& in, bool first, bool separate) {
    if (m_morvi == nullptr) return false;
    CImg front, back;
    if (!separate && m_mixed && !m_scanner_simplex)
        return first ? m_morvi->DuplexFirst(&front, &back, &in) : m_morvi->DuplexMiddle(&front, &back, &in);
    return first ? m_morvi->SimplexFirst(&front, &in) : m_morvi->SimplexMiddle(&front, &in);
}

bool CIPSequence::first(CImg& in) { return band(in, true, false); }
bool CIPSequence::middle(CImg& in) { return band(in, false, false); }
bool CIPSequence::first_sep(CImg& in) { return band(in, true, true); }
bool CIPSequence::middle_sep(CImg& in) { return band(in, false, true); }

bool CIPSequence::last_sep(long side) {
    CImg empty;
    if (m_morvi != nullptr && m_morvi->SimplexLast(&m_page[side == 1 ? 1 : 0], &empty)) return true;
    WriteErrorLog("SimplexLast() error %d %s", 1050, "Sequence");
    return false;
}

// Unmixed sides are finished one at a time, each into its own page. Mixed bands are finished in
// one call, into page 0 for a simplex scanner or into both pages for duplex.
bool CIPSequence::last(long side) {
    if (!m_mixed) return last_sep(side);
    CImg empty;
    if (m_scanner_simplex) {
        if (m_morvi != nullptr && m_morvi->SimplexLast(&m_page[0], &empty)) return true;
        WriteErrorLog("SimplexLast() error %d %s", 1012, "Sequence");
        return false;
    }
    return m_morvi != nullptr && m_morvi->DuplexLast(&m_page[0], &m_page[1], &empty);
}

// True when the current side came as a single band that can be filtered in one call. A single
// mixed band qualifies only if the scanner compresses: with m_mixed set and a compression type of
// 0 the sheet takes the piecewise path.
bool CIPSequence::page() {
    const bool compressed =
        m_driver != nullptr && m_driver->settings() != nullptr && m_driver->settings()->compression_type_from_scanner() != 0;
    return m_src[m_side == 1 ? 1 : 0].size() == 1 && (!m_mixed || compressed);
}

// The order of the tests matters. When the application asked for blank detection the side is kept,
// and its blankness is only reported in the image record. A side the scanner left out is decided
// before the model is asked, since the model was given no image for it.
bool CIPSequence::skip(long side) {
    const CSettings* s = m_driver != nullptr ? m_driver->settings() : nullptr;
    if (s != nullptr && s->detect_blank_page_from_application()) return false;
    // A side the scanner left out as blank is dropped as the model's blank
    // sides are.
    if (m_left_out[side == 1 ? 1 : 0] && s != nullptr && s->skip_blank_page_from_application()) return true;
    // The model judged no side of this sheet: its blank flag is the last
    // sheet's.
    if (m_no_image) return false;
    return m_morvi != nullptr && m_morvi->skip_page(sideOf(side));
}

bool CIPSequence::image_process() {
    // The sheet lock is held from the first set-up call to the last getter,
    // so that nothing else drives the model's shared filter in between
    // (the band calls of a page keep state in it, and the getters read what
    // the sheet left there). Holding it for the whole sheet is safe because
    // every band and record of the sheet was gathered before this call
    // (IMidMorviSequence collects up to MSG_END_PAGE), and nothing in here
    // pops or pushes a queue, sends a device command or waits: the pages
    // (push), the double-feed look-ahead (check_dfd_error_in_next) and
    // error_no_memory() all come after the lock is given back. Held across
    // a queue wait it would deadlock with a calibration in the host's
    // thread: the calibration waits for the lock, and the stage for the
    // host to take pages out of the queue.
    CMorviSheetLock lock(m_morvi.get());
    // Reset before anything can fail, so that a failed sheet doesn't keep the previous sheet's
    // skip flags.
    m_skip[0] = m_skip[1] = false;
    const bool separateDuplex = !m_mixed && !m_scanner_simplex;
    // Only separately delivered duplex sides can be left out. With mixed bands an empty m_src[1]
    // says nothing about the back.
    m_left_out[0] = separateDuplex && m_src[0].empty();
    m_left_out[1] = separateDuplex && m_src[1].empty();
    m_no_image = m_src[0].empty() && m_src[1].empty();
    bool done;
    // With a side left out the other goes through the model on its own.
    if (page() && !m_left_out[0] && !m_left_out[1]) {
        done = image_process_page();
    } else {
        // The piecewise path loads the records here, while image_process_page() does it itself
        // after init1(). Doing both would run add_infos() twice and append its records twice.
        tomorvi();
        done = image_process_piece();
    }
    if (!done) return false;
    // The findings are fetched after the filter has run and before the lock is released. The skip
    // flags ask the model too, so they are also settled here, and OnEndPage() needs only the
    // stored flags.
    frommorvi();
    m_skip[0] = skip(0);
    // A simplex application gets no back page, so its back side is never marked as skipped.
    m_skip[1] = !m_application_simplex && skip(1);
    return true;
}

// Filters a sheet whose sides each came as one band. The steps are the same for simplex and
// duplex: init1() with the front image, then the records through tomorvi(), then the filter into
// m_page.
bool CIPSequence::image_process_page() {
    WriteLog("CIPSequence::image_process_page() start");
    if (m_morvi == nullptr) {
        WriteErrorLog("m_morvi is NULL");
        return false;
    }
    CImg front, back;
    if (!m_src[0].empty()) front.attachImg(*m_src[0].front());
    if (m_scanner_simplex) {
        m_morvi->init1(&front);
        tomorvi();
        if (!m_morvi->SimplexFilter(&m_page[0], &front)) {
            WriteErrorLog("m_morvi->SimplexFilter() error");
            return false;
        }
    } else {
        if (!m_src[1].empty()) back.attachImg(*m_src[1].front());
        m_morvi->init1(&front);
        tomorvi();
        if (!m_morvi->DuplexFilter(&m_page[0], &m_page[1], &front, &back)) {
            WriteErrorLog("m_morvi->DuplexFilter() error");
            return false;
        }
    }
    WriteLog("CIPSequence::image_process_page() end");
    return true;
}

// add_infos() comes last, so the lookups for both sides see the records that came with the sheet
// and not the ones made up here.
void CIPSequence::tomorvi() {
    tomorvi(0);
    tomorvi(1);
    add_infos();
}

void CIPSequence::tomorvi(long side) {
    if (m_morvi == nullptr) return;
    const IMorviCtrl::SIDE_TYPE t = sideOf(side);
    const long s = side == 1 ? 1 : 0;
    if (CStreamCmd* paper = find(kArea, CStreamCmd::PAPER_INFORMATION, s)) {
        m_morvi->set_paper_length(t, paper);
    } else {
        WriteLog("[WARNING]paper length info was not found.");
        // The image area stands in for missing paper information. add_infos() later builds a paper
        // record from the same area, but too late for this lookup.
        if (CStreamCmd* area = find(kArea, CStreamCmd::IMAGE_AREA, s)) m_morvi->set_paper_length(t, area);
    }
    if (CStreamCmd* margin = find(kArea, CStreamCmd::MARGIN, s)) {
        m_morvi->set_margin(t, margin);
    } else {
        WriteLog("[WARNING]margin info was not found");
    }
    const CSettings* settings = m_driver != nullptr ? m_driver->settings() : nullptr;
    if (settings == nullptr) return;
    if (settings->micr_from_scanner() != 0) {
        // The three records are used as a set, in this order. If one of them is missing, a single
        // 0x80 record is tried in the first slot instead.
        CStreamCmd* micr[3] = {find(kMicr, 0x82, s), find(kMicr, 0x81, s), find(kMicr, 0x83, s)};
        if (micr[0] != nullptr && micr[1] != nullptr && micr[2] != nullptr) {
            m_morvi->set_micrgain(t, micr);
        } else if ((micr[0] = find(kMicr, 0x80, s)) != nullptr) {
            m_morvi->set_micrgain(t, micr);
        } else {
            WriteLog("[WARNING] micr info was not found");
        }
    }
    if (settings->skip_blank_page_from_application()) {
        if (CStreamCmd* edge = find(kEdge, 0, s)) {
            WriteLog("skip blank page: get edge information if it comes from the scanner.");
            m_morvi->set_blankpage_info(t, edge->number_of_change_points_x_front(),
                                        edge->number_of_change_points_y_front(),
                                        edge->number_of_change_points_x_back(), edge->number_of_change_points_y_back());
        } else {
            WriteLog("[WARNING] edge info for skip blank page was not found");
        }
    }
}

// Completes each side's list with the records that frommorvi() fills and later stages receive.
// Room is reserved before each `new`, so push_back() can't throw and lose a record that nothing
// owns yet.
void CIPSequence::add_infos() {
    for (long side = 0; side < 2; ++side) {
        if (find(kArea, CStreamCmd::FOUR_POINTS, side) != nullptr) continue;
        m_infos[side].reserve(m_infos[side].size() + 1);
        m_infos[side].push_back(new CStreamCmd(kArea, CStreamCmd::FOUR_POINTS));
    }
    for (long side = 0; side < 2; ++side) {
        m_infos[side].reserve(m_infos[side].size() + 3);
        // These three are added without looking for existing ones, so this method must run once
        // per sheet.
        m_infos[side].push_back(new CStreamCmd(kUser, CStreamCmd::IMAGE_INFORMATION));
        m_infos[side].push_back(new CStreamCmd(kUser, CStreamCmd::MICR_TEXT));
        m_infos[side].push_back(new CStreamCmd(kPatch, 0));
    }
    for (long side = 0; side < 2; ++side) {
        if (find(kArea, CStreamCmd::PAPER_INFORMATION, side) != nullptr) {
            WriteErrorLog("error:%d %s", 782, "Sequence");
            continue;
        }
        // Held by a unique_ptr because the side may turn out to have no image area. The new record
        // is then freed and the side goes on without paper information.
        auto paper = std::make_unique<CStreamCmd>(kArea, CStreamCmd::PAPER_INFORMATION);
        CStreamCmd* area = find(kArea, CStreamCmd::IMAGE_AREA, side);
        if (area == nullptr) {
            WriteErrorLog("error:%d %s", 776, "Sequence");
            continue;
        }
        paper->paper_length(area->areainfo_length());
        m_infos[side].reserve(m_infos[side].size() + 1);
        m_infos[side].push_back(paper.release());
    }
}

void CIPSequence::frommorvi() {
    frommorvi(0);
    frommorvi(1);
}

void CIPSequence::frommorvi(long side) {
    const CSettings* s = m_driver != nullptr ? m_driver->settings() : nullptr;
    if (m_morvi == nullptr || s == nullptr) return;
    const long at = side == 1 ? 1 : 0;
    // The lookup is bound to `at`, so findings for one side can't land in the other side's
    // records.
    FromMorvi{*m_morvi, *s, [this, at](long type, long qualifier) { return find(type, qualifier, at); },
              !m_application_simplex, false}
        .run(at);
}

// Looks for a double-feed error behind the page being finished, so that it can be reported with
// the page it belongs to. Nothing is taken out of the queue: the message at index 2 is cloned into
// m_delay_error, and the original's address is kept so that OnError() can discard it on arrival.
// An error already waiting makes this return false and stays in place.
bool CIPSequence::check_dfd_error_in_next() {
    if (m_delay_error != nullptr) return false;
    WriteLog("CIPSequence::check_dfd_error_in_next() start");
    if (m_in->size() >= 3 && m_in->kind_at(2) == MSG_ERROR) {
        const CMsg* queued = nullptr;
        std::unique_ptr<CMsg> copy(m_in->clone_at(2, &queued));
        auto* error = dynamic_cast<CErrorMsg*>(copy.get());
        if (error != nullptr && error->sense().is_double_feed_error()) {
            WriteLog("double feed error has been made.");
            m_delay_error = std::move(copy);
            m_delivered_error = queued;
            WriteLog("CIPSequence::check_dfd_error_in_next() end true");
            return true;
        }
    }
    WriteLog("CIPSequence::check_dfd_error_in_next() end false");
    return false;
}

// Takes ownership of `error`, which may be null. It is passed after the side's image and records
// but before MSG_END_PAGE, so that it falls within this page.
void CIPSequence::push(long side, CMsg* error) {
    std::unique_ptr<CMsg> owned(error);
    const int s = side == 1 ? 1 : 0;
    WriteLog("CIPSequence::push(%s, 0x%x) start", sideName(s), low32(error));
    write_side(s, true);
    m_infos[s].clear();
    if (owned != nullptr) pass(std::move(owned));
    pass(std::make_unique<CMsg>(MSG_END_PAGE));
    WriteLog("CIPSequence::push() end");
}

void CIPSequence::OnEndPage(CMsg* msg) {
    WriteLog("IMidMorviSequence::OnEndPage(0x%x) start", low32(msg));
    // A null message is OnEndBatch()'s call for a last sheet that had no end-of-page message of
    // its own.
    const bool endOfBatch = msg == nullptr;
    delete msg;
    SheetScope scope{*this};
    if (!image_process()) {
        WriteErrorLog("image_process() error");
        error_no_memory();
        return;
    }
    auto drop = [this](long side) {
        WriteLog(side == 0 ? "skipped front image" : "skipped back image");
        if (m_ctrl != nullptr) m_ctrl->scanned_page_count();
    };
    const bool frontSkipped = m_skip[0];
    // The sheet's room: given back by its drops, or by the host's release
    // of the pages it writes.
    if (m_ctrl != nullptr) {
        const long sides = m_application_simplex ? 1 : 2;
        // The second number is how many sides will really be written: a duplex sheet with a blank
        // back gives (2, 1), a simplex sheet with a blank front (1, 0). It is reported before the
        // first drop or push.
        m_ctrl->sheet_processed(sides, sides - (frontSkipped ? 1 : 0) - (sides == 2 && m_skip[1] ? 1 : 0));
    }
    if (frontSkipped) {
        drop(0);
        // The paper counter rises once per sheet, and only when every side the application wants
        // was skipped. For duplex that is decided below, after the back.
        if (m_application_simplex && m_ctrl != nullptr) m_ctrl->skipped_paper_count_up();
    } else {
        CMsg* error = nullptr;
        // At the end of the batch a waiting error is released here even though the look-ahead
        // returns false for it. If the front is skipped this isn't reached, and the error stays in
        // m_delay_error for OnEndBatch().
        if (check_dfd_error_in_next() || endOfBatch) error = m_delay_error.release();
        push(0, error);
    }
    if (!m_application_simplex) {
        if (m_skip[1]) {
            drop(1);
            if (frontSkipped && m_ctrl != nullptr) m_ctrl->skipped_paper_count_up();
        } else {
            // The back gets no error, as the front page or OnEndBatch() takes care of it.
            push(1, nullptr);
        }
    }
    WriteLog("IMidMorviSequence::OnEndPage(CMsg *pmsg) end");
}

void CIPSequence::OnError(CMsg* msg) {
    std::unique_ptr<CMsg> owned(msg);
    auto* error = static_cast<CErrorMsg*>(msg);
    error->sense().dump();
    // Only the addresses are compared; the stored pointer is never followed.
    if (msg == m_delivered_error) {
        // Already written into its sheet's front page by the look-ahead.
        m_delivered_error = nullptr;
        return;
    }
    const CSettings* s = m_driver != nullptr ? m_driver->settings() : nullptr;
    // With rapid recovery a double feed doesn't go out at once. It waits in m_delay_error,
    // replacing any error held there, until the last gathered sheet or the end of the batch
    // carries it.
    if (s != nullptr && s->rapid_recovery_from_application() && error->sense().is_double_feed_error()) {
        WriteErrorLog("double feed error-->m_delay_error.reset(perr).");
        m_delay_error = std::move(owned);
        return;
    }
    if (m_delay_error != nullptr) return;  // one error at a time: this one is dropped
    pass(std::move(owned));
}

void CIPSequence::OnEndBatch(CMsg* msg) {
    std::unique_ptr<CMsg> owned(msg);
    if (m_delay_error != nullptr) {
        // Bands still gathered form one last sheet, whose front page can carry the waiting error.
        // If that page was skipped, the error is still there afterwards and goes out on its own,
        // ahead of the end of the batch.
        if (!m_src[0].empty() || !m_src[1].empty()) OnEndPage(nullptr);
        if (m_delay_error != nullptr) pass(std::move(m_delay_error));
        // A failed last sheet: the loop ends the batch itself.
        if (m_thread_internal_error) return;
    }
    pass(std::move(owned));
}

// ---------------------------------------------------------------- CIPSequence2

CIPSequence2::CIPSequence2(CKezMsgQueue& out, CKezMsgQueue& in, CKezDriver* driver, CSequenceCtrl* ctrl)
    : IMidSequence(out, in, driver, ctrl), m_morvi(MorviCtrl(driver)) {}

CIPSequence2::~CIPSequence2() { clear_infos(); }

void CIPSequence2::OnStartImage(CMsg* msg) {
    // The side is read before pass() gives the message away. OnImage() and OnEndInfo() both rely
    // on it later.
    m_side = static_cast<CStartImgMsg*>(msg)->side();
    pass(msg);
}

// A message without an image is forwarded unchanged. Otherwise the image is taken out, filtered,
// and sent on in a new message.
void CIPSequence2::OnImage(CMsg* msg) {
    if (static_cast<CImgMsg*>(msg)->img() == nullptr) {
        pass(msg);
        return;
    }
    std::unique_ptr<CImg> in(static_cast<CImgMsg*>(msg)->take());
    delete msg;
    if (m_morvi == nullptr) {
        WriteErrorLog("m_morvi is NULL");
        error_no_memory();
        return;
    }
    CImg work, out;
    work.attachImg(*in);
    in.reset();
    bool done;
    {
        // The shared filter belongs to this page until the filter is through.
        CMorviSheetLock lock(m_morvi.get());
        // The side is set before init2() and the filter, as neither call is told which side it is
        // working on.
        m_morvi->set_page_side(m_side == 1 ? IMorviCtrl::BACK : IMorviCtrl::FRONT);
        m_morvi->init2(&work);
        const CSettings* s = m_driver != nullptr ? m_driver->settings() : nullptr;
        done = s != nullptr && s->folio_from_application() ? m_morvi->FolioFilter(&out, &work)
                                                           : m_morvi->NormalFilter(&out, &work);
    }
    if (!done) {
        error_no_memory();
        return;
    }
    auto img = TakeOverImg(out);
    auto next = std::make_unique<CImgMsg>(img.get());
    img.release();
    pass(std::move(next));
}

// Frees records left from an unfinished page. The message itself is dropped because OnEndInfo()
// sends a new MSG_START_INFO once the findings are in.
void CIPSequence2::OnStartInfo(CMsg* msg) {
    clear_infos();
    delete msg;
}

void CIPSequence2::OnInfo(CMsg* msg) {
    std::unique_ptr<CMsg> owned(msg);
    // Room is made before the command leaves its message, so push_back() can't throw while nothing
    // owns the command.
    m_infos.reserve(m_infos.size() + 1);
    CCommand* cmd = static_cast<CInfoMsg*>(msg)->take();
    if (cmd != nullptr) m_infos.push_back(cmd);
}

void CIPSequence2::OnEndInfo(CMsg* msg) {
    std::unique_ptr<CMsg> owned(msg);
    {
        // The lock covers the getters only and is released before the first pass().
        CMorviSheetLock lock(m_morvi.get());
        InformatinFromMorvi();
    }
    pass(std::make_unique<CMsg>(MSG_START_INFO));
    for (CCommand*& cmd : m_infos) {
        auto info = std::make_unique<CInfoMsg>(cmd);
        // The message owns the command now. Clearing the entry keeps clear_infos() from deleting
        // it a second time if pass() throws; entries not yet reached stay owned by the list.
        cmd = nullptr;
        pass(std::move(info));
    }
    m_infos.clear();
    pass(std::move(owned));
}

// Expects the caller to hold the sheet lock. Without a model or settings the records go on as they
// came.
void CIPSequence2::InformatinFromMorvi() {
    const CSettings* s = m_driver != nullptr ? m_driver->settings() : nullptr;
    if (m_morvi == nullptr || s == nullptr) return;
    const bool appDuplex = s->duplex_from_application() && !s->flatbed_from_application();
    FromMorvi{*m_morvi, *s, [this](long type, long qualifier) { return find(type, qualifier); }, appDuplex, true}.run(
        m_side == 1 ? 1 : 0);
}

CStreamCmd* CIPSequence2::find(long type, long qualifier) { return FindRead(m_infos, type, qualifier); }

// The list owns its commands, so they are deleted before the pointers go. Entries set to null by
// OnEndInfo() do no harm, since deleting null does nothing.
void CIPSequence2::clear_infos() {
    for (CCommand* cmd : m_infos) delete cmd;
    m_infos.clear();
}
