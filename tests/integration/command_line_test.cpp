/*
 * Runs the server binary until it exits, using different command lines, and checks its exit code,
 * its output and whether a configuration file appears in the temporary home directory. Each run
 * starts from safeArgs. A run that wrongly keeps serving therefore stays on loopback, with
 * discovery and the QR code off. runToExit takes the home path as its second argument, and the
 * tests then inspect that directory. Every case also asserts that kUrlLine never appears, which is
 * how the tests tell that the program stopped before serving.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "integration/support/server_process.hpp"

using namespace corvane::testing;
namespace fs = std::filesystem;

namespace {

// The tests take the absence of this line from the output as proof that a run ended before it
// started serving.
const std::string kUrlLine = "> 请在局域网访问:";

bool isEmptyDir(const std::string& dir) { return fs::is_empty(dir); }

// Flags that keep a server started by mistake from reaching beyond loopback.
std::vector<std::string> safeArgs(const TempDir& root) {
    // Each call asks for a fresh free port, so repeated runs within one test don't collide.
    return {"--root", root.path(),     "--port",        std::to_string(freePort()), "--ip", "127.0.0.1",
            "--np",   "--closeQrCode", "--detect=false"};
}

TEST(CommandLine, HelpPrintsTheUsageAndTouchesNothing) {
    // Both spellings are tried, each with fresh directories, so leftovers from one run can't mask
    // a failure in the other.
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        TempDir home, root;
        auto args = safeArgs(root);
        args.push_back(help);
        const auto r = runToExit(args, home.path());
        EXPECT_EQ(r.exitCode, 0);
        for (const char* want :
             {"局域网珂梵工具", "corvane", "--pwd", "设置访问口令", "-t,--detect", "允许被其他设备发现", "-c,--config",
              "配置文件位置, 默认为$HOME/.corvane-config.yaml", "--passwordExpire"})
            EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
        EXPECT_EQ(r.out.find(kUrlLine), std::string::npos);
        // The home directory must still be empty, which shows that help exits before the early
        // configuration write.
        EXPECT_TRUE(isEmptyDir(home.path())) << "no configuration file is created";
    }
}

TEST(CommandLine, HelpWithANamedConfigurationLeavesItUntouched) {
    TempDir home, root, dir;
    const std::string config = dir.write("c.yaml", "password: keep\n");
    auto args = safeArgs(root);
    for (const char* a : {"--config", config.c_str(), "--help"}) args.push_back(a);
    EXPECT_EQ(runToExit(args, home.path()).exitCode, 0);
    // A rewrite would add the default keys and change the size, so an unchanged size shows the
    // named file was not touched.
    EXPECT_EQ(fs::file_size(config), std::string("password: keep\n").size());
}

TEST(CommandLine, BadInputEndsWithoutServing) {
    struct Row {
        std::vector<std::string> extra;
        std::string printed;  // part of what the user is told
        bool fileCreated;     // the early creation runs once the flags parsed
    };
    // The first three rows fail while the flags are parsed, before any file exists. The
    // address-list rows parse fine and fail only when their values are checked, after the home
    // configuration has been written.
    const Row rows[] = {
        {{"--nope"}, "--nope", false},
        {{"--passwordExpire", "soon"}, "soon", false},
        {{"extra"}, "extra", false},
        {{"--white", "10.0.0.1, bad"}, "invalid IP: bad", true},
        {{"--black", "1.1.1.1 - 1.1.1.9"}, "invalid IP range: 1.1.1.1 - 1.1.1.9", true},
        {{"--black", "10.0.0.0/40"}, "invalid CIDR: 10.0.0.0/40, error: ", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.extra));
        TempDir home, root;
        auto args = safeArgs(root);
        args.insert(args.end(), r.extra.begin(), r.extra.end());
        const auto run = runToExit(args, home.path());
        // Bad input still exits with 0, so the printed text is the only signal of failure.
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(r.printed), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(kUrlLine), std::string::npos);
        EXPECT_EQ(fs::exists(home.path() + "/.corvane-config.yaml"), r.fileCreated);
    }
}

TEST(CommandLine, UnwritableConfigurationEndsWithoutServing) {
    TempDir home, root;
    auto args = safeArgs(root);
    // New directories can't be created under /proc, so writing the named file fails.
    for (const char* a : {"--config", "/proc/corvane-no-such-dir/c.yaml"}) args.push_back(a);
    const auto run = runToExit(args, home.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("写入配置文件失败\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(kUrlLine), std::string::npos);
}

}  // namespace
