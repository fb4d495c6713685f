// The number of threads the test process has now (the entries of
// /proc/self/task). Tests take it before starting something and compare
// after it ends, to see that every thread it started was joined; the
// threads' names tell a library's threads apart.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace KezTest {

inline long threadsOfProcess() {
    long n = 0;
    if (DIR* dir = ::opendir("/proc/self/task"); dir != nullptr) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') ++n;
        ::closedir(dir);
    }
    return n;
}

// The number of threads once it has come down to `expected`, or what it is
// after a second: a joined thread's entry can outlast its join by a moment
// (the kernel wakes the joiner before it takes the thread off the list).
inline long threadsOfProcessSettled(long expected) {
    long n = threadsOfProcess();
    for (int i = 0; i < 1000 && n > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = threadsOfProcess();
    }
    return n;
}

// The names of the process's threads now (each one's /proc/self/task/N/comm),
// the main thread's too unless `withMain` is false.
inline std::vector<std::string> threadNamesOfProcess(bool withMain = true) {
    std::vector<std::string> names;
    const std::string main = std::to_string(::getpid());
    if (DIR* dir = ::opendir("/proc/self/task"); dir != nullptr) {
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.' || (!withMain && e->d_name == main)) continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name)) names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

// The kernel's ids of the process's threads now: who they are, where a
// name can be inherited (a thread takes its starter's name).
inline std::set<long> threadIdsOfProcess() {
    std::set<long> ids;
    if (DIR* dir = ::opendir("/proc/self/task"); dir != nullptr) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') ids.insert(std::stol(e->d_name));
        ::closedir(dir);
    }
    return ids;
}

// A thread's name now ("" once it has gone).
inline std::string threadName(long id) {
    std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

inline long threadsNamed(const std::string& name) {
    long n = 0;
    for (const std::string& thread : threadNamesOfProcess()) n += thread == name;
    return n;
}

// The number of threads named `name` once it has come down to `expected`,
// or what it is after a second (as threadsOfProcessSettled).
inline long threadsNamedSettled(const std::string& name, long expected) {
    long n = threadsNamed(name);
    for (int i = 0; i < 1000 && n > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = threadsNamed(name);
    }
    return n;
}

// The processes running now (not zombies) whose environment holds
// `variable` exactly ("NAME=value"), by process id, whoever their parent
// is: a run's mark, which every process started with it inherits. With
// `name`, only those whose command is that (as the kernel keeps it, its
// first 15 characters); with `parent`, that process's children count too,
// whatever their environment.
inline std::vector<long> processesWith(const std::string& variable, const std::string& name = "", long parent = 0) {
    std::vector<long> found;
    DIR* dir = ::opendir("/proc");
    if (!dir) return found;
    const std::string parentText = std::to_string(parent);
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string proc = std::string("/proc/") + e->d_name;
        std::ifstream stat(proc + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: the command may hold spaces, so read after its last ')'.
        const std::size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state, parentOf;
        rest >> state >> parentOf;
        if (state.empty() || state == "Z") continue;
        if (!name.empty() && line.substr(open + 1, close - open - 1) != name.substr(0, 15)) continue;
        bool held = parent > 0 && parentOf == parentText;
        std::ifstream environment(proc + "/environ", std::ios::binary);
        for (std::string entry; !held && std::getline(environment, entry, '\0');) held = entry == variable;
        if (held) found.push_back(std::stol(e->d_name));
    }
    ::closedir(dir);
    return found;
}

// The processes this one started whose command is `name` (the data
// source's own process, "halvo-source"), by process id: its children, and
// the source's processes started for it, which are not its children (their
// environment names this process as their application); none left once
// they ended.
inline std::vector<long> childrenNamed(const std::string& name) {
    return processesWith("HALVO_HOST_PROCESS=" + std::to_string(::getpid()), name, ::getpid());
}

// The same once their number has come down to `expected`, or after the
// hang limit of 10 s.
inline std::size_t childrenNamedSettled(const std::string& name, std::size_t expected) {
    std::size_t n = childrenNamed(name).size();
    for (int i = 0; i < 1000 && n > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = childrenNamed(name).size();
    }
    return n;
}

// The names of the threads of another process of ours now (a child's),
// empty once it has gone.
inline std::vector<std::string> threadNamesOf(long pid) {
    std::vector<std::string> names;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = ::opendir(tasks.c_str()); dir != nullptr) {
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(tasks + "/" + e->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name)) names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

// Whether process `pid` has ended (gone, or a zombie no one reaped yet),
// whoever its parent now is; waited for up to `limit`.
inline bool processEnded(long pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        const bool there = static_cast<bool>(std::getline(stat, line));
        const std::size_t close = line.rfind(')');
        if (!there || (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Waits up to `limit` for child `pid` of this process to end, looking
// every `every`: its exit status, or 128 + the signal that ended it; -1 when
// the limit ran out (it is killed then, and reaped).
inline int endOfChild(pid_t pid, std::chrono::milliseconds limit,
                      std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(every);
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    if (done != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace KezTest
