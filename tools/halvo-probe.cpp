// halvo-probe: connects to the first scanner that a scanner bundle of the
// data source bundle lists and prints its INQUIRY answer and vendor page
// F0h; then reserves it, checks it as a scan start without a record does
// and prints its maximum scan length and width and its service counts. Without options it uses the USB bundle of the data source bundle
// staged in the build tree, which holds the simulated scanner.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Halvo/Core/Base/DataSource.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Platform/Bundle.h"
#include "ScenarioCheck.h"

namespace {

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: halvo-probe [--source DIR] [--usb VENDOR:PRODUCT | --network ADDRESS:PORT]\n"
                 "\n"
                 "Loads a scanner bundle from the Frameworks folder of the data source bundle DIR\n"
                 "(default: the one staged in the build tree it was built in), connects to the\n"
                 "first scanner it lists and prints the\n"
                 "scanner's INQUIRY answer and its vendor page F0h; then reserves the scanner,\n"
                 "checks it as a scan start does and prints MaxScanLength (micrometres),\n"
                 "MaxScanWidth (1/1200 inch) and ServiceData (total, roller and pad counts).\n"
                 "The scanner bundles built here\n"
                 "are simulated: they reach the simulated Halvo scanner (KEZ_SIM_SCENARIO names\n"
                 "its scenario file), never a real scanner over USB or the network.\n"
                 "\n"
                 "  --source DIR              the data source bundle\n"
                 "  --usb VENDOR:PRODUCT      ask the USB bundle for these ids (hexadecimal; default 0:0)\n"
                 "  --network ADDRESS:PORT    ask the network bundle for this scanner\n"
                 "  --help                    this text\n"
                 "\n"
                 "Exit status: 0 the scanner answered, 1 it could not be reached or a\n"
                 "command failed (a scenario that cannot be used is named with its line\n"
                 "before the scanner starts), 2 the command line was wrong.\n"
                 "\n"
                 "Examples:\n"
                 "  halvo-probe\n"
                 "  KEZ_SIM_SCENARIO=scenario halvo-probe --source build/release/Halvo.ds\n");
}

// The caller's format goes straight to fprintf, so it must hold exactly one %s for detail. The
// fixed return value lets main report and leave in one statement.
int fail(const char* format, const char* detail) {
    std::fprintf(stderr, "halvo-probe: ");
    std::fprintf(stderr, format, detail);
    std::fputc('\n', stderr);
    return 1;
}

// "A:B" into its two parts; false without a ':' or with an empty part.
bool split(const std::string& text, std::string* a, std::string* b) {
    // The last colon divides, so colons inside the first part stay with it: "::1:9100" becomes
    // "::1" and "9100". ":5" and "5:" are refused, and a and b are then left as they were.
    const std::string::size_type colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    *a = text.substr(0, colon);
    *b = text.substr(colon + 1);
    return true;
}

// The whole text must be one number no greater than max, or out stays unchanged. In base 16, "1F"
// gives 31, while "1G" stops at the G and is refused.
bool number(const std::string& text, int base, unsigned long max, unsigned long* out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, base);
    // strtoul reports no error for empty text, where end already stands on the closing zero, and
    // it accepts a minus sign by wrapping the value round, so both are tested here. A number too
    // large for unsigned long comes back as ULONG_MAX, which the comparison with max refuses.
    if (text.empty() || text[0] == '-' || *end != '\0' || v > max) return false;
    *out = v;
    return true;
}

bool parseUsb(const std::string& text, SScannerDesc* request) {
    std::string vendor, product;
    unsigned long v = 0, p = 0;
    // Both ids are parsed into locals first, so a wrong second id leaves the request untouched.
    // The limit of FFFF keeps the 16-bit casts below from dropping digits.
    if (!split(text, &vendor, &product) || !number(vendor, 16, 0xFFFF, &v) || !number(product, 16, 0xFFFF, &p))
        return false;
    request->kind = kScannerKindUSB;
    request->form.usb = {static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(p)};
    return true;
}

bool parseNetwork(const std::string& text, SScannerDesc* request) {
    std::string address, port;
    unsigned long p = 0;
    // The address must be at least one character shorter than its field, so that the memset below
    // leaves a closing zero after the copied bytes. In a 16-byte field, 15 characters would be the
    // longest address taken.
    if (!split(text, &address, &port) || address.size() >= sizeof request->form.network.address ||
        !number(port, 10, 0xFFFF, &p))
        return false;
    request->kind = kScannerKindNetwork;
    std::memset(&request->form.network, 0, sizeof request->form.network);
    std::memcpy(request->form.network.address, address.data(), address.size());
    request->form.network.port = static_cast<std::uint16_t>(p);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string source = HALVO_DS_STAGE_DIR;
    // Zeroed and marked as USB, the request already stands for the ids 0:0 when neither --usb nor
    // --network is given. Both options write into this one object, so the later one on the command
    // line decides the kind.
    SScannerDesc request{};
    request.kind = kScannerKindUSB;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            usage(stdout);
            return 0;
        }
        if (i + 1 >= argc || (option != "--source" && option != "--usb" && option != "--network")) {
            usage(stderr);
            return 2;
        }
        const std::string value = argv[++i];
        // The parsers run inside the conditions: a good value makes its branch false and the loop
        // goes on with the request already filled.
        if (option == "--source") {
            source = value;
        } else if (option == "--usb" && !parseUsb(value, &request)) {
            std::fprintf(stderr,
                         "halvo-probe: --usb takes VENDOR:PRODUCT, two hexadecimal ids from 0 to FFFF (as 0:0), "
                         "not \"%s\"\n",
                         value.c_str());
            return 2;
        } else if (option == "--network" && !parseNetwork(value, &request)) {
            std::fprintf(stderr,
                         "halvo-probe: --network takes ADDRESS:PORT, an address of at most %zu characters and a "
                         "port from 0 to 65535, not \"%s\"\n",
                         sizeof request.form.network.address - 1, value.c_str());
            return 2;
        }
    }

    if (std::string why; !KezTools::scenarioUsable("", "halvo", why)) return fail("%s", why.c_str());
    std::shared_ptr<Kez::Platform::Bundle> bundle = Kez::Platform::Bundle::open(source);
    if (!bundle) return fail("%s is not a bundle (an Info.plist naming an executable in Contents/Linux)", source.c_str());
    if (bundle->identifier() != kDataSourceIdentifier)
        return fail("%s is not the data source bundle", source.c_str());

    const char* file = CDocUniversalScanner::BundleFileName(request.kind);
    Kez::Platform::Array* list = CDocUniversalScanner::CreateScannerList(&request);
    if (list == nullptr) return fail("no usable %s in the data source's Frameworks folder", file);
    // The list has to go back through ReleaseScannerList on both paths from here: on this early
    // return, and once its first entry has been used to construct the scanner. Nothing after that
    // second release may use it.
    if (list->empty()) {
        CDocUniversalScanner::ReleaseScannerList(list);
        return fail("%s finds no scanner", file);
    }
    COrvaQZ scanner(list->at(0).bytes());
    CDocUniversalScanner::ReleaseScannerList(list);

    if (std::uint32_t result = scanner.OpenSession()) {
        std::fprintf(stderr, "halvo-probe: cannot open the connection: 0x%X\n", result);
        return 1;
    }
    // Room for the 8, 16 and 4 characters of the standard INQUIRY texts and one more each; the
    // zero fill keeps a full-length text terminated for printf.
    char vendor[9] = {}, product[17] = {}, revision[5] = {};
    unsigned char type = 0;
    SDeviceCapabilty page{};
    std::uint32_t result = scanner.SenseRecovery(scanner.ExecInquiry(vendor, product, revision, &type));
    if (result == 0) result = scanner.SenseRecovery(scanner.ExecInquiryEx(&page));
    if (result != 0) {
        scanner.CloseSession();
        std::fprintf(stderr, "halvo-probe: INQUIRY failed: 0x%X\n", result);
        return 1;
    }
    std::uint32_t maxLength = 0, maxWidth = 0, service[3] = {};
    // step is set before each command, and a block is entered only while result is 0, so after a
    // failure step still names the command that failed. If StartScan fails, the three GetStatus
    // calls are skipped and the last message reads "the scan start's check failed".
    const char* step = "reserving the scanner";
    result = scanner.ReserveScan();
    if (result == 0) {
        step = "the scan start's check";
        result = scanner.StartScan(nullptr);
    }
    if (result == 0) {
        step = "MaxScanLength";
        result = scanner.GetStatus("MaxScanLength", &maxLength);
    }
    if (result == 0) {
        step = "MaxScanWidth";
        result = scanner.GetStatus("MaxScanWidth", &maxWidth);
    }
    if (result == 0) {
        step = "ServiceData";
        result = scanner.GetStatus("ServiceData", service);
    }
    // These run after a failed step too, undoing the opening in reverse order. Their results are
    // not stored, so result keeps the first failure for the report at the end.
    scanner.FinishScan();
    scanner.ReleaseScan();
    scanner.CloseSession();
    std::printf("bundle:       %s (simulated scanner)\n", file);
    std::printf("vendor:       \"%s\"\n", vendor);
    std::printf("product:      \"%s\"\n", product);
    std::printf("revision:     \"%s\"\n", revision);
    std::printf("device type:  %u\n", type);
    std::printf("basic dpi:    %u x %u\n", page.wBasicXResolution, page.wBasicYResolution);
    std::printf("window dots:  %u x %u\n", page.dwWindowWidth, page.dwWindowLength);
    // A resolution of 0 would mean a division by zero, so the line is left out then. Widening
    // comes before the multiplication because 4,000,000 dots times 1200 is 4,800,000,000, more
    // than 32 bits hold. For 5100 dots at 600 dpi the result is 5100 * 1200 / 600 = 10200, or 8.5
    // inches.
    if (page.wBasicXResolution != 0 && page.wBasicYResolution != 0) {
        std::printf("window 1/1200 inch: %llu x %llu\n",
                    static_cast<unsigned long long>(page.dwWindowWidth) * 1200 / page.wBasicXResolution,
                    static_cast<unsigned long long>(page.dwWindowLength) * 1200 / page.wBasicYResolution);
    }
    std::printf("ultrasonic double-feed detection: %s\n", page.bUltrasonic != 0 ? "yes" : "no");
    std::printf("reserve required: %u\n", page.bReserveRequired);
    // Tested after the INQUIRY lines, so these still reach stdout when a later step failed.
    if (result != 0) {
        std::fprintf(stderr, "halvo-probe: %s failed: 0x%X\n", step, result);
        return 1;
    }
    std::printf("MaxScanLength: %u\n", maxLength);
    std::printf("MaxScanWidth: %u\n", maxWidth);
    std::printf("ServiceData: %u %u %u\n", service[0], service[1], service[2]);
    return 0;
}
