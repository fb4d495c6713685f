// The object interface: beside the command blocks of the C interface, a
// host configures a scan by numbered settings (VSTags.h), starts it, takes
// its pages as IVSImage objects and reads live values (counters, status,
// texts) from the scanner. CreateVS gives an IVS over a real scanner, or a
// simulated scanner making synthetic pages when the user's own marker
// "simulation.log" is in the tmp root; CreateFileVS gives an IFileVS that
// runs the image processing on captured files without a device. Each
// object owns a driver of its own, apart from the C interface's. The
// interfaces and the factories are declared in KezVSHost.h, the header
// installed for hosts.
//
// Values: set stores under the tag, get answers the stored value (0,
// stored, for a tag never set); some tags of CVS act on the scanner at
// once or ask it (the tables in KezVSLinuxClass.cpp). Per-window values:
// index 0 and 1 name front window 1, 2 and 3 front windows 2 and 3, -1 to
// -3 the back windows; any other index names no window: setmulti stores
// nothing, getmulti answers 0. A text travels as a pointer to a terminated
// string in the value; a 0 pointer is the empty text and is never read.
// Text answers point into the object and live until the next query of the
// same kind or the object's Release.
//
// Results of scan, prescan and image are VS2 codes (KezVSLinux.h): 0, 1
// no page, 4 no driver or unclassified, else the sense's code. Every image
// must be released before the object that gave it. All operations run on
// the host's thread; one object is never used by two threads at once.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "Command/ScanMode.h"
#include "Core/KezVSHost.h"
#include "Core/ModelLinks.h"
#include "Core/ProbeInformation.h"
#include "Core/VSTags.h"

class CKezDriver;

// The stored values of an object: by tag, and per window.
class CVSValues {
public:
    long store(long tag, long value);
    long value(long tag) { return m_values[tag]; }
    long store(long tag, long value, long index);
    long value(long tag, long index);
    const std::map<long, long>& values() const { return m_values; }
    const std::map<long, long>& front(int window) const { return m_front_windows[window]; }
    const std::map<long, long>& back(int window) const { return m_back_windows[window]; }

private:
    std::map<long, long>* window(long index);

    std::map<long, long> m_values;
    std::map<long, long> m_front_windows[3];
    std::map<long, long> m_back_windows[3];
};

class CVS : public IVS {
public:
    enum SCAN_STATE_ID { SCAN = 0, PRESCAN = 1 };

    CVS();
    long scan() override;
    long prescan() override;
    long image(IVSImage** out) override;
    long scanning() override;
    long abort() override;
    long stop() override;
    long set(long tag, long value) override;
    long get(long tag) override;
    long setmulti(long tag, long value, long index) override;
    long getmulti(long tag, long index) override;
    long Release() override;
    virtual ~CVS();

    // Creates and probes the driver, then stores the defaults (an A4
    // colour page at 300 dpi): 0, 7, 8 or 4.
    long init(tagPROBE_INFORMATION* record);
    // The stored values as scanner commands (option pages, imprinter,
    // windows), sent through the driver: 0, or 7 for an INQUIRY answer
    // without basic resolutions, 9 for a negative VS_XPOS or a VS_DPI not
    // above 0, both after the option pages.
    long to_scanner(bool& flatbed, SCAN_STATE_ID state);
    // The option pages of the driver's command generation and the flatbed
    // decision; 0.
    long scan_options(bool& flatbed, SCAN_STATE_ID state);
    // Every setting to the log.
    void show_settings();
    // Whether the imprinter text goes with this scan: once after creation
    // and after VS_IMPRESETCOUNTER, and while the text differs from the
    // one before the last set of it.
    bool need_to_send_imprintstring();

    CKezDriver* driver() const { return m_driver.get(); }

private:
    long stored(long tag) { return m_values.value(tag); }
    const char* text(long tag);
    // The pending sense read, filed back as the driver's error, classified.
    long sense_code();
    long start(SCAN_STATE_ID state);
    void scan_options0(bool flatbed, SCAN_STATE_ID state);
    void scan_options1(bool flatbed, SCAN_STATE_ID state);
    void imprinter0();
    void imprinter1();
    long set_rollercounter(long value);
    long set_total_counter(long value);
    long set_reduction_ratio(long value);
    long live(long tag, bool& answered);

    CVSValues m_values;
    std::map<long, std::string> m_strings;
    std::unique_ptr<CKezDriver> m_driver;
    std::string m_imprint_string;
    std::string m_imprint_string_old;
    bool m_force_imprint = true;
    long m_prescan_count = 1;
    char m_text[32] = {};
    std::string m_micr;  // the last MICR text read, terminated
};

class CFileVS : public IFileVS {
public:
    CFileVS() = default;
    long image(IVSImage** out) override;
    long set(long tag, long value) override;
    long get(long tag) override;
    long setmulti(long tag, long value, long index) override;
    long getmulti(long tag, long index) override;
    long Release() override;
    virtual ~CFileVS();

    // Creates the driver and restores it from the captured settings: 0 or 4.
    long init(tagPROBE_INFORMATION* record);

private:
    CVSValues m_values;
    std::unique_ptr<CKezDriver> m_driver;
    bool m_first_image = true;
};

// No device and no driver: ten synthetic pages after each scan or
// prescan, made from the object's own values (it sets no defaults).
class CSimulationVS : public IVS {
public:
    long scan() override;
    long prescan() override;
    long image(IVSImage** out) override;
    long scanning() override { return 0; }
    long abort() override { return 0; }
    long stop() override { return 0; }
    long set(long tag, long value) override { return m_values.store(tag, value); }
    long get(long tag) override { return m_values.value(tag); }
    long setmulti(long tag, long value, long index) override { return m_values.store(tag, value, index); }
    long getmulti(long tag, long index) override { return m_values.value(tag, index); }
    long Release() override;
    virtual ~CSimulationVS();

    static constexpr long kPages = 10;

private:
    long m_pages_left = 0;
    CVSValues m_values;
};

// A page handed to the host: every query reads the page.
class CVSPageImage : public IVSImage {
public:
    unsigned char* image() override;
    long width() override;
    long height() override;
    long sync() override;
    long size() override;
    long bps() override;
    long spp() override;
    long xdpi() override;
    long ydpi() override;
    long cmp() override;
    long quality() override;
    long set(long, long) override { return 0; }
    long get(long) override { return 0; }
    virtual ~CVSPageImage() = default;

protected:
    explicit CVSPageImage(IPage* page) : m_page(page) {}
    IPage* m_page;
};

// A page of the driver's job: released to the job, never deleted here.
class CVSImage final : public CVSPageImage {
public:
    CVSImage(IPage* page, CKezDriver* driver) : CVSPageImage(page), m_driver(driver) {}
    long Release() override;

private:
    CKezDriver* m_driver;
};

// A synthetic page, owned.
class CVSSimulationImage final : public CVSPageImage {
public:
    explicit CVSSimulationImage(IPage* page) : CVSPageImage(page), m_owned(page) {}
    long Release() override;

private:
    std::unique_ptr<IPage> m_owned;
};

// The name of a tag for the log, or the tag in decimal written into
// `buffer` (at least 24 bytes) when the name table has no row for it.
const char* tag2str(long tag, char* buffer);
// The scanner's vertical-scaling word for a feed-direction correction in
// tenths of a percent, and back.
unsigned short vsFromTagToScanner(long tag);
long vsFromScannerToTag(unsigned short value);
// 1 to 3: quarter turns to degrees; else 0.
long id2angle(long id);
// 2 or 90: 1, 3 or 180: 2, 4 or 270: 3; else 0.
long patch_orientation2id(long value);
// 1 to 3 stay; else none.
CScanMode::tagCOLOR_TYPE converLong2COLOR_TYPE(long value);
