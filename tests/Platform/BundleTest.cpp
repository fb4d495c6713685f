/*
 * Builds complete bundle folders on disk and checks how they are opened, searched and loaded. Each
 * bundle test gets a temporary folder, fills it through one builder and then asks for strings,
 * resources, functions or the bundle that owns an address. Language, units, information and
 * version are process-wide overrides, so a test that sets one has to put it back for those that
 * follow.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>

#include "Platform/Bundle.h"
#include "Platform/ProcessInfo.h"
#include "Platform/PropertyList.h"
#include "PlatformFixtures.h"

using namespace Kez::Platform;
using PlatformTest::TempFolder;
using PlatformTest::writeFile;

namespace {

// Dereferences the result unchecked, which is fine for the simple values the fixtures pass.
Bytes plist(const Value& v) { return *PropertyList::write(v, PropertyList::Format::Xml); }

// A bundle folder "<name>.bundle" with an Info.plist naming the test
// plug-in as its executable, an English and a German strings table and a
// resource that exists plain and in German.
std::string makeFixtureBundle(const TempFolder& folder, const std::string& name, const std::string& identifier) {
    const std::string root = folder / (name + ".bundle");
    const std::string contents = root + "/Contents/";
    writeFile(contents + "Info.plist", plist(Value(Dictionary::make({{"CFBundleIdentifier", Value(identifier)},
                                                                      {"CFBundleExecutable", Value("Fixture.so")}}))));
    std::filesystem::create_directories(contents + "Linux");
    // A real copy gives each bundle its own library file, so the loader keeps them apart and an
    // address can be traced to one folder.
    std::filesystem::copy_file(KEZ_TEST_PLUGIN, contents + "Linux/Fixture.so");
    std::filesystem::create_directories(contents + "Frameworks");
    // "OK" exists only in this table, which lets a test see the fallback from German to English
    // for a single key.
    writeFile(contents + "Resources/en.lproj/Localizable.strings",
              plist(Value(Dictionary::make({{"OK", Value("OK")},
                                            {"Paper Jam Message", Value("The paper jammed.")},
                                            {"Cancel", Value("Cancel")}}))));
    writeFile(contents + "Resources/de.lproj/Localizable.strings",
              plist(Value(Dictionary::make({{"Paper Jam Message", Value("Papierstau.")}, {"Cancel", Value("Abbrechen")}}))));
    // The resource has a plain and a German form but no English one, so for a language other than
    // German the plain file is the one to find.
    writeFile(contents + "Resources/Paper.plist", "plain");
    writeFile(contents + "Resources/de.lproj/Paper.plist", "german");
    return root;
}

class BundleTest : public ::testing::Test {
protected:
    // The preferred language outlives the test object, so it is cleared here even when a test
    // stops early at an ASSERT.
    ~BundleTest() override { ProcessInfo::setPreferredLanguage(""); }
    TempFolder m_folder;
};

}  // namespace

TEST_F(BundleTest, LocalisedStringsAndResourcesPreferTheUsersLanguage) {
    auto bundle = Bundle::open(makeFixtureBundle(m_folder, "Strings", "org.kez.test.strings"));
    ASSERT_TRUE(bundle);

    ProcessInfo::setPreferredLanguage("de");
    EXPECT_EQ(bundle->localizedString("Paper Jam Message"), "Papierstau.");
    EXPECT_EQ(bundle->localizedString("OK"), "OK");  // only in English
    // A key found in no table comes back as itself, unless the caller passes a default, as in the
    // next check.
    EXPECT_EQ(bundle->localizedString("No Page Message"), "No Page Message");
    EXPECT_EQ(bundle->localizedString("No Page Message", "Nothing fed"), "Nothing fed");
    EXPECT_EQ(bundle->localizedString("Cancel", "", "Missing"), "Cancel");  // no such table anywhere
    EXPECT_EQ(bundle->resourcePath("Paper", "plist"), bundle->resourcesPath() + "/de.lproj/Paper.plist");

    // There is no French folder: strings fall back to the English table and the resource to the
    // plain file.
    ProcessInfo::setPreferredLanguage("fr_FR");
    EXPECT_EQ(bundle->localizedString("Paper Jam Message"), "The paper jammed.");
    EXPECT_EQ(bundle->resourcePath("Paper", "plist"), bundle->resourcesPath() + "/Paper.plist");
    EXPECT_EQ(bundle->resourcePath("Absent", "plist"), "");
}

TEST_F(BundleTest, FunctionsResolveByNameAndAnAddressLeadsBackToTheBundle) {
    const std::string root = makeFixtureBundle(m_folder, "Plugin", "org.kez.test.plugin");
    auto bundle = Bundle::open(root);
    ASSERT_TRUE(bundle);
    // Compares the pointers: a second spelling of the same folder must lead to the existing
    // object, not to another one.
    EXPECT_EQ(Bundle::open(root + "/Contents/.."), bundle);  // one object per folder
    EXPECT_EQ(bundle->privateFrameworksPath(), bundle->path() + "/Contents/Frameworks");
    // Opening only reads the folder. The first request for a function is what loads the
    // executable, as the checks around it show.
    EXPECT_FALSE(bundle->isLoaded());

    auto answer = reinterpret_cast<int (*)()>(bundle->function("KezTestPluginAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_TRUE(bundle->isLoaded());
    EXPECT_EQ(answer(), 42);
    // The plug-in does not export this name, and that must give null even though the library is
    // loaded.
    EXPECT_EQ(bundle->function("CreateScannerList"), nullptr);

    EXPECT_EQ(Bundle::containing(reinterpret_cast<const void*>(answer)), bundle);
    EXPECT_EQ(Bundle::withIdentifier("org.kez.test.plugin"), bundle);
    EXPECT_EQ(Bundle::withIdentifier("org.kez.test.nobody"), nullptr);
    // Code of the test program itself belongs to the main bundle.
    EXPECT_EQ(Bundle::containing(reinterpret_cast<const void*>(&makeFixtureBundle)), Bundle::main());
}

TEST_F(BundleTest, APlugInLoadedByItsHostFindsItself) {
    const std::string root = makeFixtureBundle(m_folder, "Hosted", "org.kez.test.hosted");
    // The host loads the executable directly, as a source manager would.
    void* handle = ::dlopen((root + "/Contents/Linux/Fixture.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    // Nothing has opened this folder through Bundle, so the lookup has to find it by way of the
    // library the process has already loaded.
    auto bundle = Bundle::withIdentifier("org.kez.test.hosted");
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->isLoaded());
    EXPECT_EQ(Bundle::containing(::dlsym(handle, "KezTestPluginName")), bundle);
}

TEST_F(BundleTest, IncompleteBundlesDoNotOpen) {
    // Each case damages a bundle that would otherwise open, so a refusal can be put down to that
    // one change. The lambdas capture nothing and therefore convert to plain function pointers.
    struct Case {
        const char* name;
        void (*spoil)(const std::string& contents);
    };
    const Case cases[] = {
        {"no Info.plist", [](const std::string& c) { std::filesystem::remove(c + "Info.plist"); }},
        {"damaged Info.plist", [](const std::string& c) { writeFile(c + "Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>"); }},
        {"Info.plist not a dictionary", [](const std::string& c) { writeFile(c + "Info.plist", plist(Value(Array::make()))); }},
        {"no executable named",
         [](const std::string& c) {
             writeFile(c + "Info.plist", plist(Value(Dictionary::make({{"CFBundleIdentifier", Value("org.kez.x")}}))));
         }},
        {"executable missing", [](const std::string& c) { std::filesystem::remove(c + "Linux/Fixture.so"); }},
        {"executable outside the bundle",
         [](const std::string& c) {
             // Seen from the Linux folder this path leads to Contents/Info.plist, which exists, so
             // the refusal cannot come from a missing file.
             writeFile(c + "Info.plist", plist(Value(Dictionary::make({{"CFBundleExecutable", Value("../Info.plist")}}))));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The position in the array numbers the folders, Bad0 to Bad5, so no case meets files or a
        // bundle object left by an earlier one.
        const std::string root = makeFixtureBundle(m_folder, std::string("Bad") + std::to_string(&c - cases), "org.kez.bad");
        c.spoil(root + "/Contents/");
        EXPECT_EQ(Bundle::open(root), nullptr);
    }
    EXPECT_EQ(Bundle::open(m_folder / "Nowhere.bundle"), nullptr);
}

TEST(ProcessInfoTest, InformationUnitsAndVersionFollowTheProcessUnlessATestSetsThem) {
    // A test program lies in no bundle: its information is empty.
    EXPECT_EQ(ProcessInfo::information()->size(), 0u);
    ProcessInfo::setInformation(Dictionary::make({{"LSBackgroundOnly", Value(true)}}));
    EXPECT_TRUE(ProcessInfo::information()->get("LSBackgroundOnly").asBool());
    // Null drops the override, after which the key is absent again and reads as false.
    ProcessInfo::setInformation(nullptr);
    EXPECT_FALSE(ProcessInfo::information()->get("LSBackgroundOnly").asBool());

    const struct {
        const char* locale;
        const char* units;
    } locales[] = {{"en_US.UTF-8", "Inches"}, {"de_DE.UTF-8", "Centimeters"}, {"en_GB", "Centimeters"}, {"C", "Centimeters"}};
    // LC_ALL outranks the other locale variables, so the result does not depend on the machine's
    // settings. en_GB against en_US shows that the country decides the units, not the language.
    for (const auto& l : locales) {
        ::setenv("LC_ALL", l.locale, 1);
        EXPECT_EQ(ProcessInfo::measurementUnits(), l.units) << l.locale;
    }
    ::setenv("LC_ALL", "de_AT.UTF-8", 1);
    EXPECT_EQ(ProcessInfo::preferredLanguage(), "de");
    ::unsetenv("LC_ALL");
    ProcessInfo::setMeasurementUnits("Inches");
    EXPECT_EQ(ProcessInfo::measurementUnits(), "Inches");
    // An empty string, like the 0 for the version below, takes the override back so later tests in
    // this process are not affected.
    ProcessInfo::setMeasurementUnits("");

    EXPECT_GE(ProcessInfo::appKitVersion(), 949.0);
    ProcessInfo::setAppKitVersion(824.0);
    EXPECT_EQ(ProcessInfo::appKitVersion(), 824.0);
    ProcessInfo::setAppKitVersion(0);
}
