// The middle stages of a scan job: each takes the batch's message stream
// from an input queue and writes a stream of the same shape to an output
// queue (Core/Messages.h).
//
// IMidSequence is the message loop: one handler per kind (each owns the
// message it is given; the base pushes it on unchanged). A null message
// ends the loop like MSG_END_BATCH and is passed on as a null. Any failure
// inside a stage, anything a handler throws included (std::bad_alloc from
// joining a page's bands), becomes out-of-memory sense (error_no_memory); the loop then tears the batch
// down: stop batch, forced scan-ahead release and the internal-error flag
// on the batch control, MSG_END_BATCH after the error, and the input
// drained up to its end so that the scan stage never blocks on a full
// queue. Every message and image a stage holds is freed on every way out.
//
// IMidMorviSequence gathers a sheet (bands and information records per
// side) and at its end hands it to the model's IMorviCtrl band by band:
// a work image takes over each band's buffer (attachImg), nothing is
// copied. CDecmpSequence decodes a sheet into one whole image per side;
// CCmpSequence compresses images into JPEG streams in place when the host
// asks for it; CStockSequence keeps a copy of every message for a later
// replay (prescan).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "Core/Messages.h"
#include "Core/MorviCtrl.h"
#include "Kez/Img.h"

class CCommand;
class CKezDriver;
class CSequenceCtrl;
class CStreamCmd;

// The list's first READ answer with this data type and qualifier, or null.
CStreamCmd* FindRead(const std::vector<CCommand*>& list, long type, long qualifier);
// A new heap image that takes over `from`'s buffer (nothing is copied).
std::unique_ptr<Kez::Morvi::CImg> TakeOverImg(Kez::Morvi::CImg& from);

class IMidSequence {
public:
    IMidSequence(CKezMsgQueue& out, CKezMsgQueue& in, CKezDriver* driver, CSequenceCtrl* ctrl);
    virtual ~IMidSequence() = default;
    IMidSequence(const IMidSequence&) = delete;
    IMidSequence& operator=(const IMidSequence&) = delete;

    virtual void internal_error() {}
    virtual void end_proc() {}
    virtual const char* name() = 0;
    virtual void OnStartBatch(CMsg* msg) { pass(msg); }
    virtual void OnStartPage(CMsg* msg) { pass(msg); }
    virtual void OnStartImage(CMsg* msg) { pass(msg); }
    virtual void OnImage(CMsg* msg) { pass(msg); }
    virtual void OnEndImage(CMsg* msg) { pass(msg); }
    virtual void OnStartInfo(CMsg* msg) { pass(msg); }
    virtual void OnInfo(CMsg* msg) { pass(msg); }
    virtual void OnEndInfo(CMsg* msg) { pass(msg); }
    virtual void OnEndPage(CMsg* msg) { pass(msg); }
    virtual void OnEndBatch(CMsg* msg) { pass(msg); }
    virtual void OnError(CMsg* msg) { pass(msg); }

    // The message loop; returns after MSG_END_BATCH (or a null).
    void proc();
    // Pushes out-of-memory sense and stops the loop after this handler.
    void error_no_memory();
    bool thread_internal_error() const { return m_thread_internal_error; }

protected:
    // Pushes an owned message on; if the push fails the message is freed
    // and the failure passes on.
    void pass(CMsg* msg);
    void pass(std::unique_ptr<CMsg> msg);

    CKezMsgQueue* m_out;
    CKezMsgQueue* m_in;
    CKezDriver* m_driver;
    CSequenceCtrl* m_ctrl;
    bool m_thread_internal_error = false;

private:
    void dispatch(CMsg* msg);
    void tear_down(bool endSeen);
};

class IMidMorviSequence : public IMidSequence {
public:
    // The stage's view of the sheet's information records for the model.
    class CInfos : public IInfos {
    public:
        explicit CInfos(IMidMorviSequence* parent) : m_parent(parent) {}
        CStreamCmd* find(long type, long qualifier, long side) override;
        IMidMorviSequence* m_parent;
    };

    IMidMorviSequence(CKezMsgQueue& out, CKezMsgQueue& in, CKezDriver* driver, CSequenceCtrl* ctrl);
    ~IMidMorviSequence() override;

    void OnStartPage(CMsg* msg) override;
    void OnStartImage(CMsg* msg) override;
    void OnImage(CMsg* msg) override;
    void OnEndImage(CMsg* msg) override { delete msg; }
    void OnStartInfo(CMsg* msg) override { delete msg; }
    void OnInfo(CMsg* msg) override;
    void OnEndInfo(CMsg* msg) override { delete msg; }
    void OnEndPage(CMsg* msg) override { delete msg; }

    // Hands each side's bands to first, middle... and last; false when a
    // step failed (the remaining bands stay until the sheet is cleared).
    virtual bool image_process_piece();
    virtual bool first(Kez::Morvi::CImg& band) = 0;
    virtual bool middle(Kez::Morvi::CImg& band) = 0;
    virtual bool last(long side) = 0;

    void clear_imgs();
    void clear_infos();
    // The side's first READ answer with this data type and qualifier.
    CStreamCmd* find(long type, long qualifier, long side);

    IMorviCtrl* morvi() const { return m_morvi.get(); }

protected:
    // Clears the sheet (bands, records, page images, current side) on every
    // way out of a sheet's end, so nothing of a failed sheet reaches the next.
    struct SheetScope {
        IMidMorviSequence& stage;
        ~SheetScope() {
            stage.m_side = 0;
            stage.clear_imgs();
            stage.clear_infos();
            stage.m_page[0].deleteImg();
            stage.m_page[1].deleteImg();
        }
    };

    // Writes one side of the sheet: MSG_START_PAGE (when `withPage`),
    // MSG_START_IMAGE, the side's page image, MSG_END_IMAGE, the side's
    // records between MSG_START_INFO and MSG_END_INFO (they move into the
    // messages).
    void write_side(int side, bool withPage);

    std::vector<CCommand*> m_infos[2];
    std::int64_t m_side = 0;
    std::deque<Kez::Morvi::CImg*> m_src[2];
    Kez::Morvi::CImg m_page[2];
    bool m_mixed;
    std::unique_ptr<IMorviCtrl> m_morvi;
    CInfos m_infos_view{this};
};

class CDecmpSequence : public IMidMorviSequence {
public:
    CDecmpSequence(CKezMsgQueue& out, CKezMsgQueue& in, CKezDriver* driver, CSequenceCtrl* ctrl, bool simplex);
    const char* name() override { return "CDecmpSequence"; }
    void OnStartBatch(CMsg* msg) override;
    void OnEndPage(CMsg* msg) override;
    bool first(Kez::Morvi::CImg& band) override;
    bool middle(Kez::Morvi::CImg& band) override;
    bool last(long side) override;
    // The simplex forms whatever the mixed flag.
    bool first_sep(Kez::Morvi::CImg& band);
    bool middle_sep(Kez::Morvi::CImg& band);
    bool last_sep(long side);
    // The forms for mixed images (both sides in one stream): the first band
    // through the model's simplex or duplex decoder (its scratch outputs
    // discarded), and the end of the sheet, which delivers each side's
    // whole page into the page images.
    bool first_mix(Kez::Morvi::CImg& band);
    bool last_mix();

private:
    // A band of mixed images, first or middle.
    bool band(Kez::Morvi::CImg& band, bool first);

    bool m_simplex;
};

class CCmpSequence : public IMidSequence {
public:
    using IMidSequence::IMidSequence;
    const char* name() override { return "CCmpSequence"; }
    void OnImage(CMsg* msg) override;
    void OnEndPage(CMsg* msg) override;
    void OnError(CMsg* msg) override;
    void internal_error() override;
};

class CStockSequence : public IMidSequence {
public:
    CStockSequence(CKezMsgQueue& out, CKezMsgQueue& in, CKezMsgQueue& stock, CKezDriver* driver, CSequenceCtrl* ctrl)
        : IMidSequence(out, in, driver, ctrl), m_stock(&stock) {}
    const char* name() override { return "CStockSequence"; }
    void OnStartBatch(CMsg* msg) override { stock(msg); }
    void OnStartPage(CMsg* msg) override { stock(msg); }
    void OnStartImage(CMsg* msg) override { stock(msg); }
    void OnImage(CMsg* msg) override { stock(msg); }
    void OnEndImage(CMsg* msg) override { stock(msg); }
    void OnStartInfo(CMsg* msg) override { stock(msg); }
    void OnInfo(CMsg* msg) override { stock(msg); }
    void OnEndInfo(CMsg* msg) override { stock(msg); }
    void OnEndPage(CMsg* msg) override { stock(msg); }
    void OnEndBatch(CMsg* msg) override { stock(msg); }
    void OnError(CMsg* msg) override { stock(msg); }

private:
    void stock(CMsg* msg);

    CKezMsgQueue* m_stock;
};
