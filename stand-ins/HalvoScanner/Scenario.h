// What a simulated Halvo scanner is like and what goes wrong with it, read
// from a scenario file (named by the environment variable
// KEZ_HALVO_SCENARIO for the bundles) or built by a test.
//
// A scenario file has one setting a line; '#' starts a comment; numbers
// are decimal or 0x hexadecimal:
//   responses stream|call     how responses come: on the data stream (the
//                             transport's response answers true, status
//                             0) or through the response call
//   open-status N             the transport's open answers N
//   vendor TEXT               INQUIRY vendor, space-padded to 8
//   device-type N             INQUIRY peripheral device type
//   basic X Y                 page F0h basic resolutions
//   window W L                page F0h window in dots of the basic resolution
//   ultrasonic 0|1            page F0h ultrasonic double-feed bit
//   reserve N                 page F0h reserve-required nibble (0-15)
//   page N                    READ kind 0 serves N bytes of a counting pattern
//   record KIND HEX...        READ kind 1-8 answers these bytes
//   scanners N                scanners in a list (0: an empty list)
//   descriptor-size N         bytes of each scanner descriptor
//   fault OPCODE NTH KIND [VALUE | KEY ASC ASCQ]
//                             KIND: command-write, data-write, data-read,
//                             response1-read, response2-read (VALUE a
//                             status); short-data, over-report (VALUE
//                             bytes); short-response1, short-response2
//                             (4 bytes, on the data stream only);
//                             check1, check2 (KEY ASC ASCQ); invalid-sense
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "HalvoScanner/SimCore.h"

namespace KezSim {

struct Scenario {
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
    ByteString page;                           // READ kind 0
    std::map<unsigned, ByteString> records;    // READ kinds 1-8
    int scanners = 1;
    std::size_t descriptorSize = 16;
    std::vector<Fault> faults;

    // The scenario of KEZ_HALVO_SCENARIO, or the default one when it is not
    // set; null (with a message in `error`) when the file cannot be read
    // or has a bad line.
    static std::optional<Scenario> fromEnvironment(std::string* error);
    static std::optional<Scenario> parse(const std::string& text, std::string* error);
};

inline constexpr const char* kScenarioVariable = "KEZ_HALVO_SCENARIO";

// N bytes of the counting pattern a `page N` line serves.
ByteString CountingPattern(std::size_t n);

}  // namespace KezSim
