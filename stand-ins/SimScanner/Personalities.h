// The model personalities of the simulated scanner.
#pragma once

#include <memory>

#include "SimScanner/Engine.h"

namespace KezSim {

// The Brenik: a sheet-fed scanner with the scan-mode command set (DEFINE
// and GET SCAN MODE pages, no scan-parameter pages), raw 8-bit sensor
// data over USB and a JPEG per side over the wireless connection.
//
// Answers: INQUIRY (byte 0 = 6, vendor "ORVAT   ", product "BRENIK SIM",
// or "PLQ BRENIK SIM" for a scenario's flatbed without feeder), its vendor
// page F0h (basic resolutions 600, width 5184 and length 8400 dots, the
// flatbed and wireless bits from the scenario); MODE SENSE (1200
// units an inch unless the scenario gives others); SET and GET WINDOW and DEFINE and GET SCAN MODE (both
// refused with 5/2Ch/00h during a scan); SCAN; READ of image data, area
// information 80h/00h, 01h and 04h, eject information A1h, the operation
// panel 84h (byte 0 the scenario's panel key), patch code 85h, counters
// and service data 8Ch/00h (the engine's counters seam: paper and part-1
// counters, serial number; after a SEND of the block, the block sent), user
// data 8Ch/01h (vertical scaling 8000h), MICR text 8Ch/97h, edge information 9Bh (zeros); the
// eject record and the paper length report the page done once it has
// ended (a scenario may make them wait); SEND of any type; SERVICE CFh (the
// firmware's name and the seam's version for argument 0 or 1); the seam's
// error history FDh; RUN SUBSIDIARY;
// OBJECT POSITION (type 1 with no sheet left: 3/3Ah/00h); TEST UNIT READY,
// RESERVE and RELEASE UNIT, DISCARD, STOP BATCH (no further sheet is fed;
// the one in progress ends), MODE SELECT, GET SCANNER STATUS,
// GET and SET ADJUST DATA, the buffer command 3Bh and the panel locks.
//
// Pages follow the windows (resolutions, area, image composition) in
// units of 1/1200 inch, page 32h (duplex, batch, flatbed) and the SCAN
// identifiers. A SCAN feeds every sheet in batch mode, else one (without a
// feeder, or with page 32h's flatbed bit, it reads the sheet on the platen
// and takes none from the feeder); the next
// SCAN is taken once its sheets are read. Over USB a sheet is one raw page
// of 8-bit samples, colour in pixel order or, by the scenario, as three
// planes per line, the sides of a duplex sheet side by side in each line
// (or, by the scenario, as two pages); over the wireless connection
// each side is a baseline JPEG of its own, and, as a scanner that
// processes its sides itself, asked to skip blank pages (page 32h) it
// sends a side the scenario calls blank as an empty image (its page ended
// before its first byte) and feeds a sheet with no side to send out
// without a page.
//
// Calibration: SET ADJUST DATA (E1h, 40 bytes) sets each side's gain,
// offset and LED codes, which GET ADJUST DATA answers. A SCAN naming
// window 254 (lit) or 255 (dark, LEDs ignored) scans no sheet: it serves
// the windows' lines (0 and, duplex, 1) as the sensor reads the bare
// backing under the analog codes through the Brenik light model, packed
// 12-bit planar lines in the sensor layout when the window asks for 12
// bits per pixel (sensor mode 0 unless the scenario gives one); ABORT
// ends it (until then windows and scan modes are refused). The buffer
// command 3Bh reads the 524288-byte light-curve block from offset 80000h
// on: "no data" (its first word -1), or by the scenario one colour entry
// per side and resolution.
std::unique_ptr<Personality> makeBrenikPersonality(const Scenario& scenario);

// The Brenik's light model (12-bit levels), on the model's own
// assumptions: the amplification of gain code g is
//   A(g) = 416 / (288.3 - g) / 1.4429413805064168   (1 at code 0);
// the dark level is 96 + 7.3 x A x (40 - offset) plus a ripple of up to 6
// by column (so the darkest sample is 96 at offset 40, and each offset
// code moves it by 7.3 x A); a lit sample adds A x LED x k x response,
// with k 1.6 at 600 dpi and 3.2 at 300 dpi (the sensor's binned cells),
// the colours' factors 1.00, 0.95 and 1.05, and a response of 0.97 to
// 1.00 with a gentle ripple across the columns; levels are held to
// 0-4095. An LED of 0 gives no light.
std::unique_ptr<LightModel> makeBrenikLight();

// The Pavik: a sheet-fed scanner of the scan-parameter command set that
// shades, finds the paper and compresses by itself, and sends each side
// as an image of its own.
//
// Answers: INQUIRY (byte 0 = 6, vendor "ORVAT   ", product "PAVIK SIM"),
// its vendor page F0h (basic resolutions 600, width 5184 and length 8400
// dots, no flatbed); MODE SENSE (1200 units an inch); SET and GET WINDOW;
// SET and GET SCAN PARAMETER, pages 00h to 07h, FEh and FFh, 16 bytes
// each, the per-side pages 04h, 06h and FFh by side (zeros until set);
// windows and pages refused with 5/2Ch/00h during a scan (a short one
// with 5/26h/00h, an unknown page with 5/24h/00h); SCAN; READ of image
// data, area information 80h (qualifiers 00h, 01h, 04h, 05h, 11h, 15h,
// 40h, 41h), edge information 9Bh, eject information A1h, the operation
// panel 84h (and 84h/6Ah: the screen block last sent), patch code 85h,
// user data 8Ch/00h and 01h; SEND (84h/6Ah kept); OBJECT POSITION (type 1
// with no sheet left: 3/3Ah/00h, type 0 ends the scan); TEST UNIT READY,
// RESERVE and RELEASE UNIT, MODE SELECT, DISCARD, STOP BATCH and GET
// SCANNER STATUS.
//
// Each side follows its window: the sheet at 80 % of the window on the
// gray backing (printed when the scenario says so, a patch sheet where it
// puts one), a baseline JPEG without the JFIF segment at the window's
// quality when the window asks for compression 80h, 1-bit lines of
// ((width + 7) / 8 + 31) / 32 x 32 bytes with a set bit for dark for a
// line-art window, else raw 8-bit lines; a side ends with ILI and the
// residue. With automatic size (page 03h) the side is cut to the paper,
// its lines kDummyPixels (8) wider; READ 80h/00h gives that size, 40h
// the paper's width, 41h the width the jam check reads. READ 9Bh gives
// the sheet's edge-change counts when page 06h (either side) asks to
// detect blank paper, else zeros.
std::unique_ptr<Personality> makePavikPersonality(const Scenario& scenario);

// The Halvo (Halvo.h): the data source's scanner, `index` its place in a
// bundle's list.
std::unique_ptr<Personality> makeHalvoPersonality(const Scenario& scenario, int index);

}  // namespace KezSim
