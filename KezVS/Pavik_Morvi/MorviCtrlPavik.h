// The Pavik model's imaging control, on the chip base.
//
// The Pavik scanner sends finished pages (JPEG for gray and colour, 1-bit
// lines for black and white), so the chip base joins and sizes them; this
// control fills the Pavik filter requests (456 and 704 bytes) and the
// stage records they point to, decodes JPEG pages through a filter handle
// of its own when the application wants raw pixels (or the page is to be
// turned: the direction stage reads no JPEG), runs the library's normal
// filter on the static filter for automatic rotation and for the
// re-processing of decoded pages, and answers the pipeline's questions on
// patch codes, rotation and blank pages.
//
// Each side's answers are its own: the back goes through the normal filter
// with a request whose records are the back's, so the back's angle and
// patch flag never land in the front's records.
//
// Blank pages: the scanner counts each side's edge changes in x and in y
// (READ 9Bh), and a side whose sum is at most the threshold of
// BlankPageThreshold.h is blank. The counts are kept per side for which
// they were handed over, per axis and per side of the sheet they describe;
// a side is judged only on counts handed over since the sheet began and
// none of them negative (a device fault), else it is kept with a log line.
//
// The set-up steps it shares with the Brenik control are CMorviCtrlSteps'
// (Family_Morvi/MorviCtrlSteps.h), on the Pavik's 208-byte corner records.
// Every filter call but the three decoding ones goes to the static filter,
// which takes its own lock for each call: the control holds no sheet lock.
#pragma once

#include <cstdint>
#include <vector>

#include "Family_Morvi/MorviCtrlSteps.h"
#include "MorviPavik/PavikRecords.h"
#include "QZChip_Morvi/MorviCtrlQZChip.h"

class CMorviCtrlPavik : public CMorviCtrlQZChip, protected CMorviCtrlSteps {
public:
    // One side's stage records.
    struct Records : CMorviStageRecords {
        Kez::Morvi::Pavik::tagDETECT4POINTSINFO detect4points;
        std::uint64_t colorGap;  // the colour-gap record: its size, 8, alone
        Kez::Morvi::Pavik::tagPATCHCODEINFO patch;
    };

    // Throws std::bad_alloc when the filter handle cannot be made.
    explicit CMorviCtrlPavik(CKezDriver* driver);
    ~CMorviCtrlPavik() override;

    void init_decmp() override;
    void init1(void* page) override;
    void init2(void* page) override;

    bool FolioFilter(void* out, void* in) override;
    bool NormalFilter(void* out, void* in) override;

    void set_paper_length(SIDE_TYPE side, CStreamCmd* reply) override;
    void set_margin(SIDE_TYPE side, CStreamCmd* reply) override;
    void get_4points(SIDE_TYPE side, CStreamCmd* cmd, CStreamCmd* margin) override;
    void get_papersize(SIDE_TYPE side, CStreamCmd* cmd, CStreamCmd* margin) override;
    long get_patchcode_type(SIDE_TYPE side) override;
    long get_angle_of_rotation(SIDE_TYPE side) override;
    bool skip_page(SIDE_TYPE side) override;
    void set_blankpage_info(SIDE_TYPE side, long xFront, long yFront, long xBack, long yBack) override;
    void set_page_side(SIDE_TYPE side) override { m_pageSide = side; }

    bool DecompSimplexFirstMorvi(void* out, void* in) override;
    bool DecompSimplexMiddleMorvi(void* out, void* in) override;
    bool DecompSimplexLastMorvi(void* out, void* in) override;

    // The set-up steps init2 performs itself, each on its own (the pipeline
    // calls none of them), and the corner set-up with the carrier sheet.
    void init_patch();
    void init_dot_erasure();
    void init_notch_erasure();
    void init_edgeemphasis();
    void init_detect_blankpage();
    void init_detect4points();
    // The scanner shades by itself.
    void init_shading() {}

    // For tests: the requests and one side's records as the set-up left them.
    const Kez::Morvi::Pavik::tagFILTERSIMPLEXINFO& simplex() const { return m_simplex; }
    const Kez::Morvi::Pavik::tagFILTERDUPLEXINFO& duplex() const { return m_duplex; }
    Records& records(SIDE_TYPE side) { return m_rec[side == BACK ? 1 : 0]; }
    // The list of buffers: no operation of this build fills it, so it is
    // always empty.
    const std::vector<Kez::Morvi::CImg>& buffers() const { return m_buffers; }

protected:
    bool filters_rotated_pages() const override { return true; }
    bool decodes_rotated_pages() const override { return true; }
    long copy_line(CopyCase where) const override;
    bool normal_filter(void* out, void* in, SIDE_TYPE side) override;

private:
    static Targets targets(CMorviCtrlPavik& self);
    void init_infos();
    bool found_sheet(SIDE_TYPE side) const;
    void init_normal(void* page);
    void init_prescan();
    void init_auto_colormode() { CMorviCtrlSteps::init_auto_colormode(true); }
    Kez::tagIMAGEINFO scanner_image() const;
    Kez::tagIMAGEINFO host_image() const;
    void point_collect(std::int32_t mode);

    void* m_handle;
    Kez::Morvi::Pavik::tagFILTERSIMPLEXINFO m_simplex{};
    Kez::Morvi::Pavik::tagFILTERDUPLEXINFO m_duplex{};
    Records m_rec[2]{};
    // [side handed over][axis: 0 x, 1 y][side of the sheet counted]
    std::int64_t m_counts[2][2][2]{};
    bool m_countsGiven[2]{};
    SIDE_TYPE m_pageSide = FRONT;
    std::vector<Kez::Morvi::CImg> m_buffers;
};
