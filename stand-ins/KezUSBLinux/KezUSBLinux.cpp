// A transport library for the virtual scanner, in place of one that
// reaches a real scanner: its transport object starts the simulated
// scanner's program on one end of a socket pair at init and sends every
// command there as a frame (SimScanner/Frames.h). Nothing is named in the
// file system; the program reads its scenario from the file named by
// KEZ_SIM_SCENARIO and ends at the end of its stream. uninit and release
// close the stream and reap the program.
//
// Built in variants for the loader's edge cases: without CreateKezUSB
// (KEZ_USB_NO_CREATE) and without the two optional exports
// (KEZ_USB_NO_OPTIONAL). The build tree's variants start the program of
// the build tree; the installed one (KEZ_USB_PROGRAM_BESIDE) starts the
// kez-simscanner beside its own file, wherever the install put the two.
#include <algorithm>
#include <dlfcn.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SimScanner/Frames.h"
#include "Transport/IKezUSBLinux.h"

#define KEZ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using KezSim::FrameKind;

// The simulated scanner's program: the build tree's, or the one beside
// this library's file; empty when that file cannot be found.
std::string simulatorProgram() {
#ifdef KEZ_USB_PROGRAM_BESIDE
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&simulatorProgram), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash + 1);
    return path + "kez-simscanner";
#else
    return KEZ_SIMSCANNER_PATH;
#endif
}

constexpr long kBroken = -2;

class SimTransport final : public IKezUSBLinux {
public:
    void reserved0() override {}
    void reserved1() override {}
    void reserved2() override {}

    void release() override {
        stop();
        delete this;
    }

    long init(const char* device_name) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_fd < 0 && !start()) return kBroken;
        KezSim::Request request;
        request.kind = FrameKind::Init;
        if (device_name != nullptr) request.data.assign(device_name, device_name + std::strlen(device_name));
        request.length = static_cast<std::uint32_t>(request.data.size());
        return callLocked(request, nullptr, 0);
    }

    void uninit() override { stop(); }

    long write(const unsigned char* cdb, int cdb_length, const unsigned char* data, unsigned long length) override {
        KezSim::Request request = command(FrameKind::Write, cdb, cdb_length, length);
        if (length > KezSim::kMaxFrameData || (data == nullptr && length != 0)) return kBroken;
        if (length > 0) request.data.assign(data, data + length);
        return call(request, nullptr, 0);
    }

    long read(const unsigned char* cdb, int cdb_length, unsigned char* data, unsigned long length) override {
        if (length > KezSim::kMaxFrameData || (data == nullptr && length != 0)) return kBroken;
        return call(command(FrameKind::Read, cdb, cdb_length, length), data, length);
    }

    long none(const unsigned char* cdb, int cdb_length) override {
        return call(command(FrameKind::None, cdb, cdb_length, 0), nullptr, 0);
    }

    long descriptor(unsigned char type, unsigned char index, void* buffer, int length) {
        if (buffer == nullptr || length < 0) return -1;
        KezSim::Request request;
        request.kind = FrameKind::Descriptor;
        request.cdb[0] = type;
        request.cdb[1] = index;
        request.cdbLength = 2;
        request.length = static_cast<std::uint32_t>(length);
        long delivered = 0;
        const long status = call(request, static_cast<unsigned char*>(buffer), static_cast<unsigned long>(length), &delivered);
        return status != 0 ? -1 : delivered;
    }

    long control(char* data, int length) {
        if (length < 0 || (data == nullptr && length > 0)) return -1;
        KezSim::Request request;
        request.kind = FrameKind::Control;
        request.length = static_cast<std::uint32_t>(length);
        return call(request, reinterpret_cast<unsigned char*>(data), static_cast<unsigned long>(length));
    }

private:
    static KezSim::Request command(FrameKind kind, const unsigned char* cdb, int cdb_length, unsigned long length) {
        KezSim::Request request;
        request.kind = kind;
        request.cdbLength = cdb != nullptr ? std::min(std::max(cdb_length, 0), KezSim::kMaxFrameCdb) : 0;
        if (request.cdbLength > 0) std::memcpy(request.cdb, cdb, static_cast<std::size_t>(request.cdbLength));
        request.length = static_cast<std::uint32_t>(std::min<unsigned long>(length, KezSim::kMaxFrameData));
        request.thread = static_cast<std::uint64_t>(::syscall(SYS_gettid));
        return request;
    }

    long call(const KezSim::Request& request, unsigned char* buffer, unsigned long length, long* delivered = nullptr) {
        std::lock_guard<std::mutex> lock(m_lock);
        return callLocked(request, buffer, length, delivered);
    }

    long callLocked(const KezSim::Request& request, unsigned char* buffer, unsigned long length, long* delivered = nullptr) {
        if (m_fd < 0 || m_broken) return kBroken;
        KezSim::Reply reply;
        std::size_t got = 0;
        if (!KezSim::writeRequest(m_fd, request) || !KezSim::readReplyInto(m_fd, request, reply, buffer, length, got)) {
            m_broken = true;
            return kBroken;
        }
        if (delivered != nullptr) *delivered = static_cast<long>(got);
        return reply.status;
    }

    bool start() {
        pid_t pid = -1;
        const std::string program = simulatorProgram();
        if (program.empty()) return false;
        const int fd = KezSim::spawnOverStream(program.c_str(), pid);
        if (fd < 0) return false;
        m_fd = fd;
        m_pid = pid;
        m_broken = false;
        return true;
    }

    // Closes the stream (the program ends at its end) and reaps the program.
    void stop() {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        if (m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        m_pid = -1;
    }

    std::mutex m_lock;
    int m_fd = -1;
    pid_t m_pid = -1;
    bool m_broken = false;
};

void* g_logMode = nullptr;

}  // namespace

#ifndef KEZ_USB_NO_CREATE
KEZ_EXPORT long CreateKezUSB(IKezUSBLinux** out) {
    if (out == nullptr) return -1;
    *out = new (std::nothrow) SimTransport;
    return *out != nullptr ? 0 : -1;
}
#endif

#ifndef KEZ_USB_NO_OPTIONAL
KEZ_EXPORT long KezUsbControlMsg(IKezUSBLinux* usb, int, int, int, int, char* data, int length, int) {
    return usb != nullptr ? static_cast<SimTransport*>(usb)->control(data, length) : -1;
}

KEZ_EXPORT long KezUsbGetDescriptor(IKezUSBLinux* usb, unsigned char type, unsigned char index, void* buffer, int length) {
    return usb != nullptr ? static_cast<SimTransport*>(usb)->descriptor(type, index, buffer, length) : -1;
}
#endif

// The library's own log switch; this stand-in only remembers it.
KEZ_EXPORT long LogMode(void* on) {
    g_logMode = on;
    return 0;
}

// For tests: the argument of the last LogMode call.
KEZ_EXPORT void* KezUSBLinuxLogModeArgument() { return g_logMode; }
