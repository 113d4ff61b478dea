/*
 * Checks how the settings are found, read and saved. Constructing a Settings object loads the file
 * in the home directory and destroying it writes the file back, so the tests use inner scopes to
 * force a save before they inspect the file or load it again. The fixture points HOME at a
 * temporary directory, which keeps the user's own file out of play. The last tests check the
 * choice of home directory itself.
 */
#include "core/Settings.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Settings read and write ".tembrix.json" in HOME; every test gets its own home.
class SettingsTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, not in the order written here: dir_
    // must come before home_, which takes its path.
    SettingsTest()
        : profile_("USERPROFILE", nullptr), home_("HOME", dir_.path().c_str()),
          drive_("HOMEDRIVE", nullptr) {}

    std::string settingsFile() const { return dir_.file(".tembrix.json"); }
    void writeSettings(const std::string& text) { testsupport::writeText(settingsFile(), text); }
    // Parses the file as it is on disk now. Call it after the Settings object under test has gone
    // out of scope, since changes are written on destruction. A malformed file makes the stream
    // operator throw, which fails the test.
    Json::Value savedRoot() const {
        Json::Value root;
        std::istringstream in(testsupport::readText(settingsFile()));
        in >> root;
        return root;
    }

    // Declared first and so destroyed last: the environment variables are put back before the
    // directory goes. A Settings object local to a test body dies earlier still, while its file's
    // directory exists.
    TempDir dir_;
    ScopedEnv profile_;
    ScopedEnv home_;
    ScopedEnv drive_;
};

TEST_F(SettingsTest, DefaultsWithoutFile) {
    Settings::Settings s;
    EXPECT_EQ(s.settingsPath, settingsFile());
    EXPECT_EQ(s.gui.width, 1024u);
    EXPECT_EQ(s.gui.height, 768u);
    EXPECT_EQ(s.gui.x, 0);
    EXPECT_EQ(s.gui.y, 0);
    EXPECT_FALSE(s.gui.fullscreen);
    EXPECT_EQ(s.misc.default_fftwin, 2048u);
    EXPECT_EQ(s.misc.default_step_frames, 256u);
    EXPECT_TRUE(s.toolbar.enabled);
    EXPECT_EQ(s.toolbar.layout, Settings::SettingsToolBar::defaultLayout());
    EXPECT_EQ(s.toolbar.layout.size(), 19u);
    // The step is the one tool state present without a file, and it equals
    // misc.default_step_frames.
    ASSERT_EQ(s.toolbar.states.size(), 1u);
    EXPECT_EQ(s.toolbar.states.at("timestep"), 256u);
}

TEST_F(SettingsTest, GuiReadingRules) {
    struct Case {
        const char* gui;
        uint32_t width;
        int32_t x;
        bool fullscreen;
    };
    // A field of the wrong type or sign keeps its default without affecting the others. fullscreen
    // is read as a number: 1 turns it on, while the JSON value true is ignored. A null section
    // counts as absent.
    const Case cases[] = {
        {"{\"width\": -5}", 1024, 0, false},        {"{\"width\": 800}", 800, 0, false},
        {"{\"width\": \"800\"}", 1024, 0, false},   {"{\"x\": -20}", 1024, -20, false},
        {"{\"x\": 1.5}", 1024, 0, false},           {"{\"fullscreen\": 1}", 1024, 0, true},
        {"{\"fullscreen\": true}", 1024, 0, false}, {"null", 1024, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gui);
        writeSettings(std::string("{\"gui\": ") + c.gui + "}");
        Settings::Settings s;
        EXPECT_EQ(s.gui.width, c.width);
        EXPECT_EQ(s.gui.height, 768u);
        EXPECT_EQ(s.gui.x, c.x);
        EXPECT_EQ(s.gui.fullscreen, c.fullscreen);
    }
}

TEST_F(SettingsTest, ToolbarReadsStatesOfPlacedToolsOnly) {
    // "copy" has a state but no place in the layout, so its state is dropped. "timestep" is not
    // placed either, yet keeps its default, which makes two states in all.
    writeSettings(R"({"toolbar": {"layout": ["play", "stop"], "states": {"play": 1, "copy": 1},
                      "enabled": false}})");
    Settings::Settings s;
    EXPECT_EQ(s.toolbar.layout, (std::vector<std::string>{"play", "stop"}));
    EXPECT_EQ(s.toolbar.states.size(), 2u);
    EXPECT_EQ(s.toolbar.states.at("play"), 1u);
    EXPECT_EQ(s.toolbar.states.at("timestep"), 256u);
    EXPECT_FALSE(s.toolbar.enabled);
    // state() inserts what it does not find, so this lookup changes the map; the size has to be
    // checked before it.
    EXPECT_EQ(s.toolbar.state("cursor_async"), 0u) << "an unknown state is created with 0";
    EXPECT_EQ(s.toolbar.states.count("cursor_async"), 1u);
}

TEST_F(SettingsTest, EmptyLayoutComesBackAsDefault) {
    writeSettings(R"({"toolbar": {"layout": []}})");
    {
        Settings::Settings s;
        EXPECT_TRUE(s.toolbar.layout.empty());
    }
    // An empty layout is saved without a "layout" member, and a missing member loads as the
    // default. An empty toolbar therefore lasts for one run only.
    EXPECT_FALSE(savedRoot()["toolbar"].isMember("layout"));
    Settings::Settings again;
    EXPECT_EQ(again.toolbar.layout, Settings::SettingsToolBar::defaultLayout());
}

TEST_F(SettingsTest, BadLayoutElementStopsLoadingLaterSections) {
    // A number in the layout ends loading: gui and misc stay at their defaults.
    writeSettings(R"({"toolbar": {"layout": ["play", 3, "stop"]}, "gui": {"width": 800},
                      "misc": {"default_fftwin": 4096}})");
    Settings::Settings s;
    // Names read before the bad element stay: "play" is kept, 3 ends the loading and "stop" is
    // never reached.
    EXPECT_EQ(s.toolbar.layout, (std::vector<std::string>{"play"}));
    EXPECT_EQ(s.gui.width, 1024u);
    EXPECT_EQ(s.misc.default_fftwin, 2048u);

    writeSettings(R"({"toolbar": {"layout": ["play"], "states": {"play": -1}},
                      "gui": {"width": 800}})");
    // A negative state ends loading in the same way, so the valid width of 800 is not taken. The
    // toolbar is read before gui.
    Settings::Settings negative;
    EXPECT_EQ(negative.gui.width, 1024u);
}

TEST_F(SettingsTest, LayoutNamesFromNullAndBooleans) {
    writeSettings(R"({"toolbar": {"layout": [null, true, "info"]}})");
    Settings::Settings s;
    // null becomes an empty name and true becomes its text, unlike a number, which ends the
    // loading.
    EXPECT_EQ(s.toolbar.layout, (std::vector<std::string>{"", "true", "info"}));
}

TEST_F(SettingsTest, MiscReadingRules) {
    writeSettings(R"({"misc": {"default_fftwin": 4096, "default_step_frames": 128}})");
    {
        Settings::Settings s;
        EXPECT_EQ(s.misc.default_fftwin, 4096u);
        EXPECT_EQ(s.misc.default_step_frames, 128u);
    }
    // Written only after the inner scope has closed; otherwise the destructor of the first object
    // would save over this text.
    writeSettings(R"({"misc": {"default_fftwin": "4096"}})");
    Settings::Settings s;
    EXPECT_EQ(s.misc.default_fftwin, 2048u);
}

TEST_F(SettingsTest, SonogramPictureDefaultsAreSavedAndLoaded) {
    {
        Settings::Settings s;
        EXPECT_EQ(s.misc.sonogram_brightness, 0.0);
        EXPECT_EQ(s.misc.sonogram_contrast, Settings::SettingsMisc::defaultSonogramContrast);
        EXPECT_EQ(s.misc.sonogram_colour_map, "channels");
        EXPECT_EQ(s.misc.sonogram_frequency_axis, "linear");
    }
    // The default contrast comes back exactly, so new views keep the original picture.
    {
        // Loads what the first block saved on destruction, so the contrast has been through the
        // file once. The changes below are saved when this scope ends.
        Settings::Settings back;
        EXPECT_EQ(back.misc.sonogram_contrast, Settings::SettingsMisc::defaultSonogramContrast);
        back.misc.sonogram_brightness = -12.5;
        back.misc.sonogram_contrast = 75.25;
        back.misc.sonogram_colour_map = "viridis";
        back.misc.sonogram_frequency_axis = "mel";
    }
    Json::Value root = savedRoot();
    EXPECT_EQ(root["misc"]["sonogram_brightness"].asDouble(), -12.5);
    EXPECT_EQ(root["misc"]["sonogram_contrast"].asDouble(), 75.25);
    EXPECT_EQ(root["misc"]["sonogram_colour_map"].asString(), "viridis");
    EXPECT_EQ(root["misc"]["sonogram_frequency_axis"].asString(), "mel");
    {
        Settings::Settings again;
        EXPECT_EQ(again.misc.sonogram_brightness, -12.5);
        EXPECT_EQ(again.misc.sonogram_contrast, 75.25);
        EXPECT_EQ(again.misc.sonogram_colour_map, "viridis");
        EXPECT_EQ(again.misc.sonogram_frequency_axis, "mel");
    }
    // Whole numbers are numbers too; values of another type keep their defaults.
    writeSettings(R"({"misc": {"sonogram_brightness": 6, "sonogram_contrast": "60",
                               "sonogram_colour_map": 2, "sonogram_frequency_axis": "log"}})");
    // The whole number 6 is taken for brightness, but the text "60" is not taken for contrast, nor
    // the number 2 for the colour map. One bad value does not stop the ones after it: "log" is
    // still read.
    Settings::Settings s;
    EXPECT_EQ(s.misc.sonogram_brightness, 6.0);
    EXPECT_EQ(s.misc.sonogram_contrast, Settings::SettingsMisc::defaultSonogramContrast);
    EXPECT_EQ(s.misc.sonogram_colour_map, "channels");
    EXPECT_EQ(s.misc.sonogram_frequency_axis, "log");
    EXPECT_EQ(s.misc.default_fftwin, 2048u);
}

// The brush's size is kept from one run to the next; a size out of range or not a number is
// not taken.
TEST_F(SettingsTest, BrushSizeSurvivesSaveAndLoad) {
    {
        Settings::Settings s;
        EXPECT_EQ(s.misc.brush_size, 16u);
        s.misc.brush_size = 40;
    }
    EXPECT_EQ(savedRoot()["misc"]["brush_size"].asUInt(), 40u);
    {
        Settings::Settings back;
        EXPECT_EQ(back.misc.brush_size, 40u);
    }
    // Each pass writes its own file before constructing, because the object of the previous pass
    // saved its settings on leaving the loop body.
    for (const char* text : {R"({"misc": {"brush_size": 0}})", R"({"misc": {"brush_size": 257}})",
                             R"({"misc": {"brush_size": -4}})", R"({"misc": {"brush_size": "8"}})",
                             R"({"misc": {"brush_size": 8.5}})"}) {
        writeSettings(text);
        Settings::Settings s;
        EXPECT_EQ(s.misc.brush_size, 16u) << text;
    }
    // 256 is the largest size accepted; 257 above was refused.
    writeSettings(R"({"misc": {"brush_size": 256}})");
    Settings::Settings s;
    EXPECT_EQ(s.misc.brush_size, 256u);
}

TEST_F(SettingsTest, UnparsableFileLeavesDefaults) {
    writeSettings("{ this is not json");
    Settings::Settings s;
    EXPECT_EQ(s.gui.width, 1024u);
    EXPECT_EQ(s.toolbar.layout.size(), 19u);
}

TEST_F(SettingsTest, SavesEverySectionOnDestruction) {
    {
        Settings::Settings s;
        s.gui.width = 640;
        s.gui.x = -3;
        s.gui.fullscreen = true;
        // state() returns a reference, so the assignment is stored in the map and saved.
        s.toolbar.state("play") = 1;
    }
    Json::Value root = savedRoot();
    // isMember has to come before the lookup: operator[] on a non-const value creates a missing
    // member as null, so isNull alone would also pass for an absent section.
    EXPECT_TRUE(root.isMember("audio_params"));
    EXPECT_TRUE(root["audio_params"].isNull());
    EXPECT_TRUE(root.isMember("bases"));
    EXPECT_TRUE(root["bases"].isNull());
    EXPECT_EQ(root["gui"]["width"].asUInt(), 640u);
    EXPECT_EQ(root["gui"]["x"].asInt(), -3);
    // Saved as the number 1, the form the loader accepts. A saved true would be ignored on
    // loading, and the last check of this test would fail.
    EXPECT_EQ(root["gui"]["fullscreen"].asInt(), 1);
    EXPECT_EQ(root["misc"]["default_fftwin"].asUInt(), 2048u);
    EXPECT_EQ(root["toolbar"]["states"]["play"].asUInt(), 1u);
    EXPECT_TRUE(root["toolbar"]["enabled"].asBool());
    EXPECT_EQ(root["toolbar"]["layout"].size(), 19u);

    Settings::Settings back;
    EXPECT_EQ(back.gui.width, 640u);
    EXPECT_EQ(back.gui.x, -3);
    EXPECT_TRUE(back.gui.fullscreen);
}

TEST_F(SettingsTest, UnwritableFileIsSilentlySkipped) {
    Settings::Settings s;
    // The destructor saves to this path as well, so it too has to cope with a directory that does
    // not exist.
    s.settingsPath = dir_.file("no/such/dir/.tembrix.json");
    EXPECT_NO_THROW(s.save());
}

// Fixes the precedence: USERPROFILE wins over HOME, and HOMEDRIVE with HOMEPATH serves when
// neither is set. The inner scope ends the USERPROFILE override before the drive rule is tried.
TEST(SettingsHome, HomeDirectoryRules) {
    ScopedEnv profile("USERPROFILE", nullptr);
    ScopedEnv home("HOME", "/home/u");
    std::string out;
    EXPECT_TRUE(Settings::homeDirectory(out));
    EXPECT_EQ(out, "/home/u");
    {
        ScopedEnv p("USERPROFILE", "C:\\Users\\u");
        EXPECT_TRUE(Settings::homeDirectory(out));
        EXPECT_EQ(out, "C:\\Users\\u");
    }
    ScopedEnv noHome("HOME", nullptr);
    ScopedEnv drive("HOMEDRIVE", "D:");
    ScopedEnv path("HOMEPATH", "\\u");
    EXPECT_TRUE(Settings::homeDirectory(out));
    // The expected text holds two backslashes after the drive, one of them brought by HOMEPATH
    // itself.
    EXPECT_EQ(out, "D:\\\\u");
}

TEST(SettingsHome, FileNameFromHome) {
    ScopedEnv profile("USERPROFILE", nullptr);
    TempDir dir;
    ScopedEnv home("HOME", dir.path().c_str());
    // Declared after home and dir, so it saves its file and is gone before either of them is
    // undone.
    Settings::Settings s;
    EXPECT_EQ(s.settingsPath, dir.path().string() + "/.tembrix.json");
}

} // namespace
