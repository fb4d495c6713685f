// The model information: everything that differs between scanner models
// reaches the core through one object of a class the model derives from
// CScannerInformation (factories for the pipeline stages and command
// processors, the descriptor of raw bands, the scan-ahead limit, INQUIRY
// allocation lengths, the command-set version, file names), and through
// the calibration object (IAdjust) it creates. The model's global factory
// CreateScannerInformation makes it; the driver owns it.
//
// The processor factories of the base create the base processors
// (Processors.h); the stage factories create the core's stages and answer
// null when one cannot be made, the white scan null always. A caller
// treats null as out of memory.
#pragma once

#include <cstdint>
#include <ctime>

class CKezDriver;
class CKezMsgQueue;
class CSequenceCtrl;
class IScanSequence;
class IMidSequence;
class IEndSequence;
class CCmdProc;
class IScan;

// Calibration.
class IAdjust {
public:
    explicit IAdjust(CKezDriver* driver);
    virtual ~IAdjust() = default;
    // Before a batch scan, a prescan and a white scan: 0 or a result code.
    virtual long adjust() = 0;
    virtual void serialize() = 0;
    virtual void deserialize() = 0;
    virtual void clear_serialization_file() = 0;

    // True when this calibration may be skipped: never while m_first is
    // set, and nothing clears it.
    bool skip_adjustment() const { return false; }
    void adjustment_done() { m_adjust_clock = static_cast<std::uint64_t>(std::clock()); }

protected:
    CKezDriver* m_driver;
    bool m_first = true;
    std::uint64_t m_adjust_clock;
};

// The calibration of a model that needs none.
class CAdjustNothing : public IAdjust {
public:
    using IAdjust::IAdjust;
    long adjust() override;
    void serialize() override {}
    void deserialize() override {}
    void clear_serialization_file() override {}
};

class IScannerInformation {
public:
    virtual ~IScannerInformation() = default;
    virtual IScanSequence* CreateScanSequence(CKezMsgQueue& out, CSequenceCtrl* ctrl) = 0;
    virtual IScanSequence* CreateFileScanSequence(CKezMsgQueue& out, CSequenceCtrl* ctrl, long index) = 0;
    virtual IScanSequence* CreateOutputSequence(CKezMsgQueue& out, CKezMsgQueue& stock, CSequenceCtrl* ctrl) = 0;
    virtual IScanSequence* CreateOutputSequence2(CKezMsgQueue& out, CKezMsgQueue& stock, CSequenceCtrl* ctrl) = 0;
    virtual IMidSequence* CreateDecmpSequence(CKezMsgQueue& out, CKezMsgQueue& in, CSequenceCtrl* ctrl) = 0;
    virtual IMidSequence* CreateIPSequence(CKezMsgQueue& out, CKezMsgQueue& in, CSequenceCtrl* ctrl) = 0;
    virtual IMidSequence* CreateIPSequence2(CKezMsgQueue& out, CKezMsgQueue& in, CSequenceCtrl* ctrl) = 0;
    virtual IMidSequence* CreateCmpSequence(CKezMsgQueue& out, CKezMsgQueue& in, CSequenceCtrl* ctrl) = 0;
    virtual IMidSequence* CreateStockSequence(CKezMsgQueue& out, CKezMsgQueue& in, CKezMsgQueue& stock,
                                              CSequenceCtrl* ctrl) = 0;
    virtual IEndSequence* CreateEndSequence(CKezMsgQueue& in, CSequenceCtrl* ctrl) = 0;
    virtual CCmdProc* CreateDefineScanMode(CKezDriver* driver) = 0;
    virtual CCmdProc* CreateSetWindow(CKezDriver* driver) = 0;
    virtual CCmdProc* CreateSetScanParameter(CKezDriver* driver) = 0;
    virtual CCmdProc* CreateSend(CKezDriver* driver) = 0;
    virtual CCmdProc* CreateInquiry(CKezDriver* driver) = 0;
    virtual CCmdProc* CreateScanStart(CKezDriver* driver) = 0;
    virtual IAdjust* Adjust(CKezDriver* driver) = 0;
    virtual IScan* WhiteScan(CKezDriver* driver) = 0;
    virtual bool mixed_image() = 0;
    virtual void makeinfo(void* info) = 0;
    virtual const char* usbmodule_name() = 0;
    virtual bool multiple_ip_sequence() = 0;
    virtual const char* scannername() = 0;
    virtual const char* scannername2() = 0;
    virtual char* multiple_ip_appname() = 0;
    virtual long cmdversion() = 0;
    virtual const char* image_tmp_file_path() = 0;
    virtual long get_max_scanahead_count() = 0;
    virtual long inquiry_command_allocation_length(long length) = 0;
    virtual long inquiryex_command_allocation_length(long length) = 0;
};

class CScannerInformation : public IScannerInformation {
public:
    explicit CScannerInformation(CKezDriver* driver) : m_driver(driver) {}

    // The scan stage, the stage that reads a captured page and the two
    // replay stages of a prescan (null when they cannot be made).
    IScanSequence* CreateScanSequence(CKezMsgQueue& out, CSequenceCtrl* ctrl) override;
    IScanSequence* CreateFileScanSequence(CKezMsgQueue& out, CSequenceCtrl* ctrl, long index) override;
    IScanSequence* CreateOutputSequence(CKezMsgQueue& out, CKezMsgQueue& stock, CSequenceCtrl* ctrl) override;
    IScanSequence* CreateOutputSequence2(CKezMsgQueue& out, CKezMsgQueue& stock, CSequenceCtrl* ctrl) override;
    // The decompression, compression and stock stages (null when they
    // cannot be made).
    IMidSequence* CreateDecmpSequence(CKezMsgQueue& out, CKezMsgQueue& in, CSequenceCtrl* ctrl) override;
    // The image-processing stage and the prescan's re-processing stage.
    IMidSequence* CreateIPSequence(CKezMsgQueue& out, CKezMsgQueue& in, CSequenceCtrl* ctrl) override;
    IMidSequence* CreateIPSequence2(CKezMsgQueue& out, CKezMsgQueue& in, CSequenceCtrl* ctrl) override;
    IMidSequence* CreateCmpSequence(CKezMsgQueue& out, CKezMsgQueue& in, CSequenceCtrl* ctrl) override;
    IMidSequence* CreateStockSequence(CKezMsgQueue& out, CKezMsgQueue& in, CKezMsgQueue& stock,
                                      CSequenceCtrl* ctrl) override;
    // The end stage (null when it cannot be made).
    IEndSequence* CreateEndSequence(CKezMsgQueue& in, CSequenceCtrl* ctrl) override;
    CCmdProc* CreateDefineScanMode(CKezDriver* driver) override;
    CCmdProc* CreateSetWindow(CKezDriver* driver) override;
    CCmdProc* CreateSetScanParameter(CKezDriver* driver) override;
    CCmdProc* CreateSend(CKezDriver* driver) override;
    CCmdProc* CreateInquiry(CKezDriver* driver) override;
    CCmdProc* CreateScanStart(CKezDriver* driver) override;
    IAdjust* Adjust(CKezDriver* driver) override;
    IScan* WhiteScan(CKezDriver*) override { return nullptr; }
    bool mixed_image() override { return true; }
    // The descriptor (Kez::tagIMAGEINFO) of the raw band the next READ fills.
    void makeinfo(void* info) override;
    const char* usbmodule_name() override { return "KezUSBLinux.so"; }
    // True when the external processing program is there (a marker file).
    bool multiple_ip_sequence() override;
    // "morvi.out" in the working folder when that is a marker file, else
    // the bin root's when that is one, else "morvi.out".
    char* multiple_ip_appname() override;
    long cmdversion() override { return 1; }
    const char* image_tmp_file_path() override { return "/tmp/CFileImgMsg.vsimgtmp"; }
    long get_max_scanahead_count() override;
    long inquiry_command_allocation_length(long length) override { return length; }
    long inquiryex_command_allocation_length(long length) override { return length; }

protected:
    CKezDriver* m_driver;
};

// The model's free functions, linked by name.
CScannerInformation* CreateScannerInformation(CKezDriver* driver);
