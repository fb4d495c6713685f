/* A host of the virtual scanner as an outside driver is: it links none of
 * the package's libraries, loads a deliverable with dlopen, finds the C
 * interface by name and probes the simulated scanner through it.
 *
 * vs_host LIBRARY TRANSPORT_FOLDER: exits 0 and prints "host: ok" when
 * every step answers as the interface promises, 1 naming the first step
 * that does not, 2 on wrong arguments. */
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* The probe record as the host lays it out. */
struct probe_information {
    /* Carries the record's own size; main sets it to sizeof record, 40, before the probe. */
    uint64_t dwSize;
    const char* szProductName;
    void* pSti;
    uint8_t SimulationMode;
    /* Spells out the gap after SimulationMode at offset 24: 24 + 1 + 7 puts reserved at 32. */
    uint8_t padding[7];
    void* reserved;
};
/* A layout that drifts, for instance with 4-byte pointers, stops the build here instead of handing
   the library a misread record. */
_Static_assert(sizeof(struct probe_information) == 40, "probe record is 40 bytes");
_Static_assert(offsetof(struct probe_information, pSti) == 16, "pSti at 16");
_Static_assert(offsetof(struct probe_information, reserved) == 32, "reserved at 32");

typedef const char* (*version_fn)(void);
typedef long (*init_fn)(void);
typedef void (*void_fn)(void);
typedef long (*probe_fn)(struct probe_information*);
typedef long (*data_fn)(unsigned char*, unsigned long, unsigned char*, unsigned long);
typedef long (*none_fn)(unsigned char*, unsigned long);
typedef void (*location_fn)(const char*);
typedef const char* (*text_fn)(long);

/* Returns 1 so that main can report a step and exit with that status in one statement. */
static int failed(const char* step) {
    fprintf(stderr, "host: %s\n", step);
    return 1;
}

/* Names a missing export on stderr and returns null; ending the run is left to the caller. */
static void* need(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == NULL) fprintf(stderr, "host: no export %s\n", name);
    return symbol;
}

int main(int argc, char** argv) {
    if (argc != 3 || strcmp(argv[1], "--help") == 0) {
        fprintf(stderr, "usage: vs_host LIBRARY TRANSPORT_FOLDER\n"
                        "Loads a virtual-scanner library and probes its scanner through the C interface.\n");
        return 2;
    }
    /* RTLD_NOW resolves the library's undefined functions at load, so a missing dependency fails
       here and not at a later call. RTLD_LOCAL keeps its symbols out of the global scope; they are
       looked up through the handle. */
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "host: %s\n", dlerror());
        return 1;
    }
    static const char* const names[] = {"Version", "VSInit", "VSUninit", "VSProbeEx", "VSTerminate", "VSCommand",
                                        "VSExecWrite", "VSExecRead", "VSExecNone", "VSIsScanning", "SetLocation",
                                        "ErrorCodetoString", "sense2vserror", "has_flatbed", "no_feeder"};
    /* Covers exports that are never called below too, such as VSExecWrite and has_flatbed. Since a
       missing name ends the run here, the lookups that follow go without null checks. */
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        if (need(library, names[i]) == NULL) return 1;

    version_fn Version = (version_fn)need(library, "Version");
    init_fn VSInit = (init_fn)need(library, "VSInit");
    void_fn VSUninit = (void_fn)need(library, "VSUninit");
    void_fn VSTerminate = (void_fn)need(library, "VSTerminate");
    probe_fn VSProbeEx = (probe_fn)need(library, "VSProbeEx");
    data_fn VSCommand = (data_fn)need(library, "VSCommand");
    data_fn VSExecRead = (data_fn)need(library, "VSExecRead");
    none_fn VSExecNone = (none_fn)need(library, "VSExecNone");
    init_fn VSIsScanning = (init_fn)need(library, "VSIsScanning");
    location_fn SetLocation = (location_fn)need(library, "SetLocation");
    text_fn ErrorCodetoString = (text_fn)need(library, "ErrorCodetoString");

    unsigned char tur[6] = {0};
    /* Byte 4 is the allocation length and matches the buffer that receives the reply: 64 for
       answer, 14 for sense. */
    unsigned char inquiry[6] = {0x12, 0, 0, 0, 64, 0};
    unsigned char request_sense[6] = {0x03, 0, 0, 0, 14, 0};
    unsigned char answer[64];
    unsigned char sense[14];

    if (strcmp(Version(), "1.4.11806.05001") != 0) return failed("Version");
    if (strcmp(ErrorCodetoString(3), "VS2_COVEROPEN") != 0 || strcmp(ErrorCodetoString(12), "unknown") != 0)
        return failed("ErrorCodetoString");
    if (VSInit() != 0) return failed("VSInit");
    /* Until a probe has succeeded these entries answer 4; the last check expects the same after
       VSUninit. */
    if (VSExecNone(tur, 6) != 4 || VSIsScanning() != 4) return failed("entries before the probe");

    SetLocation(argv[2]);
    struct probe_information record;
    /* Zeroing leaves pSti, SimulationMode and reserved null or 0 for the probe. */
    memset(&record, 0, sizeof record);
    record.dwSize = sizeof record;
    record.szProductName = "host";
    if (VSProbeEx(&record) != 0) return failed("VSProbeEx");

    memset(answer, 0, sizeof answer);
    /* Device type 6 is a scanner in SCSI. The buffer was cleared, so a call that returns 0 without
       filling it fails too. */
    if (VSExecRead(inquiry, 6, answer, sizeof answer) != 0 || answer[0] != 6) return failed("INQUIRY");
    if (VSCommand(tur, 6, NULL, 0) != 5) return failed("VSCommand of a code without a processor");
    /* Reads the sense left by the refused VSCommand, so it must come before another command. The
       low four bits of byte 2 are the sense key, 5 for illegal request; byte 12 is the additional
       code. */
    memset(sense, 0, sizeof sense);
    if (VSExecRead(request_sense, 6, sense, sizeof sense) != 0 || (sense[2] & 0x0F) != 5 || sense[12] != 0x26)
        return failed("REQUEST SENSE");
    /* The same six bytes that VSCommand refused with 5 succeed through VSExecNone. */
    if (VSExecNone(tur, 6) != 0) return failed("TEST UNIT READY");
    if (VSIsScanning() != 0) return failed("VSIsScanning");

    VSTerminate();
    /* After VSTerminate the answer is 5; only VSUninit brings back 4. */
    if (VSCommand(inquiry, 6, answer, sizeof answer) != 5) return failed("VSCommand after VSTerminate");
    VSUninit();
    if (VSExecNone(tur, 6) != 4) return failed("entries after VSUninit");
    /* The function pointers dangle from here on, so no export may be called after it. */
    dlclose(library);
    printf("host: ok\n");
    return 0;
}
