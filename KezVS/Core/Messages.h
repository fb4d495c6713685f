// The messages of a batch and the bounded queues that carry them from stage
// to stage.
//
// A batch is a stream: MSG_START_BATCH; per sheet, per side image,
// MSG_START_PAGE, MSG_START_IMAGE, one MSG_IMAGE per band, MSG_END_IMAGE,
// MSG_START_INFO, one MSG_INFO per information record, MSG_END_INFO; then
// MSG_END_PAGE; MSG_ERROR where an error happens; always MSG_END_BATCH last.
//
// Ownership: the stage that pops a message owns it and pushes it on or
// deletes it. A CImgMsg owns its image, a CInfoMsg its command, unless a
// stage took them out (leaving null). A queue never deletes messages: a
// queue destroyed with messages in it frees only itself, so jobs drain
// their queues first.
//
// Blocking: each queue counts held messages and free places with two
// CNamedSemaphore counters, process-private (a mutex and a condition
// variable each; nothing in the file system, nothing shared with another
// process). A push into a full queue waits for a pop, a pop from an empty
// one for a push; the waits and posts happen outside the queue's mutex,
// which guards only the message sequence. A queue that was never given a
// capacity (init) does not bound pushes, but its pop still waits for a
// message.
//
// Jobs without threads (prescan, image processing of captured files) run
// each stage to its end before the next, so nothing would ever free a place
// or bring a message: their queues are set up with init_serial. There a
// push beyond the capacity fails at once (std::bad_alloc, the message stays
// the caller's), which the stages turn into out-of-memory sense; the
// messages that end a stream (MSG_ERROR, MSG_END_BATCH, a null) always find
// room, so every stream still ends; and a pop from an empty queue gives a
// null, which ends a stream as MSG_END_BATCH does, instead of waiting.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "Command/SenseCmd.h"
#include "Kez/QuietThread.h"

class CCommand;
namespace Kez::Morvi {
class CImg;
}

enum tagMSG_TYPE : std::int64_t {
    MSG_START_BATCH = 0,
    MSG_START_PAGE = 1,
    MSG_START_IMAGE = 2,
    MSG_IMAGE = 3,
    MSG_END_IMAGE = 4,
    MSG_START_INFO = 5,
    MSG_INFO = 6,
    MSG_END_INFO = 7,
    MSG_END_PAGE = 8,
    MSG_END_BATCH = 9,
    MSG_ERROR = 10,
};

class CMsg {
public:
    explicit CMsg(std::int64_t kind);
    virtual ~CMsg();
    CMsg(const CMsg&) = delete;
    CMsg& operator=(const CMsg&) = delete;
    // A new message of the same class and kind (the payload copied deep);
    // null only when memory runs out.
    virtual CMsg* clone();

    std::int64_t kind() const { return m_kind; }
    // Messages alive in the process (for tests: nothing lost, nothing leaked).
    static long live() { return s_live.load(); }

private:
    std::int64_t m_kind;
    static std::atomic<long> s_live;
};

// The side of MSG_START_PAGE: 0 front, 1 back, 2 mixed (one image of both
// sides), 3 both sides follow as two images.
class CStartPageMsg : public CMsg {
public:
    explicit CStartPageMsg(std::int32_t side) : CMsg(MSG_START_PAGE), m_side(side) {}
    CMsg* clone() override;
    std::int32_t side() const { return m_side; }

private:
    std::int32_t m_side;
};

// The side of MSG_START_IMAGE: 0 front, 1 back, 2 mixed.
class CStartImgMsg : public CMsg {
public:
    explicit CStartImgMsg(std::int32_t side) : CMsg(MSG_START_IMAGE), m_side(side) {}
    CMsg* clone() override;
    std::int32_t side() const { return m_side; }

private:
    std::int32_t m_side;
};

class CImgMsg : public CMsg {
public:
    // Takes the image (null allowed).
    explicit CImgMsg(Kez::Morvi::CImg* image) : CMsg(MSG_IMAGE), m_img(image) {}
    ~CImgMsg() override;
    CMsg* clone() override;
    Kez::Morvi::CImg* img() const { return m_img; }
    // Hands the image over; the message keeps null.
    Kez::Morvi::CImg* take() {
        Kez::Morvi::CImg* image = m_img;
        m_img = nullptr;
        return image;
    }

private:
    Kez::Morvi::CImg* m_img;
};

class CInfoMsg : public CMsg {
public:
    // Takes the command; a null one is logged and kept.
    explicit CInfoMsg(CCommand* pcmd);
    ~CInfoMsg() override;
    CMsg* clone() override;
    CCommand* cmd() const { return m_cmd; }
    CCommand* take() {
        CCommand* cmd = m_cmd;
        m_cmd = nullptr;
        return cmd;
    }
    // "[0x.. x10]" for the command block, then "0x%x " for each of the
    // first 32 data bytes; `buffer` holds at least 512 characters.
    char* toStr(char* buffer) const;

private:
    CCommand* m_cmd;
};

class CErrorMsg : public CMsg {
public:
    explicit CErrorMsg(const CSenseCmd& sense);
    CMsg* clone() override;
    CSenseCmd& sense() { return m_sense; }

private:
    CSenseCmd m_sense;
};

// The trace lines of a push and of a pop (ordinary log).
void printf_msg_push(CMsg* msg);
void printf_msg_pop(CMsg* msg);

// A counting semaphore with the bookkeeping the batch control reads:
// count = initial + waits - posts, maximum = the limit given at open.
// Private to the process; count and maximum are kept under the
// semaphore's own lock, so a decision taken from them (post_if) is exact.
class CNamedSemaphore {
public:
    CNamedSemaphore() = default;
    CNamedSemaphore(const CNamedSemaphore&) = delete;
    CNamedSemaphore& operator=(const CNamedSemaphore&) = delete;

    // Opens with `initial` free units and the limit `maximum`. Opening an
    // open semaphore keeps its units (as reopening a shared one would) and
    // only sets count and maximum anew. Never fails.
    bool open(long initial, long maximum);
    bool opened() const;
    // Waits for a unit (or the semaphore to be released), then count + 1.
    void wait();
    // Gives a unit back, then count - 1.
    void post();
    // Posts once, under the same lock, when `decide(count, maximum)` says so;
    // true when it posted.
    template <class Decide>
    bool post_if(Decide decide) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!decide(m_count, m_maximum)) return false;
        postLocked();
        return true;
    }
    // From now on no wait blocks; waiters are woken.
    void release_all();
    long count() const;
    long maximum() const;

private:
    void postLocked();

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_opened = false;
    bool m_released = false;
    long m_units = 0;
    long m_count = 0;
    long m_maximum = 0;
};

template <class T>
class CKezQueue;

// The bounded first-in-first-out queue of messages.
template <>
class CKezQueue<CMsg*> {
public:
    CKezQueue() = default;
    virtual ~CKezQueue() = default;
    CKezQueue(const CKezQueue&) = delete;
    CKezQueue& operator=(const CKezQueue&) = delete;

    // Sets the capacity (a job calls it each time it starts).
    void init(long capacity);
    // The same for a job without threads (see above): never waits.
    void init_serial(long capacity);
    bool serial() const { return m_serial; }
    // Appends; waits while the queue holds capacity messages.
    void push(CMsg* message);
    // Takes the oldest; waits while the queue is empty.
    void pop(CMsg*& message);

    // Look-ahead, under the queue's mutex: the messages held, and the kind
    // of the one at `index` from the front (-1 past the end, -2 for a null).
    long size() const;
    std::int64_t kind_at(long index) const;
    // A clone of the message at `index` from the front, taken under the
    // queue's mutex; null past the end, for a null or when memory runs out.
    // `original` (when given) receives the queued message's address, to
    // know it again when it is popped.
    CMsg* clone_at(long index, const CMsg** original = nullptr) const;
    // Calls `visit` with the message at `index` from the front (null past
    // the end, as for a queued null) under the queue's mutex; nothing is
    // removed. `visit` must not use the queue.
    template <class Visit>
    void look_at(long index, Visit&& visit) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        CMsg* msg = index >= 0 && static_cast<std::size_t>(index) < m_messages.size()
                        ? m_messages[static_cast<std::size_t>(index)]
                        : nullptr;
        visit(msg);
    }

private:
    std::deque<CMsg*> m_messages;
    bool m_serial = false;
    long m_capacity = 0;
    CNamedSemaphore m_items;
    CNamedSemaphore m_free;
    mutable std::mutex m_mutex;
    // Pops of a queue without init wait here instead.
    std::condition_variable m_nonEmpty;
};

// The queue the stages use: a CKezQueue that traces every push and pop.
class CKezMsgQueue {
public:
    CKezMsgQueue() = default;
    virtual ~CKezMsgQueue() = default;
    void init(long capacity) { m_queue.init(capacity); }
    void init_serial(long capacity) { m_queue.init_serial(capacity); }
    bool serial() const { return m_queue.serial(); }
    void push(CMsg* message);
    // push of a message the caller gives up: freed when the push fails (the
    // failure goes on to the caller).
    void push_owned(CMsg* message);
    // MSG_INFO with the command, which it takes, also when the push fails.
    void push_info(std::unique_ptr<CCommand> command);
    void pop(CMsg*& message);
    long size() const { return m_queue.size(); }
    std::int64_t kind_at(long index) const { return m_queue.kind_at(index); }
    CMsg* clone_at(long index, const CMsg** original = nullptr) const { return m_queue.clone_at(index, original); }
    template <class Visit>
    void look_at(long index, Visit&& visit) const {
        m_queue.look_at(index, std::forward<Visit>(visit));
    }

private:
    CKezQueue<CMsg*> m_queue;
};

// A thread of a scan job. The job sets `started` before it creates the
// thread and clears it when creation fails; the destructor joins a started
// thread. It leaves the process's signals to the host's threads
// (Kez/QuietThread.h).
class kezthread {
public:
    kezthread() = default;
    ~kezthread() { join(); }
    kezthread(const kezthread&) = delete;
    kezthread& operator=(const kezthread&) = delete;

    // Runs `body` on a new thread; false (and not started) when the thread
    // cannot be made.
    template <class Body>
    bool start(Body&& body) {
        join();
        m_started = true;
        try {
            m_thread = Kez::quietThread(std::forward<Body>(body));
        } catch (...) {
            m_started = false;
        }
        return m_started;
    }
    void join() {
        if (m_started && m_thread.joinable()) m_thread.join();
        m_started = false;
    }
    bool started() const { return m_started; }

private:
    std::thread m_thread;
    bool m_started = false;
};
