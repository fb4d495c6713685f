// The two-screen desktop's test program: an Xvfb of its own whose one X
// screen, 2304 x 1024, is shown as two monitors side by side (RandR 1.5
// monitors, which Qt takes its screens from): the primary 1024 x 768 on
// the left, a taller 1280 x 1024 on its right. The server's Xinerama
// answers with the same two heads, which openbox places windows by.
// (Xvfb's own Xinerama of several X screens lays them over one another at
// the origin, so it cannot make this desktop.) Without Xvfb it exits with
// 77, CTest's skip, unless KEZ_REQUIRE_DISPLAY=1; a server that takes no
// monitors fails the run.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <sys/uio.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DesktopLayout.h"
#include "Qt/XvfbServer.h"

namespace {

// One raw request of the RandR extension (the build has no xcb-randr
// headers): its bytes after the two opcode bytes, which this fills in.
// The reply when `reply` asks for one, else only whether it went.
bool RandrRequest(xcb_connection_t* c, std::uint8_t minor, std::vector<std::uint8_t> bytes, std::vector<std::uint8_t>* reply) {
    xcb_query_extension_reply_t* randr = ::xcb_query_extension_reply(c, ::xcb_query_extension(c, 5, "RANDR"), nullptr);
    const bool present = randr && randr->present;
    const std::uint8_t major = present ? randr->major_opcode : 0;
    std::free(randr);
    if (!present) return false;
    bytes[0] = major;
    bytes[1] = minor;
    const std::uint16_t words = static_cast<std::uint16_t>(bytes.size() / 4);
    std::memcpy(bytes.data() + 2, &words, 2);
    iovec parts[3];
    parts[2].iov_base = bytes.data();
    parts[2].iov_len = bytes.size();
    xcb_protocol_request_t request{1, nullptr, 0, static_cast<std::uint8_t>(reply ? 0 : 1)};
    const unsigned sequence = ::xcb_send_request(c, XCB_REQUEST_CHECKED | XCB_REQUEST_RAW, parts + 2, &request);
    xcb_generic_error_t* error = nullptr;
    if (reply) {
        void* answer = ::xcb_wait_for_reply(c, sequence, &error);
        if (!answer) {
            std::free(error);
            return false;
        }
        const auto* head = static_cast<const std::uint8_t*>(answer);
        std::uint32_t extra = 0;
        std::memcpy(&extra, head + 4, 4);
        reply->assign(head, head + 32 + 4 * static_cast<std::size_t>(extra));
        std::free(answer);
        return true;
    }
    error = ::xcb_request_check(c, xcb_void_cookie_t{sequence});
    const bool ok = error == nullptr;
    std::free(error);
    return ok;
}

template <class T>
void Put(std::vector<std::uint8_t>& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// The two monitors of DesktopLayout.h: the first holds the server's one
// output (so RandR shows no monitor of the whole screen besides them).
bool MakeTheTwoMonitors(std::string& why) {
    xcb_connection_t* c = ::xcb_connect(nullptr, nullptr);
    const xcb_window_t root = ::xcb_setup_roots_iterator(::xcb_get_setup(c)).data->root;
    std::vector<std::uint8_t> resources(8), reply;
    Put(resources, 4, root);
    if (!RandrRequest(c, 25 /* GetScreenResourcesCurrent */, resources, &reply) || reply.size() < 32) {
        why = "the server answers no RandR screen resources";
        ::xcb_disconnect(c);
        return false;
    }
    std::uint16_t crtcs = 0, outputs = 0;
    std::memcpy(&crtcs, reply.data() + 16, 2);
    std::memcpy(&outputs, reply.data() + 18, 2);
    std::uint32_t output = 0;
    if (outputs > 0 && reply.size() >= 32 + 4u * crtcs + 4) std::memcpy(&output, reply.data() + 32 + 4 * crtcs, 4);
    bool ok = output != 0;
    for (const HalvoWindowTest::Monitor& m : HalvoWindowTest::kMonitors) {
        if (!ok) break;
        xcb_intern_atom_reply_t* name = ::xcb_intern_atom_reply(
            c, ::xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(m.name)), m.name), nullptr);
        const bool withOutput = &m == &HalvoWindowTest::kMonitors[0];
        std::vector<std::uint8_t> set(32 + (withOutput ? 4 : 0));
        Put(set, 4, root);
        Put(set, 8, name ? name->atom : xcb_atom_t{0});
        Put(set, 12, std::uint8_t{withOutput});  // primary
        Put(set, 14, std::uint16_t{withOutput});
        Put(set, 16, static_cast<std::int16_t>(m.x));
        Put(set, 18, static_cast<std::int16_t>(m.y));
        Put(set, 20, static_cast<std::uint16_t>(m.width));
        Put(set, 22, static_cast<std::uint16_t>(m.height));
        Put(set, 24, static_cast<std::uint32_t>(m.width / 4));
        Put(set, 28, static_cast<std::uint32_t>(m.height / 4));
        if (withOutput) Put(set, 32, output);
        std::free(name);
        ok = RandrRequest(c, 43 /* SetMonitor */, set, nullptr);
    }
    ::xcb_disconnect(c);
    if (!ok) why = "the server takes no RandR monitors";
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    UITest::XvfbServer server(HalvoWindowTest::kDesktopScreen);
    if (const int cannot = server.enter("halvo_desktop_tests")) return cannot;
    std::string why;
    if (!MakeTheTwoMonitors(why)) {
        std::fprintf(stderr, "halvo_desktop_tests: failed: %s\n", why.c_str());
        return 1;
    }
    QApplication application(argc, argv);
    if (QGuiApplication::screens().size() != 2) {
        std::fprintf(stderr, "halvo_desktop_tests: failed: Qt sees %d screens, not the two monitors\n",
                     static_cast<int>(QGuiApplication::screens().size()));
        return 1;
    }
    return RUN_ALL_TESTS();
}
