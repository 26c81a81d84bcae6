// The settings file: any content loads without harm, and a key written reads
// back, from the same store and from a new one, with every other key as it
// was. The input is the file; its last bytes choose the key and its value.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/settings/settings.h"
#include "core/settings/settings_store.h"
#include "fuzz_support.h"

using namespace velarn;

namespace {

// A name or value the store keeps as written: letters, digits and inner
// blanks only, never empty.
std::string PlainText(const uint8_t* data, std::size_t size, bool blanks) {
    static const char kAlphabet[] = "abcXYZ019_ .";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        char c = kAlphabet[data[i] % (sizeof kAlphabet - 1)];
        if (!blanks && (c == ' ' || c == '.')) c = 'k';
        text.push_back(c);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    return text.empty() ? std::string("v") : text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    const std::size_t tail = 6;
    const std::string path = fuzz::ScratchDirectory() + "/velarn.ini";
    fuzz::WriteFile(path, data, size - tail);
    const uint8_t* t = data + size - tail;
    const std::string section = PlainText(t, 2, false);
    const std::string key = PlainText(t + 2, 2, false);
    const std::string value = PlainText(t + 4, 2, true);

    SettingsStore store(path);
    SurveySettings settings;
    SurveyHeader header;
    LoadSettings(store, settings, header);

    // Some other key of the file, to see it kept.
    const std::string otherSection = section == "data" ? "header" : "data";
    const std::string before = store.ReadSetting(otherSection, "DataDirectory", "\x01missing");

    if (!store.WriteSetting(section, key, value)) fuzz::Fail("a write to a scratch file failed");
    if (store.ReadSetting(section, key, "\x01missing") != value) fuzz::Fail("written key reads back");
    SettingsStore fresh(path);
    if (fresh.ReadSetting(section, key, "\x01missing") != value) {
        fuzz::Fail("written key reads back from the file");
    }
    if (fresh.ReadSetting(otherSection, "DataDirectory", "\x01missing") != before) {
        fuzz::Fail("another key changed");
    }
    return 0;
}
