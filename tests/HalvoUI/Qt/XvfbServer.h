// A private X server for a test program: Xvfb picks a free display itself
// and reports its number through a pipe (-displayfd), listens on no TCP
// port, and is stopped when the object goes. It does not reset when its
// last client leaves (-noreset), as a desktop's server, which always has
// its window manager, never does: the source ends its Qt application at
// CLOSEDS, and the next window's connection must not meet a server in the
// middle of a reset.
#pragma once

#include <string>
#include <utility>
#include <sys/types.h>

namespace UITest {

class XvfbServer {
public:
    // A server of one screen of that size ("WxHxD").
    explicit XvfbServer(std::string screen = "1280x800x24") : m_screen(std::move(screen)) {}
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts the server and answers its display (":N"); empty, with the
    // reason in `error`, when it cannot start.
    std::string start(std::string& error);

    // A test program's display: starts the server and points Qt's xcb
    // platform at it, with a private runtime folder (removed with the
    // object). Answers 0 when the tests can run; else says why on stderr,
    // naming `program`, and answers the exit code: 1 when
    // KEZ_REQUIRE_DISPLAY=1 (a missing display fails CI instead of
    // skipping), else 77, which CTest reports as skipped.
    int enter(const char* program);

private:
    void stop();

    std::string m_screen;
    pid_t m_pid = -1;
    std::string m_runtime;
};

}  // namespace UITest
