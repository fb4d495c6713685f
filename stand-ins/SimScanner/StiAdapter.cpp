/*
 * Passes a host's device calls on to the engine. The three Exec calls and the sense request meet
 * in run, which takes the command length from the first CDB byte and reduces the outcome to 0 or
 * 5. The count of delivered bytes is not passed back to the host.
 */
#include "SimScanner/StiAdapter.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "Command/OpCodes.h"

namespace KezSim {

std::uint64_t callingThread() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

long StiAdapter::run(void* cdb, Phase phase, void* data, unsigned long length) {
    if (cdb == nullptr) return 5;
    const auto* block = static_cast<const unsigned char*>(cdb);
    unsigned long delivered = 0;
    const bool good = m_engine.execute(block, cdb_size(block[0]), phase, static_cast<unsigned char*>(data), length,
                                       callingThread(), delivered);
    return good ? 0 : 5;
}

long StiAdapter::ExecWrite(void* cdb, void* data, unsigned long length) { return run(cdb, Phase::Write, data, length); }
long StiAdapter::ExecRead(void* cdb, void* data, unsigned long length) { return run(cdb, Phase::Read, data, length); }
long StiAdapter::ExecNone(void* cdb, unsigned int) { return run(cdb, Phase::None, nullptr, 0); }

long StiAdapter::GetSenseData(unsigned char* buffer, unsigned long length) {
    // A REQUEST SENSE command for 14 bytes, sent through run like any other command, so it carries
    // the calling thread's id too.
    unsigned char request[6] = {0x03, 0, 0, 0, 14, 0};
    return run(request, Phase::Read, buffer, length);
}

long StiAdapter::SendCustom(void* request, int, int kind, void*, int) {
    if (request == nullptr) return -1;
    if (kind == -1) return 0;
    // The caller's request is read through this layout, so the order and types of the fields must
    // match what the host passes.
    struct Descriptor {
        unsigned char type;
        unsigned char index;
        void* buffer;
        int length;
    };
    // A zero or negative length reaches the engine as 0, since converting a negative one to
    // unsigned would make it huge.
    const auto* r = static_cast<const Descriptor*>(request);
    return m_engine.descriptor(r->type, r->index, static_cast<unsigned char*>(r->buffer),
                               r->length > 0 ? static_cast<unsigned long>(r->length) : 0);
}

}  // namespace KezSim
