// Device access: the dynamic-library wrapper, the transport library's
// loader, and the two devices the scanner object talks through, CDevice
// over the transport library and CDeviceEx over a device object the host
// supplies.
//
// Every command on a device runs under that device's mutex, so a command
// block and its data phase from the host's thread and from the scan thread
// never interleave. A command that fails (check condition) is followed at
// once, still under the mutex, by REQUEST SENSE to the scanner; the sense
// is kept for the thread that sent the failed command, keyed by a token of
// that thread that no later thread ever reuses. That thread's next REQUEST
// SENSE gets the kept sense without going to the scanner; any other
// command of that thread drops it; no other thread ever sees it. So a
// failure and its sense are one step even when another thread's command
// comes between them. Kept senses are dropped by their thread (the scan
// stage before its thread ends), for a set of tokens (a job when it joins
// its threads), or all at once by uninit.
//
// Choosing the transport file (CKezUSBLinuxDll::path): with a folder from
// SetLocation, folder + "/" + file name and nothing else. Without one, the
// file name alone through the loader's search (that handle is kept), then
// the driver root and the lib root of KezPaths when the file there is a
// regular file, and last the bare "KezNWLinux.so". Nothing is ever opened
// from the working folder. A path longer than 271 characters is a load
// failure.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "Core/KezVSHost.h"
#include "Transport/IKezSti.h"
#include "Transport/IKezUSBLinux.h"

// SetLocation, the host's entry that sets the transport's folder, is
// declared in KezVSHost.h.

// The folder last set, empty when none was.
std::string GetCurrentLocation();

class CDll {
public:
    // The longest path load() opens, with its terminator.
    static constexpr int kPathSize = 272;

    CDll() = default;
    CDll(const CDll&) = delete;
    CDll& operator=(const CDll&) = delete;
    virtual ~CDll();
    // Writes the file to open into `buffer` (kPathSize bytes) and returns
    // it, or null when no path fits. May open the library itself (then
    // m_handle is set and load keeps it).
    virtual char* path(char* buffer) = 0;
    // Binds the symbols after opening: 0, or -1 when a required one is missing.
    virtual long proc() = 0;

    // 0 when open already; else opens path() lazily and binds: proc()'s
    // answer, -1 when it cannot be opened ("dlopen(%s) error %s").
    long load();
    // The symbol, or null (also when no library is open).
    void* GetProcAddress(const char* name) const;
    void unload();
    bool loaded() const { return m_handle != nullptr; }

protected:
    void* m_handle = nullptr;
};

class CKezUSBLinuxDll : public CDll {
public:
    static constexpr int kNameSize = 64;

    CKezUSBLinuxDll();
    char* path(char* buffer) override;
    long proc() override;

    // Replaces the file name; a name of kNameSize bytes or more is refused
    // (false) and the name stays.
    bool set_name(const char* name);
    const char* name() const { return m_name; }

    // The exports, or -1 when unbound.
    long CreateKezUSB(IKezUSBLinux** out) const;
    long KezUsbControlMsg(IKezUSBLinux* usb, int request_type, int request, int value, int index, char* data,
                          int length, int timeout) const;
    long KezUsbGetDescriptor(IKezUSBLinux* usb, unsigned char type, unsigned char index, void* buffer,
                             int length) const;
    bool has_create() const { return m_create != nullptr; }

private:
    char m_name[kNameSize];
    CreateKezUSBFunc m_create = nullptr;
    KezUsbControlMsgFunc m_control = nullptr;
    KezUsbGetDescriptorFunc m_descriptor = nullptr;
};

// Senses kept for the threads whose command failed (see above).
class CKeptSenses {
public:
    static constexpr long kSenseLength = 14;

    // The calling thread's token: unique for the process's life.
    static unsigned long long thread_token();

    void keep(const unsigned char (&sense)[kSenseLength]);
    // Copies the calling thread's kept sense (at most `length` bytes) into
    // `out` and drops it; false when there is none.
    bool take(unsigned char* out, unsigned long length);
    void drop();
    void drop(unsigned long long token);
    void clear();
    bool holds(unsigned long long token) const;
    std::size_t size() const;

private:
    mutable std::mutex m_lock;
    struct Sense {
        unsigned char bytes[kSenseLength];
    };
    std::map<unsigned long long, Sense> m_senses;
};

// What CDevice and CDeviceEx share: the mutex, the command logging, the
// kept senses and REQUEST SENSE. The ten IKezSti slots come first.
class CDeviceBase : public IKezSti {
public:
    CDeviceBase() = default;
    CDeviceBase(const CDeviceBase&) = delete;
    CDeviceBase& operator=(const CDeviceBase&) = delete;

    long InitSTI(char*) override { return 0; }
    void UninitSTI() override {}
    long Lock(unsigned long) override { return 0; }
    void Unlock() override {}
    long ExecWrite(void* cdb, void* data, unsigned long length) override;
    long ExecRead(void* cdb, void* data, unsigned long length) override;
    long ExecNone(void* cdb, unsigned int cdb_length) override;
    long GetSenseData(unsigned char* buffer, unsigned long length) override;
    long GetInformationByte() override { return 0; }

    // Kept senses: the calling thread's, one thread's, all.
    void drop_kept_sense() { m_kept.drop(); }
    void drop_kept_sense(unsigned long long token) { m_kept.drop(token); }
    void drop_kept_senses() { m_kept.clear(); }
    const CKeptSenses& kept_senses() const { return m_kept; }

protected:
    ~CDeviceBase() = default;
    enum class Phase { None, Write, Read };
    // The class name for the log lines.
    virtual const char* device_name() const = 0;
    virtual bool has_transport() const = 0;
    // One command on the wire: 0 good, non-zero failure.
    virtual long send(Phase phase, unsigned char* cdb, int cdb_length, unsigned char* data, unsigned long length) = 0;
    // The scanner's sense into the caller's buffer when no kept sense
    // answers GetSenseData: REQUEST SENSE on the wire. 0 good, non-zero
    // failure.
    virtual long fetch_sense(unsigned char* buffer, unsigned long length);

    std::mutex m_mutex;

private:
    long execute(Phase phase, unsigned char* cdb, int cdb_length, unsigned char* data, unsigned long length);

    CKeptSenses m_kept;
};

// The device over the transport library.
class CDevice final : public CDeviceBase {
public:
    // `module_name`: the model's transport file name, null for the default.
    explicit CDevice(const char* module_name = nullptr);
    ~CDevice();

    long SendCustom(void* request, int length, int kind, void* reserved, int reserved_length) override;

    // 0 opened; 2 library or transport object unusable; 6 device not
    // found; 7 device cannot be opened.
    long init(char* device_name);
    // Transport uninit and release, library closed, kept senses dropped.
    void uninit();

    // The custom request layouts of SendCustom: kind -1 a control message,
    // any other kind a descriptor read.
    struct ControlRequest {
        int request_type;
        int request;
        int value;
        int index;
        char* data;
        int length;
        int timeout;
    };
    struct DescriptorRequest {
        unsigned char type;
        unsigned char index;
        void* buffer;
        int length;
    };

protected:
    const char* device_name() const override { return "CDevice"; }
    bool has_transport() const override { return m_dev != nullptr; }
    long send(Phase phase, unsigned char* cdb, int cdb_length, unsigned char* data, unsigned long length) override;

private:
    void releaseTransport();

    CKezUSBLinuxDll m_dll;
    IKezUSBLinux* m_dev = nullptr;
    char m_module[CKezUSBLinuxDll::kNameSize] = "";
};

// The device over the host's own IKezSti (borrowed, never destroyed here).
class CDeviceEx final : public CDeviceBase {
public:
    explicit CDeviceEx(IKezSti* sti) : m_sti(sti) {}
    ~CDeviceEx() = default;

    long SendCustom(void* request, int length, int kind, void* reserved, int reserved_length) override;
    long init();
    void uninit() {}

protected:
    const char* device_name() const override { return "CDeviceEx"; }
    bool has_transport() const override { return m_sti != nullptr; }
    long send(Phase phase, unsigned char* cdb, int cdb_length, unsigned char* data, unsigned long length) override;
    // The host's own GetSenseData.
    long fetch_sense(unsigned char* buffer, unsigned long length) override;

private:
    IKezSti* m_sti;
};
