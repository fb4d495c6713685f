/*
 * Runs Xvfb as a child process and points the test program's environment at it. enter() calls
 * start(), which forks the server and reads its display number from a pipe, then tries the display
 * with a plain xcb connection before exporting it. It has to run before the QApplication is made,
 * which reads these variables. m_pid is above 0 just while there is a child to end and reap.
 */
#include "XvfbServer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace UITest {

XvfbServer::~XvfbServer() {
    if (!m_runtime.empty()) {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_runtime, ignored);
    }
    stop();
}

void XvfbServer::stop() {
    // kill() with -1 would signal every process the user may signal, so nothing is sent without a
    // child of our own.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // A signal can interrupt the wait; it is repeated so that the child is reaped and leaves no
    // zombie.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

std::string XvfbServer::start(std::string& error) {
    int fds[2];
    // Both ends close on exec. The child's dup() copy does not inherit that flag, so it is the one
    // Xvfb writes to.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = "cannot make a pipe for Xvfb";
        return {};
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        error = "cannot fork for Xvfb";
        return {};
    }
    if (pid == 0) {
        // The write end must survive exec; everything Xvfb prints goes.
        const int writeEnd = ::dup(fds[1]);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        const std::string fd = std::to_string(writeEnd);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0", m_screen.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    m_pid = pid;
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    // The parent has closed its write end, so a child that dies ends the pipe and read() returns
    // 0. The 15 s limit applies to each character; "99" and a newline give ":99".
    while (::poll(&wait, 1, 15000) > 0) {
        char c;
        const ssize_t n = ::read(fds[0], &c, 1);
        if (n <= 0 || c == '\n') break;
        number.push_back(c);
    }
    ::close(fds[0]);
    if (number.empty()) {
        // A child that has already ended keeps its exit status despite the signal, so 127 from the
        // failed exec can still be told apart.
        int status = 0;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        error = WIFEXITED(status) && WEXITSTATUS(status) == 127
                    ? "Xvfb is not installed (scripts/setup.sh installs the xvfb package)"
                    : "Xvfb did not start (no display number within 15 s)";
        return {};
    }
    return ":" + number;
}

int XvfbServer::enter(const char* program) {
    // Two test runs on one machine once had a server report a display that
    // Qt then could not reach: the display is tried before Qt is given it,
    // and a server that cannot be reached is replaced, three times at most.
    std::string error, display;
    for (int attempt = 0; attempt < 3; ++attempt) {
        display = start(error);
        // Only an unreachable display is tried again; a server that did not start ends the loop at
        // once.
        if (display.empty()) break;
        xcb_connection_t* connection = ::xcb_connect(display.c_str(), nullptr);
        const bool reached = ::xcb_connection_has_error(connection) == 0;
        ::xcb_disconnect(connection);
        if (reached) break;
        stop();
        error = "Xvfb reported display " + display + ", which could not be reached";
        // Cleared so that a third failure reaches the branch below with the last reason in error.
        display.clear();
    }
    if (display.empty()) {
        const char* required = std::getenv("KEZ_REQUIRE_DISPLAY");
        if (required && std::string(required) == "1") {
            std::fprintf(stderr, "%s: failed: a display is required here: %s\n", program, error.c_str());
            return 1;
        }
        std::fprintf(stderr, "%s: skipped: %s\n", program, error.c_str());
        return 77;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // Qt wants a private runtime folder; keep it out of the user's.
    std::string runtime = (std::filesystem::temp_directory_path() / (std::string(program) + "-XXXXXX")).string();
    // mkdtemp() fills in the X's in place. If it fails, m_runtime stays empty, the destructor
    // removes nothing and the tests still run.
    if (::mkdtemp(runtime.data())) {
        m_runtime = runtime;
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    return 0;
}

}  // namespace UITest
