// A batch scan as a host drives a virtual scanner through its C interface:
// SET WINDOW for each side, DEFINE SCAN MODE (page 32h: simplex or duplex,
// the batch bit for scan-ahead, automatic size, blank-page skipping; page
// 30h: deskew; page 11h: automatic colour; page 12h: rapid recovery),
// SCAN, then READ of image data page after page; every READ that ends a
// page answers check condition, and REQUEST SENSE then gives the
// end-of-page report (ILI and the residue: the unused bytes of the last
// READ). After each page the host reads the page's image area (READ 80h,
// identification 0; also the size of a raw page), with automatic size its
// four corners (80h/05h), its image information (READ 8Ch, identification
// 98h) and its batch status (8Ch/99h). The batch ends at the first READ whose
// sense is not an end-of-page report: no paper (5 or 3 with 3Ah/00h) is the
// regular end, anything else a failure.
//
// A library of the later command generation answers GET SCAN PARAMETER
// (E4h) for page 02h; to it the host sends SET SCAN PARAMETER (E5h) pages
// in place of DEFINE SCAN MODE: page 02h with the batch bit (6.6); page
// 00h with extended error recovery (5.6) for rapid recovery, blank-page
// skipping (10.2) and its parameter (14); page 03h with automatic size
// (6.4-5, mode 1) with deskew (6.3) and automatic rotation (15.4); with
// blank pages skipped page 06h of each side, on which the library asks
// the scanner for the edge counts it judges blank sides by. The sides
// follow from the windows and SCAN. Automatic colour is not sent to it,
// nor automatic rotation to an earlier library (`sendable`).
//
// The helper knows nothing of the library behind the entries: the tool
// hands it the entries it found with dlsym, the tests and benchmarks the
// ones they link. The host's calls are serialised by a mutex of its own
// (lock()), so a second host thread may send commands between them, as
// the interface asks of a host: one command at a time.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace KezHost {

// The C interface's command entries.
struct Entries {
    long (*execWrite)(unsigned char* cdb, unsigned long cdb_length, unsigned char* data, unsigned long length) = nullptr;
    long (*execRead)(unsigned char* cdb, unsigned long cdb_length, unsigned char* data, unsigned long length) = nullptr;
    long (*execNone)(unsigned char* cdb, unsigned long cdb_length) = nullptr;
};

struct Sense {
    int key = 0, asc = 0, ascq = 0;
    bool ili = false;
    long information = 0;

    bool noPaper() const { return !ili && (key == 3 || key == 5) && asc == 0x3A && ascq == 0; }
    std::string text() const;  // "5/3Ah/00h", with the residue of an end-of-page report
    // What the sense means in words, with text() after it: "no paper
    // (3/3Ah/00h)".
    std::string words() const;
};
Sense senseOf(const unsigned char* record);  // the 14-byte fixed-format record
// What an entry's result means in words, with the code after it.
std::string resultText(long code);

enum class Mode { Colour, Gray, BlackWhite };

struct Request {
    int dpi = 300;
    Mode mode = Mode::Colour;
    // Black and white by error diffusion (composition 1) rather than by a
    // threshold.
    bool dither = false;
    bool duplex = true;
    bool jpeg = true;  // asked in every mode; a 1-bit window's pages still come raw
    int quality = 80;
    // Off: the window asks for the levels as shading leaves them, through
    // no tone curve (byte 50, bit 2).
    bool toneCurve = true;
    // The scanned area in millimetres (A4 by default).
    double widthMm = 210, lengthMm = 297;
    bool scanAhead = true;      // page 32h's batch bit: the feeder as one batch
    // Automatic size with deskew: page 32h byte 10 bit 5 with option 1
    // (byte 11 bits 4-7) and page 30h byte 7 bit 5; the page is the sheet
    // found, turned upright and cut out.
    bool autoSize = false;
    // Blank pages skipped: page 32h byte 14 bit 2 (a sheet with both sides
    // blank counts in the batch status's skipped sheets).
    bool skipBlank = false;
    // Automatic colour: page 11h's length byte with bit 0 set; each page
    // comes in the composition its content asks.
    bool autoColour = false;
    // With automatic colour, page 11h bytes 6 and 7: the colour detection's
    // sensitivity (1 to 7 has the model build its own chroma table from its
    // tone curve, the lower the more sensitive; 0 leaves the detector's
    // built-in table) and intensity (the runs of colour lines a colour page
    // needs: 1 to 7 with the model's table from the fewest to the most, 0
    // two; with the built-in table 1 two, 3 sixteen, any other eight). 0
    // and 0 leave both to the library: a page comes colour when its colour
    // fills eight runs of five lines at 75 dpi, about 14 mm down the page.
    int colourSensitivity = 0, colourIntensity = 0;
    // Automatic rotation (the later generation's page 03h byte 15 bit 4):
    // each page turned upright by its text.
    bool autoRotation = false;
    // The later generation's blank-page parameter (page 00h byte 14): the
    // higher, the more print a blank side may carry.
    int blankParameter = 30;
    // Page 12h: extended error recovery. On, a double feed does not end the
    // batch: the pages before it arrive, and the page it comes with says so
    // in its batch status (Page::status 6). Off, the sheet before the double
    // feed is not delivered: the error comes with that sheet's front page.
    bool rapidRecovery = true;
    // Page 12h byte 6: the most sheets the library may read ahead of the
    // host (0: the model's).
    int maxAhead = 0;
    // Bytes each image READ asks for.
    unsigned long readLength = 1UL << 20;
};

struct Page {
    std::vector<unsigned char> bytes;
    long residue = 0;                  // of the READ that ended the page
    // The raster: pixels a line and lines (0 when unknown), and for a raw
    // page its depth (8 bits with 1 or 3 samples, or 1 bit); a JPEG page's
    // come from its frame header.
    long width = 0, lines = 0;
    int bps = 0, spp = 0;
    long sync = 0;                     // bytes a raw line takes (1-bit lines may be padded to 32 bytes)
    bool setBitWhite = false;          // a 1-bit page's polarity: the later generation sets a bit for white
    bool jpeg = false;                 // the bytes are a JPEG stream
    long status = 0;                   // of the page's batch status (8Ch/99h): 6 a double feed
    // The verdicts the host reads after the page: the image area (80h/00h:
    // left, top, width, length in units), the four corners (80h/05h: upper
    // left, upper right, lower left, lower right, x and y in units), the
    // image information (8Ch/98h byte 0: bit 0 front blank, bit 1 back
    // blank, bit 2 the back) and the batch status's skipped sheets
    // (8Ch/99h); `has...` false when the READ failed (the corners also
    // when all of them are 0: none reported).
    bool hasArea = false, hasCorners = false, hasImageInfo = false;
    long area[4] = {};
    long corners[8] = {};
    int imageInfo = 0;
    long skippedSheets = 0;
    int components = 0;                // of a JPEG page: 1 gray, 3 colour
};

// The raster of a raw page of `bytes` bytes. The scanner makes each line
// `windowWidth` x dpi / units pixels (the command set's conversion,
// truncated) and reports the image area in units truncated from its
// pixels, so a size converted back from the area may come out one pixel
// short. The image area is the area the scanner read: a model that reads
// more than the window and cuts the window's page out of it (the Brenik
// reads its sensor's whole width and the longest sheet) delivers the
// window's size, and the area says its scan's. The page's bytes decide:
// the first of the window's width, the area's width and one pixel more
// whose lines (8-bit gray, 8-bit colour, 1 bit a pixel padded to a byte,
// or to 32 bytes as the later generation sends them) take up the bytes
// exactly, in a count of lines within one (or 1 %: a page turned upright
// is nearly as long as the sheet's rectangle) of the area's length or of
// the window's (any count when the area's length is not known,
// areaLength < 0). Failing those, a width a few pixels (0.5 %) either side
// of the area's, nearest first, with the lines near the area's length: a
// page turned upright is cut by its corners, the area is the rectangle
// inside them. False when none fits.
bool rawRaster(std::size_t bytes, long dpi, long units, long windowWidth, long windowLength, long areaWidth,
               long areaLength, Page& page);
// The width and height of a baseline or progressive JPEG stream; false
// when no frame header is found.
bool jpegSize(const std::vector<unsigned char>& stream, long& width, long& height);
bool jpegSize(const std::vector<unsigned char>& stream, long& width, long& height, int& components);

// Command blocks a host sends.
struct Cdb {
    unsigned char b[10] = {};
};

// What one page request ended with.
enum class Next { Page, End, Failed };

class BatchHost {
public:
    explicit BatchHost(const Entries& entries) : m_vs(entries) {}

    // Sends the windows, the scan mode and SCAN: 0, or the entry's result
    // with failure() saying which command failed and why.
    long start(const Request& request);
    // Reads the next page to its end.
    Next next(Page& page);
    // Reads pages to the end of the batch; `each` is told every page (it
    // may keep or drop it). The pages read, or -1 on a failure.
    template <class Each>
    long all(Each each) {
        Page page;
        long pages = 0;
        for (;;) {
            switch (next(page)) {
            case Next::Page: ++pages; each(page); break;
            case Next::End: return pages;
            case Next::Failed: return -1;
            }
        }
    }

    // Single commands, serialised with the others.
    long write(unsigned char* cdb, unsigned long cdb_length, unsigned char* data, unsigned long length);
    long read(unsigned char* cdb, unsigned long cdb_length, unsigned char* data, unsigned long length);
    long none(unsigned char* cdb, unsigned long cdb_length);
    // REQUEST SENSE; false when the entry itself failed.
    bool requestSense(Sense& out);
    // The batch status (8Ch/99h) after the batch: the sheets skipped as
    // blank; false when the READ failed.
    bool skippedSheets(long& sheets);
    // GET WINDOW of the front (after start()): whether the library will
    // send its pages as JPEG; false when it will not or the READ failed.
    bool answersJpeg();

    // The sense that ended the batch (no paper at a regular end).
    const Sense& endSense() const { return m_end; }
    const std::string& failure() const { return m_failure; }
    long units() const { return m_units; }
    // Whether the library took SET SCAN PARAMETER pages (after start()).
    bool laterGeneration() const { return m_later; }
    // Asks the library's command generation (GET SCAN PARAMETER of page
    // 02h); empty when the request can be sent to it, else what it cannot
    // send, in words.
    std::string sendable(const Request& request);
    const Request& request() const { return m_request; }
    // The host's lock: held around each command, and around an image READ
    // with the REQUEST SENSE that follows it.
    std::mutex& lock() { return m_lock; }

private:
    long fail(const char* what, long result);
    bool senseLocked(Sense& out);
    void information(Page& page);
    bool readInformation(unsigned char type, unsigned qualifier, unsigned char* data, unsigned long length);
    bool readInformationCdb(Cdb cdb, unsigned char* data, unsigned long length);

    Entries m_vs;
    Request m_request;
    long m_units = 1200;
    bool m_later = false;
    Sense m_end;
    std::string m_failure;
    std::vector<unsigned char> m_chunk;
    std::mutex m_lock;
};

// A command with its data out.
struct Command {
    Cdb cdb;
    int cdbLength = 0;
    std::vector<unsigned char> data;
    const char* name = "";
};
// What the host sends to set up and start a batch, in order: the windows,
// the scan mode pages (DEFINE SCAN MODE, or SET SCAN PARAMETER for the later
// command generation) and SCAN.
std::vector<Command> setUpCommands(const Request& request, long units, bool laterGeneration = false);
// GET SCAN PARAMETER of `page` (16 bytes), the later generation's probe.
Cdb getScanParameterCdb(unsigned char page);
Cdb requestSenseCdb();
Cdb inquiryCdb();
Cdb scannerStatusCdb();
Cdb readCdb(unsigned char type, unsigned qualifier, unsigned long length);
// A 52-byte window for one side of the request.
std::vector<unsigned char> window(const Request& request, unsigned char id, long units);

}  // namespace KezHost
