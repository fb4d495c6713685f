// What a simulated scanner is to do: its model, its connection, its sheets
// and the faults it is scripted to show. Read from a text file or built by
// a test. One language for every model: each line says which personalities
// take it, and a file with a line its model does not take is refused.
//
// The file is named by KEZ_SIM_SCENARIO (KEZ_HALVO_SCENARIO is the same
// variable under its older name; both set to different files is refused).
// An unset variable or an empty file gives the defaults. A file that is a
// folder or cannot be read, an unknown line, a line the model does not
// take, a number out of range, an operation code that no personality
// knows, or a last line cut short without its line end: a message naming
// the file and the line, and no scanner.
//
// One line a setting, '#' starts a comment. Keywords may be written with
// '-' for '_'. Numbers are decimal or 0x hexadecimal, except where a line
// takes hexadecimal bytes (HEX). Who takes a line: all, brenik, halvo,
// pavik (the feeder's lines: brenik and pavik).
//
//   model brenik|halvo|pavik    all     the personality (else the loader's:
//                                       the scanner bundles load halvo, the
//                                       program kez-simscanner brenik); a
//                                       file naming another model than a
//                                       bundle's is refused
//   fail OP[/TYPE] FIRST COUNT KEY ASC ASCQ   (all; OP, TYPE, sense HEX)
//                                       commands OP (READ and SEND also by
//                                       data type) numbered FIRST to
//                                       FIRST+COUNT-1 fail with that sense
//   power_on_reset OP N         all     the first N commands OP fail with
//                                       6/29h/00h (OP HEX)
//   sense KEY ASC ASCQ          all     a stand-alone sense for the first
//                                       REQUEST SENSE without a failure
//                                       before it (HEX)
//   fault OP NTH KIND [VALUE | KEY ASC ASCQ]
//                                       the NTH command OP meets KIND: check1,
//                                       check2 (a check condition at the first
//                                       or the second response, with that
//                                       sense), invalid-sense (the REQUEST
//                                       SENSE answers without the valid bit)
//                                       for all; the container framing's
//                                       command-write, data-write, data-read,
//                                       response1-read, response2-read (VALUE
//                                       a status), short-data, over-report
//                                       (VALUE bytes), short-response1,
//                                       short-response2 (4 bytes, on the data
//                                       stream) for halvo
//   printed 0|1                 all     the drawn sheets carry print
//   real_sheets 0|1             all     sheets fed as the model's feeder
//                                       feeds them (SimScanner/FedSheets.h):
//                                       A4 on the model's own backing, one
//                                       margin below the window's top, each
//                                       turned by a slant of its own of a
//                                       few degrees (four kinds, by the
//                                       sheet's number), the back the
//                                       front's mirror (else a straight
//                                       sheet at 80 % of the window on a
//                                       gray backing)
//   seed N                      all     the sheets vary, each sheet and side
//                                       drawn from N and its number: its
//                                       slant and place within the feeder's
//                                       range, its text, some fed upside
//                                       down, some backs blank
//                                       A scenario that names none of these
//                                       three lines gets what a user's
//                                       scanner meets: printed real sheets
//                                       varied by seed 1. One that names
//                                       `printed` or `real_sheets` gets the
//                                       other off unless it names it, and
//                                       sheets that vary only with `seed`;
//                                       `printed 0` and `real_sheets 0` give
//                                       the plain sheet on the gray backing;
//                                       `seed` alone, the default sheets of
//                                       another seed.
//   counter N VALUE             all     the scanner's counter N (0-15)
//   panel_key N [SHEET]         all     the key the operation panel reports
//                                       pressed (0 none): from the start, or
//                                       pressed as sheet SHEET is fed (the
//                                       Halvo's double-fed sheet stays in the
//                                       scanner: its key is pressed when the
//                                       double-feed release lamp lights)
//   sheets N                    all     sheets in the feeder (1)
//   records N                   all     the engine keeps the records of
//                                       the latest N commands at most
//                                       (2-65536; 65536), half of them let
//                                       go each time it reaches N: a
//                                       benchmark's source kept open for
//                                       hundreds of batches keeps few
//   feed_ms N [SHEET]           all     the feeder takes N milliseconds to
//                                       feed each sheet, as a scanner's
//                                       feeding pace does (0: at once), or
//                                       to feed sheet SHEET (a sheet that
//                                       sticks), whatever the others take
//   jam | double_feed | cover_open SHEET
//                               all     the sheet meets that fault (the
//                                       Brenik's and Pavik's first READ fails; the
//                                       Halvo's jam and cover fail its first
//                                       READ, its double feed the READ that
//                                       ends its page)
//   init N                      brenik  the transport's init answer (0 opened)
//   wireless 0|1                brenik  the vendor page's wireless bit;
//                                       a baseline JPEG per side
//   flatbed 0|1|no_feeder       brenik  the vendor page's flatbed bit;
//                                       no_feeder sets it and names the
//                                       product "PLQ BRENIK SIM", a flatbed
//                                       without document feeder whose every
//                                       SCAN reads the one sheet on the
//                                       platen
//   planes 0|1                  brenik  colour over USB as three planes a line
//   separate 0|1                brenik  a duplex sheet over USB as two raw
//                                       pages (else side by side in each line)
//   sensor_layout MODE          brenik  USB lines as the contact sensor
//                                       delivers them, in sensor mode 0 or 1
//                                       (ScanSim/SensorRaw.h): at 300 and
//                                       600 dpi, one plane after the other,
//                                       8-bit or packed 12-bit by the
//                                       window's bits per pixel (off when
//                                       absent)
//   real_sheet_size W L         all     the real sheets' width and length in
//                                       millimetres (10-216 by 10-356; A4,
//                                       210 by 297, when absent)
//   light_curve 0|1             brenik  the light-curve block (3Bh) holds one
//                                       valid colour entry per side and
//                                       resolution (300, 600 dpi), every
//                                       value 1.1 times its divisor (else
//                                       "no data")
//   units N                     brenik  units an inch MODE SENSE reports (1200)
//   serial TEXT                 brenik  the serial number of the service
//                                       record (at most 16, space-padded)
//   firmware N TEXT             brenik  SERVICE CFh's version of firmware
//                                       N (0 main, 1 sub; at most 8)
//   error_history HEX...        brenik  the error history FDh answers (at
//                                       most 192 bytes, the rest zero)
//   early_ili SHEET BYTES       feeder  the sheet's page (each side) ends
//                                       after BYTES
//   residue SHEET VALUE         feeder  the end-of-page report gives VALUE
//   empty_sense SHEET           feeder  the end-of-page sense is all zero
//   eject_polls SHEET N         feeder  the eject record says "not yet" to
//                                       the first N reads after the page
//                                       (N < 0: always)
//   length_polls SHEET N        feeder  the same for the paper length
//   eject_double_feed SHEET     feeder  the eject record reports a double feed
//   patch SHEET CODE [front|back] [ANGLE]
//                               pavik   the side (front) is a patch sheet of
//                                       CODE (1-6) turned ANGLE (0, 90, 180,
//                                       270) clockwise
//   blank SHEET [front|back]    feeder  the side (both) carries no print
//                                       (the Brenik on its wireless
//                                       connection leaves it out when
//                                       asked to skip blank pages)
//   edges SHEET XF YF XB YB     pavik   the edge-change counts READ 9Bh gives
//                                       (else counted on the sides drawn)
//   jam_width SHEET UNITS       pavik   the width the jam check reads is
//                                       UNITS wider than the scanner
//   responses stream|call       halvo   responses on the data stream or
//                                       through the response call
//   open_status N               halvo   the transport's open answer
//   vendor TEXT                 halvo   INQUIRY vendor (at most 8)
//   device_type N               halvo   INQUIRY peripheral device type (0-31)
//   basic X Y                   halvo   page F0h basic resolutions
//   window W L                  halvo   page F0h window in basic dots
//   ultrasonic 0|1              halvo   page F0h ultrasonic double-feed bit
//   reserve N                   halvo   page F0h reserve-required nibble
//   page feeder | page interleaved
//                               halvo   READ of image data: the feeder's
//                                       sheets as the scanner sends them,
//                                       one JPEG page a side, a two-sided
//                                       sheet as one stream whose restart
//                                       intervals alternate front, back, ...
//                                       (ScanSim/TwoSidedJpeg.h); the
//                                       default, `interleaved` its older name
//   record KIND HEX...          halvo   READ kind 1-8 answers these bytes
//   scanners N                  halvo   scanners in a bundle's list (0-64)
//   descriptor_size N           halvo   bytes of each scanner descriptor
#pragma once

#include <cstdint>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace KezSim {

using ByteString = std::vector<std::uint8_t>;

// The personalities a line can be taken by.
enum ModelSet : unsigned { kBrenik = 1, kHalvo = 2, kPavik = 4, kAllModels = kBrenik | kHalvo | kPavik };

enum class FaultKind {
    // The engine's, for every model: the command fails with `sense` ...
    Check,         // ... at once (a `fail` or `power_on_reset` line)
    Check1,        // ... at the first response (before any data phase)
    Check2,        // ... at the second response (its data dropped)
    InvalidSense,  // this REQUEST SENSE answers without the valid bit
    // The container framing's.
    CommandWrite,    // writing the command container fails with `value`
    DataWrite,       // writing the data container fails with `value`
    DataRead,        // the data-phase read fails with `value`
    Response1Read,   // reading the first response fails with `value`
    Response2Read,   // reading the second response fails with `value`
    ShortData,       // the data phase delivers only `value` bytes
    ShortResponse1,  // the first response arrives with 4 bytes (on the data stream)
    ShortResponse2,
    OverReport,      // the data-phase read reports `value` bytes more than it delivered
};

// True for the kinds the engine applies itself.
constexpr bool isCommandFault(FaultKind kind) { return kind <= FaultKind::InvalidSense; }

// One entry of the fault table: the commands with an operation code (and,
// for READ and SEND, a data type) numbered `occurrence` to
// `occurrence + count - 1` meet the fault.
struct Fault {
    std::uint8_t opcode = 0;
    long occurrence = 1;  // from 1
    FaultKind kind = FaultKind::CommandWrite;
    std::uint32_t value = 0;
    std::uint32_t sense = 0;  // key << 16 | ASC << 8 | ASCQ
    int type = -1;            // READ or SEND data type; -1 any
    long count = 1;

    bool meets(long n) const { return n >= occurrence && n - occurrence < count; }
};

struct Scenario {
    std::string model;  // empty: the loader's

    // The engine's, for every model.
    std::vector<Fault> faults;
    bool standAloneSense = false;
    unsigned char senseKey = 0, senseAsc = 0, senseAscq = 0;
    // How the sheets look (the `printed`, `real_sheets` and `seed` lines):
    // by default as a user's scanner meets them; `plainSheets()` gives the
    // plain sheet of `printed 0` and `real_sheets 0`.
    bool printed = true;
    bool realSheets = true;
    bool varied = true;          // each sheet and side its own, from `seed`
    std::uint32_t seed = 1;
    unsigned sheetLinesNamed = 0;  // the lines read: 1 printed, 2 real_sheets, 4 seed
    std::map<int, std::uint32_t> counters;  // counter -> value
    std::uint8_t panelKey = 0;
    std::map<long, std::uint8_t> sheetPanelKey;  // sheet -> the key pressed as it is fed
    long feedMs = 0;                              // the time a sheet takes to feed
    std::size_t keptRecords = std::size_t{1} << 16;  // the `records` line
    std::map<long, long> sheetFeedMs;             // sheet -> the time it takes instead

    // The Brenik's and its feeder's.
    long initResult = 0;
    bool wireless = false;
    bool flatbed = false;   // the vendor page's flatbed bit
    bool noFeeder = false;  // a "PLQ" product: every SCAN reads the platen
    bool planes = false;
    long sheets = 1;
    long units = 1200;
    std::map<long, unsigned char> sheetFault;  // sheet -> 1 jam, 2 double feed, 3 cover open
    std::map<long, long> earlyIli;             // sheet -> bytes
    std::map<long, long> residue;              // sheet -> reported residue
    std::map<long, bool> emptySense;           // sheet -> all-zero sense
    bool separate = false;
    bool lightCurve = false;  // the light-curve block holds entries
    int sensorMode = -1;  // the sensor layout's mode; -1 lines as drawn
    long realWidthMm = 210, realLengthMm = 297;  // the real sheets' size
    std::map<long, long> ejectPolls;   // sheet -> reads answered "not yet" (< 0 always)
    std::map<long, long> lengthPolls;  // sheet -> reads answered "unknown" (< 0 always)
    std::map<long, bool> ejectDoubleFeed;  // sheet -> double-feed bit in the eject record
    // The counters seam's service data; empty (unset): the seam's defaults.
    std::string serial;
    std::string firmware[2];
    bool errorHistorySet = false;
    ByteString errorHistory;

    // The Pavik's, by sheet (and side: 0 front, 1 back).
    std::map<std::pair<long, int>, std::pair<int, int>> patches;  // -> code, turn
    std::set<std::pair<long, int>> blankSides;
    std::map<long, std::array<long, 4>> edges;  // x and y front, x and y back
    std::map<long, long> jamWidth;              // units beyond the scanner's width

    // The Halvo's and its container framing's.
    bool responsesOnStream = true;
    std::uint32_t openStatus = 0;
    std::string vendor = "ORVAT   ";
    std::uint8_t deviceType = 6;
    std::uint16_t basicX = 600;
    std::uint16_t basicY = 600;
    std::uint32_t windowWidth = 5104;
    std::uint32_t windowLength = 8400;
    bool ultrasonic = true;
    std::uint8_t reserve = 0;
    ByteString page;  // bytes a test has READ serve in place of the feeder's sheets
    std::map<unsigned, ByteString> records;  // READ kinds 1-8
    int scanners = 1;
    std::size_t descriptorSize = 16;

    void plainSheets() { printed = realSheets = varied = false; }

    // Each line read: its number and the models that take it.
    struct Line {
        int number;
        unsigned models;
    };
    std::vector<Line> lines;

    // Parses the text of a scenario; false with a message naming the line
    // on a line that cannot be used (a `model` line's model is held to
    // every line at once).
    static bool parse(const std::string& text, Scenario& out, std::string& error);
    // Holds the lines read to `model` ("" the file's own, else Brenik);
    // false with a message naming the line when `model` is not the file's
    // or a line is not one it takes. Sets `this->model`.
    bool settle(const std::string& model, std::string& error);
    // Reads the file the environment names (the defaults when none) and
    // settles it for the loader's model ("" any); false with a message
    // naming the file.
    static bool fromEnvironment(Scenario& out, std::string& error, const std::string& loader = "");
    // Reads and settles one file.
    static bool fromFile(const std::string& path, Scenario& out, std::string& error, const std::string& loader = "");
    // Whether two names name one file (the same device and inode, however
    // the path is written); equal names always do.
    static bool sameFile(const std::string& a, const std::string& b);
    // The file the environment names in `path` ("" for none); false with
    // both names in `error` when the variable and its older name name
    // different files (compared as files, sameFile). Every reader of the
    // environment's scenario asks here.
    static bool environmentFile(std::string& path, std::string& error);
    // The text of the file `path`; false with `error` naming the file when
    // it is missing, a folder or not a file, or cannot be read.
    static bool readFile(const std::string& path, std::string& text, std::string& error);
};

inline constexpr const char* kScenarioVariable = "KEZ_SIM_SCENARIO";
inline constexpr const char* kOlderScenarioVariable = "KEZ_HALVO_SCENARIO";

// The models a `model` line names.
unsigned modelBit(const std::string& model);

// N bytes of the counting pattern a `page N` line serves.
ByteString CountingPattern(std::size_t n);

}  // namespace KezSim
