// The data source's scanner connection over a run-time loaded scanner
// bundle (ScannerBundle.h).
//
// CDocScanner is the abstract scanner session: a reserved flag, the session
// state (0 closed, 1 open, 2 scanning, 4 scan complete), the last scanner
// error, and the scanner descriptor the connection was built on (its first
// word twice, then the rest). Its virtual operations, in table order, have
// the plain base behaviour written beside them; the model's connection
// overrides most of them.
//
// CDocUniversalScanner loads the bundle for a kind of connection, asks it
// for scanners, builds the transport for one of them and forwards the
// byte-level operations to it. The bundle most recently loaded is sModules;
// a list and a connection each keep the bundle they came from and go back
// to it, so a list or connection outlives a later CreateScannerList for the
// other kind, and the bundle stays loaded while anything of it lives.
//
// A connection has no transport when no bundle was loaded, when the
// descriptor is not 4 to 1032 bytes long, or when the bundle built none;
// every forwarded operation then answers kNoTransport.
//
// CreateScannerList and the connections' construction run on one thread at
// a time (the host's main thread, or under the cross-process lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "Halvo/Core/Connection/ScannerBundle.h"
#include "Platform/Value.h"

namespace Kez::Platform {
class Bundle;
}
struct tagScanParam;

class CDocScanner {
public:
    // The session states.
    enum : std::uint32_t { kClosed = 0, kSessionOpen = 1, kScanning = 2, kScanComplete = 4 };
    static constexpr std::uint32_t kDescriptorBytes = 1028;  // after the first word
    static constexpr std::uint32_t kUnknownDeviceError = 0xF0000;

    // Stores the descriptor's first word twice and copies the rest; a
    // descriptor of fewer than 4 or more than 4 + kDescriptorBytes bytes is
    // not taken (DescriptorTaken() is false, the fields stay 0).
    explicit CDocScanner(const Kez::Platform::Bytes* descriptor);
    CDocScanner(const CDocScanner&) = delete;
    CDocScanner& operator=(const CDocScanner&) = delete;
    virtual ~CDocScanner();

    virtual std::uint32_t OpenSession();   // state 1
    virtual std::uint32_t CloseSession();  // state 0
    virtual std::uint32_t ReserveScan();   // reserved flag 1
    virtual std::uint32_t ReleaseScan();   // reserved flag 0
    virtual std::uint32_t StartScan(tagScanParam* param);  // state 2
    virtual std::uint32_t FinishScan();                     // state 1
    virtual std::uint32_t ScanPage(tagScanParam* param);   // state 2
    virtual std::uint32_t ScanComplete();                   // state 4
    virtual std::uint32_t ReadLines(unsigned char* buffer, unsigned int bytesPerLine, unsigned int* lines);
    virtual std::uint32_t AbortScan();
    virtual std::uint32_t AbortState();
    virtual std::uint32_t GetStatus(const char* name, void* out);
    virtual std::uint32_t GetState();
    virtual std::uint32_t GetScannerError();
    virtual void SetScannerError(std::uint32_t error);
    // 0 for 0, kUnknownDeviceError for anything else.
    virtual std::uint32_t DecodeIOResult(std::uint32_t result);
    // `length` in: bytes wanted; out: bytes received.
    virtual std::uint32_t ReadData(void* buffer, std::uint32_t* length, std::uint32_t limit,
                                   std::uint32_t timeout) = 0;
    virtual std::uint32_t WriteData(void* buffer, std::uint32_t length, std::uint32_t limit,
                                    std::uint32_t timeout) = 0;
    virtual std::uint32_t ClearIO();
    // The base reads the response itself: GetResponseSelf.
    virtual std::uint32_t GetResponse(std::uint32_t* value);
    virtual std::uint32_t GetResponseSelf(std::uint32_t* value);

    bool DescriptorTaken() const { return mDescriptorTaken; }
    std::uint32_t DescriptorWord() const { return mDescriptorWord; }
    const std::uint8_t* DescriptorBytes() const { return mDescriptor; }

protected:
    std::uint32_t mReserved = 0;
    std::uint32_t mState = kClosed;
    std::atomic<std::uint32_t> mScannerError{0};  // set by the reader, read by the main thread
    std::uint32_t mDescriptorWord = 0;
    std::uint32_t mDescriptorWordCopy = 0;
    std::uint8_t mDescriptor[kDescriptorBytes] = {};

private:
    bool mDescriptorTaken = false;
};

// One scanner bundle's four functions. `bundle` keeps a loaded bundle
// alive; a module linked into the process (tests) has none.
struct CScannerModule {
    std::shared_ptr<Kez::Platform::Bundle> bundle;
    CreateScannerListFunc createScannerList = nullptr;
    ReleaseScannerListFunc releaseScannerList = nullptr;
    CreateScannerFunc createScanner = nullptr;
    ReleaseScannerFunc releaseScanner = nullptr;
};
using ScannerModuleRef = std::shared_ptr<const CScannerModule>;

class CDocUniversalScanner : public CDocScanner {
public:
    // What a forwarded operation answers without a transport.
    static constexpr std::uint32_t kNoTransport = 0x100;

    // Built on a descriptor taken from a scanner list: asks the list's
    // bundle (else the loaded one) for the transport.
    explicit CDocUniversalScanner(const Kez::Platform::Bytes* descriptor);
    // Gives the transport back to the bundle that made it.
    ~CDocUniversalScanner() override;

    // The transport's open; 0 opens the session.
    std::uint32_t OpenSession() override;
    // The transport's close; the session is closed and 0 returned.
    std::uint32_t CloseSession() override;
    std::uint32_t ReadData(void* buffer, std::uint32_t* length, std::uint32_t limit, std::uint32_t timeout) override;
    std::uint32_t WriteData(void* buffer, std::uint32_t length, std::uint32_t limit, std::uint32_t timeout) override;
    std::uint32_t ClearIO() override;
    // The transport's response. When it answers true and leaves the status
    // at 0, the container is on the data stream: GetResponseSelf reads it.
    // Otherwise the status it wrote.
    std::uint32_t GetResponse(std::uint32_t* value) override;
    virtual std::uint32_t GetLocationID();  // 0

    CScannerTransport* Transport() const { return mTransport; }

    // The scanners of one kind: loads that kind's bundle (it becomes
    // sModules) and asks it. Null when the kind is unknown, the bundle is
    // missing or cannot be loaded, or it lacks CreateScannerList.
    static Kez::Platform::Array* CreateScannerList(const SScannerDesc* request);
    // Gives a list back to the bundle it came from; null and unknown lists
    // are left alone.
    static void ReleaseScannerList(Kez::Platform::Array* list);
    // The bundle file of a kind; null for an unknown kind.
    static const char* BundleFileName(std::uint32_t kind);

    // How CreateScannerList comes by a kind's bundle. By default from the
    // Frameworks folder of the data source's own bundle, found by its
    // identifier; tests link a module into the process instead. An empty
    // loader restores the default.
    using ModuleLoader = std::function<ScannerModuleRef(std::uint32_t kind)>;
    static void SetModuleLoader(ModuleLoader loader);
    static ScannerModuleRef LoadBundleModule(std::uint32_t kind);

    // The bundle loaded last; null when none.
    static ScannerModuleRef sModules;

private:
    ScannerModuleRef mModule;  // the bundle that made the transport
    CScannerTransport* mTransport = nullptr;
};
