// Runs a tool as a user does and interrupts it as a user does, on a
// condition, never after a delay: once its standard output (read through a
// pipe as the tool flushes it) holds a given text, each of the given
// signals is sent in turn. What it printed and how it ended are kept, for
// tests of what a batch leaves when it is stopped.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/TempRoots.h"

namespace KezTest {

struct SignalledRun {
    bool seen = false;  // the text came, and the signals were sent
    int status = -1;    // the exit code, -1 when a signal ended the tool
    int signal = 0;     // the signal that ended it, 0 when it exited
    std::string out, err;
};

// Runs `argv` (argv[0] the tool's path) in `dir` with `env` (NAME=value)
// added to the environment; sends `signals` once its output holds `after`.
// Its errors pass through err.txt in `dir`. The tool ends with the test
// program.
inline SignalledRun runSignalled(const std::string& dir, const std::vector<std::string>& argv, const std::string& after,
                                 const std::vector<int>& signals, const std::vector<std::string>& env = {}) {
    SignalledRun run;
    int fds[2];
    if (::pipe(fds) != 0) return run;
    const std::string errPath = dir + "/err.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(err, 2);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        run.out.append(buffer, static_cast<std::size_t>(n));
        if (!run.seen && run.out.find(after) != std::string::npos) {
            run.seen = true;
            for (const int s : signals) ::kill(child, s);
        }
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.err = TempRoots::readFile(errPath);
    return run;
}

}  // namespace KezTest
