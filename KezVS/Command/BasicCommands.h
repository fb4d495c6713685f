// The commands without a data layout of their own: TEST UNIT READY,
// RESERVE and RELEASE UNIT, OBJECT POSITION and its abort form, SCAN, STOP
// BATCH, RESCAN, DISCARD, GET SCANNER STATUS, RUN SUBSIDIARY, and LOCK and
// UNLOCK OPERATION PANEL.
//
// SCAN (1Bh): CDB byte 4 is the number of window identifiers that follow
// as data (1 simplex, 2 duplex): the main window, then the sub window.
// Identifiers: 0 front, other values below F3h the back; F3h, FDh and FEh
// ask for a white (calibration) scan, FFh for a black one.
#pragma once

#include "Command/Command.h"

class CTestUnitReadyCmd : public CCommand {
public:
    using CCommand::operator=;
    CTestUnitReadyCmd() { build_cdb({0x00, 0, 0, 0, 0, 0}); }
    const char* name() const override { return "CTestUnitReadyCmd"; }
};

class CReserveUnitCmd : public CCommand {
public:
    using CCommand::operator=;
    CReserveUnitCmd() { build_cdb({0x16, 0, 0, 0, 0, 0}); }
    const char* name() const override { return "CReserveUnitCmd"; }
};

class CReleaseUnitCmd : public CCommand {
public:
    using CCommand::operator=;
    CReleaseUnitCmd() { build_cdb({0x17, 0, 0, 0, 0, 0}); }
    const char* name() const override { return "CReleaseUnitCmd"; }
};

class CStopBatchCmd : public CCommand {
public:
    using CCommand::operator=;
    CStopBatchCmd() { build_cdb({0xD8, 0, 0, 0, 0, 0}); }
};

// OBJECT POSITION (31h): byte 1 bits 0-2 the position type (0 abort the
// running scan, 1 feed or check the next sheet, 4 eject the sheet).
class CObjectPositionCmd : public CCommand {
public:
    using CCommand::operator=;
    explicit CObjectPositionCmd(long type);
    // A received CDB (at most 10 bytes); the CDB length is 10.
    CObjectPositionCmd(const unsigned char* cdb, long length);
    long position_type() const { return m_cdb[1] & 7; }
};

// OBJECT POSITION with type 0: abort the running scan.
class CAbortCmd : public CCommand {
public:
    using CCommand::operator=;
    CAbortCmd() { build_cdb({0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }
};

class CScanCmd : public CCommand {
public:
    using CCommand::operator=;
    CScanCmd();
    CScanCmd(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length);
    const char* name() const override { return "CScanCmd"; }
    // Takes as many identifiers as CDB byte 4 says; refuses a record that
    // says more than the block holds (two identifiers).
    bool deserialize(std::FILE* file) override;

    // CDB byte 4, data length and the sub window: 2 and 1 for duplex, 1 and 0 for simplex.
    void duplex(bool on);
    bool duplex() const { return m_cdb[4] == 2; }
    char main_window() const { return static_cast<char>(data_byte(0)); }
    void main_window(char id) { set_data_byte(0, static_cast<unsigned char>(id)); }
    // The sub window, 0 unless the command is duplex.
    char sub_window() const { return duplex() ? static_cast<char>(data_byte(1)) : 0; }
    void sub_window(char id) { set_data_byte(1, static_cast<unsigned char>(id)); }
    bool IsBlackScan() const { return data_byte(0) == 0xFF; }
    bool IsWhiteScan() const;
    bool IsScan() const;

private:
    InlineBlock<2> m_block;
};

// RESCAN (C3h) and DISCARD (C4h): one data byte, the window identifier.
class CRescanCmd : public CCommand {
public:
    using CCommand::operator=;
    CRescanCmd();
    const char* name() const override { return "CRescanCmd"; }
    void main_window(char id) { set_data_byte(0, static_cast<unsigned char>(id)); }

private:
    InlineBlock<1> m_block;
};

class CDiscardCmd : public CCommand {
public:
    using CCommand::operator=;
    CDiscardCmd();
    void main_window(char id) { set_data_byte(0, static_cast<unsigned char>(id)); }

private:
    InlineBlock<1> m_block;
};

// GET SCANNER STATUS (C5h), 8 data bytes: byte 0 bit 6 the error flag,
// byte 1 the pages scanned and not yet read by the host.
class CGetScannerStatusCmd : public CCommand {
public:
    using CCommand::operator=;
    CGetScannerStatusCmd();
    CGetScannerStatusCmd(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length);
    bool error() const { return data_flag(0, 0x40); }
    void error(bool on) { set_data_bits(0, 0x40, on); }
    long bufferred_image_count() const { return data_byte(1); }
    void bufferred_image_count(long count) { set_data_byte(1, static_cast<unsigned char>(count)); }

private:
    InlineBlock<8> m_block;
};

// RUN SUBSIDIARY (E9h): identification 3, four zero data bytes written.
class CRunSubsidiaryCmd : public CCommand {
public:
    using CCommand::operator=;
    CRunSubsidiaryCmd();

private:
    InlineBlock<4> m_block;
};

// LOCK (E2h) and UNLOCK (E3h) OPERATION PANEL: eight data bytes written.
class CLockOperationPanel : public CCommand {
public:
    using CCommand::operator=;
    CLockOperationPanel();

private:
    InlineBlock<8> m_block;
};

class CUnlockOperationPanel : public CCommand {
public:
    using CCommand::operator=;
    CUnlockOperationPanel();

private:
    InlineBlock<8> m_block;
};
