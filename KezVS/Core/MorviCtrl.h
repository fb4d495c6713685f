// The model's image-processing control and what the pipeline hands it.
//
// IMorviCtrl is the one door through which the pipeline threads (the
// decompression and image-processing stages) give page images to the
// model: a page as a first band, any number of middle bands and a last
// band, or one whole page. Every image argument is a Kez::Morvi::CImg*
// passed untyped, every stream argument a CStreamCmd*; a bool answer is
// true on success, and no operation throws on a model failure (the stage
// turns false into out-of-memory sense). The operations keep their slot
// order (0/1 the destructor, 2 init_decmp ... 31 set_blankpage_info): the
// model controls are written against it. lock_sheet()/unlock_sheet() come
// after slot 31: a control whose filter is shared process-wide takes its
// lock for one sheet there; the stage holds a CMorviSheetLock per sheet so
// that the lock is given back on every way out, exceptions included.
// set_page_side() follows them: the re-processing stage names the side of
// each page it hands over, so that a side's answers stay its own.
//
// IInfos is the stage's view of the current sheet's information records
// (the READ answers the scanner sent with it); the model looks one up by
// data type, qualifier and side and gets the stored command or null. The
// view and its commands belong to the stage and live until the sheet ends.
//
// Calling order of the pipeline: init_decmp() (decompression stage) and
// init1(nullptr) (image-processing stage) once when the batch starts; per
// sheet the setters for each side, then the band calls of each side or
// one whole-page call (init1 with the front page before SimplexFilter and
// DuplexFilter, init2 with the page before NormalFilter and FolioFilter),
// then the getters.
#pragma once

class CKezDriver;
class CStreamCmd;

class IInfos {
public:
    virtual ~IInfos() = default;
    // The sheet's READ answer with this data type and qualifier for this
    // side (0 front, 1 back); null when there is none.
    virtual CStreamCmd* find(long type, long qualifier, long side) = 0;
};

class IMorviCtrl {
public:
    enum SIDE_TYPE : int { FRONT = 0, BACK = 1 };

    virtual ~IMorviCtrl() = default;

    virtual void init_decmp() = 0;
    // The page image, or null (the batch starts).
    virtual void init1(void* page) = 0;
    virtual void init2(void* page) = 0;

    // Band calls (output first, input band last). A control that does not
    // process bands answers false, which fails the page.
    virtual bool DecompSimplexFirst(void* out, void* in) { return refuse(out, in); }
    virtual bool DecompSimplexMiddle(void* out, void* in) { return refuse(out, in); }
    virtual bool DecompSimplexLast(void* out, void* in) { return refuse(out, in); }
    virtual bool DecompDuplexFirst(void* front, void* back, void* in) { return refuse(front, back, in); }
    virtual bool DecompDuplexMiddle(void* front, void* back, void* in) { return refuse(front, back, in); }
    virtual bool DecompDuplexLast(void* front, void* back, void* in) { return refuse(front, back, in); }
    virtual bool SimplexFirst(void* out, void* in) { return refuse(out, in); }
    virtual bool SimplexMiddle(void* out, void* in) { return refuse(out, in); }
    virtual bool SimplexLast(void* out, void* in) { return refuse(out, in); }
    virtual bool DuplexFirst(void* front, void* back, void* in) { return refuse(front, back, in); }
    virtual bool DuplexMiddle(void* front, void* back, void* in) { return refuse(front, back, in); }
    virtual bool DuplexLast(void* front, void* back, void* in) { return refuse(front, back, in); }

    // Whole pages.
    virtual bool SimplexFilter(void* out, void* in) { return refuse(out, in); }
    virtual bool DuplexFilter(void* frontOut, void* backOut, void* frontIn, void* backIn) {
        return refuse(frontOut, backOut, frontIn, backIn);
    }
    virtual bool FolioFilter(void* out, void* in) = 0;
    virtual bool NormalFilter(void* out, void* in) = 0;

    // The stage's information view (not owned; null until set).
    virtual void set_infos(IInfos*) {}
    virtual void set_paper_length(SIDE_TYPE side, CStreamCmd* reply) = 0;
    virtual void set_margin(SIDE_TYPE side, CStreamCmd* reply) = 0;
    // The sheet's MICR answer records.
    virtual void set_micrgain(SIDE_TYPE, CStreamCmd**) {}
    virtual void get_4points(SIDE_TYPE side, CStreamCmd* cmd, CStreamCmd* margin) = 0;
    virtual void get_papersize(SIDE_TYPE side, CStreamCmd* cmd, CStreamCmd* margin) = 0;
    virtual const char* get_micr_text(SIDE_TYPE) { return ""; }
    virtual long get_patchcode_type(SIDE_TYPE) { return 0; }
    virtual long get_angle_of_rotation(SIDE_TYPE) { return 0; }
    // True: the side's page is blank.
    virtual bool skip_page(SIDE_TYPE side) = 0;
    virtual void set_blankpage_info(SIDE_TYPE, long, long, long, long) {}

    // Held around the processing of one sheet (see CMorviSheetLock).
    virtual void lock_sheet() {}
    virtual void unlock_sheet() {}
    // The side of the page the next init2 and NormalFilter calls
    // re-process (the re-processing stage gives each side as a page of its
    // own).
    virtual void set_page_side(SIDE_TYPE) {}

private:
    template <class... Images>
    static bool refuse(Images...) {
        return false;
    }
};

// Holds a control's sheet lock for one scope; a null control holds nothing.
class CMorviSheetLock {
public:
    explicit CMorviSheetLock(IMorviCtrl* ctrl) : m_ctrl(ctrl) {
        if (m_ctrl != nullptr) m_ctrl->lock_sheet();
    }
    ~CMorviSheetLock() {
        if (m_ctrl != nullptr) m_ctrl->unlock_sheet();
    }
    CMorviSheetLock(const CMorviSheetLock&) = delete;
    CMorviSheetLock& operator=(const CMorviSheetLock&) = delete;

private:
    IMorviCtrl* m_ctrl;
};

// The model's factory, linked by name: a new control for one stage of one
// scan, or null when the model gives none. Each stage that needs the model
// owns the object it made.
IMorviCtrl* MorviCtrl(CKezDriver* driver);
