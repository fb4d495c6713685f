// Runs a test program under an Xvfb of its own: the display-run of the
// headless tests, so that what they check holds on a desktop (a display
// set) as it does without one. Usage: halvo_display_run PROGRAM [ARGS...];
// exits with the program's status (77 without Xvfb, as CTest's skip, unless
// KEZ_REQUIRE_DISPLAY=1; 2 for a wrong call).
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Qt/XvfbServer.h"

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help") {
        std::fprintf(argc < 2 ? stderr : stdout, "usage: halvo_display_run PROGRAM [ARGS...]\n"
                                                 "runs PROGRAM with DISPLAY set to an Xvfb of its own\n");
        return argc < 2 ? 2 : 0;
    }
    UITest::XvfbServer server;
    if (const int cannot = server.enter("halvo_display_run")) return cannot;
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "halvo_display_run: cannot fork: %s\n", std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        ::execv(argv[1], argv + 1);
        std::fprintf(stderr, "halvo_display_run: cannot run %s: %s\n", argv[1], std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    std::fprintf(stderr, "halvo_display_run: %s ended by signal %d\n", argv[1], WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return 1;
}
