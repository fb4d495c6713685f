// The virtual scanners' host interface, as a host compiles against it: the
// one header installed beside libOblinVS.so and libTolvanVS.so, which both
// export all of it. It includes only the standard library and needs no
// other header of the package; the core's own headers take these
// declarations from it, so the installed copy is what the libraries are
// built from. C++ (the object interface is C++ classes); the entries have
// C linkage.
//
// The C interface works on one process-wide driver. A host may set the log
// switches and folders and the transport's folder (SetLocation, before the
// probe), then calls VSInit and VSProbeEx once, hands over command blocks
// one at a time (VSExecWrite, VSExecRead, VSExecNone, VSCommand) and asks
// VSIsScanning; VSTerminate and VSUninit end it. Result codes: 0 good;
// 2 device error (the transport library cannot be loaded, or the device
// fails to open); 3 out of memory; 4 no driver (VS_NOT_INITIALIZED);
// 5 check condition, the sense waits for REQUEST SENSE; 6 device not found;
// 7 device cannot be opened; 9 (VSProbeEx only) a command failed while the
// scanner's settings were read. VSProbeEx, VSTerminate and VSUninit must
// not overlap any other entry.
//
// The object interface: CreateVS gives an IVS over the scanner (each
// object with a driver of its own), CreateFileVS an IFileVS that runs the
// image processing on captured files. A scan is configured by the numbered
// settings of tagVS_TAG through set, get and, per window, setmulti and
// getmulti (index 0 and 1 front window 1, 2 and 3 front windows 2 and 3,
// -1 to -3 the back windows); a text value travels as a pointer to a
// terminated string carried in the value (a 0 pointer is the empty text);
// a text answer points into the object and lives until the next query of
// the same kind or the object's Release. scan, prescan and image answer
// the VS2 codes: 0 no error, 1 no page, 2 jam, 3 cover open, 4 not
// initialised or unclassified, 5 out of memory, 6 double feed, 7 device
// not found, 8 device cannot be opened, 9 hardware or command error,
// 10 staple, 11 skew, 12 sense key 3 with 36h/00h. Objects and images are
// destroyed through Release, never through a pointer to the interface;
// every image is released before the object that gave it, and one object
// is used by one host thread at a time.
#pragma once

#include <cstdint>

// A device of the host's own, reached in place of the transport library
// when the probe record names it.
class IKezSti;

// The probe record a host hands to VSProbeEx and CreateVS (40 bytes).
struct tagPROBE_INFORMATION {
    std::uint64_t dwSize;         // as the host filled it; logged, not tested
    const char* szProductName;    // as the host knows it; logged only
    IKezSti* pSti;                // the host's own device, or null for the transport library
    std::uint8_t SimulationMode;  // the object interface only
    std::uint8_t padding[7];
    void* reserved;
};

// The numbered settings of the object interface: hosts pass these numbers.
// 87 and 88 are not used.
enum tagVS_TAG : long {
    VS_XPOS = 0,
    VS_YPOS = 1,
    VS_WIDTH = 2,
    VS_LENGTH = 3,
    VS_DPI = 4,
    VS_SPP = 5,
    VS_BPS = 6,
    VS_AUTOSIZE = 7,
    VS_DESKEW = 8,
    VS_SIDE = 9,
    VS_SCANAHEAD = 10,
    VS_DOCUMENTPLACE = 11,
    VS_Pramix = 12,
    VS_DITHER = 13,
    VS_COMP = 14,
    VS_SKIPBLANKPAGE = 15,
    VS_BRIGHTNESS = 16,
    VS_CONTRAST = 17,
    VS_ROTATION = 18,
    VS_AUTO_ROTATION = 19,
    VS_DROPOUT = 20,
    VS_COLOREMPHASIS = 21,
    VS_WINDOW_COUNT_FRONT = 22,
    VS_WINDOW_COUNT_BACK = 23,
    VS_ERASE_BLEEDTHROUGH = 24,
    VS_ERASE_BLEEDTHROUGH_LEVEL = 25,
    VS_AUTO_RESOLUTION = 26,
    VS_AUTO_COLORMODE = 27,
    VS_AUTO_COLORMODE_TYPE = 28,
    VS_AUTO_COLORMODE_SATURATION_OF_COLOR = 29,
    VS_AUTO_COLORMODE_PROPORTION_OF_COLOR = 30,
    VS_AUTO_COLORMODE_BINARY_TYPE = 31,
    VS_AUTO_COLORMODE_SATURATION_OF_GRAY = 32,
    VS_AUTO_COLORMODE_PROPORTION_OF_GRAY = 33,
    VS_EDGE_EMPHASIS = 34,
    VS_DOUBLEFEEDDETECTION_LENGTH = 35,
    VS_DOUBLEFEEDDETECTION_ULTRASONIC = 36,
    VS_RAPID_RECOVERY = 37,
    VS_BYPASS_MODE = 38,
    VS_THINPAPER_MODE = 39,
    VS_FOLIO = 40,
    VS_LONGPAPER_MODE = 41,
    VS_JPEGQUALITY = 42,
    VS_ROLLER_COUNTER = 43,
    VS_DISABLE_DFD_STARTY = 44,
    VS_DISABLE_DFD_ENDY = 45,
    VS_DESKEW_OPTION_CONTENTS = 46,
    VS_NOTCH_ERASURE = 47,
    VS_DOT_ERASURE = 48,
    VS_BACKGROUND_COLOR_EQUALIZATION = 49,
    VS_PAGELOADED = 50,
    VS_SHADOW_ERASURE = 51,
    VS_MOIRE_REDUCTION = 52,
    VS_PAPERCOUNT = 53,
    VS_SKIPPEDPAPERCOUNT = 54,
    VS_DETECT_BLANKPAGE = 55,
    VS_BLANKPAGE_DETECTED = 56,
    VS_LASTPAGE_SIDE = 57,
    VS_CARRIER_SHEET = 58,
    VS_RETRY_PICKUP = 59,
    VS_BACKSIDE_180ROTATION = 60,
    VS_THICKING_LINE = 61,
    VS_TOTAL_PAGECOUNTER = 62,
    VS_REDUCTION_RATIO_ADJUSTMENT = 63,
    VS_SERIAL_NUMBER = 64,
    VS_THICKPAPER_MODE = 65,
    VS_DISABLE_IMAGEPROCESS = 66,
    VS_LASTPAGE_STATUS = 67,
    VS_BLANKPAGE_PARAM = 68,
    VS_MARGIN = 69,
    VS_MARGIN_VALUE = 70,
    VS_FIRMVERSION = 71,
    VS_SUBFIRMVERSION = 72,
    VS_SCANNER_STATUS = 73,
    VS_MICR = 74,
    VS_OCR = 75,
    VS_MICRDATA = 76,
    VS_IMPRINTER = 77,
    VS_IMPRINTSTRING = 78,
    VS_IMPFONT = 79,
    VS_MAXDOCUMENT = 80,
    VS_CONVEY_DOCUMENT = 81,
    VS_IMPINITIALCOUNTER = 82,
    VS_IMPINCREMENT = 83,
    VS_IMPRESETCOUNTER = 84,
    VS_IMPYPOS = 85,
    VS_IMPYPOSFROM = 86,
    VS_PATCHCODE = 89,
    VS_PATCHCODE_ORIENTATION = 90,
    VS_PATCHCODETYPE = 91,
    VS_SCANNER_NAME = 92,
    VS_MAX_WIDTH_600DPI = 93,
    VS_MAX_LENGTH_600DPI = 94,
    VS_BLANKPAGE_DETECTED_BACK = 95,
    VS_UPSIDEDOWN_FEEDING = 96,
    VS_SCANNER_BUTTON = 97,
    VS_ANGLE_OF_ROTATION = 98,
    VS_SERIALIZATION_INDEX = 99,
    VS_MAX_AHEAD_PAGES = 100,
    VS_IS_SCAN_DONE = 101,
    VS_FLATBED_ONLY = 102,
};

// A finished page; its pixels and answers live until its Release.
class IVSImage {
public:
    virtual unsigned char* image() = 0;
    virtual long width() = 0;
    virtual long height() = 0;
    virtual long sync() = 0;
    virtual long size() = 0;
    virtual long bps() = 0;
    virtual long spp() = 0;
    virtual long xdpi() = 0;
    virtual long ydpi() = 0;
    virtual long cmp() = 0;
    virtual long quality() = 0;
    virtual long set(long tag, long value) = 0;
    virtual long get(long tag) = 0;
    virtual long Release() = 0;

protected:
    ~IVSImage() = default;
};

// A scanner configured by numbered settings. The slot order is the hosts'
// binary interface.
class IVS {
public:
    virtual long scan() = 0;
    virtual long prescan() = 0;
    virtual long image(IVSImage** out) = 0;
    virtual long scanning() = 0;
    virtual long abort() = 0;
    virtual long stop() = 0;
    virtual long set(long tag, long value) = 0;
    virtual long get(long tag) = 0;
    virtual long setmulti(long tag, long value, long index) = 0;
    virtual long getmulti(long tag, long index) = 0;
    virtual long Release() = 0;

protected:
    ~IVS() = default;
};

// The image processing of captured files, without a device.
class IFileVS {
public:
    virtual long image(IVSImage** out) = 0;
    virtual long set(long tag, long value) = 0;
    virtual long get(long tag) = 0;
    virtual long setmulti(long tag, long value, long index) = 0;
    virtual long getmulti(long tag, long index) = 0;
    virtual long Release() = 0;

protected:
    ~IFileVS() = default;
};

extern "C" {
// "1.4.11806.05001".
const char* Version();
// Makes the calling thread the host's for the log; 0.
long VSInit();
// Destroys the driver, if any.
void VSUninit();
// Creates the driver (destroying an earlier one first) and probes the
// scanner; a null record opens the transport's device without a name. A
// failure leaves no driver.
long VSProbeEx(tagPROBE_INFORMATION* record);
// Releases the driver's jobs and command processors; the driver stays.
void VSTerminate();
// A command block to the processor of its operation code (5 for a code
// without one).
long VSCommand(unsigned char* cdb, unsigned long cdb_length, unsigned char* data, unsigned long length);
// A command block with data from the host, to the scanner.
long VSExecWrite(unsigned char* cdb, unsigned long cdb_length, unsigned char* data, unsigned long length);
// A command block with data from the scanner, to the host.
long VSExecRead(unsigned char* cdb, unsigned long cdb_length, unsigned char* data, unsigned long length);
// A command block without data.
long VSExecNone(unsigned char* cdb, unsigned long cdb_length);
// 1 scanning, 0 not, 4 without a driver.
long VSIsScanning();

// Switches logging on (non-zero) or off; a marker file found later can
// still switch it on, never off.
void VsEnableLog(int on);
// Sets the log folder (one trailing '/' removed; empty returns to the
// default, /tmp). A folder of 256 bytes or more is refused and the folder
// stays as it was.
void VsSetLogLocation(const char* folder);
// Non-null switches logging on and writes a three-line banner, null
// switches it off; then the same argument goes to the transport library's
// own "LogMode" export when a transport library can be opened. Returns 0.
long LogMode(void* on);
// Sets the folder of the transport library KezUSBLinux.so; call before the
// probe. A folder of 256 bytes or more is refused and the folder stays as
// it was.
void SetLocation(const char* folder);

// 0 with a new object in *out, or an error code with nothing stored:
// 7 device not found, 8 device cannot be opened, 4 any other (also for a
// null out).
long CreateVS(IVS** out, tagPROBE_INFORMATION* record);
// 0 with a new object, or 4 when the captured settings cannot be restored.
long CreateFileVS(IFileVS** out, tagPROBE_INFORMATION* record);
}
