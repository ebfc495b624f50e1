/*
 * Drives /api/file-list, /api/goto and /api/file-list-walk against running servers. The JSON is
 * often compared byte for byte, because key order and null-versus-empty are part of the contract.
 * Helpers build small picture headers so the width and height read by the listing can be checked
 * without real images, and put writes files under a server's root. The relay tests add a target
 * query parameter, which makes the server forward the request to that address. FakePeer plays a
 * scripted peer that records what it receives, and a second ServerProcess plays a real one.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"

using namespace corvane::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Most significant byte first.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The first bytes of a PNG: signature and IHDR; enough for a header reader.
std::string pngHead(std::uint32_t w, std::uint32_t h) {
    // Width, then height, each as four big-endian bytes after the chunk tag.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
           std::string("\x08\x06\x00\x00\x00", 5) + be32(0);
}

// SOI and a baseline frame header.
std::string jpegHead(std::uint16_t w, std::uint16_t h) {
    // The frame header stores the height before the width, each as two big-endian bytes.
    std::string s("\xFF\xD8\xFF\xC0\x00\x11\x08", 7);
    s += static_cast<char>(h >> 8);
    s += static_cast<char>(h);
    s += static_cast<char>(w >> 8);
    s += static_cast<char>(w);
    s += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    return s;
}

HttpResponse list(int port, const json& body, const std::string& path = "/api/file-list") {
    return postJson(port, path, body);
}

std::vector<std::string> names(const json& data) {
    std::vector<std::string> out;
    // An empty listing carries files as null, not as an empty array.
    if (data["files"].is_null()) return out;
    for (const auto& f : data["files"]) out.push_back(f["name"]);
    return out;
}

void put(const ServerProcess& server, const std::string& rel, const std::string& content) {
    // Parent folders are created, so rel may include subdirectories.
    const fs::path p = fs::path(server.root()) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// The server reports resolved paths, so expected paths are resolved the same way.
std::string canonical(const std::string& p) { return fs::canonical(p).string(); }

}  // namespace

TEST(FileList, ListsDirectoriesFirstInByteOrderWithSortedKeys) {
    ServerProcess server;
    put(server, "A.txt", "A");
    put(server, "a.txt", "a");
    put(server, "b.txt", std::string(1536, 'b'));
    fs::create_directories(server.root() + "/B");

    auto r = list(server.port(), {{"dir", server.root()}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    const auto j = r.json();
    EXPECT_EQ(j["code"], 0);
    EXPECT_EQ(j["message"], "");
    const auto& d = j["data"];
    // Folders come first, then files in byte order, so upper case sorts before lower case.
    EXPECT_EQ(names(d), (std::vector<std::string>{"B", "A.txt", "a.txt", "b.txt"}));
    EXPECT_EQ(d["dirCount"], 1);
    EXPECT_EQ(d["fileCount"], 3);
    EXPECT_EQ(d["separator"], "/");
    EXPECT_EQ(d["local"], true);
    EXPECT_EQ(d["path"], canonical(server.root()));
    // 1536 bytes shows as 1.5 KB, and folders show 0 B.
    EXPECT_EQ(d["files"][3]["size"], "1.5 KB");
    EXPECT_EQ(d["files"][0]["size"], "0 B");
    EXPECT_EQ(d["files"][3]["fullPath"], canonical(server.root()) + "/b.txt");
    // Only the length of the timestamp, 19 characters, is checked.
    EXPECT_EQ(d["files"][3]["createdAt"].get<std::string>().size(), 19u);

    // keys of the envelope in its order, of the listing and of each entry in byte order
    EXPECT_EQ(r.body.rfind(R"({"code":0,"data":{"del":false,"dirCount":1,"edit":false,"fileCount":3,"files":[{"createdAt":")", 0), 0u)
        << r.body;
    EXPECT_NE(r.body.find(R"(,"ext":"","fullPath":")"), std::string::npos);
    EXPECT_NE(r.body.find(R"("h":0,"name":"B","size":"0 B","type":"directory","w":0})"), std::string::npos);
    EXPECT_NE(r.body.find(R"(}],"local":true,"path":")"), std::string::npos);
    EXPECT_NE(r.body.find(R"(","rename":false,"separator":"/"},"message":""})"), std::string::npos);
}

TEST(FileList, ExtensionsFilterAndPictureSizes) {
    ServerProcess server;
    put(server, "photo.png", pngHead(3, 5));
    put(server, "photo.PNG", pngHead(3, 5));
    put(server, "shot.jpg", jpegHead(7, 4));
    put(server, "shot.JPG", jpegHead(7, 4));
    put(server, "fake.png", "not a picture");
    put(server, "real.webp.png", pngHead(8, 9));
    put(server, "notes.txt", "n");
    put(server, ".gitignore", "g");
    put(server, "README", "r");
    fs::create_directories(server.root() + "/dir.txt");

    auto all = list(server.port(), {{"dir", server.root()}}).json()["data"];
    std::map<std::string, json> byName;
    for (const auto& f : all["files"]) byName[f["name"]] = f;
    EXPECT_EQ(byName["photo.png"]["w"], 3);
    EXPECT_EQ(byName["photo.png"]["h"], 5);
    EXPECT_EQ(byName["shot.jpg"]["w"], 7);
    EXPECT_EQ(byName["shot.jpg"]["h"], 4);
    EXPECT_EQ(byName["photo.PNG"]["w"], 0);  // only lower-case .png and .jpg are read
    EXPECT_EQ(byName["shot.JPG"]["h"], 0);
    EXPECT_EQ(byName["fake.png"]["w"], 0);
    // Only the last extension counts, so this file is read as a PNG.
    EXPECT_EQ(byName["real.webp.png"]["h"], 9);
    // A name starting with a dot counts wholly as its extension, and a name with no dot has none.
    EXPECT_EQ(byName[".gitignore"]["ext"], ".gitignore");
    EXPECT_EQ(byName["README"]["ext"], "");
    EXPECT_EQ(byName["photo.PNG"]["ext"], ".PNG");

    // The filter is case sensitive and skips folders, so dir.txt stays while photo.PNG is dropped.
    auto kept = list(server.port(), {{"dir", server.root()}, {"extFilter", {".png"}}}).json()["data"];
    EXPECT_EQ(names(kept), (std::vector<std::string>{"dir.txt", "fake.png", "photo.png", "real.webp.png"}));
    EXPECT_EQ(kept["dirCount"], 1);
    EXPECT_EQ(kept["fileCount"], 3);
}

TEST(FileList, EmptyDirectoryAndErrors) {
    ServerProcess server;
    fs::create_directories(server.root() + "/empty");
    auto empty = list(server.port(), {{"dir", server.root()}, {"name", "empty"}});
    ASSERT_EQ(empty.status, 200);
    // An empty folder gives files null and both counts zero.
    EXPECT_NE(empty.body.find(R"("fileCount":0,"files":null,)"), std::string::npos) << empty.body;
    EXPECT_EQ(empty.json()["data"]["dirCount"], 0);

    struct Case {
        std::string body;
        std::string messageStart;
    };
    // Each body is sent to both routes. messageStart is matched only as a prefix, because the JSON
    // library's messages continue with detail.
    const Case cases[] = {
        {"not json", "[json.exception.parse_error"},
        {"", "[json.exception.parse_error"},
        {R"({"dir":1})", "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"extFilter":".png"})", "[json.exception.type_error.302] type must be array, but is string"},
        {R"(["a"])", "[json.exception.type_error.302] type must be object, but is array"},
        {R"({"dir":"/no/such/dir"})", "No such file or directory"},
        {R"({"dir":"a\u0000b"})", "路径不能包含空字符"},
    };
    for (const auto& c : cases) {
        for (const char* path : {"/api/file-list", "/api/goto"}) {
            SCOPED_TRACE(std::string(path) + " " + c.body);
            auto r = request(server.port(), "POST", path, c.body, {{"Content-Type", "application/json"}});
            EXPECT_EQ(r.status, 400);
            const auto j = r.json();
            EXPECT_EQ(j["code"], 1);
            EXPECT_TRUE(j["data"].is_null());
            EXPECT_EQ(j["message"].get<std::string>().rfind(c.messageStart, 0), 0u) << j["message"];
        }
    }
}

TEST(FileList, UpFromTheRootListsTheParentWithoutALock) {
    ServerProcess server;
    fs::create_directories(server.root() + "/inner");
    // Without a lock, ../ may climb above the server's root.
    auto r = list(server.port(), {{"dir", server.root() + "/inner"}, {"name", "../"}}, "/api/goto");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["path"], canonical(server.root()));

    // Going up from the root itself reaches the root's parent.
    auto parent = list(server.port(), {{"dir", server.root()}, {"name", "../"}});
    ASSERT_EQ(parent.status, 200) << parent.body;
    EXPECT_EQ(parent.json()["data"]["path"], fs::path(canonical(server.root())).parent_path().string());
}

TEST(FileList, LockWithRelativePaths) {
    TempDir share;
    share.write("photos/2024/a.txt", "a");
    // --dev and --log make the server print the access and rule lines awaited below.
    ServerProcess server({{"--lock", share.path(), "--useRelPath", "--dev", "--log"}});
    const std::string lock = canonical(share.path());

    // An empty body lists the lock itself, reported as '.' under --useRelPath, while fullPath
    // stays absolute.
    auto top = list(server.port(), json::object());
    ASSERT_EQ(top.status, 200) << top.body;
    EXPECT_EQ(top.json()["data"]["path"], ".");
    EXPECT_EQ(top.json()["data"]["files"][0]["fullPath"], lock + "/photos");
    EXPECT_TRUE(server.waitForOutput("【访问文件夹】."));
    // the access rule's debug line: resolved path, lock and request, joined by blanks
    EXPECT_TRUE(server.waitForOutput(lock + "  || LockDir: " + lock + "  ||requestedPath:  ."));

    auto below = list(server.port(), {{"dir", "photos"}, {"name", "2024"}});
    ASSERT_EQ(below.status, 200) << below.body;
    EXPECT_EQ(below.json()["data"]["path"], "photos/2024");
    EXPECT_EQ(below.json()["data"]["files"][0]["fullPath"], lock + "/photos/2024/a.txt");

    const std::string refused = R"({"code":1,"data":null,"message":"访问权限不足"})";
    // Each of these lies outside the lock: the filesystem root, a sibling whose name merely starts
    // with the lock's path, and a climb out through two levels of '..'.
    for (const json& body : {json{{"dir", "/"}}, json{{"dir", lock + "x"}}, json{{"dir", "photos/../../"}}}) {
        for (const char* path : {"/api/file-list", "/api/goto", "/api/file-list-walk"}) {
            SCOPED_TRACE(std::string(path) + " " + body.dump());
            auto r = list(server.port(), body, path);
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(r.body, refused);
        }
    }
    // Going up from the lock itself is refused as well.
    const json up = {{"dir", lock}, {"name", "../"}};
    EXPECT_EQ(list(server.port(), up).body, refused);
    EXPECT_EQ(list(server.port(), up, "/api/goto").body, refused);
    EXPECT_EQ(list(server.port(), up, "/api/file-list-walk").status, 200);  // the walk ignores name
}

TEST(FileList, NameThatIsNotUtf8StillLists) {
    ServerProcess server;
    put(server, "ok.txt", "x");
    // 0xFF and 0xFE never occur in valid UTF-8.
    put(server, std::string("bad\xff\xfe.txt"), "x");
    auto r = list(server.port(), {{"dir", server.root()}});
    ASSERT_EQ(r.status, 200) << r.body;
    const auto d = r.json()["data"];  // parses: the text is valid UTF-8
    // Each invalid byte becomes U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(names(d), (std::vector<std::string>{"bad\xEF\xBF\xBD\xEF\xBF\xBD.txt", "ok.txt"}));

    auto walk = list(server.port(), {{"dir", server.root()}}, "/api/file-list-walk");
    ASSERT_EQ(walk.status, 200) << walk.body;
    // Both files appear in the walk too.
    EXPECT_EQ(walk.json()["data"].size(), 2u);
}

TEST(FileListWalk, DepthFirstInNameOrderWithoutEmptyDirectories) {
    ServerProcess server;
    put(server, "a.txt", "a");
    put(server, "sub/x.txt", "x");
    fs::create_directories(server.root() + "/sub/e");
    put(server, "z.txt", "z");
    fs::create_directories(server.root() + "/empty");

    auto r = list(server.port(), {{"dir", server.root()}, {"name", "ignored"}}, "/api/file-list-walk");
    ASSERT_EQ(r.status, 200) << r.body;
    const auto& root = server.root();
    EXPECT_EQ(r.body, R"({"code":0,"data":[)"
                      R"({"name":"a.txt","type":"file","fullPath":")" + root + R"(/a.txt","size":"","createdAt":"","relPath":"","children":null},)"
                      R"({"name":"x.txt","type":"file","fullPath":")" + root + R"(/sub/x.txt","size":"","createdAt":"","relPath":"","children":null},)"
                      R"({"name":"z.txt","type":"file","fullPath":")" + root + R"(/z.txt","size":"","createdAt":"","relPath":"","children":null})"
                      R"(],"message":""})");

    // A tree with no files below it gives data null.
    auto none = list(server.port(), {{"dir", server.root() + "/empty"}}, "/api/file-list-walk");
    EXPECT_EQ(none.body, R"({"code":0,"data":null,"message":""})");

    // A missing dir is an error for the walk too.
    auto missing = list(server.port(), {{"dir", server.root() + "/missing"}}, "/api/file-list-walk");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.json()["code"], 1);
}

namespace {

// A peer that answers one request with a fixed answer and keeps what it received.
class FakePeer {
  public:
    // sin_port is left at 0, so the system picks a free port, which getsockname then reads back.
    explicit FakePeer(std::string answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 1);
        // The thread starts only after listen, so the server can connect as soon as the port is
        // known.
        thread_ = std::thread([this] { serveOne(); });
    }
    ~FakePeer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    // What the peer received; call after the exchange.
    std::string received() {
        // Joining first waits until the thread has finished writing received_.
        if (thread_.joinable()) thread_.join();
        return received_;
    }

  private:
    void serveOne() {
        pollfd p{fd_, POLLIN, 0};
        // Waits up to 20 seconds for the one connection.
        if (::poll(&p, 1, 20000) != 1) return;  // the relay never came
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        for (;;) {
            // Reads until the header block has ended and, when a Content-Length header is present,
            // that many body bytes have arrived.
            const auto end = received_.find("\r\n\r\n");
            if (end != std::string::npos) {
                const auto cl = received_.find("Content-Length: ");
                // 16 is the length of "Content-Length: ", and stoul stops at the CR after the
                // digits. The search is case sensitive, so any other spelling counts as no body.
                const size_t want = cl == std::string::npos ? 0 : std::stoul(received_.substr(cl + 16));
                if (received_.size() >= end + 4 + want) break;
            }
            const auto n = ::read(c, buf, sizeof buf);
            // The client closing, or a read error, ends the loop with whatever has arrived.
            if (n <= 0) break;
            received_.append(buf, static_cast<size_t>(n));
        }
        (void)!::write(c, answer_.data(), answer_.size());
        ::close(c);
    }
    // Sent verbatim once the request has been read.
    std::string answer_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Written only by the thread and read through received() after the join.
    std::string received_;
};

}  // namespace

TEST(FileListRelay, PassesThePeersStatusAndBodyThrough) {
    ServerProcess server;
    const std::string peerBody = R"({"message":"访问需要口令"})";
    FakePeer peer("HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\nX-Peer: yes\r\nContent-Length: " +
                  std::to_string(peerBody.size()) + "\r\nConnection: close\r\n\r\n" + peerBody);
    const std::string body = R"({"dir":"/x", "name":"y"})";
    // target names the peer, and code is given percent-encoded.
    auto r = request(server.port(), "POST",
                     "/api/file-list?target=127.0.0.1:" + std::to_string(peer.port()) + "&code=s%26cret",
                     body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, peerBody);
    EXPECT_EQ(r.header("x-peer"), "");  // the peer's headers stay behind

    const auto got = peer.received();
    // The request line must come first. target is dropped from the forwarded query, and code
    // passes unchanged.
    EXPECT_EQ(got.rfind("POST /api/file-list?code=s%26cret HTTP/1.1\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_EQ(got.substr(got.size() - body.size()), body);  // the body unchanged
}

TEST(FileListRelay, ListsASecondInstance) {
    ServerProcess server;
    ServerProcess peer;
    put(peer, "remote.txt", "r");
    // dir names the peer's root, because the listing runs on the peer.
    auto r = list(server.port(), {{"dir", peer.root()}}, "/api/file-list?target=127.0.0.1:" + std::to_string(peer.port()));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(names(r.json()["data"]), std::vector<std::string>{"remote.txt"});
}

TEST(FileListRelay, PassesAGuardedInstancesRefusalThrough) {
    ServerProcess server;
    ServerProcess guarded({{"--pwd", "secret"}});
    // The refusal exactly as the guarded instance gives it, for comparison with the relayed one.
    const auto direct = list(guarded.port(), json::object());
    ASSERT_EQ(direct.status, 401);
    auto refused = list(server.port(), json::object(),
                        "/api/file-list?target=127.0.0.1:" + std::to_string(guarded.port()) + "&code=wrong");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, direct.body);
    // With the right code, the forwarded request is accepted.
    auto allowed = list(server.port(), json::object(),
                        "/api/file-list?target=127.0.0.1:" + std::to_string(guarded.port()) + "&code=secret");
    EXPECT_EQ(allowed.status, 200);
}

TEST(FileListRelay, UnreachableOrMalformedPeer) {
    ServerProcess server;
    // A free port with nothing listening on it, so connecting is refused.
    const int closed = freePort();
    auto r = list(server.port(), json::object(), "/api/file-list?target=127.0.0.1:" + std::to_string(closed));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["code"], 1);
    EXPECT_NE(r.json()["message"].get<std::string>().find("refused"), std::string::npos) << r.body;

    // %2F and %23 decode to / and #, leaving a target that isn't a plain host and port.
    auto bad = list(server.port(), json::object(), "/api/file-list?target=127.0.0.1:1%2Fadmin%23");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json()["code"], 1);

    // /api/goto never relays
    auto gotoDir = list(server.port(), {{"dir", server.root()}}, "/api/goto?target=127.0.0.1:" + std::to_string(closed));
    // The listing runs locally despite the target.
    EXPECT_EQ(gotoDir.status, 200);
}
