// The settings file as a damaged home directory may hold it: loading never blocks, never ends
// the program, and keeps the defaults of whatever it cannot use.
#include "core/Settings.h"

#include "tests/support/Deadline.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <sys/stat.h>

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

class SettingsLoader : public ::testing::Test {
protected:
    SettingsLoader()
        : profile_("USERPROFILE", nullptr), home_("HOME", dir_.path().c_str()),
          drive_("HOMEDRIVE", nullptr) {}
    std::string settingsFile() const { return dir_.file(".tembrix.json"); }
    // Built on a thread with a deadline; it writes its file on destruction, so it is pointed at
    // a plain file first.
    void expectDefaults() {
        std::unique_ptr<Settings::Settings> settings;
        EXPECT_EQ(testsupport::runtimeErrorWithin(
                      [&] { settings = std::make_unique<Settings::Settings>(); }),
                  "");
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->gui.width, 1024u);
        EXPECT_EQ(settings->misc.default_fftwin, 2048u);
        EXPECT_EQ(settings->toolbar.layout, Settings::SettingsToolBar::defaultLayout());
        settings->settingsPath = dir_.file("written.json");
    }

    TempDir dir_;
    ScopedEnv profile_;
    ScopedEnv home_;
    ScopedEnv drive_;
};

TEST_F(SettingsLoader, ADirectoryOrFifoInPlaceOfTheFileLeavesTheDefaults) {
    std::filesystem::create_directory(settingsFile());
    expectDefaults();
    std::filesystem::remove(settingsFile());
    ASSERT_EQ(mkfifo(settingsFile().c_str(), 0600), 0);
    expectDefaults();

    Settings::Settings settings;
    settings.settingsPath = dir_.file("written.json");
    EXPECT_EQ(testsupport::runtimeErrorWithin([&] { settings.load(settingsFile()); }),
              "Can't open " + settingsFile() + ": not a regular file");
    settings.settingsPath = dir_.file("written.json");
}

TEST_F(SettingsLoader, DamagedDocumentsLeaveTheDefaults) {
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    for (const std::string& text :
         {deep, std::string("[1, 2]"), std::string("5"), std::string(R"({"gui": 5, "misc": []})"),
          std::string(R"({"toolbar": {"layout": ["new"], "states": {"new": -1}}})"),
          std::string(R"({"toolbar": {"layout": {"a": 1}}, "gui": {"width": "wide"}})")}) {
        testsupport::writeText(settingsFile(), text);
        SCOPED_TRACE(text.substr(0, 60));
        std::unique_ptr<Settings::Settings> settings;
        ASSERT_NO_THROW(settings = std::make_unique<Settings::Settings>());
        EXPECT_EQ(settings->misc.default_fftwin, 2048u);
        settings->settingsPath = dir_.file("written.json");
    }
}

} // namespace
