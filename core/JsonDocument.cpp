#include "core/JsonDocument.h"

#include "core/AtomicFileWriter.h"
#include "core/RegularFile.h"

#include <json/json.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

// The classic reader and styled writer give exactly the stored layout; they are deprecated in
// JsonCpp 1.9 but kept on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

std::string styledJson(const Json::Value& root) {
    Json::StyledWriter writer;
    return writer.write(root);
}

bool parseJson(std::istream& in, Json::Value& root) {
    // The reader throws instead of failing on some inputs (nesting too deep); for the caller
    // that is text that is not a document it can use.
    try {
        Json::Reader reader;
        return reader.parse(in, root, true);
    } catch (const std::exception&) {
        return false;
    }
}

#pragma GCC diagnostic pop

void readJsonDocument(const std::string& path, Json::Value& root) {
    // Only a regular file is read: a FIFO would block the open, a directory fail the read.
    std::string text;
    std::string reason;
    if (!readRegularFile(path, text, reason)) {
        throw std::runtime_error("Can't open file: " + path);
    }
    std::istringstream in(text);
    if (!parseJson(in, root)) {
        throw std::runtime_error("Can't parse json: " + path);
    }
}

void writeJsonDocument(const std::string& path, const Json::Value& root) {
    const std::string text = styledJson(root);
    // The old document stays whole until the new one is on disk: a full disk or a crash must not
    // leave a project that no longer opens.
    try {
        AtomicFileWriter::writeFile(path, text);
    } catch (const std::exception&) {
        throw std::runtime_error("Can't create or overwrite file: " + path);
    }
}
