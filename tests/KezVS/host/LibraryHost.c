/* A host of the image library's exported routines: it links none of the
 * package's libraries, loads a deliverable with dlopen, finds one routine of
 * each exported family by name and runs it over small drawn pages, printing
 * a line a family with the routine's result and a digest of what it wrote.
 *
 * library_host LIBRARY EXPECTED: every line must be equal to the file
 * EXPECTED's; exits 0 and prints "host: ok" when they are, 1 naming the
 * first family that differs or cannot be run, 2 on wrong arguments.
 * library_host - --write FILE: takes the routines from the program itself
 * (the build that links the static library and exports its names) and
 * writes the lines into FILE, for the loaded libraries to be held to.
 *
 * The host lays the records out itself, by their byte positions; it takes
 * only the codec's record types from <jpeglib.h> (it links no codec). */
#include <dlfcn.h>
#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

#include "HostImage.h"

enum { kSide = 160, kDpi = 300 };

static void* g_library;
static FILE* g_expected;
static FILE* g_out;
static int g_failed;

/* FNV-1a over bytes, continued from `h`. */
static uint64_t digest(uint64_t h, const void* data, size_t n) {
    const unsigned char* p = data;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}
static const uint64_t kDigestStart = 0xcbf29ce484222325ULL;

/* A descriptor's pixel rows (lSync apart, the bytes the width covers). */
static uint64_t digest_rows(const struct image_descriptor* img) {
    const int64_t row = (img->lWidth * img->lBps * img->lSpp + 7) / 8;
    uint64_t h = digest(kDigestStart, &img->lHeight, sizeof img->lHeight);
    for (int64_t y = 0; y < img->lHeight; ++y)
        h = digest(h, (const unsigned char*)img->lpImage + y * img->lSync, (size_t)row);
    return h;
}

static void put32(unsigned char* rec, size_t at, uint32_t v) { memcpy(rec + at, &v, sizeof v); }
static void put64(unsigned char* rec, size_t at, int64_t v) { memcpy(rec + at, &v, sizeof v); }
static void putptr(unsigned char* rec, size_t at, void* v) { memcpy(rec + at, &v, sizeof v); }

/* A zero-filled image of the host's own. */
static struct image_descriptor make(int64_t w, int64_t h, int64_t bps, int64_t spp, int64_t dpi) {
    struct image_descriptor img = {104, NULL, 0, 0, w, h, (w * bps * spp + 7) / 8, 0, bps, spp, 0, 0, dpi, dpi};
    img.tImageSize = (uint64_t)(img.lSync * h);
    img.lpImage = calloc(1, img.tImageSize);
    if (img.lpImage == NULL) {
        fputs("host: out of memory\n", stderr);
        exit(1);
    }
    return img;
}

/* A printed page: paper at 235 with dark strokes of text lines, a gray
 * wedge across the bottom, in colour a red block in the strokes' place. */
static struct image_descriptor page(int64_t spp) {
    struct image_descriptor img = make(kSide, kSide, 8, spp, kDpi);
    for (int64_t y = 0; y < kSide; ++y) {
        unsigned char* row = (unsigned char*)img.lpImage + y * img.lSync;
        for (int64_t x = 0; x < kSide; ++x) {
            int v = 235;
            if (y % 16 < 5 && x > 12 && x < 148 && (x / 7 + y / 16) % 5 != 0) v = 30 + (int)((x * 7 + y * 3) % 40);
            if (y >= 136) v = (int)(x * 255 / kSide);
            for (int64_t s = 0; s < spp; ++s) {
                int c = v;
                if (spp == 3 && x >= 40 && x < 90 && y >= 40 && y < 90) c = s == 0 ? 210 : 40;
                row[x * spp + s] = (unsigned char)c;
            }
        }
    }
    return img;
}

static void* find(const char* name) {
    void* f = dlsym(g_library, name);
    if (f == NULL) fprintf(stderr, "host: %s is not exported: %s\n", name, dlerror());
    return f;
}

/* Prints (and with EXPECTED compares) the family's line. */
static void report(const char* family, long result, uint64_t h) {
    char line[200];
    snprintf(line, sizeof line, "%s %ld %016llx\n", family, result, (unsigned long long)h);
    fputs(line, g_out);
    if (g_expected == NULL || g_failed) return;
    char want[200];
    if (fgets(want, sizeof want, g_expected) == NULL || strcmp(want, line) != 0) {
        fprintf(stderr, "host: %s differs from the static library's: %s", family, want);
        g_failed = 1;
    }
}
#define NEED(fn)                                  \
    do {                                          \
        if ((fn) == NULL) {                       \
            report(__func__, -9999, 0);           \
            g_failed = 1;                         \
            return;                               \
        }                                         \
    } while (0)

/* Binarisation handles: a gray page at a fixed slice, the binariser kept in
 * a 32-byte record. */
static void binalize_rect(void) {
    int (*binalize)(struct image_descriptor*, struct image_descriptor*, void*) = find("BinalizeRectEx");
    void (*release)(void*) = find("ReleaseBinalizeHandle");
    NEED(binalize);
    NEED(release);
    struct image_descriptor src = page(1), dst = make(kSide, kSide, 1, 1, kDpi);
    unsigned char rec[32] = {0};
    put32(rec, 0, 32);
    put32(rec, 4, 0);
    put32(rec, 8, 128);
    put32(rec, 12, 128);
    const int r = binalize(&dst, &src, rec);
    release(rec);
    report("BinalizeRectEx", r, digest_rows(&dst));
    free(src.lpImage);
    free(dst.lpImage);
}

/* The threshold-image binarisation as the gray-to-binary stage asks it. */
static void binalize_ithreshold(void) {
    uint32_t (*binalize)(struct image_descriptor*, struct image_descriptor*, void*) = find("Binalize_iThreshold");
    NEED(binalize);
    struct image_descriptor src = page(1), dst = make(kSide, kSide, 1, 1, kDpi);
    unsigned char rec[112] = {0};
    put64(rec, 0, 112);
    const int32_t tuning[] = {256 - 128, 282 - 128, 170, 45, 20, 38, 332, 0};
    for (size_t i = 0; i < 8; ++i) put32(rec, 8 + 4 * i, (uint32_t)tuning[i]);
    const int64_t corners[] = {0, 0, kSide, 0, 0, kSide, kSide, kSide};
    for (size_t i = 0; i < 8; ++i) put64(rec, 48 + 8 * i, corners[i]);
    const uint32_t r = binalize(&dst, &src, rec);
    report("Binalize_iThreshold", (long)r, digest_rows(&dst));
    free(src.lpImage);
    free(dst.lpImage);
}

/* Edge emphasis: a filter made for gray samples, the first band of a page
 * through it (the band comes out shorter by the lines it holds back). */
static void edge_func(void) {
    void* (*create)(void*) = find("CreateEdgeFuncHandle");
    int (*start)(struct image_descriptor*, struct image_descriptor*, void*) = find("EdgeFuncStartEx");
    void (*release)(void*) = find("ReleaseEdgeFuncHandle");
    NEED(create);
    NEED(start);
    NEED(release);
    struct image_descriptor src = page(1), dst = make(kSide, kSide, 8, 1, kDpi);
    unsigned char rec[24] = {0};
    put32(rec, 0, 24);
    put32(rec, 4, 3);
    putptr(rec, 8 + 8, (void*)(uintptr_t)1);
    int r = create(rec) == NULL ? -1000 : 0;
    if (r == 0) r = start(&dst, &src, rec);
    release(rec);
    report("EdgeFuncStartEx", r, digest_rows(&dst));
    free(src.lpImage);
    free(dst.lpImage);
}

/* Colour detection of a whole colour page with the built-in tables (a
 * detector made in the record, run and released). */
static void is_color(void) {
    int (*detect)(struct image_descriptor*, void*) = find("IsColorImage");
    NEED(detect);
    struct image_descriptor src = page(3);
    unsigned char rec[424] = {0};
    put32(rec, 0, 424);
    put64(rec, 32, kSide);
    put64(rec, 40, kSide);
    put64(rec, 48, kDpi);
    put64(rec, 56, kDpi);
    put64(rec, 24, 0); /* create the detector, */
    int r = detect(NULL, rec);
    put64(rec, 24, 5); /* run it over the page, */
    if (r == 0) r = detect(&src, rec);
    const uint64_t h = digest(kDigestStart, rec + 4, 8);
    put64(rec, 24, 4); /* release it */
    detect(NULL, rec);
    report("IsColorImage", r, h);
    free(src.lpImage);
}

/* Gray detection of a whole gray page, tuned as the colour-or-gray stage
 * tunes it. */
static void is_gray(void) {
    uint32_t (*detect)(struct image_descriptor*, void*) = find("IsGrayImage");
    NEED(detect);
    struct image_descriptor src = page(1);
    unsigned char rec[120] = {0};
    put32(rec, 0, 120);
    put64(rec, 24, kSide);
    put64(rec, 32, kSide);
    put64(rec, 40, kDpi);
    put64(rec, 48, kDpi);
    rec[56] = 128;
    put64(rec, 64, 2);
    rec[72] = 220;
    rec[73] = 60;
    rec[74] = 200;
    put64(rec, 88, kSide);
    put64(rec, 104, kDpi * 20 / 254);
    put64(rec, 112, kDpi * 20 / 254);
    const uint32_t r = detect(&src, rec);
    report("IsGrayImage", (long)r, digest(kDigestStart, rec + 4, 8));
    free(src.lpImage);
}

/* The moire record for 300 to 200 dpi over the drawn page. */
static void moire_record(unsigned char* rec, uint32_t type) {
    memset(rec, 0, 136);
    put32(rec, 0, 136);
    put32(rec, 4, type);
    put64(rec, 32, 200);
    put64(rec, 40, 200);
    put64(rec, 48, kSide * 200 / kDpi);
    put64(rec, 56, kSide * 200 / kDpi);
    put64(rec, 64, kDpi);
    put64(rec, 72, kDpi);
    put64(rec, 80, kSide);
    put64(rec, 88, kSide);
}

/* Moire reduction of the whole page, and its horizontal mask alone. */
static void reduce_moire(void) {
    int (*reduce)(struct image_descriptor*, struct image_descriptor*, void*) = find("ReduceMoire");
    int (*mask)(struct image_descriptor*, struct image_descriptor*, void*) = find("MaskFilterH");
    NEED(reduce);
    NEED(mask);
    enum { kCreate = 0, kFirst = 1, kLast = 3, kRelease = 4, kPage = 5 };
    unsigned char rec[136];
    struct image_descriptor src = page(1), dst = make(kSide * 200 / kDpi, kSide * 200 / kDpi + 5, 8, 1, 200);
    moire_record(rec, kCreate);
    int r = reduce(NULL, NULL, rec);
    put32(rec, 4, kPage);
    if (r == 0) r = reduce(&dst, &src, rec);
    put32(rec, 4, kRelease);
    reduce(NULL, NULL, rec);
    report("ReduceMoire", r, digest_rows(&dst));
    free(src.lpImage);
    free(dst.lpImage);

    src = page(3);
    dst = make(kSide, kSide, 8, 3, kDpi);
    moire_record(rec, kCreate);
    r = mask(NULL, NULL, rec);
    put32(rec, 4, kFirst);
    if (r == 0) r = mask(&dst, &src, rec);
    put32(rec, 4, kLast);
    mask(&dst, &src, rec);
    report("MaskFilterH", r, digest_rows(&dst));
    free(src.lpImage);
    free(dst.lpImage);
}

/* Binary halving of the binarised page. */
static void halve(void) {
    int (*binalize)(struct image_descriptor*, struct image_descriptor*, void*) = find("BinalizeRectEx");
    void (*release)(void*) = find("ReleaseBinalizeHandle");
    int (*halve_resolution)(struct image_descriptor*, struct image_descriptor*) = find("HalveResolution");
    NEED(binalize);
    NEED(release);
    NEED(halve_resolution);
    struct image_descriptor gray = page(1), bw = make(kSide, kSide, 1, 1, kDpi), dst = make(kSide / 2, kSide / 2, 1, 1, kDpi / 2);
    unsigned char rec[32] = {0};
    put32(rec, 0, 32);
    put32(rec, 8, 128);
    put32(rec, 12, 128);
    int r = binalize(&bw, &gray, rec);
    release(rec);
    if (r == 0) r = halve_resolution(&dst, &bw);
    report("HalveResolution", r, digest_rows(&dst));
    free(gray.lpImage);
    free(bw.lpImage);
    free(dst.lpImage);
}

/* The whole-page rotation entry (its exported name carries its parameter
 * types): the page cut out along four corners of a slightly turned
 * rectangle, into the paper size the plain entry computes. */
static void rotate(void) {
    int (*paper)(void*) = find("GetRotateImagePaperSize");
    int (*rotate_page)(struct image_descriptor*, struct image_descriptor*, void*) =
        find("_Z15RotateImagePagePN3Kez15tagKEZIMAGEINFOES1_P13tagROTATEINFO");
    NEED(paper);
    NEED(rotate_page);
    struct image_descriptor src = page(3);
    unsigned char rec[296] = {0};
    put64(rec, 0, 296);
    const int64_t corners[] = {20, 14, 14, 140, 146, 20, 140, 146}; /* TL, BL, TR, BR */
    for (size_t i = 0; i < 8; ++i) put64(rec, 8 + 8 * i, corners[i]);
    put32(rec, 88, 24);
    put32(rec, 92, kSide);
    rec[105] = 1;     /* bilinear */
    rec[144] = 1;     /* the last band: the whole page */
    put64(rec, 152, 2); /* background: the colour below */
    put32(rec, 160, 0xFFFFFF);
    int r = paper(rec);
    int32_t w = 0, h = 0;
    memcpy(&w, rec + 96, 4);
    memcpy(&h, rec + 100, 4);
    struct image_descriptor dst = make(w > 0 ? w : 1, h > 0 ? h : 1, 8, 3, kDpi);
    if (r == 0) r = rotate_page(&src, &dst, rec);
    report("RotateImagePage", r, digest_rows(&dst));
    free(src.lpImage);
    free(dst.lpImage);
}

/* The content resolution of the whole gray page. */
static void detect_resolution(void) {
    int (*detect)(struct image_descriptor*, void*) = find("DetectResolution");
    NEED(detect);
    struct image_descriptor src = page(1);
    unsigned char rec[128] = {0};
    put32(rec, 0, 128);
    put32(rec, 4, 4); /* the whole page */
    put64(rec, 24, kSide);
    put64(rec, 32, kSide);
    put64(rec, 40, kDpi);
    put64(rec, 48, kDpi);
    put64(rec, 72, 10); /* blocks of 10 mm */
    const int r = detect(&src, rec);
    report("DetectResolution", r, digest(kDigestStart, rec + 80, 16));
    free(src.lpImage);
}

/* A destination manager into one fixed buffer. */
static unsigned char g_stream[1 << 16];
static void dest_init(j_compress_ptr cinfo) {
    cinfo->dest->next_output_byte = g_stream;
    cinfo->dest->free_in_buffer = sizeof g_stream;
}
static boolean dest_empty(j_compress_ptr cinfo) {
    (void)cinfo;
    return FALSE;
}
static void dest_term(j_compress_ptr cinfo) { (void)cinfo; }

/* The JPEG wrappers: the colour page compressed at quality 80 and decoded
 * again. */
static void jpeg_round_trip(void) {
    struct jpeg_error_mgr* (*create_error)(j_compress_ptr, struct jpeg_error_mgr*, jmp_buf*) = find("createErrorMgr");
    int (*init_compress)(j_compress_ptr, struct jpeg_destination_mgr*, int, int, int, int, int, int, _Bool) =
        find("initJpegCompress");
    int (*compress)(j_compress_ptr, long, long, const unsigned char*) = find("compressToJpegFile");
    int (*term_compress)(j_compress_ptr) = find("termJpegCompress");
    struct jpeg_error_mgr* (*create_dcmp_error)(j_decompress_ptr, struct jpeg_error_mgr*, jmp_buf*) =
        find("createDecompErrorMgr");
    int (*init_decompress)(j_decompress_ptr, const unsigned char*, unsigned long, int, _Bool) =
        find("initJpegDecompress");
    int (*decompress)(j_decompress_ptr, long, long, unsigned char*) = find("decompressFromJpegFile");
    int (*term_decompress)(j_decompress_ptr) = find("termJpegDecompress");
    NEED(create_error);
    NEED(init_compress);
    NEED(compress);
    NEED(term_compress);
    NEED(create_dcmp_error);
    NEED(init_decompress);
    NEED(decompress);
    NEED(term_decompress);

    struct image_descriptor src = page(3), back = make(kSide, kSide, 8, 3, kDpi);
    static struct jpeg_compress_struct cinfo;
    static struct jpeg_error_mgr err;
    static jmp_buf point;
    struct jpeg_destination_mgr dest = {NULL, 0, dest_init, dest_empty, dest_term};
    create_error(&cinfo, &err, &point);
    int r = init_compress(&cinfo, &dest, 80, kSide, kSide, 3, kDpi, kDpi, 0);
    if (r == 0) r = compress(&cinfo, (long)src.lSync, kSide, src.lpImage);
    if (r == 0) r = term_compress(&cinfo);
    const size_t length = sizeof g_stream - dest.free_in_buffer;

    static struct jpeg_decompress_struct dinfo;
    if (r == 0) {
        create_dcmp_error(&dinfo, &err, &point);
        r = init_decompress(&dinfo, g_stream, length, -1, 0);
    }
    if (r == 0) r = decompress(&dinfo, (long)back.lSync, kSide, back.lpImage);
    if (r == 0) r = term_decompress(&dinfo);
    report("JpegWrappers", r, digest(digest_rows(&back), g_stream, length));
    free(src.lpImage);
    free(back.lpImage);
}

int main(int argc, char** argv) {
    const int writing = argc == 4 && strcmp(argv[1], "-") == 0 && strcmp(argv[2], "--write") == 0;
    if (!writing && argc != 3) {
        fputs("usage: library_host LIBRARY EXPECTED\n       library_host - --write FILE\n", stderr);
        return 2;
    }
    g_library = writing ? dlopen(NULL, RTLD_NOW) : dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (g_library == NULL) {
        fprintf(stderr, "host: cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    g_out = stdout;
    if (writing && (g_out = fopen(argv[3], "w")) == NULL) {
        fprintf(stderr, "host: cannot write %s\n", argv[3]);
        return 2;
    }
    if (!writing && (g_expected = fopen(argv[2], "r")) == NULL) {
        fprintf(stderr, "host: cannot read %s\n", argv[2]);
        return 2;
    }
    binalize_rect();
    binalize_ithreshold();
    edge_func();
    is_color();
    is_gray();
    reduce_moire();
    halve();
    rotate();
    detect_resolution();
    jpeg_round_trip();
    if (writing && fclose(g_out) != 0) {
        fprintf(stderr, "host: cannot write %s\n", argv[3]);
        return 1;
    }
    if (g_failed) return 1;
    if (!writing) puts("host: ok");
    return 0;
}
