/*
 * Checks that a file is replaced as a whole or not at all, and that text is tested and repaired as
 * UTF-8. A writer goes through begin, write and commit, with claim first where the name must be
 * free: the data collects in a temporary file, commit makes it the target's content, and a writer
 * destroyed before commit leaves the old content. The JSON and settings writers are run against a
 * full device as well.
 */
#include "core/AtomicFileWriter.h"

#include "core/JsonDocument.h"
#include "core/Settings.h"
#include "core/TextConvert.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order, so the names are sorted to make the lists
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

bool isCharacterDevice(const char* path) {
    struct stat info;
    // lstat does not follow links, so a link to a device does not count as one, and a device that
    // was swapped for something else is noticed.
    return ::lstat(path, &info) == 0 && S_ISCHR(info.st_mode);
}

TEST(AtomicFileWriter, ReplacesTheWholeFileAndLeavesNoTemporary) {
    TempDir dir;
    const std::string target = dir.file("doc.json");
    testsupport::writeText(target, "old");
    AtomicFileWriter writer(target);
    const std::string temporary = writer.begin();
    // A temporary in the target's own directory is normally on the same file system, which
    // replacing a file by a single rename requires.
    EXPECT_EQ(fs::path(temporary).parent_path(), dir.path());
    EXPECT_EQ(fs::path(temporary).extension(), ".json");
    writer.write("new text", 8);
    // Until commit the old file is what a reader sees.
    EXPECT_EQ(testsupport::readText(target), "old");
    writer.commit();
    EXPECT_EQ(testsupport::readText(target), "new text");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"doc.json"});
}

TEST(AtomicFileWriter, UncommittedWriteLeavesTheOldFile) {
    TempDir dir;
    const std::string target = dir.file("doc.json");
    testsupport::writeText(target, "old");
    {
        AtomicFileWriter writer(target);
        writer.begin();
        writer.write("half", 4);
    }
    EXPECT_EQ(testsupport::readText(target), "old");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"doc.json"});
}

TEST(AtomicFileWriter, ClaimTakesOnlyAFreeName) {
    TempDir dir;
    const std::string taken = dir.file("1.wav");
    testsupport::writeText(taken, "someone else's");
    AtomicFileWriter other(taken);
    EXPECT_FALSE(other.claim());
    EXPECT_EQ(testsupport::readText(taken), "someone else's");

    const std::string free = dir.file("2.wav");
    {
        AtomicFileWriter writer(free);
        ASSERT_TRUE(writer.claim());
        // claim creates the file at once, before begin, and its presence is what keeps others from
        // taking the name.
        EXPECT_TRUE(fs::exists(free));
        // A second writer cannot take the name meanwhile.
        EXPECT_FALSE(AtomicFileWriter(free).claim());
    }
    // Never committed: the claim is given back.
    EXPECT_FALSE(fs::exists(free));
    AtomicFileWriter writer(free);
    ASSERT_TRUE(writer.claim());
    writer.begin();
    writer.write("mine", 4);
    writer.commit();
    EXPECT_EQ(testsupport::readText(free), "mine");
}

TEST(AtomicFileWriter, FollowsSymbolicLinks) {
    TempDir dir;
    fs::create_directory(dir.path() / "real");
    const std::string real = (dir.path() / "real" / "settings.json").string();
    testsupport::writeText(real, "old");
    const std::string link = dir.file("link.json");
    fs::create_symlink(real, link);
    // The text has to reach real/settings.json; replacing the name link.json itself would turn the
    // link into a plain file and leave the old text in the real one.
    AtomicFileWriter::writeFile(link, "new");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(testsupport::readText(real), "new");
}

// A device is written in place, never replaced by a plain file; a full one is a failure.
TEST(AtomicFileWriter, FullDeviceFailsAndStaysADevice) {
    if (!isCharacterDevice("/dev/full")) {
        GTEST_SKIP() << "no /dev/full on this system";
    }
    // /dev/full can be opened, but writes to it fail for lack of space, so the error appears only
    // when data is written or flushed.
    EXPECT_EQ(errorOf([] { writeJsonDocument("/dev/full", Json::Value("text")); }),
              "Can't create or overwrite file: /dev/full");
    EXPECT_TRUE(isCharacterDevice("/dev/full"));

    // Through a link, as a settings file kept elsewhere would be.
    TempDir dir;
    const std::string link = dir.file("doc.json");
    fs::create_symlink("/dev/full", link);
    EXPECT_EQ(errorOf([&] { writeJsonDocument(link, Json::Value(1)); }),
              "Can't create or overwrite file: " + link);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(isCharacterDevice("/dev/full"));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"doc.json"});

    testsupport::ScopedEnv noProfile("USERPROFILE", nullptr);
    testsupport::ScopedEnv home("HOME", dir.path().c_str());
    // The variables are set before Settings is built, so a home folder it takes from them is the
    // temporary one. Unlike writeJsonDocument above, save lets no exception out when the write
    // fails.
    Settings::Settings settings;
    EXPECT_NO_THROW(settings.save("/dev/full"));
    EXPECT_TRUE(isCharacterDevice("/dev/full"));
}

TEST(Utf8, ValidityAndReplacementPerBadByte) {
    // U+FFFD as its three UTF-8 bytes, expected once for each bad byte: E2 82, a three-byte
    // character cut short, gives two. Some literals below are split in two because a hex escape
    // takes in every hex digit that follows, such as the b after FF.
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string text;
        bool valid;
        std::string replaced;
    } cases[] = {
        {"plain", true, "plain"},
        {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},
        {"\xF0\x9F\x8E\xB5", true, "\xF0\x9F\x8E\xB5"},
        {"a\xFF"
         "b",
         false, "a" + fffd + "b"},
        // A bad lead byte does not take the next character with it.
        {"\xC3"
         "abc",
         false, fffd + "abc"},
        {"\x80\x80", false, fffd + fffd},
        {"x\xE2\x82", false, "x" + fffd + fffd},
        {"\xC0\xAF", false, fffd + fffd},                       // overlong
        {"\xED\xA0\x80", false, fffd + fffd + fffd},            // surrogate
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd}, // beyond U+10FFFF
        {"\xE2\x82\xAC\xFE", false, "\xE2\x82\xAC" + fffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
        EXPECT_EQ(toValidUtf8(c.text), c.replaced) << c.text;
    }
}

} // namespace
