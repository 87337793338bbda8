// json_reader.h - a strict reader of one JSON value, so that tests check what tucctl prints
// as JSON by reading it back rather than by comparing text.
#ifndef TUCMANAGER_TESTS_TOOLS_JSON_READER_H
#define TUCMANAGER_TESTS_TOOLS_JSON_READER_H

#include <string>
#include <utility>
#include <vector>

namespace tuc_test {

struct JsonValue {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool boolean = false;
    double number = 0;
    std::string text;                                        // kString, UTF-8
    std::vector<JsonValue> items;                            // kArray
    std::vector<std::pair<std::string, JsonValue>> members;  // kObject, in order

    // The member `key` of an object, or null when there is none.
    const JsonValue* Find(const std::string& key) const;
    std::vector<std::string> Keys() const;
};

// Reads `text` as exactly one JSON value (white space around it allowed). False, with
// `error` saying where, when it is not well-formed JSON.
bool ReadJson(const std::string& text, JsonValue* value, std::string* error);

}  // namespace tuc_test

#endif  // TUCMANAGER_TESTS_TOOLS_JSON_READER_H
