/*
 * Implements the messages of a batch and the queues that pass them between stages. A stage pushes
 * through CKezMsgQueue, which traces the message and hands it to the inner queue; there the push
 * takes a free place, appends under the mutex and posts an item, and a pop does the reverse. A
 * serial queue uses neither counter and relies on its capacity check alone. Messages delete their
 * payload with themselves, so the code around each failing step settles who still owns what.
 */
#include "Core/Messages.h"

#include <cstdio>
#include <new>

#include "Core/Log.h"
#include "Kez/Img.h"

std::atomic<long> CMsg::s_live{0};

CMsg::CMsg(std::int64_t kind) : m_kind(kind) { ++s_live; }
CMsg::~CMsg() { --s_live; }

CMsg* CMsg::clone() { return new (std::nothrow) CMsg(m_kind); }
CMsg* CStartPageMsg::clone() { return new (std::nothrow) CStartPageMsg(m_side); }
CMsg* CStartImgMsg::clone() { return new (std::nothrow) CStartImgMsg(m_side); }

CImgMsg::~CImgMsg() { delete m_img; }

CMsg* CImgMsg::clone() {
    try {
        auto* copy = new Kez::Morvi::CImg;
        // After take() the clone carries a new, empty image, not null.
        if (m_img != nullptr) *copy = *m_img;
        return new CImgMsg(copy);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CInfoMsg::CInfoMsg(CCommand* pcmd) : CMsg(MSG_INFO), m_cmd(pcmd) {
    if (m_cmd == nullptr) WriteErrorLog("pcmd is NULL in CInfoMsg(CCommand *pcmd)");
}

CInfoMsg::~CInfoMsg() { delete m_cmd; }

CMsg* CInfoMsg::clone() {
    CCommand* copy = m_cmd != nullptr ? m_cmd->clone() : nullptr;
    CMsg* msg = new (std::nothrow) CInfoMsg(copy);
    // When the allocation fails no constructor has run, so the copied command still belongs to
    // this method.
    if (msg == nullptr) delete copy;
    return msg;
}

char* CInfoMsg::toStr(char* buffer) const {
    buffer[0] = '\0';
    if (m_cmd == nullptr) return buffer;
    const unsigned char* c = m_cmd->cdb();
    // Reads ten bytes of the command block whatever the command. The block takes at most 51
    // characters and 32 data bytes at most 160 more, so 512 are enough.
    int at = std::snprintf(buffer, 512, "[0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x]", c[0], c[1], c[2], c[3],
                           c[4], c[5], c[6], c[7], c[8], c[9]);
    const long n = m_cmd->data_length() < 32 ? m_cmd->data_length() : 32;
    for (long i = 0; i < n; ++i) at += std::snprintf(buffer + at, 512 - at, "0x%x ", m_cmd->data()[i]);
    return buffer;
}

CErrorMsg::CErrorMsg(const CSenseCmd& sense) : CMsg(MSG_ERROR) { m_sense.copy(sense); }

CMsg* CErrorMsg::clone() { return new (std::nothrow) CErrorMsg(m_sense); }

namespace {

const char* kindName(std::int64_t kind) {
    // Indexed by the kind's value, so the order must follow tagMSG_TYPE; a kind added after
    // MSG_ERROR also needs the bound below moved.
    static const char* const names[] = {"MSG_START_BATCH", "MSG_START_PAGE", "MSG_START_IMAGE", "MSG_IMAGE",
                                        "MSG_END_IMAGE",   "MSG_START_INFO", "MSG_INFO",        "MSG_END_INFO",
                                        "MSG_END_PAGE",    "MSG_END_BATCH",  "MSG_ERROR"};
    return kind >= 0 && kind <= MSG_ERROR ? names[kind] : nullptr;
}

void trace(const char* prefix, CMsg* msg, int nullLine) {
    if (msg == nullptr) {
        WriteLog("msg is NULL:%d", nullLine);
        return;
    }
    const char* name = kindName(msg->kind());
    if (name == nullptr) return;
    char text[512] = "";
    // The casts trust the kind to match the class: a plain CMsg made with MSG_IMAGE, MSG_INFO or
    // MSG_START_PAGE would be read as something it is not.
    switch (msg->kind()) {
    case MSG_START_PAGE: {
        const std::int32_t side = static_cast<CStartPageMsg*>(msg)->side();
        // Side 3, two images to follow, is traced without a side word.
        WriteLog("%s%s %s", prefix, name, side == 0 ? "front" : side == 1 ? "back" : side == 2 ? "mix" : "");
        return;
    }
    case MSG_IMAGE:
        if (const Kez::Morvi::CImg* img = static_cast<CImgMsg*>(msg)->img(); img != nullptr) {
            const Kez::tagIMAGEINFO& d = img->info();
            std::snprintf(text, sizeof text, "width:%ld length:%ld sync:%ld spp:%ld bps:%ld xdpi:%ld ydpi:%ld rgb order:%lu",
                          static_cast<long>(d.lWidth), static_cast<long>(d.lHeight), static_cast<long>(d.lSync),
                          static_cast<long>(d.lSpp), static_cast<long>(d.lBps), static_cast<long>(d.lXResolution),
                          static_cast<long>(d.lYResolution), static_cast<unsigned long>(d.ulRGBOrder));
        }
        WriteLog("%s%s %s", prefix, name, text);
        return;
    case MSG_INFO:
        WriteLog("%s%s %s", prefix, name, static_cast<CInfoMsg*>(msg)->toStr(text));
        return;
    default:
        WriteLog("%s%s", prefix, name);
    }
}

}  // namespace

void printf_msg_push(CMsg* msg) { trace("push:", msg, 73); }
void printf_msg_pop(CMsg* msg) { trace("pop:", msg, 45); }

// ---------------------------------------------------------------- semaphore

bool CNamedSemaphore::open(long initial, long maximum) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Units survive a second opening, so they still match messages left in the queue from before.
    if (!m_opened) m_units = initial;
    m_opened = true;
    m_count = initial;
    m_maximum = maximum;
    return true;
}

bool CNamedSemaphore::opened() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_opened;
}

void CNamedSemaphore::wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [&] { return m_units > 0 || m_released; });
    // A wait let through by release_all may find no unit; the test keeps the units from going
    // below 0, while the count rises all the same.
    if (m_units > 0) --m_units;
    ++m_count;
}

void CNamedSemaphore::post() {
    std::lock_guard<std::mutex> lock(m_mutex);
    postLocked();
}

// The caller holds m_mutex. Kept apart from post so that post_if can decide and post under one
// lock. For a semaphore opened with 0, two posts bring the count to -2 and two waits bring it back
// to 0.
void CNamedSemaphore::postLocked() {
    ++m_units;
    --m_count;
    m_cv.notify_one();
}

void CNamedSemaphore::release_all() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing clears this flag, open included.
    m_released = true;
    m_cv.notify_all();
}

long CNamedSemaphore::count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

long CNamedSemaphore::maximum() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_maximum;
}

// ---------------------------------------------------------------- queue

void CKezQueue<CMsg*>::init(long capacity) {
    // With capacity 3 the queue starts with no items and three free places, so a fourth push
    // waits. Call this before the first push: a message queued earlier has posted no item, and a
    // pop would not count it.
    m_items.open(0, capacity);
    m_free.open(capacity, capacity);
}

void CKezQueue<CMsg*>::init_serial(long capacity) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set up before any stage uses the queue, because push and pop read the flag without the
    // mutex. A later init does not make the queue threaded again.
    m_serial = true;
    m_capacity = capacity;
}

namespace {

// The messages that end a stream: they always find room in a serial queue.
bool endsStream(const CMsg* message) {
    return message == nullptr || message->kind() == MSG_ERROR || message->kind() == MSG_END_BATCH;
}

}  // namespace

void CKezQueue<CMsg*>::push(CMsg* message) {
    if (m_serial) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // With capacity 4 and four messages held, a further MSG_IMAGE is refused but MSG_ERROR
        // goes in as the fifth.
        if (static_cast<long>(m_messages.size()) >= m_capacity && !endsStream(message)) throw std::bad_alloc();
        m_messages.push_back(message);
        return;
    }
    const bool bounded = m_free.opened();
    // Waits before taking m_mutex: a push that slept while holding it would keep every pop from
    // freeing a place.
    if (bounded) m_free.wait();
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(message);
    } catch (...) {
        // Not queued: the place is free again and the caller keeps the message.
        if (bounded) m_free.post();
        throw;
    }
    if (m_items.opened()) {
        // Posted only after the append, so a pop woken by it finds the message.
        m_items.post();
    } else {
        m_nonEmpty.notify_one();
    }
}

void CKezQueue<CMsg*>::pop(CMsg*& message) {
    if (m_serial) {
        std::lock_guard<std::mutex> lock(m_mutex);
        message = nullptr;
        if (!m_messages.empty()) {
            message = m_messages.front();
            m_messages.pop_front();
        }
        return;
    }
    if (m_items.opened()) {
        m_items.wait();
        std::lock_guard<std::mutex> lock(m_mutex);
        // Each item unit stands for one message already queued, so front() needs no test for an
        // empty queue here.
        message = m_messages.front();
        m_messages.pop_front();
    } else {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_nonEmpty.wait(lock, [&] { return !m_messages.empty(); });
        message = m_messages.front();
        m_messages.pop_front();
    }
    // The place is given back once the message is out, which lets one waiting push go on.
    if (m_free.opened()) m_free.post();
}

long CKezQueue<CMsg*>::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<long>(m_messages.size());
}

// The answer is a snapshot: a pop by another thread shifts the indexes as soon as the mutex is
// free.
std::int64_t CKezQueue<CMsg*>::kind_at(long index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= m_messages.size()) return -1;
    const CMsg* msg = m_messages[static_cast<std::size_t>(index)];
    return msg != nullptr ? msg->kind() : -2;
}

CMsg* CKezQueue<CMsg*>::clone_at(long index, const CMsg** original) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= m_messages.size()) return nullptr;
    CMsg* msg = m_messages[static_cast<std::size_t>(index)];
    if (original != nullptr) *original = msg;
    // Copied while the mutex is held, since otherwise another stage could pop and delete the
    // message during the copy.
    return msg != nullptr ? msg->clone() : nullptr;
}

void CKezMsgQueue::push(CMsg* message) {
    if (message == nullptr) {
        WriteErrorLog("push:value is NULL");
    } else {
        // Traced before the push, because once queued the message may be popped and deleted by
        // another thread at any moment.
        printf_msg_push(message);
    }
    m_queue.push(message);
}

void CKezMsgQueue::push_owned(CMsg* message) {
    try {
        push(message);
    } catch (...) {
        // A failed push has not queued the message, so it is deleted here exactly once before the
        // failure goes on.
        delete message;
        throw;
    }
}

void CKezMsgQueue::push_info(std::unique_ptr<CCommand> command) {
    // The command stays with the unique_ptr until the message exists; if this allocation throws,
    // it is freed there and not lost.
    auto* msg = new CInfoMsg(command.get());
    command.release();
    push_owned(msg);
}

void CKezMsgQueue::pop(CMsg*& message) {
    // Traced after the pop, when the message belongs to this thread. The null from an empty serial
    // queue is logged as an error line too.
    m_queue.pop(message);
    if (message == nullptr) {
        WriteErrorLog("pop:value is NULL");
    } else {
        printf_msg_pop(message);
    }
}
