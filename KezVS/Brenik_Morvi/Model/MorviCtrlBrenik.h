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
// Every distance is converted between machine units and pixels as
// value * resolution / mud and back; a resolution or unit of 0 or below
// gives 0, never a division by 0.
#pragma once

#include <cstdint>

#include "Core/MorviCtrl.h"
#include "Kez/KezTypes.h"
#include "MorviZeddik/BrenikRecords.h"
#include "MorviZeddik/DropOutColor.h"
#include "MorviZeddik/EPubFilter.h"
#include "MorviZeddik/EmphasisColor.h"
#include "MorviZeddik/EraseBackPage.h"
#include "MorviZeddik/BinIPFilter.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/NormalFilter.h"
#include "MorviZeddik/Rotate90x.h"
#include "MorviZeddik/TextImageDirection.h"

class CKezDriver;
class CSettings;

// The model's colour-or-gray detection settings (72 bytes).
struct tagBRENIKDETECTCOLORINFO {
    std::uint64_t ulSize;
    std::int64_t lSensitivityOfAutoColor;
    std::uint64_t ulIntensityOfAutoColor;
    std::uint32_t Mode;
    std::uint32_t dwReserved;
    std::int64_t lLength;
    std::int64_t lTopMargin;
    std::int64_t lBottomMargin;
    std::uint64_t ulSlice[2];
};
static_assert(sizeof(tagBRENIKDETECTCOLORINFO) == 72);

// The model's deskew record (16 bytes): 1 by contents, 0 by the paper.
struct tagBRENIKSKEWINFO {
    std::uint64_t ulSize;
    std::int32_t type;
    std::int32_t background;
};
static_assert(sizeof(tagBRENIKSKEWINFO) == 16);

class CMorviCtrlBrenik : public IMorviCtrl {
public:
    // One side's stage records.
    struct Records {
        Kez::Morvi::Brenik::tagDETECT4POINTSINFO detect4points;
        tagBRENIKSKEWINFO skew;
        Kez::Morvi::Brenik::tagFEEDINGDIRECTIONINFO feeding;
        Kez::Morvi::Brenik::tagSHADINGINFO shading;
        Kez::Morvi::Brenik::tagCOLLECTMODEINFO collect;
        Kez::Morvi::Brenik::tagSRGBCONVERSIONINFO srgb;
        Kez::Morvi::tagGRCINFO grc;
        Kez::Morvi::tagGRAYTOBINARYINFO binary;
        Kez::Morvi::tagTEXTIMAGEDIRECTIONINFO direction;
        tagBRENIKDETECTCOLORINFO detectColor;
        Kez::Morvi::tagROTATE90XINFO rotate;
        Kez::Morvi::tagEMPHASISEDGEINFO edge;
        Kez::Morvi::tagERASEBACKPAGEINFO eraseBack;
        Kez::Morvi::tagDROPOUTCOLORINFO dropout;
        Kez::Morvi::tagEMPHASISCOLORINFO emphasis;
        Kez::Morvi::tagBLANKPAGEINFO blank;
        Kez::Morvi::tagBINIPFILTERINFO binIP;
        Kez::Morvi::Brenik::tagRMVSHADOWINFO shadow;
        Kez::Morvi::tagEPUBFILTERINFO epub;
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
    const CSettings& s() const;
    bool wireless_without_filter(const char* call) const;

    void init_normal(void* page);
    void init_prescan();
    void init_infos();
    Kez::tagIMAGEINFO init_input_image() const;
    Kez::tagIMAGEINFO init_output_image() const;
    void store(const Kez::tagIMAGEINFO& in, const Kez::tagIMAGEINFO& out);
    void log_images() const;
    void init_filterinfo();
    void init_srgbconversion();
    void init_shading();
    void init_detect4points();
    void init_autosize();
    void init_skew_correction();
    void init_feeding_direction();
    void init_folio();
    void init_grc();
    void init_binalize();
    void init_edgeemphasis();
    void init_auto_rotation();
    void init_auto_colormode();
    void init_erase_bleedthrough();
    void init_dropout();
    void init_coloremphasis();
    void init_skip_blankpage();
    void init_dot_erasure();
    void init_notch_erasure();
    void init_moire_reduction();
    void init_background_color_equalization();
    void init_auto_resolution();
    void init_shadow_erasure();
    void init_ftf();
    void replay_calibration();

    CKezDriver* m_driver;
    void* m_handle = nullptr;
    Kez::Morvi::Brenik::tagFILTERSIMPLEXINFO m_simplex{};
    Kez::Morvi::Brenik::tagFILTERDUPLEXINFO m_duplex{};
    Records m_rec[2]{};
};
