/*
 * Turns a scan batch into an ordered stream of messages on a queue, either live from the scanner
 * or replayed from a stock of kept messages. In the live case proc() runs the sheet loop,
 * read_page() picks the sides, read_image_of() pulls bands through alloc_img() and read_image(),
 * and read_information() then adds the records that follow each image. Two flags shared down that
 * chain, CONTINUE and READ, tell the outer loop what an inner step decided, while a sense object
 * carries the reason for a failure. The unit has to be locked before the loop and is released
 * after it, and MSG_END_BATCH goes out last, after a failure too. The replay classes need a stock
 * that holds a batch closed by its own MSG_END_BATCH.
 */
#include "Core/ScanSequence.h"

#include <algorithm>
#include <memory>
#include <new>

#include "Command/BasicCommands.h"
#include "Command/StreamCmd.h"
#include "Core/Device.h"
#include "Core/Driver.h"
#include "Core/Log.h"
#include "Core/Messages.h"
#include "Core/SequenceCtrl.h"
#include "Kez/Img.h"
#include "Kez/KezTypes.h"

namespace {

constexpr const char* kFile = "ScanSequence";

using Record = std::unique_ptr<CStreamCmd>;

// A new READ of an information record; null (logged, out-of-memory sense)
// when the data type has no answer buffer.
Record new_record(long type, long qualifier, CSenseCmd& sense) {
    // The data length tells whether the record got its answer buffer. A length of 0 counts as out
    // of memory, so callers need to test only for null and find the reason already in the sense.
    Record command = std::make_unique<CStreamCmd>(type, qualifier);
    if (command->data_length() == 0) {
        WriteErrorLog("memory error %d %s", __LINE__, kFile);
        sense.nomemory();
        return nullptr;
    }
    return command;
}

// A failed READ's REQUEST SENSE that holds no error is no answer either.
void error_or_nomemory(CSenseCmd& sense) {
    // Callers judge the outcome of the records by has_error() alone. Without a forced error here,
    // a failed READ with an empty sense would let read_image_of() count the side as done.
    if (sense.has_error()) return;
    WriteErrorLog("can't get error sense %d %s", __LINE__, kFile);
    sense.nomemory();
}

}  // namespace

// ---- Messages and sense ----

void CScanSequence::push(CMsg* msg) { m_queue->push_owned(msg); }

void CScanSequence::push_error(const CSenseCmd& sense) { push(new CErrorMsg(sense)); }

// The sense is cleared first because the result of the REQUEST SENSE is not checked: if that
// command fails too, no error from an earlier command may be left standing as the answer.
void CScanSequence::request_sense(CSenseCmd& sense) {
    sense.clear();
    m_parent->exec_read(sense);
}

// Sets the flag only after the RESERVE succeeded, and release_unit() sends its RELEASE only when
// that flag is set. A failure is logged here but not pushed; proc() pushes the error when lock()
// returns false.
bool CScanSequence::reserve_unit(const char* name, bool& reserved) {
    WriteLog("%s::lock() start", name);
    CReserveUnitCmd reserve;
    if (const long r = m_parent->exec_none(reserve); r != 0) {
        WriteErrorLog("m_parent->exec_none(res) return %ld", r);
        CSenseCmd sense;
        request_sense(sense);
        sense.dump();
        return false;
    }
    reserved = true;
    WriteLog("%s::lock() end", name);
    return true;
}

void CScanSequence::release_unit(const char* name, bool reserved) {
    WriteLog("%s::unlock() start", name);
    if (reserved) {
        WriteLog("m_lock is true");
        CReleaseUnitCmd release;
        m_parent->exec_none(release);
    }
    WriteLog("%s::unlock() end", name);
}

// ---- The batch loop ----

void CScanSequence::read_panel(bool gather) {
    // The panel is read in both cases, but its answer is merged into the batch control only when
    // gather is true. The call at the end of the batch passes false and so drops what it read.
    CStreamCmd panel(CStreamCmd::OPERATION_PANEL, CStreamCmd::PANEL);
    if (m_parent->exec_read(panel) == 0 && gather && m_ctrl != nullptr) m_ctrl->panel_or(panel);
}

void CScanSequence::proc() {
    WriteLog("CScanSequence::proc() start");
    push(new CMsg(MSG_START_BATCH));
    CTallyo* agent = m_parent != nullptr ? m_parent->agent() : nullptr;
    if (agent != nullptr) agent->start_batch();
    const CSettings* settings = m_parent != nullptr ? m_parent->settings() : nullptr;
    long pages = 0;
    CSenseCmd sense;
    // A null m_parent also gives null settings, so this one test covers it and the code below may
    // use m_parent unchecked. The early exit still sends an error and the end message, so the
    // receiver is not left with an open batch.
    if (settings == nullptr || m_ctrl == nullptr) {
        WriteErrorLog("no driver or batch control %d %s", __LINE__, kFile);
        sense.nomemory();
        if (agent != nullptr) agent->end_batch(0, sense);
        push_error(sense);
        push(new CMsg(MSG_END_BATCH));
        return;
    }

    try {
        // CONTINUE decides whether the loop goes on to another sheet, READ whether images are read
        // for the current one. Both must be true for read_page() to do anything. READ is set again
        // between sheets, whereas CONTINUE, once false, stays false.
        bool flags[2] = {true, true};
        const bool flatbed = settings->flatbed_from_scanner();
        CObjectPositionCmd load(1);
        if (!flatbed && m_parent->exec_none(load) != 0) {
            flags[CONTINUE] = false;
            WriteErrorLog("%d %s", __LINE__, kFile);
            request_sense(sense);
            push_error(sense);
        }
        if (flags[CONTINUE] && !lock()) {
            WriteErrorLog("lock failed, %d %s", __LINE__, kFile);
            flags[CONTINUE] = false;
            sense.nomemory();
            push_error(sense);
        }

        bool scan = true;
        while (flags[CONTINUE]) {
            sense.clear();
            m_ctrl->page_lock();
            const bool scanahead_off = settings->scanahead_off_from_scanner();
            bool loaded = true;
            // With scan-ahead off each sheet needs its own load and its own SCAN, the first one
            // included, even though a load already went out before the lock. If the load fails,
            // SCAN is skipped and the cleared flags make read_page() return at once.
            if (scanahead_off && !flatbed && m_parent->exec_none(load) != 0) {
                flags[CONTINUE] = flags[READ] = false;
                WriteErrorLog("%d %s", __LINE__, kFile);
                request_sense(sense);
                push_error(sense);
                loaded = false;
            }
            if (loaded && scan) {
                CScanCmd command;
                settings->scan_cmd_copy(command);
                if (m_parent->exec_write(command) != 0) {
                    WriteErrorLog("%d %s", __LINE__, kFile);
                    request_sense(sense);
                    push_error(sense);
                    flags[CONTINUE] = false;
                }
            }
            // With scan-ahead on SCAN goes out once per batch.
            scan = scanahead_off;

            // Abort and stop are tested before and after the page, since either may be requested
            // while it is being read. Here an abort blocks the read altogether; a stop blocks it
            // only with scan-ahead off, because with it on the sheets already under way must still
            // be fetched.
            if (m_ctrl->is_abort()) {
                WriteLog("abort(1)");
                CAbortCmd abort;
                m_parent->exec_none(abort);
                flags[READ] = false;
            } else if (m_ctrl->is_stopbatch()) {
                WriteLog("stop batch(2)");
                CStopBatchCmd stop;
                m_parent->exec_none(stop);
                flags[READ] = !scanahead_off;
            } else {
                read_panel(true);
            }

            // Only a sheet whose sides were all read with their records is counted. A page that
            // fails halfway leaves the count as it was, so the total passed on at the end covers
            // complete pages only.
            if (read_page(flags)) m_ctrl->paper_count(++pages);

            if (m_ctrl->is_abort()) {
                WriteLog("abort(2)");
                flags[CONTINUE] = flags[READ] = false;
                sense.nopaper();
                push_error(sense);
            } else if (m_ctrl->is_stopbatch()) {
                WriteLog("stop batch(2)");
                if (scanahead_off) {
                    WriteLog("scanahead off");
                    flags[CONTINUE] = flags[READ] = false;
                    sense.nopaper();
                    push_error(sense);
                } else {
                    WriteLog("scanahead on -> vs keeps scanning until scanner returns no-paper error.");
                    flags[READ] = true;
                }
            } else if (flatbed || (scanahead_off && settings->scanahead_off_from_application())) {
                // One sheet makes the whole batch here: a flatbed, or scan-ahead off in both the
                // scanner's and the application's settings. The batch is closed with a no-paper
                // sense, the same ending a feeder gives when it runs empty, unless proc() already
                // holds an error of its own.
                flags[CONTINUE] = flags[READ] = false;
                if (!sense.has_error()) {
                    sense.nopaper();
                    push_error(sense);
                }
            } else {
                // A side that was read completely leaves READ false, so it has to be raised again
                // for the next sheet. This can't revive a failed batch, because CONTINUE remains
                // false and ends the loop.
                flags[READ] = true;
            }
        }
    } catch (const std::bad_alloc&) {
        // The batch ends as any failed batch does: an error, then the end.
        WriteErrorLog("no memory %d %s", __LINE__, kFile);
        sense.nomemory();
        try {
            push_error(sense);
        } catch (const std::bad_alloc&) {
        }
    }

    // The closing steps run after normal ends, errors and a caught bad_alloc alike. The unit is
    // released even if it was never reserved, which release_unit() copes with by its flag, and the
    // ABORT is sent after ordinary batches too. MSG_END_BATCH stays last so that nothing of this
    // batch follows it in the queue.
    m_ctrl->paper_count(pages);
    m_ctrl->end_batch();
    // The agent gets this stage's own sense: what proc met itself.
    if (agent != nullptr) agent->end_batch(pages, sense);
    unlock();
    CAbortCmd abort;
    m_parent->exec_none(abort);
    read_panel(false);
    if (CDeviceBase* device = m_parent->scanner() != nullptr ? m_parent->scanner()->device_base() : nullptr)
        device->drop_kept_sense();
    push(new CMsg(MSG_END_BATCH));
    WriteLog("CScanSequence::proc() end");
}

// ---- One sheet ----

namespace {

// MSG_IMAGE taking the band over.
CMsg* new_band_msg(std::unique_ptr<Kez::Morvi::CImg>& band) {
    // The message is built while the unique_ptr still owns the band, and ownership is given up
    // only afterwards. If the allocation throws, the band is freed by its owner; releasing first
    // would leak it.
    auto* msg = new CImgMsg(band.get());
    band.release();
    return msg;
}

}  // namespace

bool CScanSequence::read_page(bool* flags) {
    if (!flags[CONTINUE] || !flags[READ]) return false;
    const bool mixed = m_parent->scanner_information() != nullptr && m_parent->scanner_information()->mixed_image();
    return mixed ? read_page_mix(flags) : read_page_sep(flags);
}

// A scanner that mixes both sides delivers one image stream, so a single pass with side number 2
// covers the sheet, where read_page_sep() makes a pass for side 0 and, in duplex, another for side
// 1.
bool CScanSequence::read_page_mix(bool* flags) {
    if (!read_image_of(2, flags)) return false;
    push(new CMsg(MSG_END_PAGE));
    return true;
}

bool CScanSequence::read_page_sep(bool* flags) {
    WriteLog("CScanSequence::read_page_sep() start");
    bool done = read_image_of(0, flags);
    if (done && m_parent->settings()->duplex_from_scanner()) {
        // The front's pass ended by clearing READ, and without this the loop for the back would
        // not run at all. MSG_END_PAGE follows only when each requested side succeeded.
        flags[READ] = true;
        done = read_image_of(1, flags);
    }
    if (done) push(new CMsg(MSG_END_PAGE));
    WriteLog("CScanSequence::read_page_sep() end");
    return done;
}

// Each turn of the loop fetches one band. Result 0 means the band was filled and more follows; a
// failure with ILI set marks the last, shorter band; any other failure ends the batch. For a good
// side the queue receives start page, start image, the bands, end image, start info, the records
// and end info, in that order.
bool CScanSequence::read_image_of(long side, bool* flags) {
    WriteLog("CScanSequence::read_image_of() start");
    push(new CStartPageMsg(static_cast<std::int32_t>(side)));
    push(new CStartImgMsg(static_cast<std::int32_t>(side)));
    bool done = false;
    while (flags[READ]) {
        CSenseCmd sense;
        Kez::Morvi::CImg* raw = nullptr;
        const long result = alloc_img(&raw, sense);
        std::unique_ptr<Kez::Morvi::CImg> band(raw);
        if (result == 0) {
            push(new_band_msg(band));
            continue;
        }
        // ILI is not an error here but the normal end of an image. In the other cases a bad
        // sequence is turned into no paper, so that running out of sheets reaches the receiver as
        // one kind of sense.
        if (!sense.ILI()) {
            // An error: the scanner's sense, a bad sequence being the end
            // of the paper.
            if (sense.is_bad_sequence_error()) sense.nopaper();
            push_error(sense);
            flags[CONTINUE] = flags[READ] = false;
            break;
        }
        WriteLog("CScanSequence::ILI");
        if (band == nullptr) {
            WriteErrorLog("pimg is NULL in %d %s", __LINE__, kFile);
            sense.nomemory();
            push_error(sense);
            flags[CONTINUE] = flags[READ] = false;
            break;
        }
        const Kez::tagIMAGEINFO& info = band->info();
        // The last READ may bring less than one whole line, which leaves a raw band with height 0
        // that must not be passed on. JPEG data is exempt because read_image() adjusts only its
        // byte size and leaves the height alone.
        if (info.ulRGBOrder == Kez::JPEG_ORDER || (info.lHeight > 0 && info.tImageSize != 0)) {
            push(new_band_msg(band));
        } else {
            WriteLog("[WARNING]pimg->getHeight() is %ld, pimg->getImageSize() is %lu --> this CImg is not used.",
                     static_cast<long>(info.lHeight), static_cast<unsigned long>(info.tImageSize));
        }
        push(new CMsg(MSG_END_IMAGE));
        push(new CMsg(MSG_START_INFO));
        // The sense still holds the ILI of the last band. It is emptied so that the has_error()
        // test below reports only what the information records met.
        sense.clear();
        read_information(sense, side);
        if (sense.has_error()) {
            WriteErrorLog("read_information() error");
            push_error(sense);
            flags[CONTINUE] = flags[READ] = false;
            break;
        }
        push(new CMsg(MSG_END_INFO));
        flags[READ] = false;
        done = true;
        break;
    }
    WriteLog("CScanSequence::read_image_of() end");
    return done;
}

// ---- One band ----

void CScanSequence::makeinfo(void* info) {
    if (CScannerInformation* model = m_parent->scanner_information(); model != nullptr) model->makeinfo(info);
}

bool CScanSequence::create_image(void* img, void* info) {
    auto& image = *static_cast<Kez::Morvi::CImg*>(img);
    auto& d = *static_cast<Kez::tagIMAGEINFO*>(info);
    // JPEG data has no fixed number of bytes per line, so its buffer is created from the total
    // byte size, without a height. Raw images are created from the whole description.
    if (d.ulRGBOrder == Kez::JPEG_ORDER)
        return image.createJpg(d.lWidth, d.lBps, d.lSpp, d.lXResolution, d.lYResolution, d.tImageSize);
    return image.createImg(d);
}

void WriteImageInfoLog(const Kez::tagIMAGEINFO& info) {
    const struct {
        const char* name;
        std::int64_t value;
    } fields[] = {{"ulSize", static_cast<std::int64_t>(info.ulSize)},
                  {"lXpos", info.lXpos},
                  {"lYpos", info.lYpos},
                  {"lWidth", info.lWidth},
                  {"lHeight", info.lHeight},
                  {"lBps", info.lBps},
                  {"lSpp", info.lSpp},
                  {"lXResolution", info.lXResolution},
                  {"lYResolution", info.lYResolution},
                  {"lSync", info.lSync},
                  {"tImageSize", static_cast<std::int64_t>(info.tImageSize)},
                  {"ulRGBOrder", static_cast<std::int64_t>(info.ulRGBOrder)}};
    for (const auto& field : fields) WriteLog("Kez::IMAGEINFO::%s %ld", field.name, static_cast<long>(field.value));
}

// The residue is the part of a READ that did not arrive. For a READ of 1000 bytes, 300 is returned
// as it is and means 700 arrived; 1200 becomes 1000, so nothing arrived; -1 becomes 0, so the full
// 1000 count.
long clamped_residue(const CSenseCmd& sense, long length) {
    const long residue = sense.information_bytes();
    if (residue >= 0 && residue <= length) return residue;
    WriteErrorLog("residue %ld outside 0..%ld, clamped %d %s", residue, length, __LINE__, kFile);
    return std::clamp(residue, 0L, std::max(length, 0L));
}

long CScanSequence::alloc_img(Kez::Morvi::CImg** img, CSenseCmd& sense) {
    WriteLog("CScanSequence::alloc_img() start");
    *img = nullptr;
    Kez::tagIMAGEINFO info{};
    makeinfo(&info);
    WriteImageInfoLog(info);

    Kez::Morvi::CImg image;
    if (!create_image(&image, &info) || image.isNull()) {
        WriteErrorLog("img.createImg() error %d %s", __LINE__, kFile);
        return sense.nomemory();
    }
    // A band is handed out for a full read and for a short one with ILI, and the caller then owns
    // it. On other failures the output stays null and the sense tells why. No paper isn't logged
    // as an error, since it is how a batch normally ends.
    const long result = read_image(image, sense);
    if (result == 0 || sense.ILI()) {
        auto* out = new Kez::Morvi::CImg;
        out->attachImg(image);
        *img = out;
        WriteLog("CScanSequence::alloc_img() end");
    } else if (!sense.IsNoPaper()) {
        WriteErrorLog("read_image() error %d %s", __LINE__, kFile);
    }
    return result;
}

long CScanSequence::read_image(Kez::Morvi::CImg& img, CSenseCmd& sense) {
    WriteLog("CScanSequence::read_image() start");
    Kez::tagIMAGEINFO& info = *static_cast<Kez::tagIMAGEINFO*>(img);
    auto* buffer = static_cast<unsigned char*>(info.lpImage);
    const std::uint64_t size = buffer != nullptr ? info.tImageSize : 0;
    for (std::uint64_t filled = 0; filled < size;) {
        // The last READ is cut to what is left of the buffer. If READ_SIZE were 64 and the band
        // 100 bytes, the lengths would be 64 and 36, so a READ can't write past the end.
        const long length = static_cast<long>(std::min<std::uint64_t>(READ_SIZE, size - filled));
        CStreamCmd read(buffer + filled, length);
        if (m_parent->exec_read(read) == 0) {
            filled += static_cast<std::uint64_t>(length);
            continue;
        }
        request_sense(sense);
        if (sense.ILI()) {
            // The scanner delivered less than asked: the band keeps what
            // arrived, whole lines of raw data. A residue outside the READ
            // would claim bytes that never came (or more than the buffer).
            const long residue = clamped_residue(sense, length);
            const std::uint64_t received = filled + static_cast<std::uint64_t>(length - residue);
            const std::int64_t spp = info.ulRGBOrder == Kez::LINE_ORDER ? std::max<std::int64_t>(info.lSpp, 1) : 1;
            if (info.ulRGBOrder == Kez::JPEG_ORDER) {
                info.tImageSize = received;
            } else if (info.lSync > 0) {
                // Only whole lines count. In LINE_ORDER a line takes lSync bytes for each of its
                // lSpp samples: with lSync 1000, lSpp 3 and 10500 bytes received, 10500 / 3000
                // gives 3 lines and the size becomes 9000. In other orders lSync alone is the full
                // line.
                const std::int64_t lines = static_cast<std::int64_t>(received / static_cast<std::uint64_t>(info.lSync * spp));
                long height = static_cast<long>(lines);
                if (m_parent->settings()->autosize_from_scanner() != 0)
                    shorten(m_parent->settings()->ydpi_from_scanner(), height);
                // shorten() may change the height, so the result is held between 0 and the lines
                // that arrived. The size is then derived from the final height, which keeps both
                // fields in step.
                info.lHeight = std::clamp<std::int64_t>(height, 0, lines);
                info.tImageSize = static_cast<std::uint64_t>(info.lHeight * info.lSync * spp);
            }
        } else {
            sense.dump();
        }
        WriteLog("CScanSequence::read_image(VS_CHECKCONDITION) end");
        return CSenseCmd::kCheckCondition;
    }
    WriteLog("CScanSequence::read_image() end");
    return 0;
}

// ---- Information records ----

bool CScanSequence::read_and_push(long type, long qualifier, CSenseCmd& sense, long* width) {
    Record command = new_record(type, qualifier, sense);
    if (command == nullptr) return false;
    if (m_parent->exec_read(*command) != 0) {
        WriteErrorLog("error %d %s", __LINE__, kFile);
        request_sense(sense);
        error_or_nomemory(sense);
        return false;
    }
    // The width must be taken before the record moves into the queue, as the pointer is empty
    // afterwards.
    if (width != nullptr) *width = command->areainfo_width();
    m_queue->push_info(std::move(command));
    return true;
}

// The limit itself is still allowed: with a limit of 10, a difference of 10 polls on and 11 gives
// up. An internal error flagged in the batch control ends the wait early, and both cases are
// reported as a jam.
bool CScanSequence::poll_gives_up(std::time_t start, const char* what, CSenseCmd& sense) const {
    const bool late = now() - start > poll_limit();
    const bool internal = m_ctrl != nullptr && m_ctrl->is_internal_error();
    if (!late && !internal) return false;
    if (late) WriteLog("timeout");
    if (internal) WriteLog("internal error");
    WriteErrorLog("%s", what);
    sense.jam();
    return true;
}

bool CScanSequence::poll_eject(CSenseCmd& sense, bool doublefeed_first) {
    const std::time_t start = now();
    for (;;) {
        Record command = new_record(CStreamCmd::EJECT_INFORMATION, 0, sense);
        if (command == nullptr) return false;
        if (m_parent->exec_read(*command) != 0) {
            request_sense(sense);
            if (sense.is_double_feed_error()) {
                // The record still goes on, marked ejected; the double feed
                // stays in the sense.
                WriteErrorLog("double feed occure");
                command->eject(true);
                m_queue->push_info(std::move(command));
                return false;
            }
            error_or_nomemory(sense);
            return false;
        }
        const bool doublefeed = command->doublefeed(), ejected = command->eject();
        // A record may show a double feed and an ejected sheet together. With doublefeed_first
        // false this passes as a finished eject; with it true it ends as a double feed. That is
        // why this test has to stand before the one for the eject.
        if (doublefeed && (doublefeed_first || !ejected)) {
            WriteErrorLog(doublefeed_first ? "double feed occure(2)" : "double feed occure (part2)");
            sense.doublefeed();
            command->eject(true);
            m_queue->push_info(std::move(command));
            return false;
        }
        if (ejected) {
            WriteLog("eject is done.");
            m_queue->push_info(std::move(command));
            return true;
        }
        if (poll_gives_up(start, "can not get eject information from scanner.", sense)) return false;
    }
}

bool CScanSequence::poll_paper_length(CSenseCmd& sense) {
    const std::time_t start = now();
    for (;;) {
        Record command = new_record(CStreamCmd::AREA_INFORMATION, CStreamCmd::PAPER_INFORMATION, sense);
        if (command == nullptr) return false;
        if (m_parent->exec_read(*command) != 0) {
            WriteErrorLog("error %d %s", __LINE__, kFile);
            request_sense(sense);
            error_or_nomemory(sense);
            if (!sense.is_bad_cdb_error()) return false;
            // A scanner that does not know the record: the length as read.
            sense.clear();
        }
        // A negative length means the scanner has no value yet, so the record is dropped and asked
        // for again; 0 is already accepted.
        if (command->paper_length() >= 0) {
            WriteLog("papger length is %ld", command->paper_length());
            m_queue->push_info(std::move(command));
            return true;
        }
        if (poll_gives_up(start, "paper length info does not return.", sense)) return false;
    }
}

// The outcome is left in the sense, so each step stops the sequence by returning as soon as one
// fails. The result of the last step needs no test, because its failure is in the sense as well.
void CScanSequence::read_information(CSenseCmd& sense, long) {
    if (!read_and_push(CStreamCmd::AREA_INFORMATION, CStreamCmd::IMAGE_AREA, sense)) return;
    if (!read_and_push(CStreamCmd::AREA_INFORMATION, CStreamCmd::MARGIN, sense)) return;
    WriteLog("eject ...");
    if (!poll_eject(sense, false)) return;
    WriteLog("papger length......");
    poll_paper_length(sense);
}

// ---- Scanners that process their pages themselves ----

bool CScanSequenceQZChip::lock() { return reserve_unit("CScanSequenceQZChip", m_lock); }

void CScanSequenceQZChip::unlock() { release_unit("CScanSequenceQZChip", m_lock); }

bool CScanSequenceQZChip::read_page(bool* flags) {
    WriteLog("CScanSequenceQZChip::read_page() start");
    CObjectPositionCmd load(1);
    // This load is sent for each sheet, in addition to those proc() sends. On failure the error is
    // pushed here and both flags are cleared, which ends the loop in proc().
    if (m_parent->exec_none(load) != 0) {
        flags[CONTINUE] = flags[READ] = false;
        WriteErrorLog("%d %s", __LINE__, kFile);
        CSenseCmd sense;
        request_sense(sense);
        push_error(sense);
        return false;
    }
    const bool done = CScanSequence::read_page(flags);
    WriteLog("CScanSequenceQZChip::read_page() end");
    return done;
}

void CScanSequenceQZChip::read_information(CSenseCmd& sense, long) {
    WriteLog("CScanSequenceQZChip::read_information() start");
    long width = 0;
    for (long qualifier : {0x00L, 0x01L, 0x11L}) {
        if (!read_and_push(CStreamCmd::AREA_INFORMATION, qualifier, sense)) return;
    }
    if (!read_and_push(CStreamCmd::AREA_INFORMATION, 0x40, sense, &width)) return;
    WriteLog("paper area is %ld", width);
    if (!read_and_push(CStreamCmd::AREA_INFORMATION, 0x15, sense)) return;
    if (!read_and_push(CStreamCmd::AREA_INFORMATION, 0x41, sense, &width)) return;
    WriteLog("valid area is %ld", width);
    if (!read_and_push(CStreamCmd::EDGE_INFORMATION, 0, sense)) return;
    if (!read_and_push(CStreamCmd::AREA_INFORMATION, CStreamCmd::FOUR_POINTS, sense)) return;
    if (!poll_eject(sense, true)) return;
    if (!poll_paper_length(sense)) return;
    // The DISCARD is reached only after all records, the eject and the paper length came in
    // without error; any earlier return leaves it unsent.
    CDiscardCmd discard;
    discard.main_window(0);
    m_parent->exec_write(discard);
    WriteLog("CScanSequenceQZChip::read_information() end");
}

// ---- Replays of a kept batch ----

namespace {

// Moves messages from `from` to the back of `to`, no copies, up to and
// including MSG_END_BATCH; a null is logged, put into `to` and ends it.
void move_batch(CKezMsgQueue& from, CKezMsgQueue& to, bool log_pop) {
    for (;;) {
        CMsg* msg = nullptr;
        from.pop(msg);
        if (msg == nullptr) {
            if (log_pop) WriteErrorLog("pop:value is NULL");
            WriteErrorLog("push:value is NULL");
            to.push(nullptr);
            return;
        }
        // The kind is read before the push, because the message belongs to the receiving queue
        // afterwards and may be gone by the time it is compared.
        const std::int64_t kind = msg->kind();
        to.push_owned(msg);
        if (kind == MSG_END_BATCH) return;
    }
}

}  // namespace

// Takes the front message off the stock, puts it back at the end and sends a clone on, so the
// stock survives the replay. Returns the message's kind, or -1 when the replay can't go on, which
// is why callers loop only while the result is not negative.
long COutputSequence::replay_one() {
    CMsg* msg = nullptr;
    m_stock->pop(msg);
    if (msg == nullptr) {
        // Ends the replay; the null tells the next stage the batch ended.
        WriteErrorLog("pop:value is NULL");
        m_queue->push(nullptr);
        return -1;
    }
    const std::int64_t kind = msg->kind();
    CMsg* copy = msg->clone();
    // If the stock can't take the message back, the clone has no owner yet and has to be deleted
    // before the exception goes on.
    try {
        m_stock->push_owned(msg);
    } catch (...) {
        delete copy;
        throw;
    }
    if (copy == nullptr) {
        WriteErrorLog("no memory %d %s", __LINE__, kFile);
        m_queue->push(nullptr);
        return -1;
    }
    m_queue->push_owned(copy);
    return kind;
}

void COutputSequence::proc() {
    WriteLog("COutputSequence::proc() start");
    if (m_parent != nullptr && m_parent->settings() != nullptr && m_parent->settings()->duplex_from_application()) {
        // The first page only, then an end of its own; the stock is turned
        // round to its old order. A stock without a page ends at its own end.
        long kind;
        do {
            kind = replay_one();
        } while (kind >= 0 && kind != MSG_END_PAGE && kind != MSG_ERROR && kind != MSG_END_BATCH);
        if (kind == MSG_END_PAGE || kind == MSG_ERROR) {
            m_queue->push(new CMsg(MSG_END_BATCH));
            // Using the stock as both source and target rotates it. After page 1 was replayed it
            // holds page 2, end, start, page 1; moving messages up to and including the end gives
            // start, page 1, page 2, end again, ready for another replay.
            move_batch(*m_stock, *m_stock, false);
        }
    } else {
        long kind;
        // Every message goes round once, up to the end of the batch, so the stock is back in its
        // old order without a further turn.
        do {
            kind = replay_one();
        } while (kind >= 0 && kind != MSG_END_BATCH);
    }
    WriteLog("COutputSequence::proc() end");
}

void COutputSequence2::proc() {
    WriteLog("COutputSequence2::proc() start");
    // The originals are moved here instead of cloned, which saves the copies but takes the batch
    // out of the stock, so it can't be replayed again afterwards.
    move_batch(*m_stock, *m_queue, true);
    WriteLog("COutputSequence2::proc() end");
}
