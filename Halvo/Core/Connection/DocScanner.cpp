/*
 * Implements a base scanner session, whose calls mostly record a state or answer 0, and a
 * connection that passes byte-level work to a transport made by a run-time loaded bundle.
 * CreateScannerList loads the bundle for a kind, asks it for a list and records which bundle the
 * list came from. A connection built on a descriptor of that list finds the same bundle through
 * the record, so it should be constructed while the list is live; afterwards only the bundle
 * loaded last is left to ask.
 */
#include "Halvo/Core/Connection/DocScanner.h"

#include <cstring>
#include <map>

#include "Halvo/Core/Base/DataSource.h"
#include "Platform/Bundle.h"

using Kez::Platform::Array;
using Kez::Platform::Bundle;
using Kez::Platform::Bytes;

namespace {

struct KindBundle {
    std::uint32_t kind;
    const char* file;
};
constexpr KindBundle kKindBundles[] = {
    {kScannerKindUSB, "QZUSBScanner.bundle"},
    {kScannerKindNetwork, "QZNetworkScanner.bundle"},
};

CDocUniversalScanner::ModuleLoader& loader() {
    // Allocated once and never deleted, so the loader stays usable while other statics are
    // destroyed at exit.
    static CDocUniversalScanner::ModuleLoader* current = new CDocUniversalScanner::ModuleLoader;
    return *current;
}

// The lists handed out and not yet released, each with its bundle.
std::map<const Array*, ScannerModuleRef>& liveLists() {
    static auto* lists = new std::map<const Array*, ScannerModuleRef>;
    return *lists;
}

// The bundle of the live list that holds `descriptor`; null when none does.
ScannerModuleRef moduleOfDescriptor(const Bytes* descriptor) {
    for (const auto& [list, module] : liveLists()) {
        for (const Kez::Platform::Value& element : list->items()) {
            // Compares addresses, not contents: a copy of a descriptor's bytes is not recognised
            // as belonging to the list.
            if (element.bytes() == descriptor) return module;
        }
    }
    return nullptr;
}

}  // namespace

// --- CDocScanner ---

CDocScanner::CDocScanner(const Bytes* descriptor) {
    // The lower bound also keeps the unsigned size - 4 below from wrapping round to a huge count.
    if (descriptor == nullptr || descriptor->size() < 4 || descriptor->size() > 4 + kDescriptorBytes) return;
    std::memcpy(&mDescriptorWord, descriptor->data(), 4);
    mDescriptorWordCopy = mDescriptorWord;
    // A 12-byte descriptor puts 4 bytes in the word and 8 here; the rest of the array stays zero.
    std::memcpy(mDescriptor, descriptor->data() + 4, descriptor->size() - 4);
    mDescriptorTaken = true;
}

CDocScanner::~CDocScanner() = default;

std::uint32_t CDocScanner::OpenSession() {
    // The base operations set the state without checking the current one, so keeping the calls in
    // order is up to the caller.
    mState = kSessionOpen;
    return 0;
}
std::uint32_t CDocScanner::CloseSession() {
    mState = kClosed;
    return 0;
}
std::uint32_t CDocScanner::ReserveScan() {
    mReserved = 1;
    return 0;
}
std::uint32_t CDocScanner::ReleaseScan() {
    mReserved = 0;
    return 0;
}
std::uint32_t CDocScanner::StartScan(tagScanParam*) {
    mState = kScanning;
    return 0;
}
std::uint32_t CDocScanner::FinishScan() {
    mState = kSessionOpen;
    return 0;
}
std::uint32_t CDocScanner::ScanPage(tagScanParam*) {
    mState = kScanning;
    return 0;
}
std::uint32_t CDocScanner::ScanComplete() {
    mState = kScanComplete;
    return 0;
}
std::uint32_t CDocScanner::ReadLines(unsigned char*, unsigned int, unsigned int*) { return 0; }
std::uint32_t CDocScanner::AbortScan() { return 0; }
std::uint32_t CDocScanner::AbortState() { return 0; }
std::uint32_t CDocScanner::GetStatus(const char*, void*) { return 0; }
std::uint32_t CDocScanner::GetState() { return mState; }
std::uint32_t CDocScanner::GetScannerError() { return mScannerError; }
void CDocScanner::SetScannerError(std::uint32_t error) { mScannerError = error; }
std::uint32_t CDocScanner::DecodeIOResult(std::uint32_t result) { return result == 0 ? 0 : kUnknownDeviceError; }
std::uint32_t CDocScanner::ClearIO() { return 0; }
std::uint32_t CDocScanner::GetResponse(std::uint32_t* value) { return GetResponseSelf(value); }
std::uint32_t CDocScanner::GetResponseSelf(std::uint32_t*) { return 0; }

// --- CDocUniversalScanner ---

ScannerModuleRef CDocUniversalScanner::sModules;

CDocUniversalScanner::CDocUniversalScanner(const Bytes* descriptor) : CDocScanner(descriptor) {
    ScannerModuleRef module = moduleOfDescriptor(descriptor);
    // No live list holds the descriptor, so the bundle loaded last is used, if there is one.
    if (!module) module = sModules;
    if (!module || !DescriptorTaken() || module->createScanner == nullptr) return;
    mTransport = module->createScanner(descriptor);
    // The bundle is kept only together with a transport, so a non-null mTransport means mModule is
    // set too, which the destructor relies on.
    if (mTransport != nullptr) mModule = std::move(module);
}

CDocUniversalScanner::~CDocUniversalScanner() {
    // Members are destroyed after this body, so mModule still keeps the bundle loaded while its
    // release function runs.
    if (mTransport != nullptr && mModule->releaseScanner != nullptr) mModule->releaseScanner(mTransport);
}

std::uint32_t CDocUniversalScanner::OpenSession() {
    if (mTransport == nullptr) return kNoTransport;
    const std::uint32_t result = mTransport->Open();
    // A failed open leaves the state as it was and hands the transport's own code to the caller.
    if (result == 0) mState = kSessionOpen;
    return result;
}

std::uint32_t CDocUniversalScanner::CloseSession() {
    // Nothing the transport's close may answer is passed on; the state becomes closed even without
    // a transport.
    if (mTransport != nullptr) mTransport->Close();
    mState = kClosed;
    return 0;
}

std::uint32_t CDocUniversalScanner::ReadData(void* buffer, std::uint32_t* length, std::uint32_t limit,
                                             std::uint32_t timeout) {
    if (mTransport == nullptr) return kNoTransport;
    return mTransport->Read(buffer, length, limit, timeout);
}

std::uint32_t CDocUniversalScanner::WriteData(void* buffer, std::uint32_t length, std::uint32_t limit,
                                              std::uint32_t timeout) {
    if (mTransport == nullptr) return kNoTransport;
    return mTransport->Write(buffer, length, limit, timeout);
}

std::uint32_t CDocUniversalScanner::ClearIO() {
    if (mTransport == nullptr) return kNoTransport;
    return mTransport->Clear();
}

std::uint32_t CDocUniversalScanner::GetResponse(std::uint32_t* value) {
    if (mTransport == nullptr) return kNoTransport;
    std::uint32_t status = 0;
    // GetResponseSelf is virtual, so a derived connection's reading is used here. If the transport
    // answers false, its status is returned even when that is 0, and GetResponseSelf is not
    // called.
    if (mTransport->Response(&status, value) && status == 0) return GetResponseSelf(value);
    return status;
}

std::uint32_t CDocUniversalScanner::GetLocationID() { return 0; }

const char* CDocUniversalScanner::BundleFileName(std::uint32_t kind) {
    for (const KindBundle& entry : kKindBundles) {
        if (entry.kind == kind) return entry.file;
    }
    return nullptr;
}

void CDocUniversalScanner::SetModuleLoader(ModuleLoader newLoader) { loader() = std::move(newLoader); }

ScannerModuleRef CDocUniversalScanner::LoadBundleModule(std::uint32_t kind) {
    const char* file = BundleFileName(kind);
    std::shared_ptr<Bundle> source = Bundle::withIdentifier(kDataSourceIdentifier);
    if (file == nullptr || !source) return nullptr;
    std::shared_ptr<Bundle> bundle = Bundle::open(source->privateFrameworksPath() + "/" + file);
    if (!bundle || !bundle->load()) return nullptr;
    auto module = std::make_shared<CScannerModule>();
    // A function missing from the bundle does not fail the load; the code that calls these
    // pointers tests each for null first.
    module->createScannerList = reinterpret_cast<CreateScannerListFunc>(bundle->function(kCreateScannerListName));
    module->releaseScannerList =
        reinterpret_cast<ReleaseScannerListFunc>(bundle->function(kReleaseScannerListName));
    module->createScanner = reinterpret_cast<CreateScannerFunc>(bundle->function(kCreateScannerName));
    module->releaseScanner = reinterpret_cast<ReleaseScannerFunc>(bundle->function(kReleaseScannerName));
    module->bundle = std::move(bundle);
    return module;
}

Array* CDocUniversalScanner::CreateScannerList(const SScannerDesc* request) {
    // Dropped first, so a failed request leaves no loaded bundle rather than the previous kind's.
    // The old module lives on only while a list, a connection or another holder still refers to
    // it.
    sModules.reset();
    if (request == nullptr || BundleFileName(request->kind) == nullptr) return nullptr;
    sModules = loader() ? loader()(request->kind) : LoadBundleModule(request->kind);
    if (!sModules || sModules->createScannerList == nullptr) return nullptr;
    Array* list = sModules->createScannerList(&request->form);
    // This record lets ReleaseScannerList and later connections find the right bundle after
    // sModules has moved on to another kind.
    if (list != nullptr) liveLists()[list] = sModules;
    return list;
}

void CDocUniversalScanner::ReleaseScannerList(Array* list) {
    auto it = liveLists().find(list);
    if (list == nullptr || it == liveLists().end()) return;
    // Once sModules has changed, the map entry may hold the last reference to the bundle. Moving
    // it into a local before the erase keeps the bundle loaded until its release function has
    // returned.
    ScannerModuleRef module = std::move(it->second);
    liveLists().erase(it);
    if (module->releaseScannerList != nullptr) module->releaseScannerList(list);
}
