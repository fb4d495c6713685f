// The data source's own capability ids (0x8000 and above), shared by the
// core and the settings window.
//
// A back-side twin is the front id | kBackSide. The scan frame (0xA000 ...
// 0xA003) is in 1/1200 inch of the unrotated page; the four gamma curves and
// the four gamma values are consecutive ids in the channel order gray, red,
// green, blue.
#pragma once

#include "Halvo/Core/Base/Twain.h"

// Sets bits 0x8000 and 0x0800. It must be joined with OR, not added: 0x8008 | 0x8800 is 0x8808,
// while the sum 0x10808 does not fit 16 bits. A front id that already had bit 0x0800 set could not
// be told from its twin, so an id that needs a twin must leave that bit clear.
inline constexpr TW_UINT16 kBackSide = 0x8800;

inline constexpr TW_UINT16 QZCAP_AUTOSIZE = 0x8000;
inline constexpr TW_UINT16 QZCAP_SKIPBLANKPAGE = 0x8001;
inline constexpr TW_UINT16 QZCAP_MANUALFEED = 0x8003;
inline constexpr TW_UINT16 QZCAP_MANUALFEEDWAIT = 0x8004;
inline constexpr TW_UINT16 QZCAP_MARGIN = 0x8007;
inline constexpr TW_UINT16 QZCAP_SIDEOPTION = 0x8008;
inline constexpr TW_UINT16 QZCAP_EDGEEMPHASIS = 0x8009;
inline constexpr TW_UINT16 QZCAP_DESKEW = 0x800D;
inline constexpr TW_UINT16 QZCAP_INVERSE = 0x800E;
inline constexpr TW_UINT16 QZCAP_PRESCAN = 0x8018;
inline constexpr TW_UINT16 QZCAP_PRAMIX = 0x8029;
inline constexpr TW_UINT16 QZCAP_DROPOUTCOLOR = 0x8032;
inline constexpr TW_UINT16 QZCAP_WINDOW = 0x8034;
inline constexpr TW_UINT16 QZCAP_FOLIO = 0x8037;
inline constexpr TW_UINT16 QZCAP_TEXTORIENTATION = 0x803B;
inline constexpr TW_UINT16 QZCAP_DOUBLEFEEDLENGTH = 0x803F;
inline constexpr TW_UINT16 QZCAP_DOUBLEFEEDULTRASONIC = 0x8040;
inline constexpr TW_UINT16 QZCAP_PRAMIXBRIGHTNESS = 0x8057;
inline constexpr TW_UINT16 QZCAP_CONTINUEMODE = 0x8068;
inline constexpr TW_UINT16 QZCAP_ROTATION = 0x8069;
inline constexpr TW_UINT16 QZCAP_PRAMIXCONTRAST = 0x806B;
inline constexpr TW_UINT16 QZCAP_AUTOCOLORMODE = 0x806C;
// The level ids do not follow the level numbers: level 2 comes just before level 1 here, and level
// 4 just before level 3 at 0x80CD. Name the constant wanted; do not compute it from a level.
inline constexpr TW_UINT16 QZCAP_AUTOCOLORLEVEL2 = 0x806E;
inline constexpr TW_UINT16 QZCAP_AUTOCOLORLEVEL1 = 0x806F;
inline constexpr TW_UINT16 QZCAP_REDUCEMOIRE = 0x8070;
inline constexpr TW_UINT16 QZCAP_BLANKSKIPLEVEL = 0x8076;
inline constexpr TW_UINT16 QZCAP_BLEEDTHROUGH = 0x8077;
inline constexpr TW_UINT16 QZCAP_BLEEDTHROUGHLEVEL = 0x8078;
inline constexpr TW_UINT16 QZCAP_AUTORESOLUTION = 0x80C8;
inline constexpr TW_UINT16 QZCAP_FEEDOPTION = 0x80C9;
inline constexpr TW_UINT16 QZCAP_COLORSATURATION = 0x80CA;
inline constexpr TW_UINT16 QZCAP_ROTATEFEEDINGDIRECTION = 0x80CB;
inline constexpr TW_UINT16 QZCAP_AUTOCOLORTYPE = 0x80CC;
inline constexpr TW_UINT16 QZCAP_AUTOCOLORLEVEL4 = 0x80CD;
inline constexpr TW_UINT16 QZCAP_AUTOCOLORLEVEL3 = 0x80CE;
inline constexpr TW_UINT16 QZCAP_EPUBFILTER = 0x812C;
inline constexpr TW_UINT16 QZCAP_SKEWMETHOD = 0x8190;
inline constexpr TW_UINT16 QZCAP_PHOTOMODE = 0x819A;
inline constexpr TW_UINT16 QZCAP_DFDEXCLUDESTART = 0x819B;
inline constexpr TW_UINT16 QZCAP_DFDEXCLUDEEND = 0x819C;
inline constexpr TW_UINT16 QZCAP_DFDEXCLUDE = 0x819D;
inline constexpr TW_UINT16 QZCAP_SKEWDETECT = 0x81A4;
inline constexpr TW_UINT16 QZCAP_THINPAPER = 0x81A5;
inline constexpr TW_UINT16 QZCAP_NONSEPARATIONFEED = 0x81A6;
inline constexpr TW_UINT16 QZCAP_BINIPFILTER = 0x81AE;
inline constexpr TW_UINT16 QZCAP_PAPERSIZE = 0x8400;
inline constexpr TW_UINT16 QZCAP_CUSTOMPAPERNAME = 0x8401;
inline constexpr TW_UINT16 QZCAP_FAVORITENAME = 0x8402;
// This id and the next are front-range ids of their own, not twins made with kBackSide. The back
// side's contrast and brightness values have the separate ids 0x9903 and 0x9901.
inline constexpr TW_UINT16 QZCAP_BACKCONTRASTON = 0x8403;
inline constexpr TW_UINT16 QZCAP_BACKBRIGHTNESSON = 0x8404;
inline constexpr TW_UINT16 QZCAP_AUTOCOLORBWTYPE = 0x8405;
inline constexpr TW_UINT16 QZCAP_UNITS = 0x8406;
inline constexpr TW_UINT16 QZCAP_SCANAREA = 0x8407;
// Takes 0x8410 to 0x8413, so the green curve is 0x8412 and its back twin 0x8C12. No other
// capability may be given an id inside the run.
inline constexpr TW_UINT16 QZCAP_GAMMACURVE = 0x8410;  // front gray; +1 red, +2 green, +3 blue
// Starts right after the last curve and runs to 0x8417, directly below QZCAP_GAMMAMETHOD; neither
// group of four has room to grow.
inline constexpr TW_UINT16 QZCAP_GAMMAVALUE = 0x8414;  // front gray; +1 red, +2 green, +3 blue
inline constexpr TW_UINT16 QZCAP_GAMMAMETHOD = 0x8418;
inline constexpr TW_UINT16 QZCAP_GAMMACURVEMASK = 0x8419;
inline constexpr TW_UINT16 QZCAP_CUSTOMGAMMANAME = 0x841A;
inline constexpr TW_UINT16 QZCAP_TRIMMING = 0x8421;
inline constexpr TW_UINT16 QZCAP_REMOVESHADOW = 0x8422;
inline constexpr TW_UINT16 QZCAP_BACKSIDEOPTION = QZCAP_SIDEOPTION | kBackSide;
inline constexpr TW_UINT16 QZCAP_BACKDROPOUTCOLOR = QZCAP_DROPOUTCOLOR | kBackSide;
// Made from a standard TWAIN id, not one of the source's own: ICAP_BRIGHTNESS is 0x1101, and the
// OR lifts it to 0x9901, into the range for custom capabilities.
inline constexpr TW_UINT16 QZCAP_BACKBRIGHTNESS = ICAP_BRIGHTNESS | kBackSide;
inline constexpr TW_UINT16 QZCAP_BACKCONTRAST = ICAP_CONTRAST | kBackSide;
// The four frame ids also keep bit 0x0800 clear.
inline constexpr TW_UINT16 QZCAP_FRAMELEFT = 0xA000;
inline constexpr TW_UINT16 QZCAP_FRAMETOP = 0xA001;
inline constexpr TW_UINT16 QZCAP_FRAMEWIDTH = 0xA002;
inline constexpr TW_UINT16 QZCAP_FRAMELENGTH = 0xA003;

// Fixes the derived ids at compile time, so a change to kBackSide or to a front id used here stops
// the build instead of silently moving a back-side capability. The gamma groups are checked by
// their first id; the other three channels follow by offset.
static_assert(QZCAP_BACKSIDEOPTION == 0x8808 && QZCAP_BACKDROPOUTCOLOR == 0x8832 &&
              QZCAP_BACKBRIGHTNESS == 0x9901 && QZCAP_BACKCONTRAST == 0x9903 &&
              (QZCAP_GAMMACURVE | kBackSide) == 0x8C10 && (QZCAP_GAMMAVALUE | kBackSide) == 0x8C14);
