/*
 * Maps the list of recent paths to numbered slots in the settings store and edits the list in
 * memory. LoadRecentFiles and SaveRecentFiles work on the store; the other two take a copy of the
 * list and return it changed, so the caller has to save the result.
 */
#include "core/settings/recent_files.h"

#include <algorithm>

namespace velarn {

namespace {

constexpr const char* kSection = "recent";

std::string SlotKey(int slot) {
    return "File" + std::to_string(slot + 1);
}

}  // namespace

std::vector<std::string> LoadRecentFiles(const SettingsStore& store) {
    std::vector<std::string> files;
    for (int slot = 0; slot < kMaxRecentFiles; ++slot) {
        std::string path = store.ReadSetting(kSection, SlotKey(slot), "");
        // A blank slot is passed over rather than taken as the end, so the slots after it still
        // load.
        if (path.empty() || std::find(files.begin(), files.end(), path) != files.end()) continue;
        files.push_back(std::move(path));
    }
    return files;
}

bool SaveRecentFiles(SettingsStore& store, const std::vector<std::string>& files) {
    bool ok = true;
    for (int slot = 0; slot < kMaxRecentFiles; ++slot) {
        const std::size_t i = static_cast<std::size_t>(slot);
        const std::string value = i < files.size() ? files[i] : std::string();
        // Untouched slots are not written, so a settings file without the
        // section does not gain eight blank keys.
        if (store.ReadSetting(kSection, SlotKey(slot), "") == value) continue;
        // The write stands before ok in the condition, so a slot that fails does not keep the
        // later ones from being written.
        ok = store.WriteSetting(kSection, SlotKey(slot), value) && ok;
    }
    return ok;
}

std::vector<std::string> WithRecentFile(std::vector<std::string> files, const std::string& path) {
    // Taking the path out first keeps it from being listed twice; the cut below then drops the
    // oldest entry.
    files = WithoutRecentFile(std::move(files), path);
    files.insert(files.begin(), path);
    if (files.size() > static_cast<std::size_t>(kMaxRecentFiles)) files.resize(kMaxRecentFiles);
    return files;
}

std::vector<std::string> WithoutRecentFile(std::vector<std::string> files,
                                           const std::string& path) {
    files.erase(std::remove(files.begin(), files.end(), path), files.end());
    return files;
}

}  // namespace velarn
