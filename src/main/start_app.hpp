#pragma once
#include <string>
#include <vector>

#include "run/params.hpp"

namespace corvane::app {

inline constexpr const char* kVersion = "0.9.7.1";

// The banner lines for these settings, from the first separator to the configuration
// file line; `webdavLines` are printed where the WebDAV state belongs.
std::vector<std::string> bannerLines(const run::ParamsI& p, const std::vector<std::string>& webdavLines);

// Enters the directories, prints the banner, starts the side services and serves.
// Returns only when start-up fails (after printing why).
void startApp();

// The Windows menu and autostart commands; each prints its outcome.
void addToWindowsMenu();
void removeFromWindowsMenu();
void windowsAutoStart(bool enable);

}  // namespace corvane::app
