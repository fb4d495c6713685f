/*
 * Checks the reading and saving of preference files under a temporary home folder. The fixture
 * redirects the home root and works out the path of one preference file; the tests then write
 * dictionaries there, or plant damaged files, links, folders and files of another user in its
 * place. A refused read shows as a null dictionary and a refused write as false. The last test
 * sets the stricter rule for preferences against the one for bundle resources.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "Kez/KezPaths.h"
#include "Platform/Files.h"
#include "Platform/Preferences.h"
#include "Platform/PropertyList.h"
#include "PlatformFixtures.h"

using namespace Kez::Platform;
using PlatformTest::readFile;
using PlatformTest::TempFolder;
using PlatformTest::writeFile;

namespace {

class PreferencesTest : public ::testing::Test {
protected:
    // The comma runs setHomeRoot before pathFor, because the path is built from the root in force
    // at that moment. The other way round, the tests would work on the real home folder.
    PreferencesTest() : m_path((Kez::KezPaths::setHomeRoot(m_home.path() + "/"), Preferences::pathFor("org.kez.test.source"))) {}
    ~PreferencesTest() override { Kez::KezPaths::setHomeRoot(""); }

    // Must stay declared before m_path: members are initialised in this order, and the path needs
    // the folder to exist already.
    TempFolder m_home;
    const std::string m_path;
};

// Builds a new dictionary on every call, so a test may change one and still compare with a fresh
// one. It mixes bytes, text, a number and a nested array.
DictionaryRef settings() {
    return Dictionary::make({{"CapData", Value(Bytes(2568, 0x5A))},
                             {"CapDataVersion", Value("1")},
                             {"ExchangeRollerCount", Value(200000)},
                             {"UserGammaDatas", Value(Array::make({Value(Dictionary::make({{"Name", Value("Weich")}}))}))}});
}

// Uses lstat so that a link is reported as a link and not as its target. 0 means that nothing is
// there.
mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

TEST_F(PreferencesTest, FileLivesUnderTheHomeRootAndIdentifiersCannotLeaveIt) {
    EXPECT_EQ(m_path, m_home.path() + "/Library/Preferences/org.kez.test.source.plist");
    // Each of these would give an empty, hidden or misplaced file name, so the answer is an empty
    // path.
    for (const char* bad : {"", "../escape", "a/b", ".hidden"}) EXPECT_EQ(Preferences::pathFor(bad), "") << bad;
}

TEST_F(PreferencesTest, WrittenDictionaryReadsBackAsAMutableCopy) {
    EXPECT_EQ(Preferences::read(m_path), nullptr);  // no file yet, no folder either
    ASSERT_TRUE(Preferences::write(m_path, settings()));
    EXPECT_EQ(modeOf(m_path) & 0777, 0600u);
    // Neither a file nor a link may remain under the temporary name once the write has succeeded.
    EXPECT_FALSE(S_ISLNK(modeOf(m_path + ".tmp")) || S_ISREG(modeOf(m_path + ".tmp")));

    DictionaryRef back = Preferences::read(m_path);
    ASSERT_TRUE(back);
    EXPECT_EQ(Value(back), Value(settings()));
    back->remove("CapData");
    ASSERT_TRUE(Preferences::write(m_path, back));
    EXPECT_FALSE(Preferences::read(m_path)->contains("CapData"));
}

TEST_F(PreferencesTest, LinksPlantedAtTheTargetOrTheTemporaryNameAreNotFollowed) {
    const std::string victim = m_home / "victim";
    writeFile(victim, "keep me");
    ASSERT_TRUE(Files::makeFolders(m_home / "Library/Preferences"));

    // The first round plants the link at the file itself, the second at the temporary name. The
    // unlink clears the way each time, so in the second round only the temporary name is taken.
    for (const std::string& planted : {m_path, m_path + ".tmp"}) {
        SCOPED_TRACE(planted);
        ::unlink(m_path.c_str());
        ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
        if (planted == m_path) {
            EXPECT_EQ(Preferences::read(m_path), nullptr);  // not read through either
        }

        // The write must succeed despite the link, leaving a regular file at the path and the
        // victim's text as it was.
        ASSERT_TRUE(Preferences::write(m_path, settings()));
        EXPECT_EQ(readFile(victim), "keep me");
        EXPECT_TRUE(S_ISREG(modeOf(m_path)));
        EXPECT_TRUE(Preferences::read(m_path));
    }
}

TEST_F(PreferencesTest, DamagedForeignOrOddFilesReadAsMissing) {
    Bytes good = *PropertyList::write(Value(settings()), PropertyList::Format::Binary);
    // The first half of a valid binary list, so it begins correctly and breaks off inside.
    writeFile(m_path, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)));
    EXPECT_EQ(Preferences::read(m_path), nullptr);

    writeFile(m_path, *PropertyList::write(Value(Array::make({Value(1)})), PropertyList::Format::Xml));
    EXPECT_EQ(Preferences::read(m_path), nullptr);  // a property list, but no dictionary

    writeFile(m_path, good);
    // Shows that the file is readable before its owner changes, so the null that follows is due to
    // the owner alone.
    ASSERT_TRUE(Preferences::read(m_path));
    // Only root can give a file away; for other users this part is skipped and the test goes on.
    if (::geteuid() == 0 && ::chown(m_path.c_str(), 65534, 65534) == 0) {
        EXPECT_EQ(Preferences::read(m_path), nullptr);  // another user's file
        EXPECT_FALSE(Preferences::write(m_path, settings()));
    }

    ::unlink(m_path.c_str());
    // A folder now stands where the file belongs: it can be neither read as a preference file nor
    // replaced by one.
    ASSERT_EQ(::mkdir(m_path.c_str(), 0700), 0);
    EXPECT_EQ(Preferences::read(m_path), nullptr);
    EXPECT_FALSE(Preferences::write(m_path, settings()));
}

// A binary preference file holding a date and a UID is read whole, and a
// save after a change keeps them as they were.
TEST_F(PreferencesTest, DatesAndUidsInTheFileSurviveReadingAndSaving) {
    DictionaryRef stored = settings();
    stored->set("LastCleaning", Value(Date{818906400.5}));
    // 0xFFFFFFFF is the largest 32-bit value, so a UID squeezed through a signed int on the way
    // would not come back equal.
    stored->set("Archive", Value(Array::make({Value(Uid{3}), Value(Uid{0xFFFFFFFFULL})})));
    writeFile(m_path, *PropertyList::write(Value(stored), PropertyList::Format::Binary));

    DictionaryRef back = Preferences::read(m_path);
    ASSERT_TRUE(back);
    // Binary keeps the half second of the date, so here the whole dictionary must match; after the
    // XML save it no longer would.
    EXPECT_EQ(Value(back), Value(stored));
    back->set("ExchangeRollerCount", Value(200001));
    ASSERT_TRUE(Preferences::write(m_path, back));
    DictionaryRef saved = Preferences::read(m_path);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->get("ExchangeRollerCount").asInt(), 200001);
    // The save is XML, which keeps whole seconds.
    EXPECT_EQ(saved->get("LastCleaning").date()->seconds, 818906400.0);
    EXPECT_EQ(saved->get("Archive"), stored->get("Archive"));
}

// A bundle's resource is read whoever owns it (a bundle installed by root
// serves every user), but still only as a regular file, no link followed;
// the preference file stays the user's own.
TEST_F(PreferencesTest, ResourcesAreReadWhoeverOwnsThemPreferencesOnlyTheUsers) {
    // Unlike the owner check further up, this test fails when not run as root, since without the
    // change of owner it would prove nothing.
    ASSERT_EQ(::geteuid(), 0u) << "runs as root (as CI does), to give a file to another user";
    const std::string resource = m_home.path() + "/Info.plist";
    writeFile(resource, Bytes{'<', '/', '>'});
    ASSERT_EQ(::chown(resource.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(Files::read(resource)) << "not the user's";
    ASSERT_TRUE(Files::readResource(resource));
    EXPECT_EQ(*Files::readResource(resource), (Bytes{'<', '/', '>'}));
    const std::string link = m_home.path() + "/link.plist";
    // The target has just been read successfully as a resource, so a refusal here can only be
    // about the link.
    ASSERT_EQ(::symlink(resource.c_str(), link.c_str()), 0);
    EXPECT_FALSE(Files::readResource(link)) << "a link is never followed";
    EXPECT_FALSE(Files::readResource(m_home.path())) << "a folder";
}
