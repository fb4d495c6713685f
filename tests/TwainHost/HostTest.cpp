// The loadable source as a source manager and an application meet it: found
// in the build tree, asked its identity, handed the manager's entry, sent
// triplets it refuses, and loaded and unloaded many times.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TwainHost/Host.h"
#include "support/ProcessThreads.h"
#include "support/Sanitizers.h"

using Kez::TwainHost::Host;
using Kez::TwainHost::SourceEntry;

namespace {

const std::string kExecutable = std::string(HALVO_BUNDLE) + "/Contents/Linux/Halvo.ds";

std::string Text(const TW_STR32& field) { return std::string(field, strnlen(field, sizeof field)); }

std::size_t OpenFileCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

bool IsMapped(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

class LoadedSource : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.Load(kExecutable, &error)) << error;
    }
    // The condition code DAT_STATUS answers.
    TW_UINT16 Status() {
        TW_STATUS status{0xFFFF, 0xFFFF};
        EXPECT_EQ(host.Send(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
        EXPECT_EQ(status.Data, 0);
        return status.ConditionCode;
    }
    Host host;
};

}  // namespace

TEST(SourceList, TheBuildTreeHoldsExactlyTheHalvoSource) {
    Host host;
    std::vector<std::string> problems;
    const std::vector<SourceEntry> sources = host.List(KEZ_BUILD_TREE, &problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(std::filesystem::canonical(sources[0].path), std::filesystem::canonical(kExecutable));
    const TW_IDENTITY& id = sources[0].identity;
    EXPECT_EQ(Text(id.ProductName), "Orvat Halvo TWAIN");
    EXPECT_EQ(Text(id.ProductFamily), "Orvat Halvo Driver");
    EXPECT_EQ(Text(id.Version.Info), "1.0");
    EXPECT_EQ(id.Version.MajorNum, 1);
    EXPECT_EQ(id.Version.MinorNum, 0);
    EXPECT_EQ(id.ProtocolMajor, 1);
    EXPECT_EQ(id.ProtocolMinor, 9);
    EXPECT_EQ(TW_UINT32{id.SupportedGroups}, 0x40000003u);  // a copy: the field is unaligned
    EXPECT_FALSE(IsMapped(kExecutable));
}

TEST(SourceList, OnlyRegularFilesThatAreX86ModulesCount) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("twain-host-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "deep" / "er");
    std::filesystem::copy_file(kExecutable, folder / "deep" / "er" / "copy.ds");
    // The image library beside it, where its run path looks (../Frameworks;
    // the sanitizer trees link it into the source instead).
    const std::filesystem::path library = std::string(HALVO_BUNDLE) + "/Contents/Frameworks/libMorviHalvo.so";
    if (std::filesystem::exists(library)) {
        std::filesystem::create_directories(folder / "deep" / "Frameworks");
        std::filesystem::copy_file(library, folder / "deep" / "Frameworks" / library.filename());
    }
    std::filesystem::create_symlink(kExecutable, folder / "link.ds");
    { std::ofstream(folder / "notes.ds.txt") << "not a module\n"; }
    std::filesystem::copy_file(kExecutable, folder / "Halvo.so");  // no ".ds" in the name
    Host host;
    const std::vector<SourceEntry> sources = host.List(folder.string());
    std::filesystem::remove_all(folder);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(std::filesystem::path(sources[0].path).filename(), "copy.ds");
}

// Each listing loads the source and unloads it again, which must give back
// at once everything the load took: the mapping, threads, open files and
// the host's handles, each checked here, and memory, which the sanitizers'
// leak check finds at exit from a single leaking load. Only what piles up
// slowly needs many loads; a sanitized load of the source is slow, so the
// sanitizer trees list fewer times.
#if defined(KEZ_TEST_ADDRESS_SANITIZER) || defined(KEZ_TEST_THREAD_SANITIZER)
constexpr int kListings = 25;
#else
constexpr int kListings = 200;
#endif

TEST(SourceList, ListingAgainAndAgainLeavesNothingBehind) {
    Host host;
    const long threads = KezTest::threadsOfProcess();
    std::size_t files = 0;
    for (int cycle = 0; cycle < kListings; ++cycle) {
        const auto sources = host.List(HALVO_BUNDLE);
        ASSERT_EQ(sources.size(), 1u) << "cycle " << cycle;
        ASSERT_FALSE(IsMapped(kExecutable)) << "cycle " << cycle;
        // Counted after the first listing: the process may open what it
        // keeps (a log) only then.
        if (cycle == 0) files = OpenFileCount();
    }
    EXPECT_EQ(KezTest::threadsOfProcessSettled(threads), threads);
    EXPECT_EQ(OpenFileCount(), files) << "files left open by the loads";
    EXPECT_EQ(Host::OutstandingHandles(), 0u);
    // Leaks, if any, fail the program at exit under the sanitizers.
}

TEST_F(LoadedSource, TheIdentityCallAdoptsTheCallersId) {
    EXPECT_EQ(Text(host.Source().ProductName), "Orvat Halvo TWAIN");
    // Exactly one identity's bytes: a copy past them shows under the sanitizers.
    auto* identity = static_cast<TW_IDENTITY*>(std::malloc(sizeof(TW_IDENTITY)));
    std::memset(identity, 0xAB, sizeof(TW_IDENTITY));
    identity->Id = 4242;
    EXPECT_EQ(host.Send(DG_CONTROL, DAT_IDENTITY, MSG_GET, identity), TWRC_SUCCESS);
    EXPECT_EQ(identity->Id, 4242u);
    EXPECT_EQ(Text(identity->ProductName), "Orvat Halvo TWAIN");
    EXPECT_EQ(Text(identity->Manufacturer), "Orvat Electronics");
    EXPECT_EQ(TW_UINT32{identity->SupportedGroups}, 0x40000003u);
    // The padding of the strings is zero, not what the caller left there.
    EXPECT_EQ(identity->ProductName[33], 0);
    std::free(identity);
    EXPECT_EQ(sizeof(TW_IDENTITY), 156u);
}

TEST_F(LoadedSource, ARefusalsCodeIsReadOnceByStatus) {
    TW_UINT32 group = 0;
    TW_CAPABILITY cap{CAP_XFERCOUNT, 0, nullptr};
    TW_ENTRYPOINT shortEntry{40, nullptr, nullptr, nullptr, nullptr, nullptr};
    const struct {
        const char* what;
        TW_UINT32 dg;
        TW_UINT16 dat, msg;
        void* data;
        TW_UINT16 condition;
    } cases[] = {
        {"unknown triplet", DG_CONTROL, 0x7777, MSG_GET, &group, TWCC_BADPROTOCOL},
        {"unknown group", 0x4, DAT_IDENTITY, MSG_GET, &group, TWCC_BADPROTOCOL},
        {"transfer group before opening", DG_CONTROL, DAT_XFERGROUP, MSG_GET, &group, TWCC_SEQERROR},
        {"capability before opening", DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap, TWCC_SEQERROR},
        {"identity without data", DG_CONTROL, DAT_IDENTITY, MSG_GET, nullptr, TWCC_BADVALUE},
        {"entry point without data", DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, nullptr, TWCC_BADVALUE},
        {"entry point too short", DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &shortEntry, TWCC_BADVALUE},
        {"status without data", DG_CONTROL, DAT_STATUS, MSG_GET, nullptr, TWCC_BADVALUE},
        {"disable before opening", DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &group, TWCC_SEQERROR},
        {"end of transfer before opening", DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &group, TWCC_SEQERROR},
        {"device event before opening", DG_CONTROL, DAT_DEVICEEVENT, MSG_GET, &group, TWCC_SEQERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host.Send(c.dg, c.dat, c.msg, c.data), TWRC_FAILURE);
        EXPECT_EQ(Status(), c.condition);
        EXPECT_EQ(Status(), TWCC_SUCCESS);
    }
    EXPECT_TRUE(host.TakeCallbacks().empty());
    EXPECT_EQ(host.RefusedCalls(), 0u);
}

TEST_F(LoadedSource, UnloadingRemovesTheModuleAndLoadingBringsItBack) {
    EXPECT_TRUE(IsMapped(kExecutable));
    host.Unload();
    EXPECT_FALSE(IsMapped(kExecutable));
    EXPECT_EQ(host.Send(DG_CONTROL, DAT_STATUS, MSG_GET, nullptr), TWRC_FAILURE);  // nothing loaded
    std::string error;
    ASSERT_TRUE(host.Load(kExecutable, &error)) << error;
    EXPECT_EQ(Status(), TWCC_SUCCESS);
}

TEST_F(LoadedSource, TheManagerQueuesOnlyCallbacksFromTheSourceToTheApplication) {
    TW_IDENTITY source = host.Source();
    TW_IDENTITY application = host.Application();
    TW_IDENTITY stranger = application;
    stranger.Id = 999;
    TW_CALLBACK callback{};
    const struct {
        TW_IDENTITY *origin, *dest;
        TW_UINT32 dg;
        TW_UINT16 dat, msg;
        void* data;
        TW_UINT16 rc;
    } cases[] = {
        {&source, &application, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr, TWRC_SUCCESS},
        {&source, &application, DG_CONTROL, DAT_NULL, MSG_CLOSEDSREQ, nullptr, TWRC_SUCCESS},
        {&source, nullptr, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr, TWRC_FAILURE},
        {&source, &stranger, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr, TWRC_FAILURE},
        {&stranger, &application, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr, TWRC_FAILURE},
        {&source, &application, DG_CONTROL, DAT_CALLBACK, MSG_INVOKE_CALLBACK, &callback, TWRC_FAILURE},
        {&source, &application, DG_CONTROL, DAT_NULL, MSG_GET, nullptr, TWRC_FAILURE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Host::ManagerEntry(c.origin, c.dest, c.dg, c.dat, c.msg, c.data), c.rc);
    EXPECT_EQ(host.TakeCallbacks(), (std::vector<TW_UINT16>{MSG_XFERREADY, MSG_CLOSEDSREQ}));
    EXPECT_TRUE(host.TakeCallbacks().empty());
    EXPECT_EQ(host.RefusedCalls(), 5u);
}
