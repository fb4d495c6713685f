// The end stage of every scan job and the pages it hands out.
//
// The end stage is no thread: the host's thread runs it whenever the host
// asks for a page, for paper, for page information or whether an error is
// next (through the driver, the job and the READ, OBJECT POSITION and
// REQUEST SENSE processors). Each GetPage takes the last queue's messages
// up to the end of one page: the page's image becomes a CPage, its
// information records (and a batch-status record, 8Ch/99h, made from the
// batch control's counters) are kept for READ requests, errors are filed as
// the driver's sense data, and the stage decides when the batch is over for
// the host: at the first error (a double feed under rapid recovery
// excepted), at MSG_END_BATCH, and with scan-ahead off after the last page
// of the first sheet.
//
// Ownership: a page belongs to the end stage from GetPage until
// release_image, the next GetPage or the stage's destruction; the host
// copies from img() and never owns the bytes. Records live until the next
// page's MSG_START_INFO or the destruction.
//
// The stream's end: once MSG_END_BATCH (or a null) has been taken, no
// further request touches the queue (it answers no paper), since nothing
// more will come and a pop would wait for ever. Destruction frees
// everything the producers still send up to MSG_END_BATCH, so that no
// message outlives the queue and no producer stays blocked: while the
// batch counts as scanning, or after this stage ended it early (an error
// inside a page, scan-ahead off) outside a prescan, it raises stop batch,
// forces the scan-ahead semaphore open and waits for MSG_END_BATCH;
// otherwise (a job whose stages ran before, in the caller's thread) it
// frees what is queued up to MSG_END_BATCH without waiting.
#pragma once

#include <memory>
#include <vector>

#include "Core/Jobs.h"
#include "Kez/Img.h"

class CCommand;
class CKezDriver;
class CKezMsgQueue;
class CMsg;
class CSenseCmd;
class CSequenceCtrl;
class CStreamCmd;

// A finished page around an image of the library (its buffer from
// Kez::PageMemory, like every CImg's). The answers are the image's
// descriptor; cmp() is true for a JPEG stream, quality() always 75.
class CPage final : public IPage {
public:
    // Takes the image (null allowed: a page without bytes).
    explicit CPage(Kez::Morvi::CImg* image);
    ~CPage() override;
    CPage(const CPage&) = delete;
    CPage& operator=(const CPage&) = delete;

    unsigned char* img() override;
    long width() override;
    long height() override;
    long sync() override;
    long size() override;
    long bps() override;
    long spp() override;
    long dpi() override;
    long cmp() override;
    long quality() override { return 75; }

private:
    std::unique_ptr<Kez::Morvi::CImg> m_img;
};

// A new page owning the image.
CPage* new_page(Kez::Morvi::CImg* image);

// Inverts `length` bytes in place (nothing for a length of 0 or less).
void kezmemneg(char* data, long length);

class IEndSequence {
public:
    IEndSequence(CKezMsgQueue& in, CKezDriver* driver, CSequenceCtrl* ctrl);
    virtual ~IEndSequence();
    IEndSequence(const IEndSequence&) = delete;
    IEndSequence& operator=(const IEndSequence&) = delete;

    virtual long image_information(CCommand& command) = 0;
    virtual long image(IPage** page) = 0;
    virtual long has_paper(bool& paper) = 0;
    virtual long release_image() = 0;
    virtual bool scanning() = 0;
    virtual long abort() = 0;
    virtual long stopbatch() = 0;
    // 5 with the sense copied out when an MSG_ERROR is the next message
    // (left in the queue); else 0.
    virtual long next_is(CSenseCmd& sense) = 0;

    // True exactly when the next message is MSG_END_BATCH.
    bool abortable();

protected:
    CKezMsgQueue* m_in;
    CKezDriver* m_driver;
    CSequenceCtrl* m_ctrl;
    std::unique_ptr<CPage> m_page;
};

class CEndSequence : public IEndSequence {
public:
    CEndSequence(CKezMsgQueue& in, CKezDriver* driver, CSequenceCtrl* ctrl);
    ~CEndSequence() override;

    long image_information(CCommand& command) override;
    long image(IPage** page) override;
    long has_paper(bool& paper) override;
    long release_image() override;
    bool scanning() override;
    long abort() override;
    long stopbatch() override;
    long next_is(CSenseCmd& sense) override;

    // Takes the next page from the queue: 0, or 5 with sense filed.
    long GetPage();
    // The held record that answers a READ of the same data type and
    // qualifier; null when none.
    CCommand* find(CCommand& command);
    void clear_infos();
    // The records held for the current page, in arrival order (tests).
    const std::vector<std::unique_ptr<CCommand>>& infos() const { return m_infos; }

private:
    // Handles one popped message (owned); true when the page or the batch
    // ends here. `result` takes a failure's status.
    bool handle(std::unique_ptr<CMsg> msg, long& result);
    // Pops one message into owned storage; marks the stream's end.
    std::unique_ptr<CMsg> pop();
    // The held READ answer of this data type and qualifier; null when none.
    CStreamCmd* record(long type, long qualifier);
    void tear_down();

    std::vector<std::unique_ptr<CCommand>> m_infos;
    // MSG_END_BATCH (or a null) has been taken from the queue.
    bool m_end_seen = false;
    // This stage cleared the scanning flag before the stream's end.
    bool m_ended_early = false;
};
