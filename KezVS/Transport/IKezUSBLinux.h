// The transport object of a transport library ("KezUSBLinux.so",
// "KezNWLinux.so") and the library's exports, as the virtual scanner's
// device layer calls them and as a transport library must provide them.
//
// The object's operations are reached by their position in its virtual
// table: positions 0 to 2 are the library's own and never called; 3 to 8
// are release, init, uninit and the three command phases. Commands answer
// 0 good and anything else for a failure (the sense data then waits in the
// scanner for REQUEST SENSE). The object is freed by release only.
#pragma once

// init's answers besides 0 (opened) and other failures.
inline constexpr long KEZUSB_DEVICE_NOT_FOUND = 1;
inline constexpr long KEZUSB_CANNOT_OPEN_USB = 2;

class IKezUSBLinux {
public:
    // Positions 0 to 2: the library's own.
    virtual void reserved0() = 0;
    virtual void reserved1() = 0;
    virtual void reserved2() = 0;
    // 3: frees the object (a device still open is closed first).
    virtual void release() = 0;
    // 4: opens the device of that name (null: the first one found).
    virtual long init(const char* device_name) = 0;
    // 5: closes the device.
    virtual void uninit() = 0;
    // 6-8: one command block with its data phase out, in or none.
    virtual long write(const unsigned char* cdb, int cdb_length, const unsigned char* data, unsigned long length) = 0;
    virtual long read(const unsigned char* cdb, int cdb_length, unsigned char* data, unsigned long length) = 0;
    virtual long none(const unsigned char* cdb, int cdb_length) = 0;

protected:
    ~IKezUSBLinux() = default;
};

// The library's exports, looked up by name. CreateKezUSB is required; the
// two others are optional. LogMode, also optional, switches the library's
// own log.
extern "C" {
using CreateKezUSBFunc = long (*)(IKezUSBLinux** out);
using KezUsbControlMsgFunc = long (*)(IKezUSBLinux* usb, int request_type, int request, int value, int index,
                                     char* data, int length, int timeout);
using KezUsbGetDescriptorFunc = long (*)(IKezUSBLinux* usb, unsigned char type, unsigned char index, void* buffer,
                                        int length);
using LogModeFunc = long (*)(void* on);
}
