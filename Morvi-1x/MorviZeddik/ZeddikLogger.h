// The model family's debug dumper: the filter requests, their image
// descriptors and the calibration record as tagged text in the library's
// log, a calibration image's first line into a logger of its own, and an
// image into the next free numbered raw file. Nothing is written unless the
// library's log is on, and nothing is ever reported to the caller.
//
// One field a line: an indent, a point, the name padded to its column, the
// value as "%10u" (the low 32 bits; pointers print as themselves). A
// pointed-to record's lines follow its pointer line only when it is set,
// and no field is read past a record's own ulSize.
//
// The builds differ only in two lines, by the model profile (or an override
// for a build's own tools): a Halvo dump writes no bCarrierSheetMode line
// for a corner record (its records end before that field), and no ulSize
// line for an sRGB record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Kez/Img.h"
#include "Kez/KezLogger.h"
#include "MorviZeddik/BrenikRecords.h"

namespace Kez::Morvi::Brenik {

struct tagADJUSTINFO;

class ZeddikLogger {
public:
    // The lines that differ between the builds.
    struct Dialect {
        bool carrierSheetLine;  // bCarrierSheetMode of a corner record that reaches it
        bool srgbSizeLine;      // ulSize of an sRGB record
    };
    static constexpr Dialect kFamily{true, true};
    static constexpr Dialect kHalvo{false, false};
    // The dialect of the build's profile, unless one is set here (null
    // restores the profile's).
    static Dialect dialect();
    static void setDialect(const Dialect* d);

    // The calibration record's fields, as each build's record holds them.
    struct AdjustBlock {
        std::uint32_t Gain1, Reserved1, Offset1, Reserved2;
        std::uint32_t RedLED, GreenLED, BlueLED, Reserved3, Reserved4, Reserved5;
    };
    struct AdjustFields {
        std::uint32_t bDuplex, lXResolution, ScanMode, FrontLightSorce, BackLightSorce;
        AdjustBlock front, back;
        std::uint32_t ScanInfo;
    };

    ZeddikLogger() = default;
    virtual ~ZeddikLogger() = default;

    // The process-wide log under "/tmp/" + name.
    static void createLogger(const char* name);

    static void writeFILTERSIMPLEXINFO(tagFILTERSIMPLEXINFO& info);
    static void writeFILTERDUPLEXINFO(tagFILTERDUPLEXINFO& info);
    static void writeIMAGEINFO(Kez::tagIMAGEINFO* info);
    static void writeNORMALFILTERINFO(tagNORMALFILTERINFO& info);
    static void writeSPECIALFILTERINFO(tagSPECIALFILTERINFO& info);
    static void writeAdjustFields(const AdjustFields& fields);
    // The Brenik calibration record: "<ADJUSTINFO>", its fields from
    // bDuplex to ScanInfo (the first gain and offset of each block),
    // "</ADJUSTINFO>".
    static void writeADJUSTINFO(const tagADJUSTINFO& info);

    // Every sample of the image's first line ("%d" a line) through
    // `logger`: each plane's first row for a planar image, else the first
    // row; 16-bit samples for 16-bit images, bytes otherwise. Nothing
    // without a logger file, or when the buffer does not hold those rows.
    static void dumpFirstLine(Kez::KezLogger* logger, Kez::tagIMAGEINFO* image);
    // With the switch "ShadingDebug" on, the first line of a side's white
    // and black reference, each into a log of its own
    // ("Front_White_ShadingData.log", "Back_Black_ShadingData.log", ...).
    static void dumpShadingReferences(CImg& white, CImg& black, bool front);

    // With the log on, a copy of the image in the library's raw format
    // under the first of prefix000.kez ... prefix999.kez that nothing
    // holds (a link, even a dangling one, or another user's file takes its
    // name; nothing is written through a link); nothing when all are taken.
    static void writeKez(const CImg& image, const char* prefix);

protected:
    // The special record's lines from ulSize to bCardScan; a corner record
    // that reaches byte `carrierAt` gets its bCarrierSheetMode line, read
    // there (0: no such line). For the builds whose records differ.
    static void writeSpecialFields(const tagSPECIALFILTERINFO& s, std::size_t carrierAt);
};

}  // namespace Kez::Morvi::Brenik
