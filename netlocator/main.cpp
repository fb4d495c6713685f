// netlocator: finds the network scanners of the installed data sources'
// models by multicast DNS and keeps a record file and a data-source copy
// for each (see SearchTask.h). It writes nothing but those files and a few
// lines of log on standard error, and runs until SIGTERM; SIGHUP leaves it
// running.
#include "SearchTask.h"

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace netlocator {

// Cleared once SIGTERM has arrived.
std::atomic<bool> keepRunning{true};

}  // namespace netlocator

namespace {

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: netlocator [--root FOLDER]\n"
                 "Finds network scanners of the installed data sources' models by multicast DNS and runs until\n"
                 "SIGTERM. On standard error it prints the receive buffer it got, once, and errors, each once\n"
                 "until it changes (e.g. \"cannot listen for multicast DNS answers: ...\" while no multicast\n"
                 "route exists). Its results are files, for each scanner found a JSON record in\n"
                 "  FOLDER/Library/Preferences/Orvat Electronics/Scanner drivers/NetworkDriver\n"
                 "and a data-source copy (PRODUCT_ADDRESS.ds) in\n"
                 "  FOLDER/Library/Image Capture/TWAIN Data Sources\n"
                 "FOLDER is / by default.\n");
}

}  // namespace

int main(int argc, char** argv) {
    using netlocator::keepRunning;
    netlocator::SearchTaskParams params;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            usage(stdout);
            return 0;
        }
        if (a == "--root" && i + 1 < argc) {
            params.root = argv[++i];
        } else {
            std::fprintf(stderr, "netlocator: unknown or incomplete option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    struct stat root {};
    if (::stat(params.root.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) {
        std::fprintf(stderr, "netlocator: %s is not a folder\n", params.root.c_str());
        return 1;
    }

    // The workers inherit the blocked set, so SIGTERM and SIGHUP reach only
    // the wait below and never interrupt a query.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);

    netlocator::SearchTask task(params);
    task.start();
    while (keepRunning) {
        // Slices of 10 seconds; SIGHUP is taken and ignored.
        const timespec slice{10, 0};
        if (::sigtimedwait(&handled, nullptr, &slice) == SIGTERM)
            keepRunning = false;
    }
    task.terminate();
    return 0;
}
