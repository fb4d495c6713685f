// The device interface of the virtual scanner: everything it sends to a
// scanner goes through one of these, whether the scanner is reached over
// the transport library or through a device object the host supplies in
// its probe record. A host's object has exactly these ten operations in
// this order.
//
// ExecWrite and ExecRead get no CDB length: a device takes it from the
// operation code (cdb_size, 6 or 10 bytes). Commands answer 0 good, 5 check
// condition (sense data waiting), 1 when there is no transport.
//
// There is no virtual destructor: objects are destroyed through their own
// class.
#pragma once

class IKezSti {
public:
    virtual long InitSTI(char* name) = 0;
    virtual void UninitSTI() = 0;
    virtual long Lock(unsigned long timeout) = 0;
    virtual void Unlock() = 0;
    virtual long SendCustom(void* request, int length, int kind, void* reserved, int reserved_length) = 0;
    virtual long ExecWrite(void* cdb, void* data, unsigned long length) = 0;
    virtual long ExecRead(void* cdb, void* data, unsigned long length) = 0;
    virtual long ExecNone(void* cdb, unsigned int cdb_length) = 0;
    virtual long GetSenseData(unsigned char* buffer, unsigned long length) = 0;
    virtual long GetInformationByte() = 0;

protected:
    ~IKezSti() = default;
};
