// The status endpoint with its forwarding to another instance, and the administrator's
// settings and open-file endpoints.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"

using namespace corvane::testing;
using ordered = nlohmann::ordered_json;

namespace {

// A missing file gives an empty string.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Fetches from the host. It uses ordered_json so the keys keep the order the server sent.
ordered settings(int port) {
    const auto r = get(port, "/admin/settings");
    EXPECT_EQ(r.status, 200) << r.body;
    return ordered::parse(r.body)["data"];
}

HttpResponse save(int port, const ordered& body) {
    return request(port, "POST", "/admin/settings", body.dump(), {{"Content-Type", "application/json"}});
}

// The keys in document order; ordered_json keeps insertion order, so this reflects the server's
// member order.
std::vector<std::string> keysOf(const ordered& j) {
    std::vector<std::string> out;
    for (const auto& [k, _] : j.items()) out.push_back(k);
    return out;
}

TEST(Status, FourteenMembersInOrderForTheHost) {
    ServerProcess server({.args = {"-d", "--closeToolBox"}});
    const auto r = request(server.port(), "POST", "/api/status");
    ASSERT_EQ(r.status, 200);
    const auto data = ordered::parse(r.body)["data"];
    // Exactly fourteen members, in this order; a member added, dropped or moved fails the test.
    EXPECT_EQ(keysOf(data), (std::vector<std::string>{
                                "allowDelete", "allowRename", "allowEdit", "closeClipboard", "closeUpload",
                                "closeCreateDir", "closeFileSync", "allowFileMove", "closeQrCode", "closeDocument",
                                "isLocal", "isAdmin", "useRelPath", "closeToolBox"}));
    EXPECT_EQ(data["allowDelete"], true);
    EXPECT_EQ(data["allowRename"], false);
    EXPECT_EQ(data["closeQrCode"], true);
    EXPECT_EQ(data["isLocal"], true);
    EXPECT_EQ(data["isAdmin"], true);
    EXPECT_EQ(data["closeToolBox"], true);
}

// local does the forwarding, open runs with -d so its answer can be told apart, and guarded needs
// a password.
TEST(Status, ForwardsToAnotherInstanceAndPassesItsAnswerBack) {
    ServerProcess local;
    ServerProcess open({.args = {"-d"}});
    ServerProcess guarded({.args = {"--pwd", "peer"}});

    // Only the body goes along: the caller's query, header and cookie never reach the peer.
    const auto direct = request(open.port(), "POST", "/api/status");
    // The target query names the peer, and the forwarded answer must be byte for byte the one the
    // peer gives directly.
    const auto viaLocal = request(local.port(), "POST", "/api/status?target=127.0.0.1:" + std::to_string(open.port()),
                                  "{}", {{"Content-Type", "application/json"}});
    EXPECT_EQ(viaLocal.status, 200);
    EXPECT_EQ(viaLocal.body, direct.body);
    EXPECT_EQ(viaLocal.json()["data"]["allowDelete"], true);

    // The code is sent in the query, the cookie and a header, yet the peer still answers 401,
    // because only the body is passed along.
    const auto refused =
        request(local.port(), "POST", "/api/status?code=peer&target=127.0.0.1:" + std::to_string(guarded.port()), "",
                {{"Cookie", "code=peer"}, {"code", "peer"}});
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, R"({"message":"访问需要口令"})");

    // Nothing listens on this port, so the connection is refused; the error message must name the
    // address and the refusal.
    const int dead = freePort();
    const auto gone = request(local.port(), "POST", "/api/status?target=127.0.0.1:" + std::to_string(dead));
    EXPECT_EQ(gone.status, 400);
    const auto j = gone.json();
    EXPECT_EQ(j["code"], 1);
    EXPECT_TRUE(j["data"].is_null());
    EXPECT_NE(j["message"].get<std::string>().find("127.0.0.1:" + std::to_string(dead)), std::string::npos) << j;
    EXPECT_NE(j["message"].get<std::string>().find("refused"), std::string::npos) << j;
}

TEST(AdminSettings, TheWholeRecordInItsOrderPasswordsIncluded) {
    ServerProcess server({.args = {"--pwd", "pw", "--webdavPassword", "dav", "--passwordExpire", "60"}});
    const auto r = get(server.port(), "/admin/settings");  // the host needs no code for /admin
    ASSERT_EQ(r.status, 200);
    const auto data = ordered::parse(r.body)["data"];
    // Thirty-four members, in the order of the settings record, with both passwords in clear text.
    EXPECT_EQ(keysOf(data),
              (std::vector<std::string>{
                  "port", "password", "lockDir", "rootDir", "dev", "log", "allowDelete", "allowRename", "allowEdit",
                  "closeClipboard", "closeUpload", "adminIp", "ip", "notOpen", "whiteList", "blackList", "allowDetect",
                  "webdav", "webdavPort", "webdavRootPath", "webdavUserName", "webdavPassword", "webdavReadOnly",
                  "closeCreateDir", "closeFileSync", "allowFileMove", "configFile", "closeQrCode", "logPersist",
                  "clipPersist", "closeDocument", "useRelPath", "closeToolBox", "passwordExpire"}));
    // The port reported is the one the process actually listens on.
    EXPECT_EQ(data["port"], std::to_string(server.port()));
    EXPECT_EQ(data["password"], "pw");
    EXPECT_EQ(data["webdavPassword"], "dav");
    EXPECT_EQ(data["configFile"], server.config());
    EXPECT_EQ(data["passwordExpire"], 60);
    EXPECT_EQ(data["notOpen"], true);
}

TEST(AdminSettings, MissingMembersAreEmptyAndCommandLineOnlyMembersAreIgnored) {
    ServerProcess server({.args = {"-d", "--webdavPort", "1234", "--passwordExpire", "5"}});
    // A partial body that also tries to change port, dev, log, ip and configFile.
    const ordered body = {{"rootDir", server.root()}, {"allowRename", true}, {"port", "1"},
                          {"dev", true},             {"log", true},         {"ip", "10.9.9.9"},
                          {"configFile", "/nowhere.yaml"}};
    const auto r = save(server.port(), body);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto data = ordered::parse(r.body)["data"];
    // The save answers with the record now in force, the same one a fresh GET returns.
    EXPECT_EQ(data, settings(server.port()));
    // port, dev, log, ip and configFile keep their running values whatever the body says.
    EXPECT_EQ(data["port"], std::to_string(server.port()));
    EXPECT_EQ(data["dev"], false);
    EXPECT_EQ(data["log"], false);
    EXPECT_EQ(data["ip"], "127.0.0.1");
    EXPECT_EQ(data["configFile"], server.config());
    EXPECT_EQ(data["allowRename"], true);
    EXPECT_EQ(data["allowDelete"], false);  // missing: false, not the value in force
    // allowDetect defaults to true in the record, but a body that leaves it out turns it false.
    EXPECT_EQ(data["allowDetect"], false);
    EXPECT_EQ(data["webdavPort"], "");
    EXPECT_EQ(data["webdavRootPath"], "");
    EXPECT_EQ(data["passwordExpire"], 0);

    const std::string file = readText(server.config());
    // The config file uses lowercase keys, some of them short forms such as rename, del and
    // detect, and it quotes strings, the empty one included.
    EXPECT_NE(file.find("port: \"" + std::to_string(server.port()) + "\""), std::string::npos) << file;
    EXPECT_NE(file.find("dev: false"), std::string::npos) << file;
    EXPECT_NE(file.find("rename: true"), std::string::npos) << file;
    EXPECT_NE(file.find("del: false"), std::string::npos) << file;
    EXPECT_NE(file.find("detect: false"), std::string::npos) << file;
    EXPECT_NE(file.find("webdavport: \"\""), std::string::npos) << file;
}

TEST(AdminSettings, RelativePathsOnlyWithALockedDirectory) {
    ServerProcess server;
    std::filesystem::create_directory(server.root() + "/sub");
    // Without a locked directory, the request for relative paths is turned off both in the answer
    // and in the file.
    auto without = save(server.port(), {{"rootDir", server.root()}, {"useRelPath", true}});
    ASSERT_EQ(without.status, 200) << without.body;
    EXPECT_EQ(without.json()["data"]["useRelPath"], false);
    EXPECT_NE(readText(server.config()).find("userelpath: false"), std::string::npos);

    auto with = save(server.port(), {{"rootDir", server.root()}, {"lockDir", "sub"}, {"useRelPath", true}});
    ASSERT_EQ(with.status, 200) << with.body;
    EXPECT_EQ(with.json()["data"]["useRelPath"], true);
    // A relative lockDir is resolved against rootDir and stored as an absolute path.
    EXPECT_EQ(with.json()["data"]["lockDir"], server.root() + "/sub");
    EXPECT_EQ(request(server.port(), "POST", "/api/status").json()["data"]["useRelPath"], true);
}

TEST(AdminSettings, ListsAndSwitchesTakeEffectAtTheNextRequest) {
    ServerProcess server;
    auto body = settings(server.port());
    body["whiteList"] = "127.0.0.5";
    body["allowEdit"] = true;
    const auto r = save(server.port(), body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["allowEdit"], true);
    EXPECT_NE(readText(server.config()).find("whitelist: \"127.0.0.5\""), std::string::npos);
    EXPECT_EQ(request(server.port(), "POST", "/api/status").json()["data"]["allowEdit"], true);
    {
        ClientSource source("127.0.0.2");
        EXPECT_EQ(get(server.port(), "/").status, 403);
    }
    ClientSource source("127.0.0.5");
    EXPECT_EQ(get(server.port(), "/").status, 200);
}

// The save applies its steps in order and stops at the bad black-list entry. The switch, the
// password and the black list text are in force, and the black list holds only the entries before
// the bad one. The white list step is never reached, and the config file is not rewritten.
TEST(AdminSettings, BadBlackListFailsWithTheEarlierStepsInForceAndTheFileUnchanged) {
    ServerProcess server;
    const std::string before = readText(server.config());
    auto body = settings(server.port());
    body["allowDelete"] = true;
    body["password"] = "new";
    body["blackList"] = "127.0.0.2,bad,127.0.0.3";
    body["whiteList"] = "127.0.0.9";
    const auto r = save(server.port(), body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json(), nlohmann::json({{"code", 1}, {"data", nullptr}, {"message", "invalid IP: bad"}}));

    EXPECT_EQ(readText(server.config()), before);
    const auto now = settings(server.port());
    EXPECT_EQ(now["allowDelete"], true);
    EXPECT_EQ(now["password"], "new");
    EXPECT_EQ(now["blackList"], "127.0.0.2,bad,127.0.0.3");
    // The new password now guards the status endpoint, so the host without a code gets 401.
    EXPECT_EQ(request(server.port(), "POST", "/api/status").status, 401);
    {
        ClientSource source("127.0.0.2");  // the entry before the bad one is in force
        EXPECT_EQ(get(server.port(), "/").status, 403);
    }
    ClientSource source("127.0.0.3");  // the one after it is not, nor the new white list
    EXPECT_EQ(get(server.port(), "/").status, 200);
}

TEST(AdminSettings, PersistenceSwitchesOpenTheStoreOrFallBackWhenItIsHeld) {
    // The store sits beside the executable: each run here uses its own copy.
    TempDir dir;
    const std::string binary = dir.path() + "/corvane";
    // A copy of the binary in a temp directory keeps data.db out of the build tree and apart
    // between runs.
    std::filesystem::copy_file(CORVANE_BIN, binary);

    ServerProcess server({.binary = binary});
    // The store is created only once persistence is first turned on.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/data.db"));
    const auto on = save(server.port(), {{"rootDir", server.root()}, {"logPersist", true}});
    ASSERT_EQ(on.status, 200) << on.body;
    EXPECT_EQ(on.json()["data"]["logPersist"], true);
    EXPECT_EQ(on.json()["data"]["clipPersist"], false);
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/data.db"));
    EXPECT_NE(readText(server.config()).find("logpersist: true"), std::string::npos);

    // A second process from the same binary finds the store held by the first one. clipPersist
    // falls back to false, the other changes are still saved, and a notice is printed.
    ServerProcess other({.binary = binary});
    const auto held = save(other.port(), {{"rootDir", other.root()}, {"clipPersist", true}, {"allowEdit", true}});
    ASSERT_EQ(held.status, 200) << held.body;
    EXPECT_EQ(held.json()["data"]["clipPersist"], false);
    EXPECT_EQ(held.json()["data"]["allowEdit"], true);
    EXPECT_TRUE(other.waitForOutput("> 启用存储失败：存储进程已被占用，当前使用内存存储日志和剪切板数据"));
}

TEST(AdminSettings, RootThatIsAFileFailsAndEmptiesTheRoot) {
    ServerProcess server;
    // The file sits beside the temp directory, not inside it, so the temporary object's cleanup
    // does not remove it; it is removed at the end of the test.
    const std::string file = TempDir().path() + "-not-a-dir";
    std::ofstream(file) << "x";
    const auto r = save(server.port(), {{"rootDir", file}, {"allowDelete", true}});
    EXPECT_EQ(r.status, 400);
    const auto j = r.json();
    EXPECT_EQ(j["code"], 1);
    // The message starts with "chdir", the path and a colon; the system's reason follows.
    EXPECT_EQ(j["message"].get<std::string>().rfind("chdir " + file + ": ", 0), 0u) << j;
    const auto now = settings(server.port());
    // The failed root leaves rootDir empty, and the allowDelete sent with it is not in force.
    EXPECT_EQ(now["rootDir"], "");
    EXPECT_EQ(now["allowDelete"], false);
    std::filesystem::remove(file);
}

TEST(AdminSettings, BodiesThatAreNoSettingsRecordChangeNothing) {
    ServerProcess server;
    const auto before = settings(server.port());
    // An empty body, a truncated object, an array, and wrong types (a string for a switch, a
    // fraction for an integer, a number for the port string) are each refused.
    for (const std::string body : {"", "{", "[]", R"({"allowDelete":"yes"})", R"({"passwordExpire":1.5})",
                                   R"({"port":22223})"}) {
        SCOPED_TRACE(body);
        const auto r = request(server.port(), "POST", "/admin/settings", body, {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.json()["code"], 1);
        EXPECT_FALSE(r.json()["message"].get<std::string>().empty());
    }
    EXPECT_EQ(settings(server.port()), before);
}

TEST(OpenFile, PassesThePathAsOneArgumentToTheDesktopOpener) {
    TempDir bin;
    const std::string record = bin.path() + "/args.txt";
    const std::string opener = bin.write("xdg-open", "#!/bin/sh\n"
                                                     "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '" +
                                                         record + ".tmp'\nmv '" + record + ".tmp' '" + record + "'\n");
    ::chmod(opener.c_str(), 0755);
    ServerProcess server({.env = {{"PATH", bin.path() + ":/usr/bin:/bin"}}});

    // A name full of shell syntax; the record must show one argument holding the exact path.
    const std::string name = "x;$(touch pwned) `touch pwned2` 'q\" & y.txt";
    const auto r = postJson(server.port(), "/admin/file-open", {{"dir", server.root() + "/a b"}, {"name", name}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), nlohmann::json({{"code", 0}, {"data", nullptr}, {"message", ""}}));
    // Polls up to 250 × 20 ms, that is 5 s, because the answer can arrive before the opener has
    // run.
    for (int i = 0; i < 250 && !std::filesystem::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(readText(record), "1\n" + server.root() + "/a b/" + name + "\n");
    // None of the commands embedded in the name may have left a file in the working directory,
    // /tmp or the root.
    for (const char* dir : {".", "/tmp"}) {
        EXPECT_FALSE(std::filesystem::exists(std::string(dir) + "/pwned"));
        EXPECT_FALSE(std::filesystem::exists(server.root() + "/pwned"));
    }

    ClientSource source("127.0.0.2");
    // The open-file endpoint is refused for an address other than the host.
    EXPECT_EQ(postJson(server.port(), "/admin/file-open", {{"dir", server.root()}}).status, 403);
}

TEST(OpenFile, NoOpenerIsAnError) {
    TempDir emptyBin;
    // PATH holds only an empty directory, so no opener can be found, and the error has to name
    // xdg-open.
    ServerProcess server({.env = {{"PATH", emptyBin.path()}}});
    const auto r = postJson(server.port(), "/admin/file-open", {{"dir", server.root()}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["code"], 1);
    EXPECT_NE(r.json()["message"].get<std::string>().find("xdg-open"), std::string::npos) << r.body;
}

}  // namespace
