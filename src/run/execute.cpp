#include "run/execute.hpp"

#include <CLI/CLI.hpp>

#include "run/flags.hpp"

namespace corvane::run {

namespace {
Commands& commandsStore() {
    static Commands c;
    return c;
}
}  // namespace

const Commands& commands() { return commandsStore(); }

Result<void> Execute(int argc, char** argv) {
    ParamsI p;
    Commands& cmds = commandsStore();
    CLI::App app{"局域网珂梵工具", "corvane"};
    app.option_defaults()->always_capture_default();
    auto addSpec = [&](const FlagSpec& f) {
        std::string names = f.shortName[0] ? std::string("-") + f.shortName + ",--" + f.name : std::string("--") + f.name;
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(p.*member)>;
                if constexpr (std::is_same_v<T, bool>)
                    app.add_flag(names, p.*member, f.help);
                else
                    app.add_option(names, p.*member, f.help);
            },
            f.field);
    };
    for (const auto& f : flagSpecs()) {
        if (std::string(f.name) == "closeQrCode") {
            app.add_option("-c,--config", p.ConfigFile, "配置文件位置, 默认为$HOME/.corvane-config.yaml");
            app.add_flag("--addmenu", cmds.addmenu, "添加到windows右键菜单");
            app.add_flag("--delmenu", cmds.delmenu, "删除添加的windows右键菜单");
            app.add_flag("--autostart", cmds.autostart, "开机自动启动");
            app.add_flag("--stopAutoStart", cmds.stopAutoStart, "关闭开机自动启动");
        }
        addSpec(f);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        std::exit(app.exit(e));
    } catch (const CLI::ParseError& e) {
        return Error{e.what()};
    }
    update([&](ParamsI& cur) { cur = p; });
    return {};
}

void SyncConfigFromParams() {}

}  // namespace corvane::run
