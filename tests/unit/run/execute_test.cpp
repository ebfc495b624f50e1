/*
 * Runs Execute, the start-up entry point, end to end with a built argv and checks the process-wide
 * params(), commands(), IP lists and config file. The ExecuteTest fixture points HOME at a fresh
 * directory and clears every setting's environment variable, so each run starts from defaults and
 * the default file lands in that home. TearDown restores the environment, the settings and the
 * lists, and loads an empty config path. The tests cover the order flag over environment over file
 * over default, first-start file creation, the final write, and failures that end start-up.
 */
#include "run/execute.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "run/flags.hpp"
#include "run/ip_control.hpp"

namespace corvane::run {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Environment variables are the upper-cased keys, e.g. passwordExpire becomes PASSWORDEXPIRE; the
// unsigned char cast keeps toupper defined for bytes above 127.
std::string upper(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// The field a key fills, as text.
std::string fieldText(const ParamsI& p, const std::string& key) {
    // Each spec holds a ParamsI member pointer in a variant. The visitor reads p.*member and turns
    // it into text: strings as they are, bools as true or false, anything else through to_string.
    // This matches what the written file gives back as a string.
    for (const auto& f : flagSpecs()) {
        if (f.key != key) continue;
        return std::visit(
            [&](auto member) -> std::string {
                const auto& v = p.*member;
                using T = std::remove_cvref_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>)
                    return v;
                else if constexpr (std::is_same_v<T, bool>)
                    return v ? "true" : "false";
                else
                    return std::to_string(v);
            },
            f.field);
    }
    // Reached only when no spec has exactly this key; unlike Config's lookup, the match here is
    // case-sensitive.
    ADD_FAILURE() << "no key " << key;
    return {};
}

// Runs Execute with a fresh home directory and none of the settings' environment
// variables, and puts the process-wide settings back afterwards.
class ExecuteTest : public testing::Test {
  protected:
    void SetUp() override {
        // A snapshot of the settings before Execute overwrites them, put back in TearDown.
        saved_ = *params();
        home_ = fs::temp_directory_path() / ("corvane-exec-" + std::to_string(std::random_device{}()));
        fs::create_directories(home_);
        if (const char* h = std::getenv("HOME")) oldHome_ = h;
        // The default file lives under HOME, so redirecting HOME keeps the user's real file out of
        // reach.
        setenv("HOME", home_.c_str(), 1);
        for (const auto& f : flagSpecs()) {
            const std::string name = upper(f.key);
            if (const char* v = std::getenv(name.c_str())) oldEnv_[name] = v;
            // Each key's variable is remembered and then unset, so the host environment cannot
            // change any result.
            unsetenv(name.c_str());
        }
    }

    // Restores in order: the environment, then the settings, then an empty config path so later
    // syncs have no target, then lists rebuilt from the restored settings. The home directory is
    // removed last.
    void TearDown() override {
        for (const auto& f : flagSpecs()) unsetenv(upper(f.key).c_str());
        for (const auto& [k, v] : oldEnv_) setenv(k.c_str(), v.c_str(), 1);
        if (oldHome_) setenv("HOME", oldHome_->c_str(), 1);
        update([&](ParamsI& p) { p = saved_; });
        config().load("");  // later writes go nowhere, not into the removed home
        (void)UpdateWhiteIPControl();
        (void)UpdateBlackIPControl();
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    // Runs Execute; stdout is kept in out_.
    Result<void> run(std::vector<std::string> args) {
        // argv[0] is the program name and the trailing nullptr gives argv[argc] == NULL; argv
        // points into the strings in args, which outlive the call.
        args.insert(args.begin(), "corvane");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        auto r = Execute(static_cast<int>(args.size()), argv.data());
        out_ = testing::internal::GetCapturedStdout();
        return r;
    }

    // The file Execute uses when no --config is given.
    fs::path defaultFile() const { return home_ / ".corvane-config.yaml"; }
    void writeDefaultFile(const std::string& text) const { std::ofstream(defaultFile()) << text; }
    YAML::Node written() const { return YAML::LoadFile(defaultFile().string()); }

    fs::path home_;
    std::string out_;

  private:
    ParamsI saved_;
    std::optional<std::string> oldHome_;
    std::map<std::string, std::string> oldEnv_;
};

TEST_F(ExecuteTest, FlagBeatsEnvironmentBeatsFileBeatsDefault) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string file;
        std::string key, want;
    };
    // Notable rows: an empty variable counts as unset, so the file wins. '--white=' sets an empty
    // value that beats both the environment and the file. Values starting with a dash are taken as
    // values, and a repeated flag keeps its last value.
    const Row rows[] = {
        {"default", {}, {}, "", "port", "22223"},
        {"file, a plain number read as text", {}, {}, "port: 9100\n", "port", "9100"},
        {"environment over file", {}, {{"PORT", "9000"}}, "port: 9100\n", "port", "9000"},
        {"flag over environment", {"--port", "9200"}, {{"PORT", "9000"}}, "port: 9100\n", "port", "9200"},
        {"empty environment variable is no value", {}, {{"PORT", ""}}, "port: 9100\n", "port", "9100"},
        {"flag given empty", {"--white="}, {{"WHITELIST", "1.1.1.1"}}, "whitelist: 1.2.3.4\n", "whiteList", ""},
        {"key in another case", {}, {}, "WhiteList: 1.2.3.4\n", "whiteList", "1.2.3.4"},
        {"flag bound to another key", {"-p", "s3"}, {{"PASSWORD", "env"}}, "", "password", "s3"},
        {"short flag with equals", {"-p=s4"}, {}, "", "password", "s4"},
        {"value beginning with a dash", {"-p", "-x-"}, {}, "", "password", "-x-"},
        {"long flag, value beginning with a dash", {"--admin", "-1"}, {}, "", "admin", "-1"},
        {"switch turned off", {"--detect=false"}, {{"DETECT", "true"}}, "detect: true\n", "detect", "false"},
        {"short switch turned off", {"-t=false"}, {}, "", "detect", "false"},
        {"switch from environment", {}, {{"DEL", "T"}}, "del: false\n", "del", "true"},
        {"switch from file", {}, {}, "Del: true\n", "del", "true"},
        {"integer from environment", {}, {{"PASSWORDEXPIRE", "3600"}}, "", "passwordExpire", "3600"},
        {"integer flag", {"--passwordExpire", "86400"}, {}, "passwordexpire: 5\n", "passwordExpire", "86400"},
        {"last of a repeated flag", {"--port", "1", "--port", "2"}, {}, "", "port", "2"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row starts without a default file, so a file from the previous row cannot leak into
        // this one.
        fs::remove(defaultFile());
        if (!r.file.empty()) writeDefaultFile(r.file);
        for (const auto& [k, v] : r.env) setenv(k.c_str(), v.c_str(), 1);
        auto done = run(r.args);
        // Variables are unset right after the run so that the next row sees only its own
        // environment.
        for (const auto& [k, v] : r.env) unsetenv(k.c_str());
        ASSERT_TRUE(done) << done.error().text;
        EXPECT_EQ(fieldText(*params(), r.key), r.want);
        // The final write must store the value that won, under the lower-cased key.
        EXPECT_EQ(written()[lowerKey(r.key)].as<std::string>(), r.want) << "the effective value is written";
    }
}

// A DEL value that is not a boolean is skipped with a message, and the file's true stays in force;
// start-up does not fail.
TEST_F(ExecuteTest, EnvironmentValueOfTheWrongTypeIsIgnoredWithAMessage) {
    writeDefaultFile("del: true\n");
    setenv("DEL", "maybe", 1);
    ASSERT_TRUE(run({}));
    EXPECT_NE(out_.find("ignoring environment variable DEL"), std::string::npos) << out_;
    EXPECT_TRUE(params()->AllowDelete);
}

// With no file present, Execute writes all 33 keys in 0600 mode. webdavrootpath stays '.' in the
// file while the record holds the current directory, and no 'SafeWriteConfig' line is printed.
TEST_F(ExecuteTest, FirstStartCreatesTheDefaultFileWithEveryKey) {
    ASSERT_TRUE(run({}));
    const auto file = written();
    EXPECT_EQ(file.size(), 33u);
    EXPECT_EQ(file["detect"].as<bool>(), true);
    EXPECT_EQ(file["port"].as<std::string>(), "22223");
    EXPECT_EQ(file["webdavport"].as<std::string>(), "22210");
    EXPECT_EQ(file["webdavrootpath"].as<std::string>(), ".");
    EXPECT_EQ(params()->ConfigFile, defaultFile().string());
    EXPECT_EQ(params()->WebdavRootPath, fs::current_path().string()) << "absolute in the record only";
    EXPECT_EQ(fs::status(defaultFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(out_.find("SafeWriteConfig"), std::string::npos);
}

// A named missing file is not created early but at the final write, which prints a line beginning
// 'SafeWriteConfig: '; the default file is never made.
TEST_F(ExecuteTest, NamedMissingFileIsCreatedAtTheEnd) {
    const fs::path named = home_ / "sub.yaml";
    ASSERT_TRUE(run({"--config", named.string(), "--pwd", "x"}));
    // rfind with position 0 can only match at the start, so this checks that the output starts
    // with the text.
    EXPECT_EQ(out_.rfind("SafeWriteConfig: ", 0), 0u) << out_;
    EXPECT_EQ(YAML::LoadFile(named.string())["password"].as<std::string>(), "x");
    EXPECT_FALSE(fs::exists(defaultFile()));
    EXPECT_EQ(params()->ConfigFile, named.string());
}

// The broken file is reported by its path and not applied: the flag's password is used and port
// keeps its default, and a later sync leaves the bytes as they were.
TEST_F(ExecuteTest, UnusableFileIsNotAppliedAndNotRewritten) {
    const std::string broken = "password: secret\nport: [1\n";
    writeDefaultFile(broken);
    ASSERT_TRUE(run({"--pwd", "flag"}));
    EXPECT_NE(out_.find(defaultFile().string()), std::string::npos) << out_;
    EXPECT_EQ(params()->Password, "flag");
    EXPECT_EQ(params()->Port, "22223");
    SyncConfigFromParams();
    EXPECT_EQ(readText(defaultFile()), broken);
}

TEST_F(ExecuteTest, SyncWritesTheCurrentSettingsAndKeepsUnknownKeys) {
    writeDefaultFile("Mine: kept\nport: \"22223\"\n");
    ASSERT_TRUE(run({}));
    // Changes made after start-up reach the file only through SyncConfigFromParams.
    update([](ParamsI& p) {
        p.Port = "22224";
        p.AllowDelete = true;
    });
    SyncConfigFromParams();
    const auto file = written();
    EXPECT_EQ(file["port"].as<std::string>(), "22224");
    EXPECT_EQ(file["del"].as<bool>(), true);
    EXPECT_EQ(file["mine"].as<std::string>(), "kept");
    // After a sync the file holds the absolute root path from the record, not the '.' written at
    // first start.
    EXPECT_EQ(file["webdavrootpath"].as<std::string>(), fs::current_path().string());
}

TEST_F(ExecuteTest, FailuresEndStartUp) {
    struct Row {
        std::vector<std::string> args;
        std::string error;    // the text returned; "" when already printed
        std::string printed;  // start of what was printed
        bool fileWritten;
    };
    // Help and parse errors print their text and return an empty error. List errors return their
    // text and print nothing; by then the default file was already created, so fileWritten is true
    // only for them.
    const Row rows[] = {
        {{"--help"}, "", "局域网珂梵工具", false},
        {{"-h"}, "", "局域网珂梵工具", false},
        {{"--nope"}, "", "The following argument was not expected: --nope", false},
        {{"--passwordExpire", "soon"}, "", "Could not convert", false},
        {{"--white", "bad"}, "invalid IP: bad", "", true},
        {{"--white", "1.1.1.1", "--black", "1.1.1.1-2-3"}, "invalid IP range: 1.1.1.1-2-3", "", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        fs::remove(defaultFile());
        auto done = run(r.args);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().text, r.error);
        EXPECT_EQ(out_.rfind(r.printed, 0), 0u) << out_;
        // A list error stops before the final write; only the early creation happened.
        EXPECT_EQ(fs::exists(defaultFile()), r.fileWritten);
    }
}

// Each flag name and help text in the list must appear in the printed help.
TEST_F(ExecuteTest, HelpListsEveryFlagWithItsHelpText) {
    ASSERT_FALSE(run({"--help"}));
    for (const char* want : {"--pwd", "设置访问口令", "-t,--detect", "允许被其他设备发现", "--stopAutoStart",
                             "-c,--config", "--passwordExpire", "密码保存时间"})
        EXPECT_NE(out_.find(want), std::string::npos) << want;
}

// The .json path passes start-up but the final write fails, and its error begins with a fixed
// heading line.
TEST_F(ExecuteTest, UnsupportedFormatFailsTheFinalWrite) {
    auto done = run({"--config", (home_ / "c.json").string()});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text.rfind("写入配置文件失败\n", 0), 0u) << done.error().text;
}

// The menu and auto-start commands go to commands(), not to the file, and a second run without
// them clears them, so they never carry over between runs.
TEST_F(ExecuteTest, WindowsCommandsAreNotStored) {
    ASSERT_TRUE(run({"--addmenu", "--stopAutoStart"}));
    EXPECT_TRUE(commands().addmenu);
    EXPECT_TRUE(commands().stopAutoStart);
    EXPECT_FALSE(commands().delmenu);
    EXPECT_FALSE(written()["addmenu"]);
    ASSERT_TRUE(run({}));
    EXPECT_FALSE(commands().addmenu);
}

// The lists come from the settings that won. A flag given as blank or empty drops each list,
// leaving nullptr.
TEST_F(ExecuteTest, ListsAreBuiltFromTheEffectiveSettings) {
    writeDefaultFile("whitelist: 10.0.0.0/8\nblacklist: 10.0.0.1\n");
    ASSERT_TRUE(run({}));
    ASSERT_NE(whiteList(), nullptr);
    ASSERT_NE(blackList(), nullptr);
    EXPECT_TRUE(InControl(ParseIP("10.2.3.4"), *whiteList()));
    EXPECT_TRUE(InControl(ParseIP("10.0.0.1"), *blackList()));
    ASSERT_TRUE(run({"--white", " ", "--black="}));
    EXPECT_EQ(whiteList(), nullptr);
    EXPECT_EQ(blackList(), nullptr);
}

}  // namespace
}  // namespace corvane::run
