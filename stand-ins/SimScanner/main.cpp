// kez-simscanner: a simulated scanner serving command frames on a byte
// stream (standard input and output, or a descriptor given with --fd) until
// the stream ends.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SimScanner/Engine.h"
#include "SimScanner/Frames.h"

namespace {

// The stream is a parameter because requested help goes to standard output with exit code 0, while
// a bad argument prints the same text to standard error with exit code 2.
void usage(std::FILE* out) {
    std::fputs(
        "usage: kez-simscanner [--fd N]\n"
        "\n"
        "Serves a simulated scanner on a byte stream of command frames: standard\n"
        "input and output, or the socket N. Ends at the end of the stream.\n"
        "\n"
        "Environment:\n"
        "  KEZ_SIM_SCENARIO  a scenario file (model, connection, sheets, scripted\n"
        "                    faults); KEZ_HALVO_SCENARIO is the same variable\n"
        "  KEZ_SIM_RECORD    a file that receives the record of every command when\n"
        "                    the stream ends\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    int in = 0, out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
        // A trailing --fd with no number after it fails this test and is reported below as an
        // unknown argument.
        if (std::strcmp(argv[i], "--fd") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long fd = std::strtol(argv[++i], &end, 10);
            // The whole argument has to be a number: for "12x" the parse stops at the x and the
            // value is refused. An accepted descriptor serves both directions.
            if (end == nullptr || *end != '\0' || fd < 0 || fd > 65535) {
                std::fprintf(stderr, "kez-simscanner: --fd takes a descriptor number, not \"%s\"\n", argv[i]);
                return 2;
            }
            in = out = static_cast<int>(fd);
            continue;
        }
        std::fprintf(stderr, "kez-simscanner: unknown argument \"%s\"\n", argv[i]);
        usage(stderr);
        return 2;
    }

    KezSim::Scenario scenario;
    std::string error;
    // Failures in the scenario or the model end with 1, which tells them apart from the 2 of a bad
    // command line.
    if (!KezSim::Scenario::fromEnvironment(scenario, error)) {
        std::fprintf(stderr, "kez-simscanner: %s\n", error.c_str());
        return 1;
    }
    KezSim::Engine engine(scenario);
    if (!engine.valid()) {
        std::fprintf(stderr, "kez-simscanner: no model \"%s\"\n", scenario.model.c_str());
        return 1;
    }

    // These live outside the loop so that their storage is reused from one frame to the next; each
    // pass therefore resets the reply before filling it.
    KezSim::Request request;
    KezSim::Reply reply;
    std::vector<unsigned char> buffer;
    while (KezSim::readRequest(in, request)) {
        reply.kind = request.kind;
        reply.status = 0;
        reply.data.clear();
        unsigned long delivered = 0;
        std::size_t answered = 0;  // bytes of `buffer` the reply carries instead of reply.data
        switch (request.kind) {
        case KezSim::FrameKind::Init: {
            const std::string name(request.data.begin(), request.data.end());
            // An empty name in the frame is handed to the engine as a null pointer, meaning no
            // name was given.
            reply.status = static_cast<std::int32_t>(engine.init(name.empty() ? nullptr : name.c_str()));
            break;
        }
        case KezSim::FrameKind::Write:
            // A command that does not succeed is reported as 2 in a frame, where StiAdapter
            // returns 5 for the same outcome.
            reply.status = engine.execute(request.cdb, request.cdbLength, KezSim::Phase::Write, request.data.data(),
                                          request.length, request.thread, delivered) ? 0 : 2;
            break;
        case KezSim::FrameKind::None:
            reply.status = engine.execute(request.cdb, request.cdbLength, KezSim::Phase::None, nullptr, 0,
                                          request.thread, delivered) ? 0 : 2;
            break;
        case KezSim::FrameKind::Read:
            // A READ's data goes out of the buffer it was answered into:
            // only the bytes the answer wrote, so the buffer is not cleared
            // first (a page is answered a megabyte a READ).
            if (buffer.size() < request.length) buffer.resize(request.length);
            reply.status = engine.execute(request.cdb, request.cdbLength, KezSim::Phase::Read, buffer.data(),
                                          request.length, request.thread, delivered) ? 0 : 2;
            // A request for 65536 bytes that delivers 14 sends 14. With nothing delivered the
            // count stays 0 and the reply goes out with its empty data and the status alone.
            answered = std::min<std::size_t>(delivered, request.length);
            break;
        case KezSim::FrameKind::Descriptor: {
            // Cleared because the buffer may still hold data from an earlier READ. Only the first
            // n bytes are returned, and a negative n becomes status -1 with no data.
            buffer.assign(request.length, 0);
            const long n = engine.descriptor(request.cdb[0], request.cdb[1], buffer.data(), request.length);
            reply.status = n < 0 ? -1 : 0;
            if (n > 0) reply.data.assign(buffer.begin(), buffer.begin() + n);
            break;
        }
        case KezSim::FrameKind::Control:
            // The full requested length goes back whatever the engine wrote, so the clearing
            // decides what the untouched bytes contain.
            buffer.assign(request.length, 0);
            reply.status = static_cast<std::int32_t>(engine.control(buffer.data(), request.length));
            reply.data = buffer;
            break;
        }
        // READ data is written directly from the buffer, which saves copying it into the reply
        // first.
        const bool sent = answered > 0 ? KezSim::writeReply(out, reply.kind, reply.status, buffer.data(), answered)
                                       : KezSim::writeReply(out, reply);
        // A failed write leaves the loop just as the end of the input does, so the record below is
        // still written.
        if (!sent) break;
    }

    // The record is written once, after serving has ended, and an empty variable counts as unset.
    // If the file cannot be opened, the program ends with 1 even though the commands were served.
    if (const char* record = std::getenv("KEZ_SIM_RECORD"); record != nullptr && *record != '\0') {
        std::FILE* file = std::fopen(record, "w");
        if (file == nullptr) {
            std::fprintf(stderr, "kez-simscanner: cannot write the record to %s\n", record);
            return 1;
        }
        const std::string text = KezSim::Engine::recordText(engine.records());
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    return 0;
}
