// The set-up steps and record getters that the model family's imaging
// controls share (the Brenik control, and the Pavik control on the chip
// base): each fills one side's stage records from the application copy of
// the settings and points the requests' normal and special records at
// them, or reads them back into the host's answers.
//
// A control derives from it beside its IMorviCtrl base and hands it where
// its records live: the three normal records (simplex, duplex front,
// duplex back), the special records' shared first 72 bytes, the duplex
// folio byte, each side's stage records and each side's corner record by
// its shared part (the corner layout is the model's: 216 bytes for the
// Brenik, 208 for the Pavik). The front's records serve the simplex
// request and the duplex front, the back's the duplex back. The addresses
// are taken while the control is built and never change; the steps only
// write through them.
//
// Every distance is converted between machine units and pixels as
// value * resolution / mud and back; a resolution or unit of 0 or below
// gives 0, never a division by 0.
#pragma once

#include <cstdint>

#include "Core/Log.h"
#include "Core/MorviCtrl.h"
#include "Core/Settings.h"
#include "Kez/KezResult.h"
#include "Kez/KezTypes.h"
#include "MorviZeddik/BinIPFilter.h"
#include "MorviZeddik/BrenikRecords.h"
#include "MorviZeddik/DropOutColor.h"
#include "MorviZeddik/EPubFilter.h"
#include "MorviZeddik/EmphasisColor.h"
#include "MorviZeddik/EraseBackPage.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/NormalFilter.h"
#include "MorviZeddik/Rotate90x.h"
#include "MorviZeddik/TextImageDirection.h"

class CKezDriver;

// The family's colour-or-gray detection settings (72 bytes).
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

// The family's deskew record (16 bytes): 1 by contents, 0 by the paper.
struct tagBRENIKSKEWINFO {
    std::uint64_t ulSize;
    std::int32_t type;
    std::int32_t background;
};
static_assert(sizeof(tagBRENIKSKEWINFO) == 16);

// One side's stage records the models share; each model's control adds
// its own corner record (and what else only it has).
struct CMorviStageRecords {
    tagBRENIKSKEWINFO skew;
    Kez::Morvi::Brenik::tagFEEDINGDIRECTIONINFO feeding;
    Kez::Morvi::Brenik::tagSHADINGINFO shading;
    Kez::Morvi::Brenik::tagCOLLECTMODEINFO collect;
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

    // Clears the records and writes each one's size (the shading record's
    // 232).
    void reset();
};

namespace MorviCtrlSteps {
// value * num / den truncated toward zero; 0 when den is 0 or below or the
// product would overflow.
long scale(long value, long num, long den);
// A descriptor's line and size for its width, depth and order; 0 when the
// width gives no line.
void sizeImage(Kez::tagIMAGEINFO& d);
// Runs one filter call with its start, end and error lines (the error
// line with the result's name, as an error line or a plain one; `endFirst`
// writes the end line before the error).
template <class Call>
bool runLogged(const char* start, const char* end, const char* error, bool errorLog, bool endFirst, Call call);
void logResult(const char* error, bool errorLog, Kez::Morvi::tagRTN result);
}  // namespace MorviCtrlSteps

class CMorviCtrlSteps {
public:
    struct Targets {
        // Simplex, duplex front, duplex back.
        Kez::Morvi::tagNORMALFILTERINFO* normal[3];
        Kez::Morvi::Brenik::tagSPECIALFILTERINFO* special[3];
        std::uint8_t* folio;
        // The simplex and duplex input and output descriptors.
        Kez::tagIMAGEINFO* input[2];
        Kez::tagIMAGEINFO* output[2];
        CMorviStageRecords* side[2];
        Kez::Morvi::Brenik::tagDETECT4POINTSCOMMON* corner[2];
    };

    CMorviCtrlSteps(CKezDriver* driver, const Targets& targets) : m_driver(driver), m_t(targets) {}
    CMorviCtrlSteps(const CMorviCtrlSteps&) = delete;
    CMorviCtrlSteps& operator=(const CMorviCtrlSteps&) = delete;

protected:
    ~CMorviCtrlSteps() = default;

    const CSettings& s() const;

    // Both requests' input and output descriptors; every descriptor field
    // in the log.
    void store(const Kez::tagIMAGEINFO& in, const Kez::tagIMAGEINFO& out);
    void log_images() const;

    void init_detect4points();
    void init_autosize();
    void init_skew_correction();
    void init_feeding_direction();
    void init_folio();
    void init_grc();
    void init_binalize();
    void init_auto_rotation();
    void init_erase_bleedthrough();
    void init_dropout();
    void init_coloremphasis();
    void init_moire_reduction();
    void init_background_color_equalization();
    void init_auto_resolution();
    // Colour-or-gray detection with its binarisation; `grayPair` also
    // copies the host's gray saturation and proportion into the records
    // (the slice level and its proportion) and writes the values into the
    // mode's log line.
    void init_auto_colormode(bool grayPair);
    void init_shadow_erasure();
    void init_ftf();

    void set_paper_length(IMorviCtrl::SIDE_TYPE side, CStreamCmd* reply);
    void set_margin(IMorviCtrl::SIDE_TYPE side, CStreamCmd* reply);
    void get_4points(IMorviCtrl::SIDE_TYPE side, CStreamCmd* cmd, CStreamCmd* margin) const;
    void get_papersize(IMorviCtrl::SIDE_TYPE side, CStreamCmd* cmd, CStreamCmd* margin) const;

    // Points one side's normal records (0 front: the simplex and duplex
    // front ones; 1 back) at that side's stage record, or both sides'.
    template <class Field, class Record>
    void pointSide(int side, Field Kez::Morvi::tagNORMALFILTERINFO::*field, Record CMorviStageRecords::*record) {
        if (side == 0) {
            m_t.normal[0]->*field = m_t.normal[1]->*field = &(m_t.side[0]->*record);
        } else {
            m_t.normal[2]->*field = &(m_t.side[1]->*record);
        }
    }
    template <class Field, class Record>
    void pointBoth(Field Kez::Morvi::tagNORMALFILTERINFO::*field, Record CMorviStageRecords::*record) {
        pointSide(0, field, record);
        pointSide(1, field, record);
    }
    // The same for the special records.
    template <class Field, class Record>
    void pointSpecial(Field Kez::Morvi::Brenik::tagSPECIALFILTERINFO::*field, Record CMorviStageRecords::*record) {
        m_t.special[0]->*field = m_t.special[1]->*field = &(m_t.side[0]->*record);
        m_t.special[2]->*field = &(m_t.side[1]->*record);
    }
    // Switches one of the normal records' own steps on in all three.
    template <class Flag>
    void flagAll(Flag Kez::Morvi::tagNORMALFILTERINFO::*field) {
        for (auto* n : m_t.normal) n->*field = 1;
    }

    CKezDriver* m_driver;

private:
    // A colour per side (drop-out, emphasis): values 1 to 3 name it, any
    // other non-zero value switches the stage on without one.
    template <class Record>
    void init_side_colour(long (CSettings::*value)(CSettings::tagSIDE_TYPE) const, const char* frontLine, const char* backLine,
                          Record* Kez::Morvi::tagNORMALFILTERINFO::*field, Record CMorviStageRecords::*record);

    Targets m_t;
};

template <class Call>
bool MorviCtrlSteps::runLogged(const char* start, const char* end, const char* error, bool errorLog, bool endFirst,
                               Call call) {
    WriteLog("%s", start);
    const Kez::Morvi::tagRTN r = call();
    if (endFirst) WriteLog("%s", end);
    if (r != Kez::Morvi::RTN_OK) logResult(error, errorLog, r);
    if (!endFirst) WriteLog("%s", end);
    return r == Kez::Morvi::RTN_OK;
}
