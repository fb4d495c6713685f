// A host as one is written against an installed virtual scanner: it
// includes only the installed KezVSHost.h and links the installed library
// (libOblinVS.so or libTolvanVS.so). Not part of the build: the install test
// (tests/tools/install-data-source.sh) compiles it against a staged install
// (.cc, so that no test program's sources take it in).
//
// installed_host TRANSPORT_FOLDER: probes the simulated scanner through the
// C interface over the installed transport, then makes an object through
// CreateVS and sets and reads its values. Exits 0 and prints "host: ok" when every
// step answers as the header promises, 1 naming the first that does not.
#include <KezVSHost.h>

#include <cstdio>
#include <cstring>

static_assert(sizeof(tagPROBE_INFORMATION) == 40, "the probe record is 40 bytes");
static_assert(VS_FLATBED_ONLY == 102 && VS_PATCHCODE == 89, "the tags keep their numbers");

namespace {

int failed(const char* step) {
    std::fprintf(stderr, "host: %s\n", step);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: installed_host TRANSPORT_FOLDER\n");
        return 2;
    }
    unsigned char tur[6] = {0};
    unsigned char inquiry[6] = {0x12, 0, 0, 0, 64, 0};
    unsigned char answer[64] = {};

    if (std::strcmp(Version(), "1.4.11806.05001") != 0) return failed("Version");
    if (VSInit() != 0) return failed("VSInit");
    if (VSExecNone(tur, 6) != 4 || VSIsScanning() != 4) return failed("entries before the probe");

    SetLocation(argv[1]);
    tagPROBE_INFORMATION record{};
    record.dwSize = sizeof record;
    record.szProductName = "host";
    if (VSProbeEx(&record) != 0) return failed("VSProbeEx over the installed transport");
    if (VSExecRead(inquiry, 6, answer, sizeof answer) != 0 || answer[0] != 6) return failed("INQUIRY");
    if (VSExecNone(tur, 6) != 0 || VSIsScanning() != 0) return failed("TEST UNIT READY");
    VSTerminate();
    VSUninit();

    IVS* vs = nullptr;
    if (CreateVS(&vs, &record) != 0 || vs == nullptr) return failed("CreateVS");
    // Through the slots of each kind: a value, a window's value, a query
    // that asks nothing of the scanner. (A simulated object, which the
    // user's marker in /tmp selects, answers these the same.)
    vs->set(VS_SIDE, 1);
    if (vs->get(VS_SIDE) != 1 || vs->scanning() != 0) return failed("a stored value");
    vs->setmulti(VS_BRIGHTNESS, 140, -1);
    if (vs->getmulti(VS_BRIGHTNESS, -1) != 140 || vs->getmulti(VS_BRIGHTNESS, 1) != 0)
        return failed("a back window's value");
    if (vs->Release() != 0) return failed("Release");
    std::printf("host: ok\n");
    return 0;
}
