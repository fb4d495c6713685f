/*
 * Takes the command blocks sent to the driver, routes each by its opcode to a command processor,
 * and owns the jobs that scan. Probe or Deserialize builds the parts and fills the opcode table,
 * and has to run before commands can be routed. The raw Command calls pass an opcode without a
 * processor on to the device, while Command refuses it; the exec calls skip the processors and go
 * to the scanner object. At most one white scan, one prescan and one scan job are held, and
 * starting one first drops those it replaces. Errors are filed with the scanner object and cleared
 * when a new scan, prescan or white scan begins.
 */
#include "Core/Driver.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "Command/StreamCmd.h"
#include "Core/BatchScan.h"
#include "Core/Log.h"
#include "Core/Processors.h"
#include "Core/SerialJobs.h"

namespace {

// The values index the log texts in dispatchRaw, so their order must match that table.
enum RawKind { kWrite, kRead, kNone };
// The answer when there is no scanner object to file an error with; it is the same value a device
// returns for a failed command.
constexpr long kCheckCondition = 5;

// The host's CDB as a zeroed 10-byte block: at most 10 of the bytes passed.
struct CdbBlock {
    // A short block is padded with zeros, so all ten bytes can be read whatever the caller passed:
    // a 6-byte block leaves bytes 6 to 9 zero with length 6, and a 16-byte one is cut to 10.
    unsigned char bytes[10] = {};
    long length = 0;
};

// Refuses a null or empty block and a null buffer with a non-zero length. Lengths above LONG_MAX
// are refused because the callers cast the length to long, where it would turn negative.
bool takeCdb(const unsigned char* cdb, long cdb_length, const unsigned char* data, unsigned long length, CdbBlock& out) {
    if (cdb == nullptr || cdb_length < 1 || (data == nullptr && length != 0) ||
        length > static_cast<unsigned long>(LONG_MAX))
        return false;
    out.length = std::min<long>(cdb_length, 10);
    std::memcpy(out.bytes, cdb, static_cast<std::size_t>(out.length));
    return true;
}

}  // namespace

long CBatchInformation::image_information(CCommand& command) {
    // A batch-status READ: skipped pages in 0-3, pages in 4-7.
    const unsigned char* cdb = command.cdb();
    // Only this exact request, with room for the eight bytes written below, is answered; anything
    // else counts as a bad sequence.
    if (cdb[0] != 0x28 || cdb[2] != 0x8C || cdb[5] != 0x99 || command.data() == nullptr || command.data_length() < 8)
        return m_driver != nullptr ? m_driver->bad_sequence() : kCheckCondition;
    unsigned char* d = command.data();
    // Both counts go out with the high byte first, at shifts of 24, 16, 8 and 0. A page count of
    // 258 gives 0, 0, 1, 2 in bytes 4 to 7.
    for (int i = 0; i < 4; ++i) {
        d[i] = static_cast<unsigned char>(static_cast<unsigned long>(m_skipped) >> (24 - 8 * i));
        d[4 + i] = static_cast<unsigned char>(static_cast<unsigned long>(m_paper) >> (24 - 8 * i));
    }
    return 0;
}

CKezDriver::CKezDriver() = default;

CKezDriver::~CKezDriver() {
    // The jobs first: their threads use the model information, the agent
    // and the processors' driver until they are joined.
    m_white_scan.reset();
    m_scan.reset();
    m_prescan.reset();
    // The table holds plain pointers into m_procs, so it is emptied before the processors are
    // destroyed.
    m_tags_m.clear();
    m_procs.clear();
    m_agent.reset();
    m_info.reset();
    m_batch_info.reset();
    m_adjust.reset();
    m_settings.reset();
    m_scanner.reset();
}

// Builds the parts in order, for the later ones are made from the earlier: the processors and the
// adjustment come from the model information. Failures of the scanner and the settings keep their
// own code; a missing model information or processor gives 3. Parts made before a failure stay
// held until they are replaced or the driver is destroyed.
long CKezDriver::Probe(tagPROBE_INFORMATION* record) {
    WriteLog("CKezDriver::Probe() start");
    m_info.reset(CreateScannerInformation(this));
    if (m_info == nullptr) {
        WriteErrorLog("out of memory %d %s", __LINE__, "Driver");
        return 3;
    }
    m_scanner = std::make_unique<CScanner>(this);
    if (const long r = m_scanner->init(record); r != 0) {
        WriteErrorLog("m_scanner->init() error %ld", r);
        return r;
    }
    m_settings = std::make_unique<CSettings>(this);
    if (const long r = m_settings->init(); r != 0) {
        WriteErrorLog("m_settings->init() error %ld", r);
        return r;
    }
    if (const long r = init_command_proc(); r != 0) {
        WriteErrorLog("init_command_proc() error %ld", r);
        return 3;
    }
    m_adjust.reset(m_info->Adjust(this));
    // The agent's outcome does not matter: without its library it only logs.
    m_agent = std::make_unique<CTallyo>(this);
    m_agent->init();
    WriteLog("CKezDriver::Probe() end");
    return 0;
}

// The counterpart of Probe for a driver without a device: the scanner object is created but its
// init is not called, and the settings are restored with deserialize instead of init.
long CKezDriver::Deserialize(tagPROBE_INFORMATION*) {
    WriteLog("CKezDriver::Deserialize() start");
    m_scanner = std::make_unique<CScanner>(this);
    m_info.reset(CreateScannerInformation(this));
    if (m_info == nullptr) {
        WriteErrorLog("out of memory %d %s", __LINE__, "Driver");
        return 3;
    }
    m_settings = std::make_unique<CSettings>(this);
    m_agent = std::make_unique<CTallyo>(this);
    if (const long r = m_settings->deserialize(); r != 0) {
        WriteErrorLog("m_settings->init() error %ld", r);
        return r;
    }
    if (const long r = init_command_proc(); r != 0) {
        WriteErrorLog("init_command_proc() error %ld", r);
        return r;
    }
    m_adjust.reset(m_info->Adjust(this));
    // The model may have no adjustment object, so every use of m_adjust is guarded by a null
    // check.
    if (m_adjust != nullptr) m_adjust->deserialize();
    // With no device the agent's READ and SERVICE fail and file out of
    // memory; their results are ignored, so that sense must not surface
    // later for nothing.
    m_agent->init();
    clearSenses();
    WriteLog("CKezDriver::Deserialize() end");
    return 0;
}

void CKezDriver::Terminate() {
    WriteLog("CKezDriver::Terminate() start");
    // The scan job goes first because its threads use the model information until they are joined.
    dropJobs(false, true, false);
    m_tags_m.clear();
    m_procs.clear();
    m_adjust.reset();
    m_info.reset();
    WriteLog("CKezDriver::Terminate() end");
}

// Processors are collected in m_procs, and the opcode table is filled only when all of them exist.
// A failure part way therefore returns 3 with an empty table, and no command reaches a half-built
// set.
long CKezDriver::init_command_proc() {
    m_tags_m.clear();
    m_procs.clear();
    CScannerInformation* info = m_info.get();
    using Maker = CCmdProc* (*)(CKezDriver*, CScannerInformation*);
    // In creation order; the model's factories may put subclasses in place.
    const Maker makers[] = {
        [](CKezDriver* d, CScannerInformation*) -> CCmdProc* { return new CRequestSense(d); },
        [](CKezDriver* d, CScannerInformation* i) { return i->CreateInquiry(d); },
        [](CKezDriver* d, CScannerInformation* i) { return i->CreateScanStart(d); },
        [](CKezDriver* d, CScannerInformation* i) { return i->CreateSetWindow(d); },
        [](CKezDriver* d, CScannerInformation*) -> CCmdProc* { return new CGetWindow(d); },
        [](CKezDriver* d, CScannerInformation*) -> CCmdProc* { return new CRead(d); },
        [](CKezDriver* d, CScannerInformation* i) { return i->CreateSend(d); },
        [](CKezDriver* d, CScannerInformation*) -> CCmdProc* { return new CObjectPosition(d); },
        [](CKezDriver* d, CScannerInformation*) -> CCmdProc* { return new CGetScannerStatus(d); },
        [](CKezDriver* d, CScannerInformation* i) { return i->CreateDefineScanMode(d); },
        [](CKezDriver* d, CScannerInformation*) -> CCmdProc* { return new CGetScanMode(d); },
        [](CKezDriver* d, CScannerInformation*) -> CCmdProc* { return new CStopBatch(d); },
    };
    for (const Maker make : makers) {
        // With no model information the very first round yields null and returns 3, which is why
        // `info` can be used unchecked after the loop.
        CCmdProc* proc = info != nullptr ? make(this, info) : nullptr;
        if (proc == nullptr) return 3;
        m_procs.emplace_back(proc);
    }
    // The scan parameter pair is registered only for models whose command version is not 0; for
    // the others these two opcodes stay without a processor.
    if (info->cmdversion() != 0) {
        CCmdProc* set = info->CreateSetScanParameter(this);
        if (set == nullptr) return 3;
        m_procs.emplace_back(set);
        m_procs.emplace_back(new CGetScanParameter(this));
    }
    // The key is the id narrowed to signed char, and lookup must narrow the same way: opcode 0xD8
    // becomes -40 on both sides. If two processors share an id, the one created later wins.
    for (const auto& proc : m_procs) m_tags_m[static_cast<signed char>(proc->id())] = proc.get();
    return 0;
}

CCmdProc* CKezDriver::lookup(unsigned char code) const {
    const auto it = m_tags_m.find(static_cast<signed char>(code));
    return it != m_tags_m.end() ? it->second : nullptr;
}

// The common path of the three raw calls. It works on its own padded copy of the block, so the
// caller's bytes are never changed. A registered processor has priority; the device sees only
// opcodes that have none.
long CKezDriver::dispatchRaw(int kind, const unsigned char* cdb, long cdb_length, unsigned char* data,
                             unsigned long length) {
    CdbBlock block;
    if (!takeCdb(cdb, cdb_length, data, length, block)) return invalid_param();
    const long logged = static_cast<long>(length);
    // Writes and commands without data are logged before they run, reads afterwards, once the
    // buffer has been filled.
    if (kind != kRead) CCommand::exec_dump2(block.bytes, block.length, kind == kWrite ? data : nullptr, logged);
    long r;
    if (CCmdProc* proc = lookup(block.bytes[0]); proc != nullptr) {
        // For a command without data the processor gets a null buffer and length 0, whatever was
        // passed in.
        r = proc->Command(block.bytes, block.length, kind == kNone ? nullptr : data, kind == kNone ? 0 : logged);
    } else if (m_scanner == nullptr || m_scanner->device() == nullptr) {
        // Without a device an unregistered opcode cannot be sent, and the call reports it as out
        // of memory.
        r = nomemory();
    } else {
        IKezSti* device = m_scanner->device();
        r = kind == kWrite  ? device->ExecWrite(block.bytes, data, length)
            : kind == kRead ? device->ExecRead(block.bytes, data, length)
                            : device->ExecNone(block.bytes, static_cast<unsigned int>(block.length));
    }
    if (kind == kRead) CCommand::exec_dump2(block.bytes, block.length, data, logged);
    if (r != 0) {
        static const char* const kNames[] = {"CKezDriver::CommandWrite(0x%x)", "CKezDriver::CommandRead(0x%x)",
                                             "CKezDriver::CommandNone(0x%x)"};
        WriteErrorLog(kNames[kind], block.bytes[0]);
    }
    return r;
}

long CKezDriver::CommandWrite(const unsigned char* cdb, long cdb_length, unsigned char* data, unsigned long length) {
    return dispatchRaw(kWrite, cdb, cdb_length, data, length);
}

long CKezDriver::CommandRead(const unsigned char* cdb, long cdb_length, unsigned char* data, unsigned long length) {
    return dispatchRaw(kRead, cdb, cdb_length, data, length);
}

long CKezDriver::CommandNone(const unsigned char* cdb, long cdb_length) {
    return dispatchRaw(kNone, cdb, cdb_length, nullptr, 0);
}

long CKezDriver::CommandWrite(CCommand& command) {
    command.I_am_in(CCommand::EXEC_WRITE);
    // A negative data length would become a value above LONG_MAX in this cast, and takeCdb would
    // refuse it as an invalid parameter.
    return CommandWrite(command.cdb(), command.cdb_length(), command.data(), static_cast<unsigned long>(command.data_length()));
}

long CKezDriver::CommandRead(CCommand& command) {
    command.I_am_in(CCommand::EXEC_READ);
    return CommandRead(command.cdb(), command.cdb_length(), command.data(), static_cast<unsigned long>(command.data_length()));
}

long CKezDriver::CommandNone(CCommand& command) {
    command.I_am_in(CCommand::EXEC_NONE);
    return CommandNone(command.cdb(), command.cdb_length());
}

// Unlike the raw calls this never falls back to the device: an opcode without a processor is an
// invalid parameter.
long CKezDriver::Command(const unsigned char* cdb, long cdb_length, unsigned char* data, unsigned long length) {
    CdbBlock block;
    if (!takeCdb(cdb, cdb_length, data, length, block)) return invalid_param();
    if (CCmdProc* proc = lookup(block.bytes[0]); proc != nullptr)
        return proc->Command(block.bytes, block.length, data, static_cast<long>(length));
    // Tells a driver whose table was never filled, or was emptied by Terminate, from one that
    // merely does not know the opcode.
    if (m_tags_m.empty()) WriteErrorLog("m_tags_m.size() is 0");
    WriteErrorLog("CKezDriver::Command() error, unknown cdb 0x%x", block.bytes[0]);
    return invalid_param();
}

// The exec calls go to the scanner object without consulting the opcode table, so no processor
// steps in.
long CKezDriver::exec_write(unsigned char* cdb, long cdb_length, unsigned char* data, unsigned long length) {
    return m_scanner != nullptr ? m_scanner->exec_write(cdb, cdb_length, data, length) : noScanner();
}

long CKezDriver::exec_read(unsigned char* cdb, long cdb_length, unsigned char* data, unsigned long length) {
    return m_scanner != nullptr ? m_scanner->exec_read(cdb, cdb_length, data, length) : noScanner();
}

long CKezDriver::exec_none(unsigned char* cdb, long cdb_length) {
    return m_scanner != nullptr ? m_scanner->exec_none(cdb, cdb_length) : noScanner();
}

long CKezDriver::exec_write(CCommand& command) { return m_scanner != nullptr ? m_scanner->exec_write(command) : noScanner(); }
long CKezDriver::exec_read(CCommand& command) { return m_scanner != nullptr ? m_scanner->exec_read(command) : noScanner(); }
long CKezDriver::exec_none(CCommand& command) { return m_scanner != nullptr ? m_scanner->exec_none(command) : noScanner(); }

// Goes through CommandWrite, so a processor registered for the scan opcode handles it before the
// device would.
long CKezDriver::Scan(CScanCmd& command) {
    WriteLog("CKezDriver::Scan() start");
    const long r = CommandWrite(command);
    WriteLog("CKezDriver::Scan() end");
    return r;
}

long CKezDriver::Prescan(CScanCmd& command) {
    WriteLog("CKezDriver::Prescan() start");
    if (m_settings != nullptr) {
        // The work is done on a copy because change() alters the command. The application's
        // version is stored before the change and the scanner's version after it, so swapping
        // these steps would lose what the application asked for.
        CScanCmd copy;
        copy = command;
        m_settings->store(copy, CSettings::APPLICATION);
        CScanStart::change(copy, this);
        m_settings->store(copy, CSettings::SCANNER);
    }
    const long r = start_prescan();
    WriteLog("CKezDriver::Prescan() end");
    return r;
}

// These helpers pass the error to the scanner object and return its answer. Without one nothing is
// filed and the caller only gets the check condition value.
long CKezDriver::nomemory() { return m_scanner != nullptr ? m_scanner->nomemory() : kCheckCondition; }
long CKezDriver::nopaper() { return m_scanner != nullptr ? m_scanner->nopaper() : kCheckCondition; }
long CKezDriver::bad_sequence() { return m_scanner != nullptr ? m_scanner->bad_sequence() : kCheckCondition; }
long CKezDriver::invalid_param() { return m_scanner != nullptr ? m_scanner->invalid_param() : kCheckCondition; }
long CKezDriver::set_error(const CSenseCmd& sense) { return m_scanner != nullptr ? m_scanner->set_error(sense) : kCheckCondition; }

long CKezDriver::information_bytes(long residue) {
    return m_scanner != nullptr ? m_scanner->information_bytes(residue) : kCheckCondition;
}

bool CKezDriver::has_error() const { return m_scanner != nullptr && m_scanner->has_error(); }

void CKezDriver::get_error(CSenseCmd& out) {
    if (m_scanner != nullptr) m_scanner->get_error(out);
}

void CKezDriver::error_clear() { clearSenses(); }

// A prescan held here answers before the scan job. Once start_scan has handed it to the batch,
// m_prescan is null and the scan job answers.
bool CKezDriver::scanning() {
    if (m_prescan != nullptr) return m_prescan->scanning();
    return m_scan != nullptr && m_scan->scanning();
}

// With no job at all this is a success with `paper` false, while the status queries below treat
// the same state as an error.
long CKezDriver::has_paper(bool& paper) {
    paper = false;
    if (m_prescan != nullptr) return m_prescan->has_paper(paper);
    return m_scan != nullptr ? m_scan->has_paper(paper) : 0;
}

long CKezDriver::get_image_status(long& images, long& pages) {
    if (m_prescan != nullptr) return m_prescan->get_image_status(images, pages);
    if (m_scan != nullptr) return m_scan->get_image_status(images, pages);
    WriteErrorLog("m_scan.get() is NULL L:%d F:%s", __LINE__, "Driver");
    return nomemory();
}

long CKezDriver::get_imageinfo_status(long& infos) {
    if (m_prescan != nullptr) return m_prescan->get_imageinfo_status(infos);
    if (m_scan != nullptr) return m_scan->get_imageinfo_status(infos);
    WriteErrorLog("m_scan.get() is NULL L:%d F:%s", __LINE__, "Driver");
    return nomemory();
}

// With no scan job there is nothing that could forbid an abort, so the answer is true.
bool CKezDriver::abortable() { return m_scan == nullptr || m_scan->abortable(); }
long CKezDriver::next_is(CSenseCmd& sense) { return m_scan != nullptr ? m_scan->next_is(sense) : 0; }
long CKezDriver::stopbatch() { return m_scan != nullptr ? m_scan->stopbatch() : 0; }
long CKezDriver::read_panel(CStreamCmd& command) {
    if (m_scan != nullptr) return m_scan->read_panel(command);
    // A prescan alone: its job gathers no panel data and writes nothing.
    if (m_prescan != nullptr) m_prescan->read_panel(command);
    return 0;
}

// A running scan answers first. After an abort the batch information saved there takes over, so
// the host can still read the counts of a batch whose job is gone.
long CKezDriver::image_information(CCommand& command) {
    if (m_scan != nullptr) return m_scan->image_information(command);
    if (m_batch_info != nullptr) return m_batch_info->image_information(command);
    WriteErrorLog("m_scan.get() is NULL L:%d F:%s", __LINE__, "Driver");
    if (m_prescan != nullptr) return m_prescan->image_information(command);
    return bad_sequence();
}

// Asks the white scan first, then the prescan, then the scan; the number in the end line of the
// log tells which one served the page.
long CKezDriver::get_image(IPage** page) {
    WriteLog("CKezDriver::get_image() start");
    if (m_white_scan != nullptr) {
        const long r = m_white_scan->image(page);
        WriteLog("CKezDriver::get_image() end(1)");
        return r;
    }
    if (m_prescan != nullptr) {
        const long r = m_prescan->image(page);
        WriteLog("CKezDriver::get_image() end(2)");
        return r;
    }
    if (m_scan != nullptr) {
        const long r = m_scan->image(page);
        WriteLog("CKezDriver::get_image() end(3)");
        return r;
    }
    WriteErrorLog("m_scan.get() is NULL L:%d F:%s", __LINE__, "Driver");
    return bad_sequence();
}

void CKezDriver::release_image() {
    for (IScan* job : {m_white_scan.get(), m_prescan.get(), m_scan.get()})
        if (job != nullptr) job->release_image();
}

// Called after a job is created and after dropJobs has destroyed one, so the processors can follow
// the change. Code that swaps a job in another way has to call it too.
void CKezDriver::refresh_proc() {
    for (const auto& proc : m_procs) proc->refresh();
}

void CKezDriver::clearSenses() {
    if (m_scanner != nullptr) m_scanner->error_clear();
}

// Destroys the chosen jobs in the order white scan, scan, prescan, and refreshes the processors
// once at the end, only if a job was really there.
void CKezDriver::dropJobs(bool white, bool scan, bool prescan) {
    bool dropped = false;
    for (auto [drop, job] : {std::pair{white, &m_white_scan}, std::pair{scan, &m_scan}, std::pair{prescan, &m_prescan}}) {
        if (drop && *job != nullptr) {
            job->reset();
            dropped = true;
        }
    }
    if (dropped) refresh_proc();
}

long CKezDriver::start_scan() {
    WriteLog("CKezDriver::start_scan() start");
    if (m_prescan != nullptr) {
        // The prescanned sheet may still be in the scanner: eject it.
        CObjectPositionCmd eject(4);
        // With an error pending, other than no paper, the sheet is ejected without asking.
        // Otherwise the batch status is read first, and the eject is sent only if the read
        // succeeds with a non-zero status. The result of the eject is ignored in both cases.
        if (m_scanner != nullptr && m_scanner->has_error() && !m_scanner->is_no_paper_error()) {
            WriteLog("eject(prescan)(1)");
            exec_none(eject);
        } else {
            CStreamCmd status(CStreamCmd::USER_DATA, CStreamCmd::BATCH_STATUS);
            if (CommandRead(status) == 0 && status.status_is() != 0) {
                WriteLog("eject(prescan)(2)");
                exec_none(eject);
            }
        }
    }
    if (m_adjust != nullptr) {
        // Adjusting comes before any job is dropped, so a failure here leaves the current jobs in
        // place.
        if (const long r = m_adjust->adjust(); r != 0) {
            WriteErrorLog("m_adjust->adjust() error");
            return r;
        }
    }
    dropJobs(true, false, false);
    clearSenses();
    dropJobs(false, true, false);
    // Counts saved from an aborted batch must not answer for the new one.
    m_batch_info.reset();
    try {
        // The prescan is passed as a plain pointer and given up only after construction has
        // succeeded. If the allocation throws, m_prescan still owns it.
        m_scan = std::make_unique<CBatchScan>(this, m_prescan.get());
    } catch (const std::bad_alloc&) {
        WriteErrorLog("m_scan.get() is NULL L:%d F:%s", __LINE__, "Driver");
        return nomemory();
    }
    // The batch owns the prescan job now.
    static_cast<void>(m_prescan.release());
    // The processors are refreshed before the start, so they have been told of the new job by the
    // time it runs.
    refresh_proc();
    if (const long r = m_scan->start(); r != 0) {
        WriteErrorLog("m_scan->start() error L:%d F:%s", __LINE__, "Driver");
        // Drops the batch, and with it the prescan it took over, so neither remains after a failed
        // start.
        dropJobs(false, true, false);
        return r;
    }
    WriteLog("CKezDriver::start_scan() end");
    return 0;
}

long CKezDriver::start_prescan() {
    WriteLog("CKezDriver::start_prescan() start(%s)",
             m_settings != nullptr && m_settings->duplex_from_scanner() ? "duplex" : "simplex");
    // The prescan is spared here because it may be used again below.
    dropJobs(true, true, false);
    m_batch_info.reset();
    clearSenses();
    // A prescan already held is started again as it is; adjusting and creating are done only for a
    // new one.
    if (m_prescan == nullptr) {
        if (m_adjust != nullptr) {
            if (const long r = m_adjust->adjust(); r != 0) {
                WriteErrorLog("m_adjust->adjust() error");
                return r;
            }
        }
        try {
            m_prescan = std::make_unique<CPrescan>(this);
        } catch (const std::bad_alloc&) {
            WriteErrorLog("m_prescan.get() is NULL L:%d F:%s", __LINE__, "Driver");
            return nomemory();
        }
        refresh_proc();
    }
    // Held before it starts: its end stage builds the first page as a
    // prescan's.
    const long r = m_prescan->start();
    if (r != 0) {
        WriteErrorLog("m_scan->start() error L:%d F:%s", __LINE__, "Driver");
        // A failed start drops the prescan even when it was an earlier one used again, so the next
        // call creates a fresh one.
        dropJobs(false, false, true);
        return r;
    }
    WriteLog("CKezDriver::start_prescan() end");
    return 0;
}

long CKezDriver::white_scan() {
    WriteLog("CKezDriver::white_scan() start");
    if (m_adjust != nullptr) {
        if (const long r = m_adjust->adjust(); r != 0) {
            WriteErrorLog("m_adjust->adjust() error");
            return r;
        }
    }
    // A white scan runs alone: the old white scan, the scan and the prescan all go, but only after
    // the adjustment has succeeded.
    dropJobs(true, true, true);
    clearSenses();
    // The model's factory makes the job. Without model information, or when the factory gives
    // null, the call ends as out of memory with the old jobs already dropped.
    m_white_scan.reset(m_info != nullptr ? m_info->WhiteScan(this) : nullptr);
    if (m_white_scan == nullptr) {
        WriteErrorLog("m_white_scan.get() is NULL L:%d F:%s", __LINE__, "Driver");
        return nomemory();
    }
    refresh_proc();
    const long r = m_white_scan->start();
    if (r != 0) {
        dropJobs(true, false, false);
        WriteErrorLog("m_white_scan->start() error");
        return r;
    }
    WriteLog("CKezDriver::white_scan() end");
    return 0;
}

// The new job takes the place of the scan job, so the scan queries and get_image reach it through
// m_scan. A held prescan is kept and, where both are asked, still answers before it.
long CKezDriver::start_ip(long index) {
    WriteLog("CKezDriver::start_ip() start");
    dropJobs(true, true, false);
    m_batch_info.reset();
    try {
        m_scan = std::make_unique<CIP>(this, index);
    } catch (const std::bad_alloc&) {
        WriteErrorLog("m_scan.get() is NULL L:%d F:%s", __LINE__, "Driver");
        return nomemory();
    }
    refresh_proc();
    if (const long r = m_scan->start(); r != 0) {
        WriteErrorLog("m_scan->start() error L:%d F:%s", __LINE__, "Driver");
        dropJobs(false, true, false);
        return r;
    }
    WriteLog("CKezDriver::start_ip() end");
    return 0;
}

void CKezDriver::abort() {
    WriteLog("CKezDriver::abort() start");
    dropJobs(true, false, false);
    if (m_scan != nullptr) {
        // Taken before the job is aborted and destroyed, because image_information needs the
        // counts afterwards. Without a scan job, information saved by an earlier abort stays.
        m_batch_info.reset(m_scan->batchinfo());
        m_scan->abort();
    }
    dropJobs(false, true, true);
    // Cleared last, so that an error filed by a job while it was stopping does not surface at the
    // host's next command.
    clearSenses();
    WriteLog("CKezDriver::abort() end");
}

// Stores only the scanner's version of the settings; the application's version is recorded by
// Prescan.
void CKezDriver::store(CCommand& command) {
    if (m_settings != nullptr) m_settings->store(command, CSettings::SCANNER);
}

// Without model information this gives 0, the same value for which init_command_proc leaves out
// the scan parameter commands.
long CKezDriver::cmdversion() const { return m_info != nullptr ? m_info->cmdversion() : 0; }
