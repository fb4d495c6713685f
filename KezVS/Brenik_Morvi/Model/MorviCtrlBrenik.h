// The Brenik model's image-processing control: the scan's settings turned
// into the filter's simplex and duplex requests and the stage records they
// point to, then each band and page call handed to the model's entry
// points (MorviZeddik/Morvi.h), with its log lines, and the getters.
//
// Over USB every call runs on the library's static filter, which the
// image-processing stage, the calibration and the construction of a
// control share: lock_sheet()/unlock_sheet() take and release its
// process-wide lock for one sheet, and the constructor holds it while it
// replays the stored calibration into that filter (on copies of the raw
// reference scans, which the light adjustment takes over). Over the
// wireless connection the control owns a filter of its own for the
// decompression stage; when that could not be made (no memory), every band
// and page call answers false with an error line, which fails the sheet.
//
// The set-up steps and getters it shares with the family's other controls
// are CMorviCtrlSteps' (Family_Morvi/MorviCtrlSteps.h), on the Brenik's
// 216-byte corner records.
#pragma once

#include <cstdint>

#include "Core/MorviCtrl.h"
#include "Family_Morvi/MorviCtrlSteps.h"
#include "Kez/KezTypes.h"
#include "MorviZeddik/BrenikRecords.h"

class CKezDriver;

class CMorviCtrlBrenik : public IMorviCtrl, protected CMorviCtrlSteps {
public:
    // One side's stage records.
    struct Records : CMorviStageRecords {
        Kez::Morvi::Brenik::tagDETECT4POINTSINFO detect4points;
        Kez::Morvi::Brenik::tagSRGBCONVERSIONINFO srgb;
    };

    explicit CMorviCtrlBrenik(CKezDriver* driver);
    ~CMorviCtrlBrenik() override;
    CMorviCtrlBrenik(const CMorviCtrlBrenik&) = delete;
    CMorviCtrlBrenik& operator=(const CMorviCtrlBrenik&) = delete;

    void init_decmp() override;
    void init1(void* page) override;
    void init2(void* page) override;

    bool DecompSimplexFirst(void* out, void* in) override;
    bool DecompSimplexMiddle(void* out, void* in) override;
    bool DecompSimplexLast(void* out, void* in) override;
    bool DecompDuplexFirst(void* front, void* back, void* in) override;
    bool DecompDuplexMiddle(void* front, void* back, void* in) override;
    bool DecompDuplexLast(void* front, void* back, void* in) override;
    bool SimplexFirst(void* out, void* in) override;
    bool SimplexMiddle(void* out, void* in) override;
    bool SimplexLast(void* out, void* in) override;
    bool DuplexFirst(void* front, void* back, void* in) override;
    bool DuplexMiddle(void* front, void* back, void* in) override;
    bool DuplexLast(void* front, void* back, void* in) override;
    bool SimplexFilter(void* out, void* in) override;
    bool DuplexFilter(void* frontOut, void* backOut, void* frontIn, void* backIn) override;
    bool FolioFilter(void* out, void* in) override;
    bool NormalFilter(void* out, void* in) override;

    void set_paper_length(SIDE_TYPE side, CStreamCmd* reply) override;
    void set_margin(SIDE_TYPE side, CStreamCmd* reply) override;
    void get_4points(SIDE_TYPE side, CStreamCmd* cmd, CStreamCmd* margin) override;
    void get_papersize(SIDE_TYPE side, CStreamCmd* cmd, CStreamCmd* margin) override;
    bool skip_page(SIDE_TYPE side) override;

    void lock_sheet() override;
    void unlock_sheet() override;

    // For tests: the requests and one side's records as the set-up left them.
    const Kez::Morvi::Brenik::tagFILTERSIMPLEXINFO& simplex() const { return m_simplex; }
    const Kez::Morvi::Brenik::tagFILTERDUPLEXINFO& duplex() const { return m_duplex; }
    const Records& records(SIDE_TYPE side) const { return m_rec[side == BACK ? 1 : 0]; }
    bool has_handle() const { return m_handle != nullptr; }

private:
    friend class CMorviCtrlBrenikTestSeam;
    bool wireless_without_filter(const char* call) const;

    void init_normal(void* page);
    void init_prescan();
    void init_infos();
    Kez::tagIMAGEINFO init_input_image() const;
    Kez::tagIMAGEINFO init_output_image() const;
    void init_filterinfo();
    void init_srgbconversion();
    void init_shading();
    void init_edgeemphasis();
    void init_auto_colormode() { CMorviCtrlSteps::init_auto_colormode(false); }
    void init_skip_blankpage();
    void init_dot_erasure();
    void init_notch_erasure();
    void replay_calibration();

    void* m_handle = nullptr;
    Kez::Morvi::Brenik::tagFILTERSIMPLEXINFO m_simplex{};
    Kez::Morvi::Brenik::tagFILTERDUPLEXINFO m_duplex{};
    Records m_rec[2]{};
};
