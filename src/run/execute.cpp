#include "run/execute.hpp"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "common/console.hpp"
#include "common/format.hpp"
#include "platform/platform.hpp"
#include "run/flags.hpp"
#include "run/ip_control.hpp"

namespace corvane::run {

namespace fs = std::filesystem;

namespace {

constexpr const char* kConfigName = ".corvane-config.yaml";

Commands& commandsStore() {
    static auto* c = new Commands;
    return *c;
}

struct CommandLine {
    CLI::App app{"局域网珂梵工具", "corvane"};
    std::vector<CLI::Option*> bound;  // parallel to flagSpecs()
    std::map<char, std::string> longOf;
    std::set<std::string> takesValue;
};

void declare(CommandLine& cl, ParamsI& p, Commands& cmds) {
    auto& app = cl.app;
    // A flag given twice keeps its last value.
    app.option_defaults()->always_capture_default()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // The parser's name list ("-p,--pwd"); remembers the long name of each short one.
    auto names = [&](const char* shortName, const char* name) {
        if (!shortName[0]) return std::string("--") + name;
        cl.longOf[shortName[0]] = name;
        return std::string("-") + shortName + ",--" + name;
    };
    auto valued = [&](const char* shortName, const char* name, auto& field, const char* help) {
        cl.takesValue.insert(name);
        return app.add_option(names(shortName, name), field, help);
    };
    auto flag = [&](const char* shortName, const char* name, bool& field, const char* help) {
        return app.add_flag(names(shortName, name), field, help);
    };
    for (const auto& f : flagSpecs()) {
        if (std::string_view(f.name) == "closeQrCode") {
            valued("c", "config", p.ConfigFile, "配置文件位置, 默认为$HOME/.corvane-config.yaml");
            flag("", "addmenu", cmds.addmenu, "添加到windows右键菜单");
            flag("", "delmenu", cmds.delmenu, "删除添加的windows右键菜单");
            flag("", "autostart", cmds.autostart, "开机自动启动");
            flag("", "stopAutoStart", cmds.stopAutoStart, "关闭开机自动启动");
        }
        cl.bound.push_back(std::visit(
            [&](auto member) -> CLI::Option* {
                auto& field = p.*member;
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, bool>)
                    return flag(f.shortName, f.name, field, f.help);
                else
                    return valued(f.shortName, f.name, field, f.help);
            },
            f.field));
    }
}

// Brings the command line into the forms the parser takes: an empty value after an
// equals sign (`--white=`), a short flag with an equals sign (`-t=false`), and a value
// that begins with a dash (`--pwd -x`), which would otherwise be read as a flag.
std::vector<std::string> normalise(const CommandLine& cl, int argc, char** argv) {
    std::vector<std::string> out;
    std::string valueFor;  // the long name of an option still waiting for its value
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            for (; i < argc; ++i) out.push_back(argv[i]);
            break;
        }
        if (!valueFor.empty()) {
            if (!arg.empty() && arg[0] == '-')
                out.back() = "--" + valueFor + "=" + arg;
            else
                out.push_back(arg);
            valueFor.clear();
            continue;
        }
        if (arg.size() >= 3 && arg[0] == '-' && arg[1] != '-' && arg[2] == '=')
            if (auto it = cl.longOf.find(arg[1]); it != cl.longOf.end()) arg = "--" + it->second + arg.substr(2);
        if (arg.rfind("--", 0) == 0) {
            const auto eq = arg.find('=');
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            if (eq == std::string::npos && cl.takesValue.count(name)) {
                valueFor = name;
            } else if (eq + 1 == arg.size() && cl.takesValue.count(name)) {
                out.push_back("--" + name);
                out.push_back("");
                continue;
            }
        } else if (arg.size() == 2 && arg[0] == '-') {
            if (auto it = cl.longOf.find(arg[1]); it != cl.longOf.end() && cl.takesValue.count(it->second))
                valueFor = it->second;
        }
        out.push_back(arg);
    }
    return out;
}

std::string upperKey(std::string_view key) {
    std::string out(key);
    for (auto& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

// Finds the configuration file, creates it when it is missing and reads it.
void initConfig(ParamsI& p) {
    const bool named = !p.ConfigFile.empty();
    if (!named) {
        const auto home = platform::homeDir();
        const fs::path dir = home ? platform::toNative(*home) : fs::path();
        p.ConfigFile = platform::fromNative(dir / kConfigName);
    }
    std::error_code ec;
    if (fs::symlink_status(platform::toNative(p.ConfigFile), ec).type() == fs::file_type::not_found) {
        // Only the default location is created this early; a named file is created by the
        // write at the end of Execute.
        auto created = named ? Result<void>(Error{"no directory is searched for a named file: " + p.ConfigFile})
                             : Config::create(p.ConfigFile, p);
        if (!created) common::println("SafeWriteConfig: " + created.error().text);
    }
    config().load(p.ConfigFile);
}

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(platform::toNative(path.empty() ? "." : path), ec);
    if (ec) return path;
    abs = abs.lexically_normal();
    if (abs.has_relative_path() && abs.filename().empty()) abs = abs.parent_path();
    return platform::fromNative(abs);
}

}  // namespace

const Commands& commands() { return commandsStore(); }

Result<void> Execute(int argc, char** argv) {
    ParamsI p;
    Commands cmds;
    CommandLine cl;
    declare(cl, p, cmds);
    auto args = normalise(cl, argc, argv);
    std::reverse(args.begin(), args.end());
    try {
        cl.app.parse(std::move(args));
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            common::print(cl.app.help());
        } else {
            common::println(e.what());
        }
        return Error{""};
    }
    commandsStore() = cmds;

    initConfig(p);

    const auto& specs = flagSpecs();
    for (size_t i = 0; i < specs.size(); ++i) {
        const FlagSpec& f = specs[i];
        if (cl.bound[i]->count() > 0) continue;
        const std::string envName = upperKey(f.key);
        if (const char* env = std::getenv(envName.c_str()); env && *env) {
            auto set = setFromText(p, f, env);
            if (set) continue;
            common::println(common::format("ignoring environment variable %s: %s", envName, set.error().text));
        }
        if (auto v = config().value(f.key)) (void)setFromText(p, f, *v);
    }

    // The file keeps the WebDAV root as given; only the record holds it made absolute.
    const ParamsI effective = p;
    p.WebdavRootPath = absolutePath(p.WebdavRootPath);
    update([&](ParamsI& cur) { cur = p; });

    if (auto white = UpdateWhiteIPControl(); !white) return white;
    if (auto black = UpdateBlackIPControl(); !black) return black;

    if (!config().writable()) return {};  // reported when it was read
    if (auto written = config().write(effective); !written) return Error{"写入配置文件失败\n" + written.error().text};
    return {};
}

}  // namespace corvane::run
