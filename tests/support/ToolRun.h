// Runs one of the project's tools as a user does, from a shell in a working
// folder, and keeps what it printed: the tools' tests check exit status and
// messages, never only the files written.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempRoots.h"

namespace KezTest {

struct ToolRun {
    int status = -1;  // exit code, or -1 when the tool did not exit normally (a crash)
    std::string out, err;
};

// Runs `tool` with `args` (each single-quoted for the shell) in `dir`, with
// `env` (NAME=value ...) added for it alone; its output and errors pass
// through out.txt and err.txt there. The tool ends with the test program (a
// watchdog's abort): it never outlives it holding the scanner.
inline ToolRun runTool(const std::string& dir, const std::string& tool, const std::vector<std::string>& args,
                       const std::string& env = "") {
    std::string cmd = "cd '" + dir + "' && exec setpriv --pdeathsig KILL -- " + (env.empty() ? "" : "env " + env + " ") +
                      "'" + tool + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >out.txt 2>err.txt";
    const int raw = std::system(cmd.c_str());
    ToolRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = TempRoots::readFile(dir + "/out.txt");
    r.err = TempRoots::readFile(dir + "/err.txt");
    return r;
}

// A tool test's working folder, `name` under the roots' tmp, with an empty
// out/ in it for what the tool writes; its path.
inline std::string toolFolder(const TempRoots& roots, const std::string& name) {
    const std::string dir = roots.tmp() + name;
    std::filesystem::create_directories(dir + "/out");
    return dir;
}

}  // namespace KezTest
