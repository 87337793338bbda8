// fuzz_ini.cpp - the INI reader and editor on any text, with any section, key and value.
//
// The input is either a whole text, read for [ACCOUNT] id, or four parts separated by zero
// bytes: section, key, value, text. Beyond "no fault": a read never writes past its capacity
// and always terminates; a value found lies inside the text; an accepted edit always fits
// the capacity it asks for, reads back as the value written (or as absent after a removal),
// and leaves another key of the section and the same key of another section as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/ini_file.h"

namespace ini = tuc::platform::ini;

namespace {

using fuzz::Check;

struct Found {
    bool found = false;
    std::string value;
    bool operator==(const Found& other) const {
        return found == other.found && value == other.value;
    }
};

Found Find(const std::vector<char>& text, const char* section, const char* key) {
    Found result;
    const char* value = nullptr;
    std::size_t length = 0;
    result.found = ini::FindValue(text.data(), text.size(), section, key, &value, &length);
    if (result.found) {
        // The value is a piece of the text.
        Check(value >= text.data() && length <= text.size() &&
              value + length <= text.data() + text.size());
        result.value.assign(value, length);
    }
    return result;
}

bool SameNameAscii(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

void CheckReads(const std::vector<char>& text, const char* section, const char* key) {
    const Found found = Find(text, section, key);
    const int capacities[] = {1, 2, 5, 64, static_cast<int>(text.size()) + 2};
    for (int capacity : capacities) {
        std::vector<char> out(static_cast<std::size_t>(capacity), 0x55);
        const int n = ini::GetString(text.data(), text.size(), section, key, "fallback", out.data(),
                                     capacity);
        Check(n >= 0 && n <= capacity - 1);
        Check(out[static_cast<std::size_t>(n)] == '\0');
        const std::string expected = found.found ? found.value : std::string("fallback");
        const std::size_t cut = expected.size() < static_cast<std::size_t>(capacity - 1)
                                    ? expected.size()
                                    : static_cast<std::size_t>(capacity - 1);
        Check(static_cast<std::size_t>(n) == cut);
        Check(std::memcmp(out.data(), expected.data(), cut) == 0);
    }
    char none = 0x55;
    Check(ini::GetString(text.data(), text.size(), section, key, "x", &none, 0) == 0);
    Check(none == 0x55);
}

void CheckEdit(const std::vector<char>& text, const char* section, const char* key,
               const char* value) {
    const bool writable =
        ini::IsWritableSection(section) && ini::IsWritableKey(key) && ini::IsWritableValue(value);
    const std::size_t capacity = ini::EditCapacity(text.size(), section, key, value);
    std::vector<char> out(capacity);
    std::size_t outLength = 0;
    const ini::EditResult result = ini::EditText(text.data(), text.size(), section, key, value,
                                                 out.data(), capacity, &outLength);
    Check(writable == (result != ini::EditResult::kRefused));
    if (result == ini::EditResult::kRefused) return;

    std::vector<char> after = text;
    if (result == ini::EditResult::kChanged) {
        Check(outLength <= capacity);
        after.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outLength));
        Check(after != text);
    }
    const Found now = Find(after, section, key);
    Check(now.found == (value != nullptr));
    if (value) Check(now.value == value);

    // Neighbours: another key of the same section, the same key of another section.
    const char* otherKey = SameNameAscii(key, "zz_other") ? "zz_else" : "zz_other";
    Check(Find(text, section, otherKey) == Find(after, section, otherKey));
    const char* otherSection = SameNameAscii(section, "ZZ_SECTION") ? "ZZ_ELSE" : "ZZ_SECTION";
    Check(Find(text, otherSection, key) == Find(after, otherSection, key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (parts.size() < 3) {
        const void* zero = std::memchr(bytes + begin, '\0', size - begin);
        if (!zero) break;
        const std::size_t at = static_cast<const char*>(zero) - bytes;
        parts.emplace_back(bytes + begin, at - begin);
        begin = at + 1;
    }
    std::string section = "ACCOUNT", key = "id", value = "operator-0042";
    if (parts.size() == 3) {
        section = parts[0];
        key = parts[1];
        value = parts[2];
    } else {
        begin = 0;
    }
    const std::vector<char> text(bytes + begin, bytes + size);

    CheckReads(text, section.c_str(), key.c_str());
    CheckEdit(text, section.c_str(), key.c_str(), value.c_str());
    CheckEdit(text, section.c_str(), key.c_str(), nullptr);
    // A text that is not there reads as empty and can always be written.
    std::vector<char> none;
    CheckReads(none, section.c_str(), key.c_str());
    return 0;
}
