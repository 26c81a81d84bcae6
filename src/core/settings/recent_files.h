#pragma once
// The File menu's list of recently opened surveys, newest first, kept in the
// settings file as [recent] File1..File8.

#include <string>
#include <vector>

#include "core/settings/settings_store.h"

namespace velarn {

inline constexpr int kMaxRecentFiles = 8;

// The stored list: blank and repeated entries skipped, at most kMaxRecentFiles.
std::vector<std::string> LoadRecentFiles(const SettingsStore& store);

// Writes the list whole (unused slots blank). False when the file could not be written.
bool SaveRecentFiles(SettingsStore& store, const std::vector<std::string>& files);

// `files` with `path` moved (or added) to the front, cut to kMaxRecentFiles.
std::vector<std::string> WithRecentFile(std::vector<std::string> files, const std::string& path);

// `files` without `path`.
std::vector<std::string> WithoutRecentFile(std::vector<std::string> files, const std::string& path);

}  // namespace velarn
