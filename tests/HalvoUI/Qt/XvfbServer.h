// A private X server for a test program: Xvfb picks a free display itself
// and reports its number through a pipe (-displayfd), listens on no TCP
// port, and is stopped when the object goes.
#pragma once

#include <string>
#include <sys/types.h>

namespace UITest {

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts the server and answers its display (":N"); empty, with the
    // reason in `error`, when it cannot start.
    std::string start(std::string& error);

private:
    pid_t m_pid = -1;
};

}  // namespace UITest
