// Index: page checks and conversion to the engine's image; the shared
// state and the session state; data path and modes; opening (orientation engine, or a document
// with or without text); sub-modes; pages; closing; detection.
#include "Session.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "Engine.h"
#include "Languages.h"

namespace Velprav2 {
namespace {

// Orientation answers below this confidence (the engine's own scale, where
// about 15 is sure) leave the page as it is: a photo or a few stray marks
// must not turn a page.
constexpr float kMinOrientationConfidence = 2.0f;
// Assumed for detection when the page does not say.
constexpr int kDefaultResolution = 300;
constexpr std::size_t kMaxPath = 4096;
constexpr std::string_view kPdfSuffix = ".pdf";

// ---------------------------------------------------------------- engine

// The engine's calls, once a session has opened them (open() refuses a
// session without them).
const EngineCalls& E() { return *engineCalls(); }

// ---------------------------------------------------------------- pages

struct PixDeleter {
    void operator()(Pix* p) const { E().pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

struct PixaDeleter {
    void operator()(Pixa* p) const { E().pixaDestroy(&p); }
};
using PixaPtr = std::unique_ptr<Pixa, PixaDeleter>;

struct EngineDeleter {
    void operator()(TessBaseAPI* api) const {
        E().TessBaseAPIEnd(api);
        E().TessBaseAPIDelete(api);
    }
};
using EnginePtr = std::unique_ptr<TessBaseAPI, EngineDeleter>;

struct RendererDeleter {
    void operator()(TessResultRenderer* r) const { E().TessDeleteResultRenderer(r); }
};
using RendererPtr = std::unique_ptr<TessResultRenderer, RendererDeleter>;

int bitsOf(std::int32_t kind) {
    switch (kind) {
        case VEL_KIND_GRAY: return 8;
        case VEL_KIND_BINARY: return 1;
        case VEL_KIND_RGB: return 24;
        default: return 0;
    }
}

// The page's own fields describe rows the layer can read. The buffer's size
// is not in the record: the caller vouches for lHeight rows of lSync bytes.
int checkPage(const VELIMAGE* p, int minResolution) {
    if (p == nullptr || p->pImage == nullptr) return VEL_ERR_PARAM;
    if (p->lWidth < 1 || p->lWidth > VEL_MAX_PIXELS || p->lHeight < 1 || p->lHeight > VEL_MAX_PIXELS) return VEL_ERR_PARAM;
    const int bits = bitsOf(p->lKind);
    if (bits == 0) return VEL_ERR_PARAM;
    const std::int64_t rowBytes = (static_cast<std::int64_t>(p->lWidth) * bits + 7) / 8;
    if (p->lSync < rowBytes) return VEL_ERR_PARAM;
    for (const std::int32_t r : {p->lXResolution, p->lYResolution})
        if (r < minResolution || r > VEL_MAX_RESOLUTION) return VEL_ERR_PARAM;
    return VEL_OK;
}

// The engine's image of a checked page (1-bit: 1 black, as the page).
PixPtr toPix(const VELIMAGE& p) {
    const int bits = bitsOf(p.lKind);
    PixPtr pix(E().pixCreateNoInit(p.lWidth, p.lHeight, bits == 24 ? 32 : bits));
    if (!pix) throw std::bad_alloc();
    l_uint32* data = E().pixGetData(pix.get());
    const int wpl = E().pixGetWpl(pix.get());
    const auto* src = static_cast<const std::uint8_t*>(p.pImage);
    const std::size_t rowBytes = (static_cast<std::size_t>(p.lWidth) * static_cast<std::size_t>(bits) + 7) / 8;
    for (std::int32_t y = 0; y < p.lHeight; ++y, src += p.lSync) {
        l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        if (bits == 24) {
            for (std::int32_t x = 0; x < p.lWidth; ++x)
                line[x] = (l_uint32{src[3 * x]} << L_RED_SHIFT) | (l_uint32{src[3 * x + 1]} << L_GREEN_SHIFT) |
                          (l_uint32{src[3 * x + 2]} << L_BLUE_SHIFT) | (0xffu << L_ALPHA_SHIFT);
            continue;
        }
        // Bytes in the page's order, the padding cleared; one swap below puts
        // every word in the engine's order.
        auto* bytes = reinterpret_cast<std::uint8_t*>(line);
        std::memcpy(bytes, src, rowBytes);
        std::memset(bytes + rowBytes, 0, static_cast<std::size_t>(wpl) * 4 - rowBytes);
        if (bits == 1 && p.lWidth % 8 != 0) bytes[rowBytes - 1] &= static_cast<std::uint8_t>(0xff00u >> (p.lWidth % 8));
    }
    if (bits != 24) E().pixEndianByteSwap(pix.get());
    E().pixSetResolution(pix.get(), p.lXResolution, p.lYResolution);
    return pix;
}

// ---------------------------------------------------------------- shared state

// What every thread's session shares: the data folder, and the engine's
// process-wide settings. Engines start one at a time under the lock (an
// engine's start sets process-wide parameters of its own); they then work
// side by side, each on its own thread. Documents are begun and finished
// under the lock too: both write the document's date, and the image
// library reads the time-zone state of the C library for it, which the C
// library guards in a way the thread checker cannot see (it reported the
// two threads' time-zone updates as a race).
struct Shared {
    std::mutex lock;
    std::string dataPath;  // empty: the engine's default
    bool quiet = false;    // the engine's message file set to nowhere
};

Shared& shared() {
    static Shared s;
    return s;
}

// The image library under the engine says nothing (a process-wide
// setting, made before the first session opens).
void quietImageLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { E().setMsgSeverity(L_SEVERITY_NONE); });
}

// The engine's parallel runtime (when it has one) would run parts of a
// page on a team of worker threads, which spin while they wait: on a busy
// machine that is slower than one thread, and the threads outlive the
// session. With no level of parallelism active every parallel part runs on
// the calling thread alone. The setting is made in the calling thread, as
// a runtime may keep it per thread.
void limitEngineThreads() {
    if (E().omp_set_max_active_levels != nullptr) E().omp_set_max_active_levels(0);
}

// ---------------------------------------------------------------- session

enum class Kind { none, detect, imagePdf, textPdf };

struct State {
    ~State();

    bool modeSet = false;
    std::int32_t mode = 0;
    const Language* language = nullptr;

    Kind open = Kind::none;
    EnginePtr engine;
    // A document: its path, its pages so far, and whether a page failed in
    // a way that spoils it.
    std::string path;
    RendererPtr renderer;
    PixaPtr pages;
    std::FILE* file = nullptr;
    int pageCount = 0;
    bool spoiled = false;
    int quality = 0;
    std::uint32_t flags = 0;
};

// The calling thread's session.
State& state() {
    thread_local State s;
    return s;
}

// The engine, quiet, in `language`, on the calling thread; its messages go
// nowhere (a process-wide setting, made by the first start).
int startEngine(State& s, const char* language, TessOcrEngineMode oem) {
    limitEngineThreads();
    EnginePtr engine(E().TessBaseAPICreate());
    if (!engine) throw std::bad_alloc();
    Shared& g = shared();
    const std::lock_guard<std::mutex> hold(g.lock);
    char name[] = "debug_file", value[] = "/dev/null";
    char* names[] = {name};
    char* values[] = {value};
    const std::size_t settings = g.quiet ? 0 : 1;
    const char* dataPath = g.dataPath.empty() ? nullptr : g.dataPath.c_str();
    if (E().TessBaseAPIInit4(engine.get(), dataPath, language, oem, nullptr, 0, names, values, settings, false) != 0)
        return VEL_ERR_LANGUAGE;
    g.quiet = true;
    s.engine = std::move(engine);
    return VEL_OK;
}

void endSession(State& s) {
    s.renderer.reset();
    if (s.file != nullptr) std::fclose(s.file);
    s.file = nullptr;
    s.pages.reset();
    s.engine.reset();
    s.open = Kind::none;
    s.path.clear();
    s.pageCount = 0;
    s.spoiled = false;
    s.quality = 0;
    s.flags = 0;
}

// A thread that ends with its session open lets its resources go; a
// document left unfinished stays as far as it was written.
State::~State() { endSession(*this); }

bool endsWithPdf(std::string_view path) {
    return path.size() > kPdfSuffix.size() && path.substr(path.size() - kPdfSuffix.size()) == kPdfSuffix;
}

// The renderer names its file by a base and ".pdf"; a base of "-" or
// "stdout" would send the document to the standard output instead.
std::string rendererBase(const std::string& path) {
    std::string base = path.substr(0, path.size() - kPdfSuffix.size());
    if (base == "-" || base == "stdout") base = "./" + base;
    return base;
}

int openDocument(State& s, const char* path, std::int32_t openMode) {
    if (s.mode != VEL_MODE_PDF && s.mode != VEL_MODE_PDF_COMPACT) return VEL_ERR_SEQUENCE;
    if (path == nullptr) return VEL_ERR_PARAM;
    const std::size_t length = strnlen(path, kMaxPath);
    if (length == kMaxPath || !endsWithPdf(std::string_view(path, length))) return VEL_ERR_PARAM;
    s.path.assign(path, length);
    if (openMode == VEL_OPEN_IMAGE) {
        s.pages.reset(E().pixaCreate(1));
        if (!s.pages) return VEL_ERR_NOMEM;
        s.file = std::fopen(s.path.c_str(), "wb");
        if (s.file == nullptr) return VEL_ERR_FILE;
        s.open = Kind::imagePdf;
        return VEL_OK;
    }
    if (s.language == nullptr) return VEL_ERR_LANGUAGE;
    if (const int r = startEngine(s, s.language->engine, tesseract::OEM_DEFAULT); r != VEL_OK) return r;
    E().TessBaseAPISetPageSegMode(s.engine.get(), tesseract::PSM_AUTO);
    s.renderer.reset(
        E().TessPDFRendererCreate(rendererBase(s.path).c_str(), E().TessBaseAPIGetDatapath(s.engine.get()), false));
    if (!s.renderer) throw std::bad_alloc();
    s.open = Kind::textPdf;  // from here the file exists; closing removes it on failure
    // A renderer that could not create its file refuses to begin.
    const std::lock_guard<std::mutex> hold(shared().lock);
    if (!E().TessResultRendererBeginDocument(s.renderer.get(), "")) return VEL_ERR_FILE;
    return VEL_OK;
}

template <class Rec>
const Rec* subRecord(const void* record) {
    const auto* rec = static_cast<const Rec*>(record);
    if (rec == nullptr || rec->usVersion != 1 || rec->usSize < sizeof(Rec)) return nullptr;
    return rec;
}

int addTextPage(State& s, Pix* pix, const VELIMAGE& page) {
    TessBaseAPI* api = s.engine.get();
    const std::string quality = std::to_string(s.quality != 0 ? s.quality : 85);
    E().TessBaseAPISetVariable(api, "jpg_quality", quality.c_str());
    // The renderer keeps a gray or colour page lossless when it is marked as
    // read from a lossless file, and encodes it as JPEG otherwise.
    if (s.mode == VEL_MODE_PDF && page.lKind != VEL_KIND_BINARY) E().pixSetInputFormat(pix, IFF_PNG);
    E().TessBaseAPISetImage2(api, pix);
    E().TessBaseAPISetSourceResolution(api, page.lYResolution);
    // The engine takes over the image it is given here: a reference of its own.
    E().TessBaseAPISetInputImage(api, E().pixClone(pix));
    if (E().TessBaseAPIRecognize(api, nullptr) != 0) return VEL_ERR_ENGINE;
    return E().TessResultRendererAddImage(s.renderer.get(), api) ? VEL_OK : VEL_ERR_FILE;
}

int finishImageDocument(State& s) {
    l_uint8* data = nullptr;
    std::size_t size = 0;
    const l_int32 type = s.mode == VEL_MODE_PDF ? L_FLATE_ENCODE : L_DEFAULT_ENCODE;
    const l_int32 quality = s.quality != 0 ? s.quality : 85;
    if (E().pixaConvertToPdfData(s.pages.get(), 0, 1.0f, type, quality, nullptr, &data, &size) != 0 || data == nullptr)
        return VEL_ERR_ENGINE;
    const bool written = std::fwrite(data, 1, size, s.file) == size;
    E().lept_free(data);
    const bool closed = std::fclose(s.file) == 0;
    s.file = nullptr;
    return written && closed ? VEL_OK : VEL_ERR_FILE;
}

}  // namespace

int changePath(const char* path) {
    if (path == nullptr) return VEL_ERR_PARAM;
    const std::size_t length = strnlen(path, kMaxPath);
    if (length == 0 || length == kMaxPath) return VEL_ERR_PARAM;
    struct stat st{};
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return VEL_ERR_PARAM;
    Shared& g = shared();
    const std::lock_guard<std::mutex> hold(g.lock);
    g.dataPath.assign(path, length);
    return VEL_OK;
}

int setMode(std::int32_t mode, std::uint32_t language, std::uint32_t codepage) {
    State& s = state();
    if (s.open != Kind::none) return VEL_ERR_SEQUENCE;
    if (mode != VEL_MODE_PDF && mode != VEL_MODE_DETECT && mode != VEL_MODE_PDF_COMPACT) return VEL_ERR_PARAM;
    const Language* l = findLanguage(language, codepage);
    // A document without text needs no language; detection always names one.
    if (l == nullptr && (mode == VEL_MODE_DETECT || language != 0 || codepage != 0)) return VEL_ERR_LANGUAGE;
    s.modeSet = true;
    s.mode = mode;
    s.language = l;
    return VEL_OK;
}

int open(const char* path, std::int32_t openMode, std::int32_t reserved) {
    State& s = state();
    if (s.open != Kind::none || !s.modeSet) return VEL_ERR_SEQUENCE;
    if (reserved != 0) return VEL_ERR_PARAM;
    if (engineCalls() == nullptr) return VEL_ERR_ENGINE;
    quietImageLibrary();
    int r = VEL_ERR_PARAM;
    try {
        if (openMode == VEL_OPEN_DETECT) {
            if (s.mode != VEL_MODE_DETECT) return VEL_ERR_SEQUENCE;
            r = startEngine(s, "osd", tesseract::OEM_TESSERACT_ONLY);
            if (r == VEL_OK) {
                E().TessBaseAPISetPageSegMode(s.engine.get(), tesseract::PSM_OSD_ONLY);
                s.open = Kind::detect;
            }
        } else if (openMode == VEL_OPEN_IMAGE || openMode == VEL_OPEN_TEXT) {
            r = openDocument(s, path, openMode);
        }
    } catch (const std::bad_alloc&) {
        r = VEL_ERR_DATA_NOMEM;
    }
    if (r != VEL_OK) {
        if (s.open == Kind::textPdf) std::remove(s.path.c_str());
        if (s.file != nullptr) {
            std::fclose(s.file);
            s.file = nullptr;
            std::remove(s.path.c_str());
        }
        endSession(s);
    }
    return r;
}

int setSubMode(std::int32_t subMode, const void* record) {
    State& s = state();
    if (s.open != Kind::imagePdf && s.open != Kind::textPdf) return VEL_ERR_SEQUENCE;
    if (subMode == VEL_SUB_OPTIONS) {
        const auto* rec = subRecord<VELOPTIONS>(record);
        if (rec == nullptr) return VEL_ERR_PARAM;
        s.flags = rec->ulFlags;
        return VEL_OK;
    }
    if (subMode == VEL_SUB_QUALITY) {
        const auto* rec = subRecord<VELQUALITY>(record);
        if (rec == nullptr || rec->lQuality < 0 || rec->lQuality > 100) return VEL_ERR_PARAM;
        s.quality = rec->lQuality;
        return VEL_OK;
    }
    return VEL_ERR_PARAM;
}

int makePage(const VELIMAGE* page, std::int32_t reserved) {
    State& s = state();
    if (s.open != Kind::imagePdf && s.open != Kind::textPdf) return VEL_ERR_SEQUENCE;
    if (reserved != 0) return VEL_ERR_PARAM;
    if (const int r = checkPage(page, 1); r != VEL_OK) return r;
    PixPtr pix;
    try {
        pix = toPix(*page);
    } catch (const std::bad_alloc&) {
        return VEL_ERR_NOMEM;
    }
    int r = VEL_OK;
    try {
        if (s.open == Kind::imagePdf) {
            if (E().pixaAddPix(s.pages.get(), pix.get(), L_INSERT) != 0) throw std::bad_alloc();
            pix.release();
        } else {
            r = addTextPage(s, pix.get(), *page);
        }
    } catch (const std::bad_alloc&) {
        r = VEL_ERR_ENGINE_NOMEM;
    }
    if (r == VEL_OK)
        ++s.pageCount;
    else
        s.spoiled = true;
    return r;
}

int close() {
    State& s = state();
    if (s.open == Kind::none) return VEL_WARN_NOT_OPEN;
    int r = VEL_OK;
    if (s.open == Kind::detect) {
        endSession(s);
        return r;
    }
    if (s.spoiled || s.pageCount == 0) {
        r = s.spoiled ? VEL_ERR_ENGINE : VEL_WARN_EMPTY;
    } else {
        try {
            const std::lock_guard<std::mutex> hold(shared().lock);
            if (s.open == Kind::imagePdf)
                r = finishImageDocument(s);
            else
                r = E().TessResultRendererEndDocument(s.renderer.get()) ? VEL_OK : VEL_ERR_FILE;
        } catch (const std::bad_alloc&) {
            r = VEL_ERR_ENGINE_NOMEM;
        }
    }
    // The renderer closes its file as it goes.
    s.renderer.reset();
    if (s.file != nullptr) {
        std::fclose(s.file);
        s.file = nullptr;
    }
    if (r != VEL_OK) std::remove(s.path.c_str());
    endSession(s);
    return r;
}

int detect(const VELIMAGE* image, std::int32_t* direction, const std::int64_t* option) {
    State& s = state();
    if (s.open != Kind::detect) return VEL_ERR_SEQUENCE;
    if (direction == nullptr || (option != nullptr && *option != 0)) return VEL_ERR_PARAM;
    if (const int r = checkPage(image, 0); r != VEL_OK) return r;
    PixPtr pix;
    try {
        pix = toPix(*image);
    } catch (const std::bad_alloc&) {
        return VEL_ERR_NOMEM;
    }
    try {
        TessBaseAPI* api = s.engine.get();
        E().TessBaseAPISetImage2(api, pix.get());
        E().TessBaseAPISetSourceResolution(api, image->lYResolution != 0 ? image->lYResolution : kDefaultResolution);
        int degrees = 0;
        float confidence = 0.0f, scriptConfidence = 0.0f;
        const char* script = nullptr;
        // No text to go by (a blank sheet, a photo): the page stays as it is.
        *direction = 0;
        if (E().TessBaseAPIDetectOrientationScript(api, &degrees, &confidence, &script, &scriptConfidence) &&
            confidence >= kMinOrientationConfidence && degrees % 90 == 0 && degrees >= 0 && degrees < 360)
            *direction = degrees;
        E().TessBaseAPIClear(api);
    } catch (const std::bad_alloc&) {
        return VEL_ERR_ENGINE_NOMEM;
    }
    return VEL_OK;
}

}  // namespace Velprav2
