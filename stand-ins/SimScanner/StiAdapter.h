// The simulated scanner as a host's device object: an IKezSti over an
// engine in this process, for a probe record's pSti. Commands answer 0
// good and 5 check condition; the CDB length comes from the operation
// code, as every device takes it. Each command is recorded with the
// calling thread's id.
#pragma once

#include "SimScanner/Engine.h"
#include "Transport/IKezSti.h"

namespace KezSim {

class StiAdapter final : public IKezSti {
public:
    explicit StiAdapter(Engine& engine) : m_engine(engine) {}
    ~StiAdapter() = default;

    long InitSTI(char*) override { return 0; }
    void UninitSTI() override {}
    long Lock(unsigned long) override { return 0; }
    void Unlock() override {}
    long SendCustom(void* request, int length, int kind, void* reserved, int reserved_length) override;
    long ExecWrite(void* cdb, void* data, unsigned long length) override;
    long ExecRead(void* cdb, void* data, unsigned long length) override;
    long ExecNone(void* cdb, unsigned int cdb_length) override;
    long GetSenseData(unsigned char* buffer, unsigned long length) override;
    long GetInformationByte() override { return 0; }

private:
    long run(void* cdb, Phase phase, void* data, unsigned long length);

    Engine& m_engine;
};

// The calling thread's id as the records keep it.
std::uint64_t callingThread();

}  // namespace KezSim
