// The cross-process scanner lock between forked processes, the files it
// refuses, and the panel-button query over the simulated scanner.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Halvo/Core/Connection/ButtonStatus.h"
#include "Halvo/Core/Base/ExclusiveLock.h"
#include "Kez/KezPaths.h"
#include "ScannerFixtures.h"

using namespace HalvoScannerTest;

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, which a change of the system time does not move. Fractions are cut off,
// so 299.9 ms counts as 299 and a sleep that ends early is not rounded up to its limit.
long elapsedMs(Clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A lock folder of the test's own, as the shared lock folder.
class LockTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvo-lock-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own buffer. The
        // folder gets mode 0700, which the checks on the lock folder accept.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // File names are appended directly to the folder, here and in `path`, so the slash has to
        // be part of it.
        m_folder = pattern + "/";
        Kez::KezPaths::setLockRoot(m_folder);
    }
    // Resets the lock root before the folder goes, so that no later test is pointed at a missing
    // one. The error code keeps a failed removal from throwing.
    void TearDown() override {
        Kez::KezPaths::setLockRoot({});
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    // The default name must be the same file as the "halvo" that the tests create, since `record`
    // reads through it.
    std::string path(const char* name = HalvoLock::kScannerLockName) const { return m_folder + name; }

    // The record's fields: locked flag, owner, yield.
    struct Record {
        int locked, owner, yield;
    };
    // Reads the file directly, without taking the guard, so call it when no other process is about
    // to change the record. Opening and closing the file here is harmless to locks on an open file
    // description; classic POSIX locks of this process would be dropped by the close.
    Record record() const {
        unsigned char bytes[12] = {};
        const int fd = ::open(path().c_str(), O_RDONLY);
        EXPECT_EQ(::pread(fd, bytes, sizeof bytes, 0), 12);
        ::close(fd);
        // The flag is one byte, while the owner and the yield are ints at offsets 4 and 8 in the
        // machine's byte order.
        Record r{bytes[0], 0, 0};
        std::memcpy(&r.owner, bytes + 4, 4);
        std::memcpy(&r.yield, bytes + 8, 4);
        return r;
    }

    // Runs `body` in a child process and returns its exit status (-1 when
    // it did not exit).
    template <class Body>
    static int inChild(Body body) {
        const pid_t pid = ::fork();
        // `_exit` ends the child without running the test framework's teardown or flushing its
        // copy of the output buffers. The body's result becomes the exit status, so it must lie
        // between 0 and 255.
        if (pid == 0) ::_exit(body());
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A child that holds the lock until killed; returns once it holds it.
    pid_t holdingChild() {
        // The pipe is the signal that the lock is taken: the parent blocks in `read` until the
        // child has tried, so no test depends on a delay.
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ExclusiveLock* lock = CreateExclusiveLockObject(HalvoLock::kScannerLockName);
            const char ok = lock != nullptr && LockObject(lock, true, 0) ? 1 : 0;
            [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
            // The child must never return into the test's code, and `pause` comes back after a
            // handled signal, hence the loop. The caller has to end it with `kill`.
            for (;;) ::pause();
        }
        char ok = 0;
        EXPECT_EQ(::read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, 1);
        ::close(ready[0]);
        ::close(ready[1]);
        return pid;
    }

    // SIGKILL gives the child no chance to release anything. Waiting for it makes sure that its
    // descriptors are closed before the caller tries the lock. The `::` is needed, as this method
    // hides the system call of the same name.
    static void kill(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    std::string m_folder;
};

}  // namespace

// The third argument of LockObject is a wish left by the loser: the milliseconds that the owner
// shall pause when it unlocks. The test follows it from the refused child through the record into
// the owner's UnlockObject.
TEST_F(LockTest, ASecondProcessLeavesItsYieldAndTheOwnerSleepsIt) {
    ExclusiveLock* lock = CreateExclusiveLockObject("halvo");
    ASSERT_NE(lock, nullptr);
    ASSERT_TRUE(LockObject(lock, true, 0));
    EXPECT_EQ(record().locked, 1);
    EXPECT_EQ(record().owner, ::getpid());
    EXPECT_FALSE(LockObject(lock, true, 0)) << "held already";

    // The child makes its own object and returns 0 when it is refused, which is the expected
    // outcome.
    EXPECT_EQ(inChild([] {
                  ExclusiveLock* other = CreateExclusiveLockObject("halvo");
                  return other != nullptr && !LockObject(other, true, 300) ? 0 : 1;
              }),
              0);
    EXPECT_EQ(record().yield, 300);
    const auto start = Clock::now();
    // The pause happens inside this call. Afterwards the yield is back at 0, so it is served once
    // and does not slow the next unlock.
    UnlockObject(lock);
    EXPECT_GE(elapsedMs(start), 300);
    EXPECT_EQ(record().locked, 0);
    EXPECT_EQ(record().yield, 0);

    // A yield far too long is cut to 2 s.
    ASSERT_TRUE(LockObject(lock, false, 0));
    // Here too 0 means refused. The billion milliseconds would be more than eleven days; the wide
    // upper limit below just leaves room for a slow machine.
    EXPECT_EQ(inChild([] { return LockObject(CreateExclusiveLockObject("halvo"), false, 1000000000) ? 1 : 0; }), 0);
    const auto capped = Clock::now();
    UnlockObject(lock);
    EXPECT_GE(elapsedMs(capped), 2000);
    EXPECT_LT(elapsedMs(capped), 10000);

    // Free again: another process takes it.
    EXPECT_EQ(inChild([] { return LockObject(CreateExclusiveLockObject("halvo"), false, 0) ? 0 : 1; }), 0);
    DestroyExclusiveLockObject(lock);
}

TEST_F(LockTest, AKilledOwnersLockIsFreeAndANonOwnerChangesNothing) {
    const pid_t holder = holdingChild();
    ExclusiveLock* lock = CreateExclusiveLockObject("halvo");
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(LockObject(lock, true, 0));
    // This object was refused above, so its unlock has to leave the record with the holder's
    // process id. The next child shows that the lock itself is still held too, not just the
    // record.
    UnlockObject(lock);  // not the owner
    EXPECT_EQ(record().locked, 1);
    EXPECT_EQ(record().owner, holder);
    EXPECT_EQ(inChild([] { return LockObject(CreateExclusiveLockObject("halvo"), true, 0) ? 1 : 0; }), 0)
        << "still held";

    kill(holder);
    // The killed child could not clear its record, so the file still names it as the owner. The
    // lock is granted all the same: the flag in the file alone does not decide.
    EXPECT_TRUE(LockObject(lock, true, 0));
    EXPECT_EQ(record().owner, ::getpid());
    // Destroyed without an unlock, so the next child proves that this releases it.
    DestroyExclusiveLockObject(lock);
    EXPECT_EQ(inChild([] { return LockObject(CreateExclusiveLockObject("halvo"), true, 0) ? 0 : 1; }), 0)
        << "destroying the object releases the lock";
}

TEST_F(LockTest, ABusyGuardFailsAtOnceWithoutWaitAndDiesWithItsHolder) {
    ExclusiveLock* lock = CreateExclusiveLockObject("halvo");
    ASSERT_NE(lock, nullptr);

    // Another holder of the record's guard (here a descriptor of our own).
    const int fd = ::open(path().c_str(), O_RDWR);
    // The zeros matter: an open file description lock needs a process id of 0, and the range
    // starts at offset 0 and covers the 12 bytes of the record.
    struct flock range{};
    range.l_type = F_WRLCK;
    range.l_len = 12;
    // This kind of lock belongs to the opened file and not to the process, so it stands in the way
    // of the lock object even though both are in one process.
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &range), 0);
    EXPECT_FALSE(LockObject(lock, false, 0));
    range.l_type = F_UNLCK;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &range), 0);
    ::close(fd);

    // A child killed while it holds the guard: the next wait gets it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Opened after the fork, so no descriptor in the parent shares it. Otherwise the guard
        // would outlive the child.
        const int own = ::open(path().c_str(), O_RDWR);
        struct flock guard{};
        guard.l_type = F_WRLCK;
        guard.l_len = 12;
        const char ok = ::fcntl(own, F_OFD_SETLK, &guard) == 0 ? 1 : 0;
        [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
        for (;;) ::pause();
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    EXPECT_FALSE(LockObject(lock, false, 0));
    kill(child);
    // With waiting allowed, the guard left by the dead child is obtained.
    EXPECT_TRUE(LockObject(lock, true, 0));
    DestroyExclusiveLockObject(lock);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(LockTest, PlantedFilesBadFoldersAndBadNamesGiveNoLock) {
    // A plain, usable file as the target of both links, so a refusal must come from the link and
    // not from a missing target.
    const std::string other = m_folder + "other";
    std::FILE* f = std::fopen(other.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Each entry puts something other than a plain file with a single name in the lock's place.
    // Opening a FIFO for one direction can block until the other end appears, so that case would
    // also hang if creation waited for it.
    const struct {
        const char* name;
        std::function<int()> plant;
    } planted[] = {
        {"symbolic link", [&] { return ::symlink(other.c_str(), path().c_str()); }},
        {"FIFO", [&] { return ::mkfifo(path().c_str(), 0666); }},
        {"hard link", [&] { return ::link(other.c_str(), path().c_str()); }},
        {"folder", [&] { return ::mkdir(path().c_str(), 0777); }},
    };
    for (const auto& p : planted) {
        SCOPED_TRACE(p.name);
        // Clears the entry before. It removes a symbolic link itself and not its target, and does
        // nothing when the path is free.
        std::filesystem::remove(path());
        ASSERT_EQ(p.plant(), 0);
        EXPECT_EQ(CreateExclusiveLockObject("halvo"), nullptr);
    }
    std::filesystem::remove(path());
    std::filesystem::remove(other);

    // A name must be one plain file name, so that it cannot lead out of the lock folder.
    for (const char* name : {"", "a/b", "..", "/halvo"}) EXPECT_EQ(CreateExclusiveLockObject(name), nullptr) << name;
    EXPECT_EQ(CreateExclusiveLockObject(nullptr), nullptr);
    // The limit is 64 characters: 65 are refused and 64 still work.
    EXPECT_EQ(CreateExclusiveLockObject(std::string(65, 'n').c_str()), nullptr);
    ExclusiveLock* longest = CreateExclusiveLockObject(std::string(64, 'n').c_str());
    EXPECT_NE(longest, nullptr);
    DestroyExclusiveLockObject(longest);

    // A folder others may write in must be sticky; a link is not the folder.
    ASSERT_EQ(::chmod(m_folder.c_str(), 0777), 0);
    EXPECT_EQ(CreateExclusiveLockObject("halvo"), nullptr);
    ASSERT_EQ(::chmod(m_folder.c_str(), 01777), 0);
    ExclusiveLock* sticky = CreateExclusiveLockObject("halvo");
    EXPECT_NE(sticky, nullptr);
    DestroyExclusiveLockObject(sticky);
    // The slash is cut off so that the link lies beside the folder and not in it. That is also why
    // it is removed by hand: the teardown does not reach it. Its target was accepted a moment ago,
    // so the refusal is about the link.
    const std::string link = m_folder.substr(0, m_folder.size() - 1) + "-link";
    ASSERT_EQ(::symlink(m_folder.c_str(), link.c_str()), 0);
    Kez::KezPaths::setLockRoot(link + "/");
    EXPECT_EQ(CreateExclusiveLockObject("halvo"), nullptr);
    ::unlink(link.c_str());
}

TEST_F(LockTest, ANewFileGetsTheScannerGroupOrStaysTheOwners) {
    const std::string fresh = path("fresh");
    ExclusiveLock* lock = CreateExclusiveLockObject("fresh");
    ASSERT_NE(lock, nullptr);
    struct stat st;
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // The lookup gives null on machines without the group, so the expected mode depends on the
    // system: 0664 with the group, 0644 without it.
    const group* scanner = ::getgrnam("scanner");
    if (scanner != nullptr) {
        EXPECT_EQ(st.st_mode & 07777, 0664u);
        EXPECT_EQ(st.st_gid, scanner->gr_gid);
    } else {
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    // An existing file is neither truncated nor changed.
    ASSERT_TRUE(LockObject(lock, true, 0));
    // Gives the file up so that its mode and size can be changed from outside. It grows to 100
    // bytes, well past the 12 of the record, so a new object that cut or reset it would be
    // noticed.
    DestroyExclusiveLockObject(lock);
    ASSERT_EQ(::chmod(fresh.c_str(), 0600), 0);
    ASSERT_EQ(::truncate(fresh.c_str(), 100), 0);
    lock = CreateExclusiveLockObject("fresh");
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 100);
    DestroyExclusiveLockObject(lock);
}

TEST_F(LockTest, AProcessThatMayNotWriteTheFileLocksButLeavesNoYield) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user (CI runs as root)";
    // The folder from the setup is 0700 and would shut the other user out. With write access for
    // everyone it needs the sticky bit to be accepted.
    ASSERT_EQ(::chmod(m_folder.c_str(), 01777), 0);
    ExclusiveLock* lock = CreateExclusiveLockObject("halvo");  // root's, 0644
    ASSERT_NE(lock, nullptr);
    ASSERT_TRUE(LockObject(lock, true, 0));
    // Wraps a body so that it first gives up root. The group has to change first, since after
    // `setuid` the process may no longer do so. The 9 keeps a failed change apart from the body's
    // own 0 and 1.
    auto asNobody = [](auto body) {
        return [body] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 9;
            return body();
        };
    };
    EXPECT_EQ(inChild(asNobody([] {
                  ExclusiveLock* other = CreateExclusiveLockObject("halvo");
                  return other != nullptr && !LockObject(other, true, 700) ? 0 : 1;
              })),
              0);
    EXPECT_EQ(record().yield, 0) << "a reader leaves no yield";
    UnlockObject(lock);

    // The reader holds it; a writer's yield does not make it sleep.
    int ready[2], done[2];
    // Two pipes, one for each direction: through `ready` the child reports that it holds the lock,
    // through `done` the parent lets it unlock.
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Each side keeps only its own ends, so that one's end is the other's EOF.
        ::close(ready[0]);
        ::close(done[1]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
        ExclusiveLock* other = CreateExclusiveLockObject("halvo");
        char ok = other != nullptr && LockObject(other, true, 0) ? 1 : 0;
        [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
        // Waits until the parent has left its yield. Should the parent end early, the read returns
        // at the end of the pipe and the child does not hang.
        n = ::read(done[0], &ok, 1);
        const auto start = Clock::now();
        // The child cannot write the record, so it does not act on the yield in it. Under 1000 ms
        // against the 1500 requested shows that it did not sleep; exit status 2 would mean that it
        // did.
        UnlockObject(other);
        ::_exit(elapsedMs(start) < 1000 ? 0 : 2);
    }
    ::close(ready[1]);
    ::close(done[0]);
    // Marks the ends that are closed, so the loop at the end skips them and cannot close a number
    // that has been given out again.
    ready[1] = done[0] = -1;
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    EXPECT_FALSE(LockObject(lock, true, 1500));
    EXPECT_EQ(record().yield, 1500);
    ASSERT_EQ(::write(done[1], &ok, 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(LockObject(lock, true, 0));
    DestroyExclusiveLockObject(lock);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        if (fd >= 0) ::close(fd);
}

namespace {

// Builds the dictionary in the shape in which the USB ids are looked up: "usb", then
// "IOUSBDevice", then a list of devices. The ids are hexadecimal text, so "F0C5" has to arrive as
// 0xF0C5.
Kez::Platform::DictionaryRef usbInfo(const char* vendor = "F0C5", const char* product = "0A10") {
    using namespace Kez::Platform;
    return Dictionary::make({{"usb", Value(Dictionary::make(
                                         {{"IOUSBDevice",
                                           Value(Array::make({Value(Dictionary::make(
                                               {{"vendor", Value(vendor)}, {"product", Value(product)}}))}))}}))}});
}

}  // namespace

TEST_F(LockTest, ButtonStatusOverUsb) {
    struct Case {
        const char* name;
        const char* scenario;
        bool usbKey;
        int result;
        std::uint64_t status;
    };
    // The key is in the low bits and paper is 0x10000, so key 3 with paper is 0x10004. A result of
    // -1 means that no device was found, -3 that opening or asking it failed; the status is 0 in
    // both.
    const Case cases[] = {
        {"key 3, paper ready", "panel_key 3\n", true, 0, 0x4 | 0x10000},
        {"no key, no paper", "sheets 0\n", true, 0, 0},
        {"ready with bit 0 set is no paper", "record 5 09\n", true, 0, 0},
        {"no usb key", "", false, -1, 0},
        {"the transport fails to open", "open_status 5\n", true, -3, 0},
        {"no scanner in the list", "scanners 0\n", true, -1, 0},
        {"the panel query fails", "fail 28/84 1 1 2 4 1\n", true, -3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkedBundles bundles(halvoScenario(c.scenario));
        // Preset to a value that no case expects, so a status left unwritten on failure would
        // show.
        std::uint64_t status = 0x12345;
        char device[16] = "usb-device";
        const auto info = c.usbKey ? usbInfo() : Kez::Platform::Dictionary::make();
        EXPECT_EQ(HalvoLock::ButtonStatus(&status, device, info.get()), c.result);
        EXPECT_EQ(status, c.status);
        // The first 8 of the 10 characters are "usb-devi", which leaves "ce".
        EXPECT_EQ(std::string(device + 8), "ce") << "only the first 8 bytes are written";
        if (c.usbKey) {
            EXPECT_EQ(LinkedBundles::usb().lastRequest.form.usb.vendor, 0xF0C5);
            EXPECT_EQ(LinkedBundles::usb().lastRequest.form.usb.product, 0x0A10);
        }
        // Counted on the failing cases too, so an early return must still release the scanner and
        // the list.
        EXPECT_EQ(LinkedBundles::usb().scanners, LinkedBundles::usb().scannerReleases);
        EXPECT_EQ(LinkedBundles::usb().lists, LinkedBundles::usb().listReleases);
        // The lock is free again.
        ExclusiveLock* lock = CreateExclusiveLockObject("halvo");
        // Does not wait, so a lock left behind by the query would make this fail.
        EXPECT_TRUE(LockObject(lock, false, 0));
        DestroyExclusiveLockObject(lock);
    }

    // Through the export, with the data source bundle's own dictionary.
    SourceBundle::get();
    LinkedBundles bundles(halvoScenario("panel_key 1\n"));
    std::uint64_t status = 0;
    EXPECT_EQ(GetQZButtonStatus(&status, nullptr), 0);
    EXPECT_EQ(status, 0x1u | 0x10000);
}

TEST_F(LockTest, ButtonStatusWhileTheLockIsHeld) {
    LinkedBundles bundles(halvoScenario("panel_key 3\n"));
    ExclusiveLock* source = CreateExclusiveLockObject("halvo");
    ASSERT_TRUE(LockObject(source, true, 0));
    std::uint64_t status = 0x77;
    // Unlike in the failures of the device, the result is -2. The status is still cleared, so a
    // caller that ignores the result sees no key.
    EXPECT_EQ(HalvoLock::ButtonStatus(&status, nullptr, usbInfo().get()), -2);
    EXPECT_EQ(status, 0u);
    // The lock is asked for before the list of scanners, which keeps the query away from a scan in
    // progress.
    EXPECT_EQ(LinkedBundles::usb().lists, 0) << "the scanner is not touched";
    DestroyExclusiveLockObject(source);

    // No usable lock folder: no lock either.
    Kez::KezPaths::setLockRoot(m_folder + "missing/");
    EXPECT_EQ(HalvoLock::ButtonStatus(&status, nullptr, usbInfo().get()), -2);
}

TEST_F(LockTest, ButtonStatusOverTheNetworkParsesACopyOfTheText) {
    struct Case {
        std::string text;
        int result;
        const char* address;
        std::uint16_t port;
    };
    // The text is "NET_", a host and optionally a colon with a port; without one the port is 0.
    // The port must be all digits and at most 65535. The host may have 39 characters but not 40.
    const Case cases[] = {
        {"NET_10.0.0.7:8080", 0, "10.0.0.7", 8080},
        {"NET_scanner.local", 0, "scanner.local", 0},
        {"NET_h:65535", 0, "h", 65535},
        {"NET_", -1, nullptr, 0},
        {"NET_h:99999", -1, nullptr, 0},
        {"NET_h:", -1, nullptr, 0},
        {"NET_h:12a", -1, nullptr, 0},
        {"NET_h:-1", -1, nullptr, 0},
        {"NET_" + std::string(39, 'a') + ":1", 0, nullptr, 1},
        {"NET_" + std::string(40, 'a') + ":1", -1, nullptr, 0},
        {"NET_" + std::string(60, 'a'), -1, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LinkedBundles bundles(halvoScenario("panel_key 2\n"));
        // The marker after the text's end shows any write that goes past it.
        std::string buffer = c.text + '\0' + "GUARD";
        std::uint64_t status = 0xFFFFFFFF;
        EXPECT_EQ(HalvoLock::ButtonStatus(&status, buffer.data(), nullptr), c.result);
        EXPECT_EQ(status, c.result == 0 ? 0x2u : 0u) << "no paper bit over the network";
        const std::size_t written = std::min<std::size_t>(8, c.text.size() + 1);
        EXPECT_EQ(buffer.substr(0, written), std::string(written, '\0'));
        EXPECT_EQ(buffer.substr(written), (c.text + '\0' + "GUARD").substr(written)) << "nothing else touched";
        if (c.result == 0) {
            const SScannerDesc& r = LinkedBundles::network().lastRequest;
            EXPECT_EQ(r.kind, kScannerKindNetwork);
            if (c.address != nullptr) {
                EXPECT_STREQ(r.form.network.address, c.address);
            }
            EXPECT_EQ(r.form.network.port, c.port);
            // Each query uses one transport: a network request leaves the USB list untouched, and
            // a refused text does not reach the network either.
            EXPECT_EQ(LinkedBundles::usb().lists, 0);
        } else {
            EXPECT_EQ(LinkedBundles::network().lists, 0);
        }
    }
    // "NET_" text without the network word is a USB device's text.
    LinkedBundles bundles(halvoScenario(""));
    char text[] = "NET_h:1";
    std::uint64_t status = 0;
    EXPECT_EQ(HalvoLock::ButtonStatus(&status, text, usbInfo().get()), 0);
    EXPECT_EQ(LinkedBundles::network().lists, 0);
    EXPECT_EQ(LinkedBundles::usb().lists, 1);
    // Three bytes with the terminator. Clearing a fixed 8 would write past the array.
    char tiny[] = "ab";
    EXPECT_EQ(HalvoLock::ButtonStatus(&status, tiny, usbInfo().get()), 0);
    // With no place for the status the query is refused.
    EXPECT_EQ(HalvoLock::ButtonStatus(nullptr, tiny, usbInfo().get()), -1);
}
