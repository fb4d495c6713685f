/*
 * Adds one panel command to the making of the chip scan stage; its result is only logged, so a
 * failed send never stops the stage.
 */
#include "Pavik_Morvi/ScanSequencePavik.h"

#include "Command/StreamCmd.h"
#include "Core/Driver.h"
#include "Core/Log.h"

namespace {
constexpr long kPanelScreen = 0x6A;
}  // namespace

CScanSequencePavik::CScanSequencePavik(CKezMsgQueue& out, CKezDriver* parent, CSequenceCtrl* ctrl)
    : CScanSequenceQZChip(out, parent, ctrl) {
    // Without a driver nothing can be sent, but the base stage is already built.
    if (m_parent == nullptr) return;
    CStreamCmd screen(CStreamCmd::OPERATION_PANEL, kPanelScreen);
    screen.I_am_in(CCommand::EXEC_WRITE);
    screen.set_or_clear(true);
    screen.panel_json(L"{\"ScreenName\":\"Scanning\"}");
    if (const long r = m_parent->exec_write(screen); r != 0)
        WriteErrorLog("the panel's scanning screen was not shown: %ld", r);
}
