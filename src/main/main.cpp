/*
 * Raises the open-file limit and parses the command line with run::Execute. It then runs the first
 * chosen menu or autostart command, or else starts the app; a parse failure prints its text, if
 * any, and still exits with 0.
 */
#include "common/console.hpp"
#include "main/start_app.hpp"
#include "platform/platform.hpp"
#include "run/execute.hpp"

int main(int argc, char** argv) {
    using namespace corvane;
    platform::raiseFileLimit();
    if (auto r = run::Execute(argc, argv); !r) {
        if (!r.error().text.empty()) common::println(r.error().text);
        return 0;
    }
    const auto& cmds = run::commands();
    if (cmds.addmenu) {
        app::addToWindowsMenu();
    } else if (cmds.delmenu) {
        app::removeFromWindowsMenu();
    } else if (cmds.autostart) {
        app::windowsAutoStart(true);
    } else if (cmds.stopAutoStart) {
        app::windowsAutoStart(false);
    } else {
        app::startApp();
    }
    return 0;
}
