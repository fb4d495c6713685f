// The model personalities of the simulated scanner.
#pragma once

#include <memory>

#include "SimScanner/Engine.h"

namespace KezSim {

// The Brenik: a sheet-fed scanner with the scan-mode command set (DEFINE
// and GET SCAN MODE pages, no scan-parameter pages), raw 8-bit sensor
// data over USB and a JPEG per side over the wireless connection.
//
// Answers: INQUIRY (byte 0 = 6, vendor "ORVAT   ", product "BRENIK SIM"),
// its vendor page F0h (basic resolutions 600, width 5184 and length 8400
// dots, no flatbed, the wireless bit from the scenario); MODE SENSE (1200
// units an inch unless the scenario gives others); SET and GET WINDOW and DEFINE and GET SCAN MODE (both
// refused with 5/2Ch/00h during a scan); SCAN; READ of image data, area
// information 80h/00h, 01h and 04h, eject information A1h, the operation
// panel 84h, patch code 85h, counters and service data 8Ch/00h (the
// engine's counters seam: paper and part-1 counters, serial number), user data 8Ch/01h (vertical
// scaling 8000h), MICR text 8Ch/97h, edge information 9Bh (zeros); the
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
// identifiers. A SCAN feeds every sheet in batch mode, else one; the next
// SCAN is taken once its sheets are read. Over USB a sheet is one raw page
// of 8-bit samples, colour in pixel order or, by the scenario, as three
// planes per line, the sides of a duplex sheet side by side in each line
// (or, by the scenario, as two pages); over the wireless connection
// each side is a baseline JPEG of its own.
std::unique_ptr<Personality> makeBrenikPersonality(const Scenario& scenario);

// The Halvo (Halvo.h): the data source's scanner, `index` its place in a
// bundle's list.
std::unique_ptr<Personality> makeHalvoPersonality(const Scenario& scenario, int index);

}  // namespace KezSim
