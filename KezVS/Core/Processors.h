// The command processors: each emulates one operation code for the host.
// The driver registers one per emulated code and hands it every command
// block with that code; the processor answers from the settings, the
// running job or the driver's error state, lets a model hook rewrite what
// the scanner is to see, files the application copy (as the host sent it)
// and the scanner copy (as it went to the scanner), and passes the rest on
// unchanged through the driver's raw entries.
//
// The host's block is wrapped, never copied: answers go straight into the
// host's buffer, and every write through a command object stays inside the
// length the host gave. A page-structured block shorter than its page is
// refused with invalid parameter (5/26h/00h) before anything is filed or
// sent, so neither the settings nor a hook ever reads or writes a page
// that is not all there.
//
// CSetImprinter and CGetImprinter keep the plain pass-through; the driver
// creates neither (E5h and E4h go to the scan-parameter processors when the
// model's command set has them, else to the scanner).
#pragma once

#include <functional>

#include "Command/BasicCommands.h"
#include "Command/InquiryCmd.h"
#include "Command/ScanMode.h"
#include "Command/ScanParam.h"
#include "Command/SenseCmd.h"
#include "Command/StreamCmd.h"
#include "Command/Window.h"
#include "Core/Jobs.h"

// The pass-through bases, by data direction.
class CWriteProc : public CCmdProc {
public:
    using CCmdProc::CCmdProc;
    long Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) override;
};

class CReadProc : public CCmdProc {
public:
    using CCmdProc::CCmdProc;
    long Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) override;
};

class CNoneProc : public CCmdProc {
public:
    using CCmdProc::CCmdProc;
    long Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) override;
};

// Files the command in the driver's settings as application copy, lets
// `rewrite` change it, and files the result as scanner copy.
void file_rewritten(CKezDriver* driver, CCommand& command, const std::function<void()>& rewrite);

// Repairs sense data that came from the scanner: a record with an ASC or
// ASCQ gets a sense key (sense_key_from), the valid bit, response code 70h
// and additional length 6 where they are missing.
void check_value(CSenseCmd& sense);
// The key of the first row of the sense table with this ASC and ASCQ; 6
// when none has them.
char sense_key_from(char asc, char ascq);

class CRequestSense : public CReadProc {
public:
    using CReadProc::CReadProc;
    long Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) override;
    unsigned char id() const override { return 0x03; }
};

class CInquiry : public CReadProc {
public:
    using CReadProc::CReadProc;
    long Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) override;
    unsigned char id() const override { return 0x12; }
    // Sets the wireless bit of a vendor-page answer.
    virtual void change(CInquiryCmd& answer);
};

class CScanStart : public CWriteProc {
public:
    using CWriteProc::CWriteProc;
    long Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) override;
    unsigned char id() const override { return 0x1B; }
    virtual void change(CScanCmd& scan) { change(scan, m_parent); }
    // Off the flatbed, automatic size, skew correction or folio asked by
    // the application make the SCAN duplex.
    static void change(CScanCmd& scan, CKezDriver* driver);
};

class CSetWindow : public CWriteProc {
public:
    using CWriteProc::CWriteProc;
    long Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) override;
    unsigned char id() const override { return 0x24; }
    virtual void change(CWindow&) {}
};

class CGetWindow : public CReadProc {
public:
    using CReadProc::CReadProc;
    long Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) override;
    unsigned char id() const override { return 0x25; }
};

class CRead : public CReadProc {
public:
    using CReadProc::CReadProc;
    long Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) override;
    unsigned char id() const override { return 0x28; }
    // Forgets the current page; the driver calls it before every new job
    // and whenever it destroys one (the page dies with its job).
    void refresh() override;

protected:
    long OnImage(CStreamCmd& command, long data_length);
    long OnGamma(CStreamCmd& command);
    long OnAreaInfo(CStreamCmd& command);
    long OnAreaInfo_PaperInfo2_After(CStreamCmd& command);
    long OnAreaInfo_PaperInfo2_Before(CStreamCmd& command);
    long OnPanel(CStreamCmd& command);
    long OnUserData_ServiceData(CStreamCmd& command);
    long OnEject(CStreamCmd& command);
    long OnCompleteImageInfo(CStreamCmd& command);
    long OnNetwork(CStreamCmd& command);
    long OnNetworkEx(CStreamCmd& command);

private:
    long pass(CStreamCmd& command);
    // The job answers; on failure the qualifier becomes `fallback` and it
    // is asked again.
    long askWithFallback(CStreamCmd& command, long fallback);

    IPage* m_page = nullptr;
    const unsigned char* m_position = nullptr;
    long m_remaining = 0;
};

class CSend : public CWriteProc {
public:
    using CWriteProc::CWriteProc;
    long Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) override;
    unsigned char id() const override { return 0x2A; }
    virtual long OnGamma(CStreamCmd& command);
    virtual long OnUserData(CStreamCmd& command);
    virtual long OnServiceData(CStreamCmd& command);
    virtual void change_userdata(CStreamCmd&) {}
};

class CObjectPosition : public CNoneProc {
public:
    using CNoneProc::CNoneProc;
    long Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) override;
    unsigned char id() const override { return 0x31; }

protected:
    long OnAbort(unsigned char* cdb, long cdb_length);
    long OnMediumPosition(unsigned char* cdb, long cdb_length);
    long OnReject(unsigned char* cdb, long cdb_length);
};

class CGetScannerStatus : public CReadProc {
public:
    using CReadProc::CReadProc;
    long Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) override;
    unsigned char id() const override { return 0xC5; }
};

class CStopBatch : public CNoneProc {
public:
    using CNoneProc::CNoneProc;
    long Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) override;
    unsigned char id() const override { return 0xD8; }
};

class CGetScanMode : public CReadProc {
public:
    using CReadProc::CReadProc;
    long Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) override;
    unsigned char id() const override { return 0xD5; }
};

class CDefineScanMode : public CWriteProc {
public:
    using CWriteProc::CWriteProc;
    long Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) override;
    unsigned char id() const override { return 0xD6; }
    // Feeding direction 0, automatic-size option 0, both-scan mode 1.
    virtual void change_scanmode(CScanMode& page);
    virtual void change_scanmode2(CScanMode&) {}
    virtual void change_filtermode(CScanMode&) {}
    virtual void change_filtermode2(CScanMode&) {}
    // Deskew off.
    virtual void change_optionmode(CScanMode& page);
    virtual void change_micrmode(CScanMode&) {}
    virtual void change_ocrmode(CScanMode&) {}

protected:
    // File, hook, file; send when `send`, else 0.
    long OnPage(CScanMode& page, void (CDefineScanMode::*hook)(CScanMode&), bool send);
    long OnOcrMode(CScanMode& page) { return OnPage(page, &CDefineScanMode::change_ocrmode, false); }
    long OnFilterMode2(CScanMode& page) { return OnPage(page, &CDefineScanMode::change_filtermode2, false); }
    long OnScanMode2(CScanMode& page) { return OnPage(page, &CDefineScanMode::change_scanmode2, false); }
    long OnOptionMode(CScanMode& page) { return OnPage(page, &CDefineScanMode::change_optionmode, true); }
    long OnScanMode(CScanMode& page) { return OnPage(page, &CDefineScanMode::change_scanmode, true); }
    long OnFilterMode(CScanMode& page) { return OnPage(page, &CDefineScanMode::change_filtermode, true); }
    long OnMicrMode(CScanMode& page) { return OnPage(page, &CDefineScanMode::change_micrmode, true); }
};

class CGetScanParameter : public CReadProc {
public:
    using CReadProc::CReadProc;
    long Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) override;
    unsigned char id() const override { return 0xE4; }
    virtual long OnScanBoth(CScanParam& page) { return answer(page); }
    virtual long OnScanBothRescan(CScanParam& page) { return answer(page); }
    virtual long OnScanSep(CScanParam& page) { return answer(page); }
    virtual long OnScanSepRescan(CScanParam& page) { return answer(page); }
    virtual long OnOption(CScanParam& page) { return answer(page); }
    virtual long OnOriginalScanSep(CScanParam& page) { return answer(page); }
    virtual long OnOriginalScanBoth(CScanParam& page) { return answer(page); }
    virtual long OnImprinterHead(CScanParam&) { return 0; }
    virtual long OnImptinterText(CScanParam&) { return 0; }

protected:
    // The application copy of the page into the host's block, up to its
    // length; 0.
    long answer(CScanParam& page);
};

class CSetScanParameter : public CWriteProc {
public:
    using CWriteProc::CWriteProc;
    long Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) override;
    unsigned char id() const override { return 0xE5; }
    virtual long OnScanBoth(CScanParam& page) { return OnPage(page, &CSetScanParameter::change_scanboth, true); }
    virtual long OnScanBothRescan(CScanParam& page) { return OnPage(page, &CSetScanParameter::change_scanbothr, true); }
    virtual long OnScanSep(CScanParam& page) { return OnPage(page, &CSetScanParameter::change_scansep, true); }
    virtual long OnScanSepRescan(CScanParam& page) { return OnPage(page, &CSetScanParameter::change_scansepr, true); }
    virtual long OnOption(CScanParam& page) { return OnPage(page, &CSetScanParameter::change_option, true); }
    virtual long OnOriginalScanSep(CScanParam& page) {
        return OnPage(page, &CSetScanParameter::change_original_scansep, false);
    }
    virtual long OnOriginalScanBoth(CScanParam& page) {
        return OnPage(page, &CSetScanParameter::change_original_scanboth, false);
    }
    virtual long OnImprinterHead(CScanParam&) { return 0; }
    virtual long OnImptinterText(CScanParam&) { return 0; }
    virtual void change_scanboth(CScanParam&) {}
    virtual void change_scanbothr(CScanParam&) {}
    virtual void change_scansep(CScanParam&) {}
    virtual void change_scansepr(CScanParam&) {}
    virtual void change_option(CScanParam&) {}
    virtual void change_original_scansep(CScanParam&) {}
    virtual void change_original_scanboth(CScanParam&) {}

protected:
    long OnPage(CScanParam& page, void (CSetScanParameter::*hook)(CScanParam&), bool send);
};

// Built but never created or registered by the driver.
class CSetImprinter : public CWriteProc {
public:
    using CWriteProc::CWriteProc;
    unsigned char id() const override { return 0xE5; }
};

class CGetImprinter : public CReadProc {
public:
    using CReadProc::CReadProc;
    unsigned char id() const override { return 0xE4; }
};
