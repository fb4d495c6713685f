/* The recognition library's C interface: the orientation of the text on a
 * page, and PDF documents of pages, optionally with a searchable text layer.
 *
 * One session per thread: the calls a thread makes form its own session,
 * and threads may run sessions at the same time. The data folder
 * (VELC_changepath) is the whole process's. The engine works on the
 * calling thread only and starts no threads of its own, whatever the
 * environment asks of its parallel runtime.
 *
 * Orientation:  VELC_exmodeset(1, language, codepage);
 *               VELC_exopen(NULL, 6, 0);
 *               VELD_spdetect(image, &direction, option) ...;
 *               VELC_exclose(0).
 * PDF:          VELC_exmodeset(0 or 2, language, codepage);
 *               VELC_exopen("out.pdf", 0 or 5, 0);
 *               VELC_submodeset(150, options); VELC_submodeset(50, quality);
 *               VELC_spmake(page, 0) ... (one page each);
 *               VELC_exclose(0), which finishes and writes the document.
 *
 * Every entry answers 0 for success, a positive warning, or a negative
 * failure; none throws. Only VELD_spdetect and VELC_exclose warn.
 */
#ifndef VELPRAV2_H
#define VELPRAV2_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define VEL_OK 0
#define VEL_WARN_NOT_OPEN 1          /* VELC_exclose with nothing open */
#define VEL_WARN_EMPTY 2             /* VELC_exclose of a document without pages: nothing written */
#define VEL_ERR_PARAM (-5)           /* null or short record, value out of range, page over the limits */
#define VEL_ERR_SEQUENCE (-6)        /* call out of order (no mode, not open, wrong session kind) */
#define VEL_ERR_LANGUAGE (-7)        /* language words not in the table, or its data missing */
#define VEL_ERR_ENGINE (-8)          /* the engine failed */
#define VEL_ERR_FILE (-9)            /* the document cannot be created or written */
#define VEL_ERR_NOMEM (-1002)        /* out of memory in the layer */
#define VEL_ERR_DATA_NOMEM (-1902)   /* out of memory while loading the engine's data */
#define VEL_ERR_ENGINE_NOMEM (-1904) /* out of memory while the engine worked */

/* Session modes of VELC_exmodeset. */
#define VEL_MODE_PDF 0          /* PDF, lossless page images */
#define VEL_MODE_DETECT 1       /* orientation detection */
#define VEL_MODE_PDF_COMPACT 2  /* PDF, gray and colour page images as JPEG */

/* Open modes of VELC_exopen. */
#define VEL_OPEN_IMAGE 0   /* PDF of page images only */
#define VEL_OPEN_TEXT 5    /* PDF of page images with a searchable text layer */
#define VEL_OPEN_DETECT 6  /* orientation detection (no path) */

/* Sub-modes of VELC_submodeset; each record begins with a 16-bit version
 * (1) and its own 16-bit size. */
#define VEL_SUB_OPTIONS 150  /* VELOPTIONS */
#define VEL_SUB_QUALITY 50   /* VELQUALITY */

/* Page kinds. */
#define VEL_KIND_GRAY 8      /* 8-bit gray, 0 black */
#define VEL_KIND_BINARY 33   /* 1 bit, first pixel in the high bit, a set bit black */
#define VEL_KIND_RGB 136     /* 8-bit red, green, blue, pixel-interleaved */

/* Largest width and height of a page, and largest resolution (dpi). */
#define VEL_MAX_PIXELS 10200
#define VEL_MAX_RESOLUTION 9600

/* A page. Only the first 32 bytes are read; the rest is reserved (the bytes
 * at 36 are never set by some callers and are never read). The caller
 * owns the pixels: lHeight rows, lSync bytes apart. */
typedef struct VELIMAGE {
    void* pImage;
    int32_t lSync;
    int32_t lWidth;
    int32_t lHeight;
    int32_t lXResolution; /* 0 (detection only): not known */
    int32_t lYResolution;
    int32_t lKind;        /* VEL_KIND_* */
    int32_t lReserved;    /* 0 */
    uint8_t unset[4];     /* not read */
    int64_t llReserved;   /* 0 */
} VELIMAGE;

/* The page of a detection call: the page, then a word an option may point at. */
typedef struct VELDETECTIMAGE {
    VELIMAGE image;
    int64_t llOption;
} VELDETECTIMAGE;

/* Sub-mode 150: document options. The flags are kept with the document;
 * no bit changes this layer's output. */
typedef struct VELOPTIONS {
    uint16_t usVersion; /* 1 */
    uint16_t usSize;    /* 24 */
    uint32_t ulFlags;
    uint8_t reserved[16];
} VELOPTIONS;

/* Sub-mode 50: JPEG quality of compact page images, 1 to 100; 0 the
 * engine's default (85). */
typedef struct VELQUALITY {
    uint16_t usVersion; /* 1 */
    uint16_t usSize;    /* 8 */
    int32_t lQuality;
} VELQUALITY;

/* Where the engine's data lies: a folder holding its data files. Until
 * called, the engine's own default folder. */
int VELC_changepath(const char* path);
/* Chooses the session's mode and language; see the table in
 * Languages.cpp. Not while a session is open. */
int VELC_exmodeset(int32_t mode, uint32_t language, uint32_t codepage);
/* Opens a session in the mode set: detection (path NULL, openMode 6), or a
 * PDF document at `path`, which must end in ".pdf" (openMode 0 or 5, the
 * latter in a language of the table). reserved: 0. */
int VELC_exopen(const char* path, int32_t openMode, int32_t reserved);
int VELC_submodeset(int32_t subMode, const void* record);
/* Adds a page to the open document. reserved: 0. */
int VELC_spmake(const VELIMAGE* page, int32_t reserved);
/* Ends the session; a document is finished and written, or removed when
 * anything failed. flags: 0. */
int VELC_exclose(int32_t flags);
/* The clockwise angle (0, 90, 180 or 270) by which the page's text is
 * turned: turning the page back by it counter-clockwise sets the text
 * upright. A page with no readable text answers 0 with direction 0.
 * `option`, when given, points to a zero word. */
int VELD_spdetect(const VELIMAGE* image, int32_t* direction, const int64_t* option);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
