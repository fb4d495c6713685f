/* A host of the Pavik's virtual scanner that reads patch codes itself: it
 * links none of the package's libraries, loads the deliverable with dlopen,
 * finds the patch-code search by name and runs it over a gray page.
 *
 * patch_host LIBRARY SHEET.pgm DPI C0 C1 C2 C3: reads the binary PGM SHEET
 * at DPI dots per inch and expects code Cn (0 for none) when the lines run
 * in orientation n (0 down, 1 left, 2 up, 3 right). Exits 0 and prints
 * "host: ok" when every answer is the expected one, 1 naming the first that
 * is not, 2 on wrong arguments. */
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "HostImage.h"

/* The search record as the host lays it out. */
struct patch_search {
    uint32_t ulSize;
    int32_t lThreshold;
    int64_t lLeft;
    int64_t lTop;
    int64_t lRight;
    int64_t lBottom;
    int32_t nOrientation;
    uint32_t uiEnabled;
    int32_t nDetected;
    uint32_t uiPadding;
};
_Static_assert(sizeof(struct patch_search) == 56, "search record is 56 bytes");
_Static_assert(offsetof(struct patch_search, nOrientation) == 40, "orientation at 40");
_Static_assert(offsetof(struct patch_search, nDetected) == 48, "result at 48");

typedef int (*detect_fn)(const struct image_descriptor*, struct patch_search*);
typedef int (*area_fn)(long, long, int*, int*, int*);

static int failed(const char* step) {
    fprintf(stderr, "host: %s\n", step);
    return 1;
}

/* The next header number of a PGM, past blanks and comments; -1 when none. */
static long pgm_number(FILE* f) {
    int c = fgetc(f);
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = fgetc(f);
        if (c != '#') break;
        while (c != EOF && c != '\n') c = fgetc(f);
    }
    long n = 0;
    int digits = 0;
    while (c >= '0' && c <= '9' && digits < 9) {
        n = n * 10 + (c - '0');
        ++digits;
        c = fgetc(f);
    }
    /* One blank ends the number (and, after the maximum, the header). */
    if (digits == 0 || (c != ' ' && c != '\t' && c != '\r' && c != '\n')) return -1;
    return n;
}

/* The pixels of a binary 8-bit PGM, or null. */
static unsigned char* read_pgm(const char* path, long* width, long* height) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) {
        fprintf(stderr, "host: cannot open %s: %s\n", path, strerror(errno));
        return NULL;
    }
    unsigned char* pixels = NULL;
    char magic[2];
    if (fread(magic, 1, 2, f) == 2 && magic[0] == 'P' && magic[1] == '5') {
        const long w = pgm_number(f), h = pgm_number(f), max = pgm_number(f);
        if (w > 0 && h > 0 && max == 255 && w <= 65535 && h <= 65535) {
            const size_t size = (size_t)w * (size_t)h;
            pixels = malloc(size);
            if (pixels != NULL && fread(pixels, 1, size, f) != size) {
                free(pixels);
                pixels = NULL;
            }
            *width = w;
            *height = h;
        }
    }
    fclose(f);
    if (pixels == NULL) fprintf(stderr, "host: %s is not a whole 8-bit binary PGM\n", path);
    return pixels;
}

int main(int argc, char** argv) {
    if (argc != 8) {
        fprintf(stderr, "usage: patch_host LIBRARY SHEET.pgm DPI C0 C1 C2 C3\n"
                        "Loads a virtual-scanner library and reads a sheet's patch code through its exports.\n");
        return 2;
    }
    const long dpi = strtol(argv[3], NULL, 10);
    int expected[4];
    for (int i = 0; i < 4; ++i) expected[i] = (int)strtol(argv[4 + i], NULL, 10);
    if (dpi <= 0) {
        fprintf(stderr, "host: DPI must be positive\n");
        return 2;
    }

    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "host: %s\n", dlerror());
        return 1;
    }
    detect_fn DetectPatchCode = (detect_fn)dlsym(library, "DetectPatchCode");
    area_fn GetPatchSearchArea = (area_fn)dlsym(library, "GetPatchSearchArea");
    if (DetectPatchCode == NULL) return failed("no export DetectPatchCode");
    if (GetPatchSearchArea == NULL) return failed("no export GetPatchSearchArea");

    /* int(3.75 b), int(0.22 a), int(0.22 b); a null pointer is skipped. */
    int area[3] = {-1, -1, -1};
    if (GetPatchSearchArea(1000, 400, &area[0], &area[1], &area[2]) != 0) return failed("GetPatchSearchArea failed");
    if (area[0] != 1500 || area[1] != 220 || area[2] != 88) {
        fprintf(stderr, "host: search area %d %d %d, expected 1500 220 88\n", area[0], area[1], area[2]);
        return 1;
    }
    area[1] = -1;
    if (GetPatchSearchArea(300, 300, &area[0], NULL, &area[2]) != 0 || area[0] != 1125 || area[1] != -1 ||
        area[2] != 66)
        return failed("GetPatchSearchArea with a null pointer");

    long width = 0, height = 0;
    unsigned char* pixels = read_pgm(argv[2], &width, &height);
    if (pixels == NULL) return 1;
    struct image_descriptor image = {104, pixels, 0, 0, width, height, width, (uint64_t)width * (uint64_t)height,
                                     8, 1, 0, 0, dpi, dpi};

    /* No record: refused, and a record of an unknown direction too. */
    if (DetectPatchCode(&image, NULL) != 87) return failed("DetectPatchCode took a null record");
    struct patch_search bad = {56, 128, 0, 0, width, height, 4, 0x3F, -1, 0};
    if (DetectPatchCode(&image, &bad) != 87 || bad.nDetected != -1)
        return failed("DetectPatchCode took orientation 4 or wrote its record");

    int status = 0;
    for (int orientation = 0; orientation < 4; ++orientation) {
        struct patch_search search = {56, 128, 0, 0, width, height, orientation, 0x3F, -1, 0};
        const int r = DetectPatchCode(&image, &search);
        printf("orientation %d: code %d\n", orientation, search.nDetected);
        if (r != 0 || search.nDetected != expected[orientation]) {
            fprintf(stderr, "host: orientation %d answered %d with code %d, expected code %d\n", orientation, r,
                    search.nDetected, expected[orientation]);
            status = 1;
        }
    }
    /* A code the record does not enable is not reported. */
    for (int orientation = 0; orientation < 4 && status == 0; ++orientation) {
        if (expected[orientation] == 0) continue;
        struct patch_search search = {56, 128, 0, 0, width, height, orientation,
                                      0x3Fu & ~(1u << (expected[orientation] - 1)), -1, 0};
        if (DetectPatchCode(&image, &search) != 0 || search.nDetected == expected[orientation])
            status = failed("DetectPatchCode reported a code it was not asked for");
    }
    free(pixels);
    dlclose(library);
    if (status == 0) printf("host: ok\n");
    return status;
}
