/*
 * Gives the tests a data source bundle on disk and a simulated scanner behind the usual module
 * interface. The bundle is built once per process in a temporary folder. A LinkedBundles object
 * installs a scenario and a loader whose modules count each call before passing it to the
 * simulation, and its destructor takes both away again. SimConnection builds on that: it lists the
 * scanners, creates one from the first descriptor and opens a session. Scenario, loader and
 * counters are shared by the whole process, so only one such set-up can be in force at a time.
 */
#include "ScannerFixtures.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "Halvo/Core/Base/DataSource.h"
#include "HalvoScanner/SimBundle.h"
#include "Platform/Bundle.h"
#include "Platform/PropertyList.h"

namespace HalvoScannerTest {
namespace {

Kez::Platform::Array* usbList(const void* request) {
    ++LinkedBundles::usb().lists;
    LinkedBundles::usb().lastRequest.kind = kScannerKindUSB;
    // The request holds the form part alone, without a kind, so the kind recorded above comes from
    // which wrapper was called.
    std::memcpy(&LinkedBundles::usb().lastRequest.form, request, sizeof(SScannerDesc::form));
    return KezSim::Bundle::CreateScannerList(kScannerKindUSB, request);
}
Kez::Platform::Array* networkList(const void* request) {
    ++LinkedBundles::network().lists;
    LinkedBundles::network().lastRequest.kind = kScannerKindNetwork;
    std::memcpy(&LinkedBundles::network().lastRequest.form, request, sizeof(SScannerDesc::form));
    return KezSim::Bundle::CreateScannerList(kScannerKindNetwork, request);
}
// The simulation has one release function for both kinds, so separate wrappers are what lets a
// test see that a list went back through the module it came from.
void usbReleaseList(Kez::Platform::Array* list) {
    ++LinkedBundles::usb().listReleases;
    KezSim::Bundle::ReleaseScannerList(list);
}
void networkReleaseList(Kez::Platform::Array* list) {
    ++LinkedBundles::network().listReleases;
    KezSim::Bundle::ReleaseScannerList(list);
}
// Counted before the call is passed on, so an attempt that yields no scanner counts as well.
CScannerTransport* usbScanner(const Kez::Platform::Bytes* descriptor) {
    ++LinkedBundles::usb().scanners;
    return KezSim::Bundle::CreateScanner(descriptor);
}
CScannerTransport* networkScanner(const Kez::Platform::Bytes* descriptor) {
    ++LinkedBundles::network().scanners;
    return KezSim::Bundle::CreateScanner(descriptor);
}
void usbRelease(CScannerTransport* transport) {
    ++LinkedBundles::usb().scannerReleases;
    KezSim::Bundle::ReleaseScanner(transport);
}
void networkRelease(CScannerTransport* transport) {
    ++LinkedBundles::network().scannerReleases;
    KezSim::Bundle::ReleaseScanner(transport);
}

// Each call makes a new module, but the functions in it write to the shared counters, so counts
// add up across modules of one kind. A kind other than USB gets the network functions.
ScannerModuleRef linkedModule(std::uint32_t kind) {
    auto module = std::make_shared<CScannerModule>();
    const bool usb = kind == kScannerKindUSB;
    module->createScannerList = usb ? usbList : networkList;
    module->releaseScannerList = usb ? usbReleaseList : networkReleaseList;
    module->createScanner = usb ? usbScanner : networkScanner;
    module->releaseScanner = usb ? usbRelease : networkRelease;
    return module;
}

// mkdtemp writes the unique name over the X characters in place, so the pattern itself becomes the
// folder's path.
std::string tempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvo-scanner-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace

// The object is deliberately never deleted: the exit handler its constructor registers still reads
// m_path, and a plain static object would be destroyed before that handler runs.
SourceBundle& SourceBundle::get() {
    static SourceBundle* bundle = new SourceBundle;
    return *bundle;
}

SourceBundle::SourceBundle() : m_path(tempFolder() + "/Halvo.ds") {
    using namespace Kez::Platform;
    const std::string contents = m_path + "/Contents/";
    // The folders come first, because opening a file stream does not create them.
    std::filesystem::create_directories(contents + "Linux");
    std::filesystem::create_directories(contents + "Frameworks");
    const auto usb = Dictionary::make(
        {{"IOUSBDevice", Value(Array::make({Value(Dictionary::make({{"vendor", Value("F0C5")},
                                                                      {"product", Value("0A10")}}))}))}});
    const auto info = PropertyList::write(Value(Dictionary::make({{"CFBundleIdentifier", Value(kDataSourceIdentifier)},
                                                                  {"CFBundleExecutable", Value("Halvo")},
                                                                  {"usb", Value(usb)}})),
                                          PropertyList::Format::Xml);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // well before the bundle is opened below.
    std::ofstream(contents + "Info.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(info->data()), static_cast<std::streamsize>(info->size()));
    std::ofstream(contents + "Linux/Halvo") << "stand-in";
    linkStaged();
    // The staged bundle's texts, so alerts show what a user reads.
    std::filesystem::create_directories(contents + "Resources");
    // A failed copy is ignored, so the fixture also works without the staged texts.
    std::error_code ignored;
    std::filesystem::copy(std::string(HALVO_DS_STAGE_DIR) + "/Contents/Resources/en.lproj",
                          contents + "Resources/en.lproj", std::filesystem::copy_options::recursive, ignored);
    if (!Bundle::open(m_path)) throw std::runtime_error("the data source's fixture bundle does not open");
    // The folder stays for the process, as bundles stay loaded from it, and
    // goes at its exit (the process's own, not a forked child's): a run of
    // the suite, a process a test, left one a test behind.
    static const pid_t owner = ::getpid();
    // Removing the tree deletes the links in Frameworks themselves and does not follow them, so
    // the staged bundles stay.
    std::atexit([] {
        if (::getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(get().m_path).parent_path(), ignored);
    });
}

void SourceBundle::link(const std::string& file, const std::string& target) {
    // Creating a link fails when the name is taken, so the old one goes first. That lets a test
    // point a name at another target.
    unlink(file);
    std::filesystem::create_directory_symlink(target, m_path + "/Contents/Frameworks/" + file);
}

void SourceBundle::unlink(const std::string& file) {
    std::error_code ignored;
    std::filesystem::remove(m_path + "/Contents/Frameworks/" + file, ignored);
}

// Also puts both links back after a test has changed or removed them.
void SourceBundle::linkStaged() {
    for (const char* file : {"QZUSBScanner.bundle", "QZNetworkScanner.bundle"}) link(file, staged(file));
}

std::string SourceBundle::staged(const std::string& file) {
    return std::string(HALVO_DS_STAGE_DIR) + "/Contents/Frameworks/" + file;
}

LinkedBundles::LinkedBundles(const KezSim::Scenario& scenario) {
    // The counters outlive each object, so they are cleared here for every test to count from
    // zero.
    usb() = {};
    network() = {};
    KezSim::Bundle::SetScenario(scenario);
    CDocUniversalScanner::SetModuleLoader(linkedModule);
}

LinkedBundles::~LinkedBundles() {
    CDocUniversalScanner::SetModuleLoader({});
    KezSim::Bundle::SetScenario(std::nullopt);
}

ModuleCalls& LinkedBundles::usb() {
    static ModuleCalls calls;
    return calls;
}

ModuleCalls& LinkedBundles::network() {
    static ModuleCalls calls;
    return calls;
}

// The bundles must be in place before the body runs, since the list request goes through the
// installed loader.
SimConnection::SimConnection(const KezSim::Scenario& scenario) : m_bundles(scenario) {
    const SScannerDesc request = Request(kScannerKindUSB);
    Kez::Platform::Array* list = CDocUniversalScanner::CreateScannerList(&request);
    if (list == nullptr || list->empty()) throw std::runtime_error("the simulated bundle lists no scanner");
    // The scanner is built from the descriptor while the list still owns those bytes; the list is
    // released only afterwards.
    m_scanner = std::make_unique<COrvaQZ>(list->at(0).bytes());
    CDocUniversalScanner::ReleaseScannerList(list);
    m_transport = dynamic_cast<KezSim::SimTransport*>(m_scanner->Transport());
    if (m_transport == nullptr) throw std::runtime_error("no simulated transport");
    // With a non-zero openStatus the session is left unopened, so a test can make the failing call
    // itself.
    if (scenario.openStatus == 0 && m_scanner->OpenSession() != 0) throw std::runtime_error("open failed");
}

// Gives a default record when nothing has been sent yet.
KezSim::CommandRecord SimConnection::last() const {
    const std::vector<KezSim::CommandRecord> commands = m_transport->engine().commands();
    return commands.empty() ? KezSim::CommandRecord{} : commands.back();
}

// Other kinds of event in the log are passed over; the opcode is the first byte of the command
// block.
int CountOpcode(SimConnection& c, std::uint8_t opcode) {
    int n = 0;
    for (const KezSim::CommandRecord& r : c.engine().commands())
        if (r.event == KezSim::Event::Command && r.cdb[0] == opcode) ++n;
    return n;
}

SScannerDesc Request(std::uint32_t kind) {
    SScannerDesc request{};
    request.kind = kind;
    return request;
}

// Fills up with zeros: two bytes at size 4 gain two. A size below the number of bytes given cuts
// them short.
KezSim::ByteString Padded(std::initializer_list<std::uint8_t> bytes, std::size_t size) {
    KezSim::ByteString out(bytes);
    out.resize(size, 0);
    return out;
}

}  // namespace HalvoScannerTest
