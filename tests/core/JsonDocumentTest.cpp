/*
 * Checks reading and writing of whole JSON files: the exact error texts, the styled layout on disk
 * and the acceptance of comments. Each test works in its own temporary directory, so paths are
 * unique and error messages are compared with the full path included.
 */
#include "core/JsonDocument.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <stdexcept>

namespace {

using testsupport::TempDir;

// Turns a thrown runtime_error into its text so that messages can be compared directly. Other
// exception types pass through and fail the test, and a call that succeeds gives "(no error)".
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(JsonDocument, Messages) {
    TempDir dir;
    const std::string missing = dir.file("missing.json");
    Json::Value root;
    EXPECT_EQ(errorOf([&] { readJsonDocument(missing, root); }), "Can't open file: " + missing);

    const std::string empty = dir.file("empty.json");
    testsupport::writeText(empty, "");
    EXPECT_EQ(errorOf([&] { readJsonDocument(empty, root); }), "Can't parse json: " + empty);

    const std::string broken = dir.file("broken.json");
    testsupport::writeText(broken, "{\"a\": ");
    EXPECT_EQ(errorOf([&] { readJsonDocument(broken, root); }), "Can't parse json: " + broken);

    const std::string nowhere = dir.file("no/such/dir/doc.json");
    EXPECT_EQ(errorOf([&] { writeJsonDocument(nowhere, Json::Value(1)); }),
              "Can't create or overwrite file: " + nowhere);

    // A device that is always full: the text cannot be written.
    if (std::filesystem::exists("/dev/full")) {
        // Opening this device succeeds and only the flushed write fails, so the error appears only
        // if the stream is checked after the text has been pushed out.
        EXPECT_EQ(errorOf([&] { writeJsonDocument("/dev/full", Json::Value(1)); }),
                  "Can't create or overwrite file: /dev/full");
    }
}

TEST(JsonDocument, WritesStyledTextAndReadsItBack) {
    TempDir dir;
    const std::string path = dir.file("doc.json");
    // The old text is longer than the new document, so a write that did not truncate would leave a
    // tail behind.
    testsupport::writeText(path, "old content that is longer than the new one .........");
    Json::Value root;
    root["b"] = 2;
    root["a"]["list"].append("x");
    writeJsonDocument(path, root);
    // Keys come out sorted, "a" before "b", although "b" was set first.
    EXPECT_EQ(testsupport::readText(path),
              "{\n   \"a\" : {\n      \"list\" : [ \"x\" ]\n   },\n   \"b\" : 2\n}\n");
    Json::Value back;
    readJsonDocument(path, back);
    EXPECT_EQ(back, root);
}

TEST(JsonDocument, ReadsDocumentsWithComments) {
    TempDir dir;
    const std::string path = dir.file("c.json");
    testsupport::writeText(path, "// note\n{ \"k\" : 1 /* inline */ }\n");
    Json::Value back;
    readJsonDocument(path, back);
    EXPECT_EQ(back["k"].asInt(), 1);
}

} // namespace
