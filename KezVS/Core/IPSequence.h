// The image-processing stages.
//
// CIPSequence runs the model's image processing on every sheet: at the
// sheet's end it hands the scanner's information records to the model
// (tomorvi), lets it process the sheet band by band or as whole pages,
// writes the model's findings back into the records (frommorvi: corner
// points, paper size, blank flags, rotation, MICR text, patch code), adds
// the records the host may read about every page (add_infos), drops blank
// sides when blank pages are skipped, and writes every side as a page of
// its own (MSG_START_PAGE ... MSG_END_PAGE per side).
//
// A double-feed error travels with the sheet it concerns: when it is the
// third message behind a sheet's end (or arrives while rapid recovery is
// on) the stage holds it and writes it into that sheet's front page, just
// before the page's MSG_END_PAGE, and the queued message itself is dropped
// when it comes, so the host sees the error once; while one is held,
// further errors are dropped.
//
// The model's shared filter belongs to one sheet at a time: image_process()
// holds the control's sheet lock (CMorviSheetLock) from the first set-up
// call to the last getter, and the lock is given back on every way out.
//
// CIPSequence2 re-processes pages that were already processed and stored
// (prescan): the model's normal (or folio) filter on every page image, the
// page's records answered again from the model.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/MidSequence.h"

class CIPSequence : public IMidMorviSequence {
public:
    CIPSequence(CKezMsgQueue& out, CKezMsgQueue& in, CKezDriver* driver, CSequenceCtrl* ctrl);
    ~CIPSequence() override;
    const char* name() override { return "CIPSequence"; }

    void OnStartBatch(CMsg* msg) override;
    void OnEndPage(CMsg* msg) override;
    void OnEndBatch(CMsg* msg) override;
    void OnError(CMsg* msg) override;

    bool first(Kez::Morvi::CImg& band) override;
    bool middle(Kez::Morvi::CImg& band) override;
    bool last(long side) override;
    // The simplex forms whatever the mixed flag.
    bool first_sep(Kez::Morvi::CImg& band);
    bool middle_sep(Kez::Morvi::CImg& band);
    bool last_sep(long side);

    // The sheet's processing, under the sheet lock; false when a model
    // step failed.
    bool image_process();
    bool image_process_page();
    // Records to the model before processing (both sides, then add_infos).
    void tomorvi();
    void tomorvi(long side);
    // The model's findings into the records after processing.
    void frommorvi();
    void frommorvi(long side);
    void add_infos();
    // Writes one side as a page, with the error message (owned) before its
    // MSG_END_PAGE when one is given.
    void push(long side, CMsg* error);
    // True (and the error held) when the third message of the input is a
    // double-feed error; never while one is held.
    bool check_dfd_error_in_next();
    // The sheet goes to the model as whole pages.
    bool page();
    // Drop this side: never while blank pages are only detected.
    bool skip(long side);

    bool holds_error() const { return m_delay_error != nullptr; }
    bool scanner_simplex() const { return m_scanner_simplex; }
    bool application_simplex() const { return m_application_simplex; }

protected:
    std::unique_ptr<CMsg> m_delay_error;
    // The queued message whose clone the look-ahead took (compared by
    // address only): it was delivered with its sheet, so it is dropped
    // when it is popped.
    const CMsg* m_delivered_error = nullptr;
    bool m_scanner_simplex;
    bool m_application_simplex;
    // Each side's skip answer, taken under the sheet lock with the getters.
    bool m_skip[2] = {false, false};
    // Each side of a duplex sheet of separate images that came without an
    // image: a scanner that skips blank sides itself sends them empty.
    bool m_left_out[2] = {false, false};
    // The sheet came with no image on either side (its page ended before a
    // whole line): no filter ran, so the model's findings are still the
    // last sheet's.
    bool m_no_image = false;

private:
    bool band(Kez::Morvi::CImg& in, bool first, bool separate);
};

class CIPSequence2 : public IMidSequence {
public:
    CIPSequence2(CKezMsgQueue& out, CKezMsgQueue& in, CKezDriver* driver, CSequenceCtrl* ctrl);
    ~CIPSequence2() override;
    const char* name() override { return "CIPSequence2"; }

    void OnStartImage(CMsg* msg) override;
    void OnImage(CMsg* msg) override;
    void OnStartInfo(CMsg* msg) override;
    void OnInfo(CMsg* msg) override;
    void OnEndInfo(CMsg* msg) override;

    // The model's findings into the page's records (side of the last
    // MSG_START_IMAGE).
    void InformatinFromMorvi();
    // The list's first READ answer with this data type and qualifier.
    CStreamCmd* find(long type, long qualifier);
    void clear_infos();

    IMorviCtrl* morvi() const { return m_morvi.get(); }

protected:
    std::vector<CCommand*> m_infos;
    std::unique_ptr<IMorviCtrl> m_morvi;
    std::int32_t m_side = 0;
};
