// The Brenik calibration (USB only; the wireless scanner calibrates
// itself). Before every batch, prescan and white scan the driver calls
// adjust(): the stored windows are rewritten for the scanner and the scan
// mode sent (pre_adjust_scanner); the light adjustment (LightAdjuster.h)
// is started and, while it is not finished, its register values are sent
// (SET ADJUST DATA) and the calibration scan it asks for is made
// (scan_adjust_data: filter mode, 32-line 12-bit windows, SCAN of its
// windows, READ, ABORT) and handed to it; then the final values are sent,
// the white (254/254) and black (255/255) reference scans of 100 lines
// made (scan_shading_data) and turned into each side's references, the
// scanner's 524288-byte light-curve block read (3Bh) and the shading data
// of each side made; last the page's scan mode and windows go to the
// scanner again (post_adjust_scanner).
//
// The static filter's lock (MorviZeddik/Morvi.h) is held from the first
// light-adjustment call to the last, released on every way out, so no other
// driver's calibration or sheet meets the filter's state half-made.
//
// Failures end the calibration with their code and leave the scanner as it
// was before: a failing READ between a SCAN and its ABORT is followed by
// the ABORT (its result ignored) before anything else, and every exit after
// the calibration windows went out sends the page's scan mode and windows
// again (post_adjust_scanner, its result ignored; the first failure is
// returned). A READ failure without ILI ends the calibration also in a
// reference scan; a short reference scan (ILI) keeps its whole lines. A
// stored window of y resolution 0, or settings of no units, fail with
// invalid parameter before any command.
//
// The results (references, raw reference scans, the final record and the
// light-curve block) can be kept in "adjust.serialized" in the tmp root:
// six images (a presence byte, then the 104-byte descriptor and its
// pixels), the 80-byte record, the block's length (64 bits) and the block,
// all as they lie in memory. The file is opened without following a link
// and only as the user's own (or root's); every descriptor must pass
// createImg's checks and every size fit the bytes left, else reading stops
// there, nothing read is kept and the results-present flag stays clear.
#pragma once

#include <memory>
#include <string>

#include "Brenik_Morvi/AdjustFile.h"
#include "Brenik_Morvi/LightAdjuster.h"
#include "Core/ScannerInformation.h"

class CAdjustCmd;
class CKezDriver;
class CSenseCmd;
class CWindow;

class CAdjustBrenik : public IAdjust {
public:
    static constexpr long kLightCurveSize = 524288;

    CAdjustBrenik(CKezDriver* driver, std::unique_ptr<IBrenikLightAdjuster> adjuster);

    long adjust() override;
    void serialize() override;
    void deserialize() override;
    void clear_serialization_file() override;

    // "adjust.serialized" in the tmp root.
    static std::string serialization_path();

    const BrenikAdjustResults& results() const { return m_results; }
    // True when the results came from the file.
    bool loaded() const { return m_loaded; }

private:
    long adjust_scanner();
    // The calibration proper, between pre_adjust_scanner and
    // post_adjust_scanner, under the static filter's lock.
    long calibrate();

    std::unique_ptr<IBrenikLightAdjuster> m_adjuster;
    BrenikAdjustResults m_results;
    bool m_loaded = false;
};

// The calibration's steps (each 0 or a result code).
long pre_adjust_scanner(CKezDriver* driver);
void set(const Kez::Morvi::Brenik::tagADJUSTINFO& info, CAdjustCmd& cmd);
long scan_adjust_data(CKezDriver* driver, Kez::Morvi::Brenik::tagADJUSTINFO& info, Kez::Morvi::CImg& image, long count);
long scan_shading_data(CKezDriver* driver, Kez::Morvi::CImg& image, bool black);
long make_data_for_adjustdata(CKezDriver* driver, Kez::Morvi::CImg& image, CWindow& window);
long post_adjust_scanner(CKezDriver* driver);

// 0 binary (1 bit), 2 colour (3 samples), else 1 gray.
long get_colormode(long spp, long bps);
// A side's light source from the scanner copy's drop-out (1-3 give 1-3)
// and emphasis (1-3 give 4-6) colours, else 0 (white).
long dropout_emphasis_front(const CKezDriver* driver);
long dropout_emphasis_back(const CKezDriver* driver);
// Sends a side's white or black reference to the scanner as shading data:
// SEND of data type 90h, qualifier 0, one 10244-byte record a colour plane
// (planes 1, 2, 3 in that order), the record's first byte naming the side
// (bit 0 set for the back), the plane (bits 2-3) and white or black (bit
// 6 set for black). The values are the plane's samples of the image's
// first line, 8 or 16 bits each as they lie in the image (the record's
// values keep that order, not the commands' big-endian one), at most the
// record's 10240 bytes; a gray image sends its one plane for all three.
// The record layout gives no more: which line and byte order the scanner
// wants is taken from the references the model makes, one line of 16-bit
// samples in memory order. An image that is empty, or not of 8 or 16-bit
// samples of one or three planes, sends nothing and answers invalid
// parameter; a SEND that fails ends the sending with its code.
long send_shading_data(CKezDriver* driver, const Kez::Morvi::CImg& image, Kez::Morvi::tagSIDE side, bool black);
// White, then black, of one side.
long send_shading_data(CKezDriver* driver, const Kez::Morvi::CImg& white, const Kez::Morvi::CImg& black,
                       Kez::Morvi::tagSIDE side);
// The driver's calibration results: the front (white, black) and, when the
// scanner copy is duplex, the back; invalid parameter when the driver's
// calibration is not the Brenik's.
long send_shading_data(CKezDriver* driver);
// Shrinks an image after a short READ of all of it to the whole lines
// transferred (the residue clamped to the READ; a line is lSpp x lSync
// bytes in line order).
void truncate_cimg(Kez::Morvi::CImg& image, const CSenseCmd& sense);
