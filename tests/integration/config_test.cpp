/*
 * Starts the server with a mix of configuration files, flags and environment variables, then reads
 * the file back with yaml-cpp. It checks which source wins for each key, how the file is rewritten
 * and what the server prints. The server rewrites the named file when it starts, so each check
 * runs after a ServerProcess has been constructed. Keys are looked up in lower case because the
 * rewrite lowercases them, while unknown keys and their nested values are carried over.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "integration/support/server_process.hpp"

using namespace corvane::testing;
namespace fs = std::filesystem;

namespace {

// Reads the file as raw bytes so checks can see the literal text, such as quoting and key case,
// which parsing the YAML would hide.
std::string readText(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ConfigFile, FlagBeatsEnvironmentBeatsFileBeatsDefault) {
    TempDir dir;
    const std::string config = dir.write("c.yaml",
                                         "Password: from-file\n"
                                         "WebdavUserName: file-user\n"
                                         "webdavPassword: file-dav\n"
                                         "Del: true\n"
                                         "detect: true\n"
                                         "port: 1\n"
                                         "closeUpload: true\n"
                                         "Custom:\n  Nested: [1, {b: two}]\n"
                                         "note: kept\n");
    // PASSWORD loses to --pwd. CLOSEUPLOAD is set to an empty string to show that an empty
    // variable does not override the file's true. EDIT has nothing to compete with, so it beats
    // only the default.
    ServerProcess server({.args = {"--config", config, "--pwd", "from-flag"},
                          .env = {{"PASSWORD", "from-env"},
                                  {"WEBDAVUSERNAME", "env-user"},
                                  {"DETECT", "true"},
                                  {"CLOSEUPLOAD", ""},
                                  {"EDIT", "true"}}});
    const YAML::Node file = YAML::LoadFile(config);
    EXPECT_EQ(file["password"].as<std::string>(), "from-flag");       // flag over env and file
    EXPECT_EQ(file["webdavusername"].as<std::string>(), "env-user");  // env over file
    EXPECT_EQ(file["webdavpassword"].as<std::string>(), "file-dav");  // file over default
    EXPECT_EQ(file["del"].as<bool>(), true);                          // file, key in another case
    EXPECT_EQ(file["detect"].as<bool>(), false);                      // --detect=false over env
    EXPECT_EQ(file["closeupload"].as<bool>(), true);                  // an empty variable is no value
    EXPECT_EQ(file["edit"].as<bool>(), true);                         // env over default
    EXPECT_EQ(file["rename"].as<bool>(), false);                      // default
    // The port the server was given replaces the file's 1.
    EXPECT_EQ(file["port"].as<std::string>(), std::to_string(server.port()));
    // passwordexpire is set nowhere, so this is its default.
    EXPECT_EQ(file["passwordexpire"].as<long long>(), 0);
    // Unknown keys survive the rewrite, nested values included.
    EXPECT_EQ(file["custom"]["Nested"][1]["b"].as<std::string>(), "two");
    EXPECT_EQ(file["note"].as<std::string>(), "kept");

    const std::string text = readText(config);
    EXPECT_EQ(text.find("Password"), std::string::npos) << "keys are written in lower case";
    EXPECT_NE(text.find("port: \"" + std::to_string(server.port()) + "\""), std::string::npos)
        << "the port is written as a text\n"
        << text;
    // Only the owner may read and write the file, mode 0600, and it holds the access password.
    EXPECT_EQ(fs::status(config).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(server.output().find("> 访问口令:"), std::string::npos);
    EXPECT_EQ(server.output().find("from-flag"), std::string::npos) << "the password is never printed";
}

TEST(ConfigFile, AValueGivenOnceIsRemembered) {
    TempDir dir;
    const std::string config = dir.path() + "/remember.yaml";
    {
        ServerProcess first({.args = {"--config", config, "--pwd", "once", "-l", "sub", "--del"}});
        // rfind from position 0 only matches at the start, so the output must begin with this
        // message.
        EXPECT_EQ(first.output().rfind("SafeWriteConfig: ", 0), 0u) << "a named file is not created early";
    }
    // Only --config is passed, so password, lock and del can come only from what the first run
    // wrote.
    ServerProcess second({.args = {"--config", config}});
    const YAML::Node file = YAML::LoadFile(config);
    EXPECT_EQ(file["password"].as<std::string>(), "once");
    EXPECT_EQ(file["lock"].as<std::string>(), "sub");
    EXPECT_EQ(file["del"].as<bool>(), true);
    EXPECT_NE(second.output().find("> 访问口令:"), std::string::npos);
    // The access-code line is printed, but not in its no-password form.
    EXPECT_EQ(second.output().find("> 访问口令:无口令"), std::string::npos);
    EXPECT_EQ(second.output().find("SafeWriteConfig"), std::string::npos);
}

TEST(ConfigFile, FirstStartWritesTheDefaultFileInHome) {
    TempDir root;
    // With standardArgs off, only these flags are passed, so the server falls back to the default
    // file in its home.
    ServerProcess server({.args = {"--root", root.path(), "--port", std::to_string(freePort()), "--ip", "127.0.0.1",
                                   "--np", "--closeQrCode", "--detect=false"},
                          .standardArgs = false});
    const std::string config = server.home() + "/.corvane-config.yaml";
    ASSERT_TRUE(fs::exists(config));
    const YAML::Node file = YAML::LoadFile(config);
    // The count of keys written on first start. It changes whenever a setting is added.
    EXPECT_EQ(file.size(), 33u);
    EXPECT_EQ(file["webdavport"].as<std::string>(), "22210");
    EXPECT_EQ(file["webdavrootpath"].as<std::string>(), ".");
    EXPECT_EQ(file["detect"].as<bool>(), false);
    EXPECT_NE(server.output().find("> 配置文件: " + config + "\n"), std::string::npos) << server.output();
    EXPECT_EQ(server.output().find("SafeWriteConfig"), std::string::npos);
}

TEST(ConfigFile, UnusableFileIsReportedAndLeftAlone) {
    TempDir dir;
    // The unclosed flow sequence makes this YAML fail to parse.
    const std::string broken = "password: secret\nport: [1\n";
    const std::string config = dir.write("c.yaml", broken);
    ServerProcess server({.args = {"--config", config}});
    const std::string out = server.output();
    EXPECT_NE(out.find(config), std::string::npos) << out;
    EXPECT_NE(out.find("> 访问口令:无口令"), std::string::npos) << "its values are not applied";
    // The broken file is left byte for byte as it was.
    EXPECT_EQ(readText(config), broken);
}

}  // namespace
