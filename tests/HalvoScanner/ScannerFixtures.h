// Fixtures of the scanner-connection tests: the data source's bundle with
// links in its Frameworks folder (to the simulated bundles staged in the
// build tree, or to whatever a test wants there), the simulated bundles
// linked into the process as a module loader that counts its calls, and a
// connection to an in-process simulated Halvo scanner.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Halvo/Core/Connection/OrvaQZ.h"
#include "HalvoScanner/SimTransport.h"
#include "SimScanner/Halvo.h"
#include "SimScanner/Scenario.h"
#include "support/SimScenario.h"

namespace HalvoScannerTest {

// A scenario for the simulated Halvo.
inline KezSim::Scenario halvoScenario(const std::string& text) { return KezTest::scenarioOf("halvo", text); }
// One with its pages in the feeder.
inline KezSim::Scenario feeder(const std::string& lines) { return halvoScenario("page feeder\n" + lines); }

// The data source's bundle, made and opened once per process: Info.plist
// with the data source's identifier, a stand-in executable, and in
// Frameworks links named after the scanner bundles.
class SourceBundle {
public:
    static SourceBundle& get();
    const std::string& path() const { return m_path; }
    // Points Frameworks/<file> at `target` (a bundle folder).
    void link(const std::string& file, const std::string& target);
    void unlink(const std::string& file);
    // Both scanner bundles linked to the staged simulated ones.
    void linkStaged();
    static std::string staged(const std::string& file);

private:
    SourceBundle();
    std::string m_path;
};

// Calls of a linked module's four functions.
struct ModuleCalls {
    int lists = 0;
    int listReleases = 0;
    int scanners = 0;
    int scannerReleases = 0;
    SScannerDesc lastRequest{};  // the form of the last list asked for
};

// Installs the simulated bundles, linked into the process, as the module
// loader (one module per kind, each counting its calls) and a scenario for
// them; both go when it does.
class LinkedBundles {
public:
    explicit LinkedBundles(const KezSim::Scenario& scenario = {});
    ~LinkedBundles();
    LinkedBundles(const LinkedBundles&) = delete;
    LinkedBundles& operator=(const LinkedBundles&) = delete;

    static ModuleCalls& usb();
    static ModuleCalls& network();
};

// An open connection to an in-process simulated scanner of `scenario`.
class SimConnection {
public:
    explicit SimConnection(const KezSim::Scenario& scenario = {});
    COrvaQZ& scanner() { return *m_scanner; }
    KezSim::SimTransport& transport() { return *m_transport; }
    KezSim::Engine& engine() { return m_transport->engine(); }
    KezSim::HalvoPersonality& halvo() { return dynamic_cast<KezSim::HalvoPersonality&>(*engine().personality()); }
    // The last command the scanner saw.
    KezSim::CommandRecord last() const;

private:
    LinkedBundles m_bundles;
    std::unique_ptr<COrvaQZ> m_scanner;
    KezSim::SimTransport* m_transport = nullptr;
};

// How many commands of `opcode` the connection's scanner has seen.
int CountOpcode(SimConnection& c, std::uint8_t opcode);

// A request for a kind's scanner list with zero ids or address.
SScannerDesc Request(std::uint32_t kind);

// `bytes` padded with zeros to `size`.
KezSim::ByteString Padded(std::initializer_list<std::uint8_t> bytes, std::size_t size);

}  // namespace HalvoScannerTest
