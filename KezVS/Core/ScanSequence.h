// The first stage of a batch pipeline, in the job's scan thread: it drives
// the scanner through the batch (loads each sheet, sends SCAN, reads the
// image data with READ and the page's information records) and writes
// everything as messages on its output queue in the fixed order of
// Core/Messages.h, so the later stages rebuild pages without knowing the
// scanner:
//   MSG_START_BATCH
//   per sheet, per side image (front then back, or one mixed image):
//     MSG_START_PAGE(side) MSG_START_IMAGE(side) MSG_IMAGE per band
//     MSG_END_IMAGE MSG_START_INFO MSG_INFO per record MSG_END_INFO
//   MSG_END_PAGE once per sheet
//   MSG_ERROR where an error happens (a batch's regular end is a no-paper
//   MSG_ERROR), MSG_END_BATCH last.
// Errors never leave proc(): each becomes a MSG_ERROR and ends the loop.
// The driver's scan-history agent (Core/Jobs.h) is told the batch's start
// after MSG_START_BATCH and its end after the loop, with the pages read and
// proc's own sense: what it met itself (a failed OBJECT POSITION or SCAN,
// a failed lock, or the no paper it set), not an error met inside a page.
//
// Image data is read in READs of at most READ_SIZE bytes straight into the
// band's buffer (a page-memory buffer of the image container). A READ the
// scanner cuts short (ILI) trims the band to what arrived: received =
// bytes before this READ + (its length - residue), whole lines only. A
// residue outside 0 .. the READ's length is logged and clamped, so a band
// never claims more lines or bytes than its buffer holds.
//
// Every failed scanner command is followed by REQUEST SENSE from this same
// thread, which the device answers with the sense kept for this thread;
// proc() drops what is left of it before it returns.
//
// The eject and paper-length records are polled without sleeping until
// the scanner answers, the batch control reports an internal error, or
// poll_limit() seconds have passed by now() (jam sense): both virtual, so
// a test can run the time-out without waiting for it.
//
// CScanSequenceQZChip is the variant for scanners that process their pages
// themselves: it reserves the unit for the batch, loads every sheet itself
// and reads a longer list of records. COutputSequence and COutputSequence2
// replay a batch a stock stage kept (prescan): the first copies the stock
// and leaves it as it was, the second moves it on. A null in the stock
// ends a replay and is passed on, so the next stage ends its batch too; a
// duplex replay of a stock without a page ends at the stock's end.
#pragma once

#include <ctime>

#include "Command/SenseCmd.h"

class CKezDriver;
class CKezMsgQueue;
class CMsg;
class CSequenceCtrl;
class CStreamCmd;
namespace Kez {
struct tagIMAGEINFO;
}
namespace Kez::Morvi {
class CImg;
}

// The core's read size: the most bytes one READ of image data asks for.
inline constexpr long READ_SIZE = 1048576;

// Writes an image descriptor to the main log, one line per field.
void WriteImageInfoLog(const Kez::tagIMAGEINFO& info);

// The bytes a READ of `length` bytes did not transfer, as a short transfer's
// sense data report them (the residue), clamped to 0 .. length: a residue
// outside it is logged, so no reader ever counts bytes that never came or
// more than its buffer holds.
long clamped_residue(const CSenseCmd& sense, long length);

class IScanSequence {
public:
    IScanSequence(CKezMsgQueue& out, CKezDriver* parent, CSequenceCtrl* ctrl)
        : m_queue(&out), m_parent(parent), m_ctrl(ctrl) {}
    virtual ~IScanSequence() = default;
    IScanSequence(const IScanSequence&) = delete;
    IScanSequence& operator=(const IScanSequence&) = delete;

    // Runs the stage to the end of its batch in the calling thread.
    virtual void proc() = 0;

protected:
    CKezMsgQueue* m_queue;
    CKezDriver* m_parent;
    CSequenceCtrl* m_ctrl;
};

class CScanSequence : public IScanSequence {
public:
    // The read flags proc() hands down: [0] the batch continues, [1] a page
    // is to be read. Any operation may clear them.
    enum { CONTINUE = 0, READ = 1 };

    using IScanSequence::IScanSequence;

    void proc() override;
    // One sheet: false at once unless both flags are set; else the mixed or
    // the separate form as the model sends its sides.
    virtual bool read_page(bool* flags);
    virtual bool read_page_mix(bool* flags);
    virtual bool read_page_sep(bool* flags);
    // One side's image and information (side 0 front, 1 back, 2 mixed).
    virtual bool read_image_of(long side, bool* flags);
    virtual bool lock() { return true; }
    virtual void unlock() {}
    // One raw band, handed out through `img` (0, or 5 with `sense`: ILI at
    // the end of the side's data, else the error).
    virtual long alloc_img(Kez::Morvi::CImg** img, CSenseCmd& sense);
    // The descriptor (Kez::tagIMAGEINFO) of the next raw band: the model's.
    virtual void makeinfo(void* info);
    // Fills the band with READs of image data: 0, or 5 with `sense`.
    virtual long read_image(Kez::Morvi::CImg& img, CSenseCmd& sense);
    // May cut the height of a page's last band when the scanner detects the
    // size; nothing here.
    virtual void shorten(long /*ydpi*/, long& /*height*/) {}
    // The page's information records, each pushed as MSG_INFO; an error
    // stays in `sense`.
    virtual void read_information(CSenseCmd& sense, long side);
    // An empty image for the descriptor: a JPEG stream's (order 3) or raw
    // rows; false when it cannot be made.
    virtual bool create_image(void* img, void* info);

protected:
    // The clock of the eject and paper-length polls, and how many seconds
    // they wait for the scanner (120).
    virtual std::time_t now() const { return std::time(nullptr); }
    virtual long poll_limit() const { return 120; }

    // REQUEST SENSE from this thread into `sense`.
    void request_sense(CSenseCmd& sense);
    // For stages that hold the scanner across their batch, logged under the
    // stage's `name`: RESERVE UNIT (false, the sense dumped, when it is
    // refused; `reserved` set when taken) and RELEASE UNIT when `reserved`.
    bool reserve_unit(const char* name, bool& reserved);
    void release_unit(const char* name, bool reserved);
    void push(CMsg* msg);
    void push_error(const CSenseCmd& sense);
    // READ of one information record and MSG_INFO with it: false with
    // `sense` set (out of memory, or the scanner's sense; out of memory
    // when it gave none). `width` receives the record's area width.
    bool read_and_push(long type, long qualifier, CSenseCmd& sense, long* width = nullptr);
    // The eject record, polled (double feed first when `doublefeed_first`)
    // and the paper-length record, polled: false with `sense` set.
    bool poll_eject(CSenseCmd& sense, bool doublefeed_first);
    bool poll_paper_length(CSenseCmd& sense);
    // True, with the jam sense set and the lines logged, when a poll that
    // began at `start` must give up.
    bool poll_gives_up(std::time_t start, const char* what, CSenseCmd& sense) const;
    // READ of the panel information; ORs the answer into the batch
    // control's panel bits when `gather`.
    void read_panel(bool gather);
};

class CScanSequenceQZChip : public CScanSequence {
public:
    using CScanSequence::CScanSequence;

    bool lock() override;
    void unlock() override;
    bool read_page(bool* flags) override;
    void read_information(CSenseCmd& sense, long side) override;

protected:
    long poll_limit() const override { return 5; }

    // True once RESERVE UNIT succeeded.
    bool m_lock = false;
};

class COutputSequence : public IScanSequence {
public:
    COutputSequence(CKezMsgQueue& out, CKezMsgQueue& stock, CKezDriver* parent, CSequenceCtrl* ctrl)
        : IScanSequence(out, parent, ctrl), m_stock(&stock) {}
    void proc() override;

protected:
    // Pops a message of the stock, pushes a copy on and the message back
    // into the stock: its kind, or -1 for a null (logged, ends the replay).
    long replay_one();

    CKezMsgQueue* m_stock;
};

class COutputSequence2 : public IScanSequence {
public:
    COutputSequence2(CKezMsgQueue& out, CKezMsgQueue& stock, CKezDriver* parent, CSequenceCtrl* ctrl)
        : IScanSequence(out, parent, ctrl), m_stock(&stock) {}
    void proc() override;

protected:
    CKezMsgQueue* m_stock;
};
