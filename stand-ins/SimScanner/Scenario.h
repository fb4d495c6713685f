// What a simulated scanner is to do: its connection, its sheets, and the
// faults it is scripted to show. Read from a text file (the program and
// the transport stand-in name it by the environment variable
// KEZ_SIM_SCENARIO) or built by a test.
//
// File: one directive a line, '#' starts a comment, numbers decimal unless
// written with 0x (operation codes, data types and sense bytes hex):
//   model brenik               the personality (the default)
//   init N                     the transport's init answer (0 opened)
//   wireless 0|1               the vendor page's wireless bit; wireless
//                              scanners send a baseline JPEG per side
//   planes 0|1                 colour over USB as three planes per line
//                              (else pixel order)
//   sheets N                   sheets in the feeder (1)
//   units N                    machine units an inch that MODE SENSE reports
//                              (1200)
//   printed 0|1                sheets carry print
//   fail OP[/TYPE] FIRST COUNT KEY ASC ASCQ
//                              commands with that operation code (READ and
//                              SEND also by data type), numbered from 1,
//                              FIRST to FIRST+COUNT-1 fail with that sense
//   power_on_reset OP N        the first N commands OP fail with 6/29h/00h
//   sense KEY ASC ASCQ         a stand-alone sense: the first REQUEST SENSE
//                              without a failure before it gets this
//   jam SHEET | double_feed SHEET | cover_open SHEET
//                              the first READ of that sheet (from 1) fails
//   early_ili SHEET BYTES      the sheet's page ends after BYTES bytes
//   residue SHEET VALUE        the sheet's end-of-page report gives VALUE
//                              (negative, or more than the READ asked)
//   empty_sense SHEET          the sheet's end-of-page failure leaves the
//                              sense all zero
//   separate 0|1               the sides of a duplex sheet over USB as two
//                              raw pages, front then back (else side by
//                              side in every line)
//   eject_polls SHEET N        the sheet's eject record says "not yet" to
//                              the first N reads after its page (N < 0:
//                              always)
//   length_polls SHEET N       the same for its paper length (-1 while unknown)
//   eject_double_feed SHEET    the sheet's eject record reports a double
//                              feed (and the sheet not ejected)
#pragma once

#include <map>
#include <string>
#include <vector>

namespace KezSim {

struct ScriptedFailure {
    int op = 0;
    int type = -1;  // READ or SEND data type; -1 any
    long first = 1;
    long count = 1;
    unsigned char key = 0, asc = 0, ascq = 0;
};

struct Scenario {
    std::string model = "brenik";
    long initResult = 0;
    bool wireless = false;
    bool planes = false;
    long sheets = 1;
    long units = 1200;
    bool printed = false;
    std::vector<ScriptedFailure> failures;
    bool standAloneSense = false;
    unsigned char senseKey = 0, senseAsc = 0, senseAscq = 0;
    std::map<long, unsigned char> sheetFault;  // sheet -> 1 jam, 2 double feed, 3 cover open
    std::map<long, long> earlyIli;             // sheet -> bytes
    std::map<long, long> residue;              // sheet -> reported residue
    std::map<long, bool> emptySense;           // sheet -> all-zero sense
    bool separate = false;
    std::map<long, long> ejectPolls;   // sheet -> reads answered "not yet" (< 0 always)
    std::map<long, long> lengthPolls;  // sheet -> reads answered "unknown" (< 0 always)
    std::map<long, bool> ejectDoubleFeed;  // sheet -> double-feed bit in the eject record

    // Parses the text of a scenario file; false with a message naming the
    // line on an unknown or malformed directive.
    static bool parse(const std::string& text, Scenario& out, std::string& error);
    // Reads the file named by KEZ_SIM_SCENARIO (the default scenario when
    // it is unset); false with a message when it cannot be read or parsed.
    static bool fromEnvironment(Scenario& out, std::string& error);
};

}  // namespace KezSim
