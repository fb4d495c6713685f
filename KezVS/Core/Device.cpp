/*
 * Carries command blocks to the scanner and pairs each failed command with its sense. A CDevice
 * first has its loader find and open the transport library and bind its exports, then creates the
 * transport object from them; a CDeviceEx forwards to an object it is handed. On both, the Exec
 * calls meet in execute, which holds the device mutex while it answers from a kept sense or sends,
 * and fetches the sense after a failure. The transport folder is process-wide state under its own
 * lock, read when a library is loaded, so it has to be set before that.
 */
#include "Core/Device.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>

#include "Command/Command.h"
#include "Command/OpCodes.h"
#include "Core/Log.h"
#include "Kez/KezPaths.h"

namespace {

namespace KezPaths = Kez::KezPaths;

constexpr std::size_t kLocationSize = 256;  // with its terminator
constexpr unsigned char kRequestSense = 0x03;
constexpr const char* kDefaultTransport = "KezUSBLinux.so";
constexpr const char* kLastCandidate = "KezNWLinux.so";

std::mutex g_locationLock;
char g_Location[kLocationSize] = "";

// dlerror hands out the last loader error once and then forgets it, so each failure asks a single
// time. Its null answer becomes an empty string because the text goes straight into a %s.
const char* dlerrorText() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "";
}

}  // namespace

// ---- The transport library's folder ----

void SetLocation(const char* folder) {
    // Null is given the length that counts as too long, so one test refuses both. strnlen stops
    // after 256 bytes: a folder of 255 characters passes, one of 256 is refused and the earlier
    // folder stays.
    const std::size_t length = folder != nullptr ? ::strnlen(folder, kLocationSize) : kLocationSize;
    if (length >= kLocationSize) {
        WriteErrorLog("SetLocation() error: folder refused (%s) %d %s", folder != nullptr ? "too long" : "null",
                      __LINE__, "Device");
        return;
    }
    std::lock_guard<std::mutex> lock(g_locationLock);
    // The extra byte is the terminator; with length at most 255 the copy fills no more than the
    // 256 bytes of g_Location.
    std::memcpy(g_Location, folder, length + 1);
}

// Returns a copy made while the lock is held, so a later SetLocation cannot change the text under
// the caller.
std::string GetCurrentLocation() {
    std::lock_guard<std::mutex> lock(g_locationLock);
    return g_Location;
}

// ---- CDll ----

CDll::~CDll() { unload(); }

long CDll::load() {
    // An open library is left as it is: neither the path nor the symbols are looked up again, so a
    // new folder or file name takes effect only after unload.
    if (m_handle != nullptr) return 0;
    char buffer[kPathSize];
    const char* file = path(buffer);
    if (file == nullptr) {
        WriteErrorLog("dlopen(%s) error %s", "", "path too long");
        return -1;
    }
    // path() may have opened the library while searching. A second dlopen would add a reference
    // that the single dlclose in unload does not give back.
    if (m_handle == nullptr) {
        m_handle = ::dlopen(file, RTLD_LAZY);
        if (m_handle == nullptr) {
            WriteErrorLog("dlopen(%s) error %s", file, dlerrorText());
            return -1;
        }
    }
    return proc();
}

void* CDll::GetProcAddress(const char* name) const {
    return m_handle != nullptr && name != nullptr ? ::dlsym(m_handle, name) : nullptr;
}

// Clearing the handle makes a repeated call harmless, which matters because the destructor calls
// this again after an explicit unload. Objects created by the library must be released first,
// since their code goes with it.
void CDll::unload() {
    if (m_handle != nullptr) ::dlclose(m_handle);
    m_handle = nullptr;
}

// ---- CKezUSBLinuxDll ----

CKezUSBLinuxDll::CKezUSBLinuxDll() { std::snprintf(m_name, sizeof m_name, "%s", kDefaultTransport); }

// The terminator has to fit as well: 63 characters are accepted, 64 are refused.
bool CKezUSBLinuxDll::set_name(const char* name) {
    if (name == nullptr || ::strnlen(name, kNameSize) >= static_cast<std::size_t>(kNameSize)) return false;
    std::snprintf(m_name, sizeof m_name, "%s", name);
    return true;
}

char* CKezUSBLinuxDll::path(char* buffer) {
    WriteLog("CKezUSBLinuxDll::path() start");
    const std::string location = GetCurrentLocation();
    if (!location.empty()) {
        WriteLog("current is %s", location.c_str());
        // snprintf returns the length it wanted to write, so n >= kPathSize means the path was
        // cut. A folder of 255 characters with "KezUSBLinux.so" gives 255 + 1 + 14 = 270 and fits;
        // with a name of 16 characters it gives 272 and is refused.
        const int n = std::snprintf(buffer, kPathSize, "%s/%s", location.c_str(), m_name);
        return n >= 0 && n < kPathSize ? buffer : nullptr;
    }
    WriteLog("current path was not given.");

    // The bare name through the loader's search; the handle is kept.
    m_handle = ::dlopen(m_name, RTLD_LAZY);
    if (m_handle != nullptr) {
        std::snprintf(buffer, kPathSize, "%s", m_name);
        WriteLog("CKezUSBLinuxDll::path() end %s", buffer);
        return buffer;
    }
    WriteLog("%s", dlerrorText());
    // The installed copies, taken when they are regular files.
    for (const std::string* root : {&KezPaths::driverRoot(), &KezPaths::libRoot()}) {
        // No separator is put between root and name here, unlike the folder case above, so the
        // root string has to bring its own.
        const int n = std::snprintf(buffer, kPathSize, "%s%s", root->c_str(), m_name);
        if (n >= 0 && n < kPathSize && KezPaths::isRegularFile(buffer)) {
            WriteLog("CKezUSBLinuxDll::path() end %s", buffer);
            return buffer;
        }
    }
    // Nothing matched, so the last candidate is returned unchecked; load() tries to open it and
    // reports the failure if there is one.
    std::snprintf(buffer, kPathSize, "%s", kLastCandidate);
    WriteLog("CKezUSBLinuxDll::path() end %s", buffer);
    return buffer;
}

// Only CreateKezUSB is required. The other two exports may be absent: that is logged, the load
// still succeeds, and their wrappers answer -1 when called.
long CKezUSBLinuxDll::proc() {
    m_create = reinterpret_cast<CreateKezUSBFunc>(GetProcAddress("CreateKezUSB"));
    if (m_create == nullptr) {
        WriteErrorLog("dlsym error %s\r\n", dlerrorText());
        return -1;
    }
    m_control = reinterpret_cast<KezUsbControlMsgFunc>(GetProcAddress("KezUsbControlMsg"));
    if (m_control == nullptr) WriteErrorLog("dlsym error %s\r\n", dlerrorText());
    m_descriptor = reinterpret_cast<KezUsbGetDescriptorFunc>(GetProcAddress("KezUsbGetDescriptor"));
    if (m_descriptor == nullptr) WriteErrorLog("dlsym error %s\r\n", dlerrorText());
    return 0;
}

long CKezUSBLinuxDll::CreateKezUSB(IKezUSBLinux** out) const { return m_create != nullptr ? m_create(out) : -1; }

long CKezUSBLinuxDll::KezUsbControlMsg(IKezUSBLinux* usb, int request_type, int request, int value, int index,
                                       char* data, int length, int timeout) const {
    return m_control != nullptr ? m_control(usb, request_type, request, value, index, data, length, timeout) : -1;
}

long CKezUSBLinuxDll::KezUsbGetDescriptor(IKezUSBLinux* usb, unsigned char type, unsigned char index, void* buffer,
                                          int length) const {
    return m_descriptor != nullptr ? m_descriptor(usb, type, index, buffer, length) : -1;
}

// ---- Kept senses ----

unsigned long long CKeptSenses::thread_token() {
    // Each thread draws its number from the atomic counter on its first call and keeps it. System
    // thread ids can be handed out again after a thread ends, which would let a new thread find an
    // old thread's sense.
    static std::atomic<unsigned long long> next{1};
    thread_local const unsigned long long token = next++;
    return token;
}

void CKeptSenses::keep(const unsigned char (&sense)[kSenseLength]) {
    Sense kept;
    std::memcpy(kept.bytes, sense, kSenseLength);
    std::lock_guard<std::mutex> lock(m_lock);
    // Overwrites a sense the thread already had, so there is at most one per thread, that of its
    // latest failure.
    m_senses[thread_token()] = kept;
}

// The sense is consumed even when it is not copied in full: a length of 8 copies 8 of the 14 bytes
// and the rest is gone, and a null `out` copies nothing but still erases the entry and returns
// true.
bool CKeptSenses::take(unsigned char* out, unsigned long length) {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_senses.find(thread_token());
    if (it == m_senses.end()) return false;
    if (out != nullptr) std::memcpy(out, it->second.bytes, std::min<unsigned long>(length, kSenseLength));
    m_senses.erase(it);
    return true;
}

void CKeptSenses::drop() { drop(thread_token()); }

void CKeptSenses::drop(unsigned long long token) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_senses.erase(token);
}

void CKeptSenses::clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_senses.clear();
}

bool CKeptSenses::holds(unsigned long long token) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_senses.count(token) != 0;
}

std::size_t CKeptSenses::size() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_senses.size();
}

// ---- CDeviceBase ----

long CDeviceBase::ExecWrite(void* cdb, void* data, unsigned long length) {
    return execute(Phase::Write, static_cast<unsigned char*>(cdb), 0, static_cast<unsigned char*>(data), length);
}

long CDeviceBase::ExecRead(void* cdb, void* data, unsigned long length) {
    return execute(Phase::Read, static_cast<unsigned char*>(cdb), 0, static_cast<unsigned char*>(data), length);
}

long CDeviceBase::ExecNone(void* cdb, unsigned int cdb_length) {
    return execute(Phase::None, static_cast<unsigned char*>(cdb), static_cast<int>(cdb_length), nullptr, 0);
}

// Answers 0 for success, 1 without a transport and 5 for a bad argument or a failed command. The
// mutex is not recursive, so nothing called from here may enter an Exec method or GetSenseData of
// the same device.
long CDeviceBase::execute(Phase phase, unsigned char* cdb, int cdb_length, unsigned char* data, unsigned long length) {
    if (cdb == nullptr || (data == nullptr && length != 0)) return 5;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!has_transport()) return 1;
    const int size = cdb_size(cdb[0]);
    // A kept sense is used up here without touching the wire. When there is none, take returns
    // false and the REQUEST SENSE goes to the scanner like any other command.
    if (phase == Phase::Read && cdb[0] == kRequestSense && m_kept.take(data, length)) {
        CCommand::exec_dump(cdb, size, data, static_cast<long>(std::min<unsigned long>(length, CKeptSenses::kSenseLength)));
        return 0;
    }
    // From here on a new command is sent, so a sense left by this thread's earlier failure no
    // longer describes its last command.
    m_kept.drop();
    const long logged = static_cast<long>(std::min<unsigned long>(length, 1UL << 30));
    // Outgoing commands are logged before sending, reads only afterwards, when the buffer holds
    // what came back.
    if (phase != Phase::Read) CCommand::exec_dump(cdb, size, phase == Phase::Write ? data : nullptr, logged);
    const long result = send(phase, cdb, phase == Phase::None ? cdb_length : size, data, length);
    if (phase == Phase::Read) CCommand::exec_dump(cdb, size, data, logged);
    if (result == 0) return 0;
    // A failed REQUEST SENSE is not followed by another one; there is no sense to keep for it.
    if (cdb[0] == kRequestSense) return 5;

    // The failure's sense, fetched before any other command reaches the
    // scanner and kept for this thread.
    unsigned char request[6] = {kRequestSense, 0, 0, 0, CKeptSenses::kSenseLength, 0};
    unsigned char sense[CKeptSenses::kSenseLength] = {};
    // Goes through send and not ExecRead, because m_mutex is already held and locking it again
    // would deadlock.
    const long fetched = send(Phase::Read, request, 6, sense, sizeof sense);
    CCommand::exec_dump(request, 6, sense, sizeof sense);
    // When the fetch fails too, nothing is kept. The caller still gets 5, and its next REQUEST
    // SENSE goes to the wire.
    if (fetched == 0) m_kept.keep(sense);
    return 5;
}

long CDeviceBase::GetSenseData(unsigned char* buffer, unsigned long length) {
    WriteLog("%s::GetSenseData start", device_name());
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!has_transport()) return 1;
    // The kept sense comes first, the device second. A null buffer can therefore succeed, by
    // discarding a kept sense, but fails with 5 when none is kept, since there is nowhere to fetch
    // one into.
    if (!m_kept.take(buffer, length) && (buffer == nullptr || fetch_sense(buffer, length) != 0)) {
        WriteErrorLog("%s::GetSenseData error", device_name());
        return 5;
    }
    WriteLog("%s::GetSenseData end", device_name());
    return 0;
}

long CDeviceBase::fetch_sense(unsigned char* buffer, unsigned long length) {
    unsigned char request[6] = {kRequestSense, 0, 0, 0, CKeptSenses::kSenseLength, 0};
    return send(Phase::Read, request, 6, buffer, length);
}

// ---- CDevice ----

CDevice::CDevice(const char* module_name) {
    // A longer name is cut to 63 characters plus terminator, which set_name then accepts.
    if (module_name != nullptr) std::snprintf(m_module, sizeof m_module, "%s", module_name);
}

CDevice::~CDevice() {
    // Released without uninit; the library closes with the loader.
    if (m_dev != nullptr) m_dev->release();
    m_dev = nullptr;
}

void CDevice::releaseTransport() {
    if (m_dev != nullptr) m_dev->release();
    m_dev = nullptr;
}

// May be called again: the library stays open, and the old transport object is released before a
// new one is created. The new object is held before its own init runs, so after a failure there it
// is still released by the next init, by uninit or by the destructor.
long CDevice::init(char* device_name) {
    WriteLog("CDevice::init(%s) start", device_name != nullptr ? device_name : "null");
    if (m_module[0] != '\0') m_dll.set_name(m_module);
    if (const long r = m_dll.load(); r != 0) {
        WriteErrorLog("m_dll.load() error %ld", r);
        return 2;
    }
    releaseTransport();
    IKezUSBLinux* created = nullptr;
    if (const long r = m_dll.CreateKezUSB(&created); r != 0 || created == nullptr) {
        WriteErrorLog("m_dll.CreateKezUSB() error %ld", r);
        return 2;
    }
    m_dev = created;
    const long r = m_dev->init(device_name);
    if (r == 0) {
        WriteLog("CDevice::init() end");
        return 0;
    }
    WriteErrorLog("m_dev->init() error %ld", r);
    if (r == KEZUSB_CANNOT_OPEN_USB) {
        WriteErrorLog("dlret is KEZUSB_CANNOT_OPEN_USB");
        return 7;
    }
    if (r == KEZUSB_DEVICE_NOT_FOUND) {
        WriteErrorLog("dlret is KEZUSB_DEVICE_NOT_FOUND");
        return 6;
    }
    return 2;
}

// Taking the mutex waits for a running command to finish. The transport object is released before
// the library is unloaded, because its code lives there.
void CDevice::uninit() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_dev != nullptr) m_dev->uninit();
        releaseTransport();
    }
    drop_kept_senses();
    m_dll.unload();
}

// The block size is worked out from the opcode; the length passed in is ignored, also for commands
// without data.
long CDevice::send(Phase phase, unsigned char* cdb, int, unsigned char* data, unsigned long length) {
    const int size = cdb_size(cdb[0]);
    switch (phase) {
    case Phase::Write: return m_dev->write(cdb, size, data, length);
    case Phase::Read: return m_dev->read(cdb, size, data, length);
    case Phase::None: break;
    }
    return m_dev->none(cdb, size);
}

long CDevice::SendCustom(void* request, int, int kind, void*, int) {
    if (request == nullptr || m_dev == nullptr) return -1;
    // A loader of its own, closed again before returning.
    CKezUSBLinuxDll dll;
    if (m_module[0] != '\0') dll.set_name(m_module);
    if (dll.load() != 0) return -1;
    // `kind` alone decides how the untyped request is read, so the caller must pass the matching
    // struct: ControlRequest for -1, DescriptorRequest for everything else.
    if (kind != -1) {
        const auto* r = static_cast<const DescriptorRequest*>(request);
        return dll.KezUsbGetDescriptor(m_dev, r->type, r->index, r->buffer, r->length);
    }
    const auto* r = static_cast<const ControlRequest*>(request);
    return dll.KezUsbControlMsg(m_dev, r->request_type, r->request, r->value, r->index, r->data, r->length, r->timeout);
}

// ---- CDeviceEx ----

long CDeviceEx::init() {
    // There is nothing to open: the device object was handed to the constructor ready for use.
    WriteLog("CDeviceEx::init() start");
    WriteLog("CDeviceEx::init() end");
    return 0;
}

long CDeviceEx::send(Phase phase, unsigned char* cdb, int cdb_length, unsigned char* data, unsigned long length) {
    long r;
    switch (phase) {
    case Phase::Write: r = m_sti->ExecWrite(cdb, data, length); break;
    case Phase::Read: r = m_sti->ExecRead(cdb, data, length); break;
    case Phase::None:
    default: r = m_sti->ExecNone(cdb, static_cast<unsigned int>(cdb_length)); break;
    }
    // Any failure code of the host's object is folded into 5, the code execute itself returns for
    // a failed command.
    return r != 0 ? 5 : 0;
}

long CDeviceEx::fetch_sense(unsigned char* buffer, unsigned long length) { return m_sti->GetSenseData(buffer, length); }

long CDeviceEx::SendCustom(void* request, int length, int kind, void* reserved, int reserved_length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sti == nullptr) return -1;
    return m_sti->SendCustom(request, length, kind, reserved, reserved_length);
}
