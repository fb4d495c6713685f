// A device object that passes every call on to another (the simulated
// scanner's StiAdapter, say): a test's or a harness's device derives from
// it and overrides only the calls it watches or changes.
#pragma once

#include "Transport/IKezSti.h"

namespace KezSim {

class ForwardingDevice : public IKezSti {
public:
    explicit ForwardingDevice(IKezSti& inner) : m_inner(inner) {}

    long InitSTI(char* name) override { return m_inner.InitSTI(name); }
    void UninitSTI() override { m_inner.UninitSTI(); }
    long Lock(unsigned long timeout) override { return m_inner.Lock(timeout); }
    void Unlock() override { m_inner.Unlock(); }
    long SendCustom(void* request, int length, int kind, void* reserved, int reserved_length) override {
        return m_inner.SendCustom(request, length, kind, reserved, reserved_length);
    }
    long ExecWrite(void* cdb, void* data, unsigned long length) override { return m_inner.ExecWrite(cdb, data, length); }
    long ExecRead(void* cdb, void* data, unsigned long length) override { return m_inner.ExecRead(cdb, data, length); }
    long ExecNone(void* cdb, unsigned int cdb_length) override { return m_inner.ExecNone(cdb, cdb_length); }
    long GetSenseData(unsigned char* buffer, unsigned long length) override {
        return m_inner.GetSenseData(buffer, length);
    }
    long GetInformationByte() override { return m_inner.GetInformationByte(); }

protected:
    ~ForwardingDevice() = default;
    IKezSti& m_inner;
};

}  // namespace KezSim
