#include "common/console.hpp"
#include "main/start_app.hpp"

namespace corvane::app {

// The Explorer menu and the Startup shortcut exist only on Windows hosts.
namespace {
constexpr const char* kWindowsOnly = "this command needs a Windows host";
}

void addToWindowsMenu() { common::println(kWindowsOnly); }
void removeFromWindowsMenu() { common::println(kWindowsOnly); }
void windowsAutoStart(bool) { common::println(kWindowsOnly); }

}  // namespace corvane::app
