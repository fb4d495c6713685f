// The Halvo: the data source's scanner, with the 12-byte command blocks of
// its command set, behind the container framing of its scanner bundles
// (stand-ins/HalvoScanner/SimTransport.h).
//
// INQUIRY answers the scenario's vendor and device type, the product
// "HALVO SIM <n>" (n the scanner's place in its list) and revision "0100";
// page F0h the basic resolutions, the window, the ultrasonic bit and the
// reserve-required nibble. READ of image data serves the engine's feeder
// as the scanner does: SCAN takes its sheets (all of them when the
// continuous bit of scan-parameter kind 2 is set, else one) and each sheet
// is one baseline JPEG page of the drawn side of window 0, or, for SCAN
// with two identifiers, one stream of both sides whose restart intervals
// alternate front, back, ... (ScanSim/TwoSidedJpeg.h), always the whole
// window: SET WINDOW refuses one the scanner cannot scan whole (a
// resolution outside 50-1200 dpi, wider than its window, over 20000 pixels
// a side) with 5/26h/00h, a longer window's scan ends with the longest
// sheet, and every side is drawn and encoded a band at a time, with
// a restart marker after every row of blocks. (A test may give
// the scenario bytes to serve instead, `Scenario::page`: then every SCAN
// starts them again, without the feeder.) A READ without a sheet left
// fails with no paper (3/3Ah/00h); a jammed sheet or open cover fails the
// sheet's first READ (3/80h/00h, 3/80h/01h); a double-fed sheet's page is
// served whole and the READ that ends it fails with 3/81h/01h. Every sheet
// fed counts on the engine's counter 0. A gray or colour page is toned as
// the scanner tones it, by its window's brightness byte (30) and contrast
// byte (32: 255 for contrast level 1 down to 1 for level 7) through the
// Halvo filter's tone curves; a window with either byte 0 gets its page as
// drawn. Page information (kinds 1 and 2)
// gives the page's length in 1/1200 inch at bytes 12-15; the eject status
// is 1 once the page has ended; OBJECT POSITION 1 fails with no paper on an empty
// feeder and 0 ends the scan, as STOP BATCH ends the feeding.
//
// The scanner's own blocks, which READ answers and SEND changes (a
// scenario's `record` line for the kind replaces the answer):
//   service (kind 6, 128 bytes): 0-3 feed offset in micrometres (8500),
//     4-7 the engine's counter 0 (total sheets), 68-71 counter 1 (the total
//     at the last roller exchange), 76-79 counter 2 (the total at the last
//     pad exchange), 60 sensor mode (0), 108-123 serial "HALVOSIM" and the
//     place in the list; SEND sets the counters from the same bytes;
//   settings (kind 7, 128 bytes): 16-19 maximum scan length in
//     micrometres (355600), 44-45 vertical scaling x 32768 (32768);
//   panel (kind 4, 8 bytes): the engine's panel key, taken by the READ that
//     reports it (byte 0 bit 7, key number in byte 3), and the double-feed
//     release lamp (byte 2 bit 4) that SEND switches; a key the scenario
//     gives a double-fed sheet is pressed when SEND lights the lamp;
//   document ready (kind 5, 1 byte): 08h while the feeder holds sheets,
//     else 0.
// Multi-byte values are big-endian. The first response offers what is left, and the READ
// that takes the last bytes ends with a check condition of sense key 0
// (end of medium, incorrect length with the residue); a READ after the end
// gets that check condition at once. SCAN starts the page again. READ of
// the other kinds answers the scenario's record, else zeros of the kind's
// size (the eject status 1: the sheet has left). What is set or sent is
// kept: windows by identifier, scan-parameter pages by page and side, SEND
// blocks by data type and qualifier, scan-mode pages, adjust data, the
// identifiers of SCAN and the object positions. GET MEMORY answers a
// counting pattern of its address. Any other operation code, or a page or
// data type the scanner does not know, is an illegal request (5/20h/00h,
// 5/24h/00h).
//
// Calibration: SCAN whose first identifier is F0h or above (the light
// adjustment's F3h, FEh, FFh) feeds nothing; READ of image data then
// answers eight raw 8-bit lines of window 0's width, the sides side by
// side, at the levels of the engine's light model (the Halvo's sensor,
// makeHalvoLight) for the adjust data SET ADJUST DATA left, read as the
// data source sends each side's 20 bytes: the gain code in byte 0, the
// offset byte in byte 4, the red, green and blue LED registers big-endian
// at 8, 10 and 12; FFh the black reference, the others the white one (see
// drawCalibration).
#pragma once

#include <cstdint>
#include <map>

#include "SimScanner/Engine.h"
#include "SimScanner/Sides.h"

namespace KezSim {

// The Halvo's sensor on the engine's one light model (Seams.h), in 8-bit
// levels: the amplification of gain code g (0-15) is 10^(dB(g) / 20) with
// the amplifier's table of 0 to 11.97 dB; the dark level is
// A x (20 + 0.5 x offset) (the offset a signed byte) plus a ripple of up to
// 3 by column; a lit sample adds A x LED x k x colour x response, k 1/4 at
// up to 300 dpi and 1/8 above, the colours' factors 1.00, 0.95 and 1.05.
std::unique_ptr<LightModel> makeHalvoLight();

class HalvoPersonality : public Personality {
public:
    HalvoPersonality(const Scenario& scenario, int index);

    const char* name() const override { return "halvo"; }
    std::unique_ptr<LightModel> lightModel() const override { return makeHalvoLight(); }
    Answer answer(Engine& engine, Exchange& x) override;
    unsigned long dataOutLength(const unsigned char* cdb) const override;

    const std::map<std::uint8_t, ByteString>& windows() const { return m_windows; }
    // Keyed by page << 16 | side.
    const std::map<std::uint32_t, ByteString>& scanParameters() const { return m_scanParameters; }
    // Keyed by data type << 16 | qualifier.
    const std::map<std::uint32_t, ByteString>& sent() const { return m_sent; }
    const std::vector<ByteString>& scanModes() const { return m_scanModes; }
    const ByteString& adjustData() const { return m_adjust; }
    const ByteString& scanIds() const { return m_scanIds; }
    const ByteString& objectPositions() const { return m_positions; }
    bool reserved() const { return m_reserved; }
    bool lamp() const { return m_lamp; }

private:
    Answer inquiry(Engine& engine, Exchange& x) const;
    Answer setWindow(Engine& engine, Exchange& x);
    // The largest window's width and length, 1/1200 inch.
    long maxWidth() const;
    long maxLength() const;
    Answer read(Engine& engine, Exchange& x);
    // READ of `bytes` from the page position on, the end of them ending the page.
    Answer serve(Engine& engine, Exchange& x, const ByteString& bytes, std::uint32_t length);
    void drawCalibration(Engine& engine);
    ByteString block(Engine& engine, unsigned kind);
    Answer readSheet(Engine& engine, Exchange& x, std::uint32_t length);
    void drawSheet(long sheet);
    void sendBlock(Engine& engine, std::uint8_t type, std::uint16_t qualifier, const ByteString& bytes);
    // Whether READ serves the feeder's sheets (no test bytes given).
    bool feeds() const { return m_scenario.page.empty(); }

    Scenario m_scenario;
    int m_index;
    std::size_t m_pagePos = 0;
    bool m_calibrating = false;     // the last SCAN was a calibration scan
    ByteString m_calibrationLines;  // its lines
    std::map<std::uint8_t, ByteString> m_windows;
    std::map<std::uint32_t, ByteString> m_scanParameters;
    std::map<std::uint32_t, ByteString> m_sent;
    std::vector<ByteString> m_scanModes;
    ByteString m_adjust;
    ByteString m_scanIds;
    ByteString m_positions;
    bool m_reserved = false;
    ByteString m_service, m_settings;
    bool m_lamp = false;
    std::uint8_t m_keyAtLamp = 0;  // a double-fed sheet's key, pressed when the lamp lights
    // The feeder's scan.
    bool m_scanning = false;
    bool m_inPage = false;
    bool m_doubleFeed = false;  // the sheet in progress was double-fed
    ByteString m_sheetIds;
    ByteString m_sheet;         // the page of the sheet in progress
    ByteString m_sheetWindows;  // the windows it was drawn for
    SheetLook m_sheetLooks[2];  // and the sides' looks
    long m_sheetLength = 0;     // 1/1200 inch
};

}  // namespace KezSim
