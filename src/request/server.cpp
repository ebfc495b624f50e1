/*
 * Wires the HTTP routes and runs the server. buildRouter takes the embedded index page out of the
 * file list and stops the program without it. It then mounts the static files, adds the WhiteList
 * guard, and sets up the admin and api groups, each with its own guard. Start reads the configured
 * port, launches the client cleanup thread and hands over to startServer. startServer tries
 * consecutive ports, records the one it binds in the shared settings, and serves until serving
 * fails.
 */
#include "request/server.hpp"

#include <charconv>
#include <thread>

#include "broadcast/local_ip.hpp"
#include "common/console.hpp"
#include "common/format.hpp"
#include "http/server.hpp"
#include "qr/qr.hpp"
#include "request/admin.hpp"
#include "request/auth.hpp"
#include "request/download.hpp"
#include "request/file_ops.hpp"
#include "request/listing.hpp"
#include "request/oplog.hpp"
#include "request/startup.hpp"
#include "request/text_share.hpp"
#include "request/upload.hpp"
#include "request/ws_hub.hpp"
#include "request/zip.hpp"
#include "run/params.hpp"

namespace corvane::request {

namespace {
void indexPage(http::Context& c, const std::string& html) {
    c.string(200, "text/html; charset=utf-8", html);
}
}  // namespace

void buildRouter(http::Router& router, std::vector<http::EmbeddedFile> files, bool debug) {
    router.setDebug(debug);
    std::string index;
    for (const auto& f : files)
        if (f.name == "static/index.html") index = std::string(f.data);
    // The page is copied out before files is moved into staticFiles below, so this lookup must
    // come first.
    if (index.empty()) common::fatal("html/template: pattern matches no files: `static/*.html`");

    // The web client's files pass no guard: a refused browser still gets the page's pieces.
    router.staticFiles("/static/", "static/", std::move(files));
    router.use(WhiteList);

    router.get("/auth/login", login);

    auto admin = router.group("/admin", {AdminAuth});
    admin.get("/settings", getAdminStat);
    admin.post("/settings", updateAdminStat);
    admin.get("/logs", getLogList);
    admin.post("/clearLog", clearLogs);
    admin.post("/file-open", openFile);

    auto api = router.group("/api", {CheckPassword});
    api.post("/goto", GotoDir);
    api.post("/status", stat);
    api.post("/file-list", FileList);
    api.get("/ws", handleWebSocket);
    api.get("/file-download", FileDownload);
    api.get("/file-preview", FilePreview);
    api.post("/upload", FileUpload);
    api.get("/textList", getTextShareList);
    api.post("/addText", addShareText);
    api.get("/qrCodeShort", contentShort);
    api.post("/text-remove", removeText);
    api.post("/rename", fileRename);
    api.post("/delete", fileDelete);
    api.post("/edit", fileEdit);
    api.post("/file-list-walk", fileListWalk);
    api.post("dir-create", createDir);
    api.post("file-move", fileMove);
    api.post("file-zip", HandleFileZip);
    api.post("file-unzip", HandleFileUnzip);

    // index is captured by value, so the handler keeps its own copy after buildRouter returns.
    router.get("/", [index](http::Context& c) { indexPage(c, index); });
}

void Start(std::vector<http::EmbeddedFile> files) {
    const auto params = run::params();
    http::Router router;
    buildRouter(router, std::move(files), params->Dev);

    int port = 0;
    const auto& text = params->Port;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The whole text must be a decimal int: "8080x" or "" stops the program. A signed value such
    // as "-1" parses, then fails the range check in startServer on every attempt.
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty())
        common::fatal("strconv.Atoi: parsing \"" + text + "\": invalid syntax");
    // Detached, so it runs for the life of the process without being joined.
    std::thread(cleanupDisconnectedClients).detach();
    startServer(router, port, 5);
}

void startServer(const http::Router& router, int firstPort, int attempts) {
    http::Server server;
    for (int port = firstPort; port < firstPort + attempts; ++port) {
        // An out-of-range port and a failed listen print the same message and move on. With
        // firstPort 65534, ports 65534 and 65535 are tried, and 65536 to 65538 are skipped.
        if (port <= 0 || port > 65535 || !server.listen(static_cast<std::uint16_t>(port))) {
            common::println(common::format("> 端口 %d 已被占用", port));
            continue;
        }
        // The port is stored before the snapshot below is taken, so that snapshot and any later
        // reader of the settings see the bound port.
        run::update([&](run::ParamsI& p) { p.Port = std::to_string(port); });
        const auto params = run::params();
        const std::string host = params->Ip.empty() ? broadcast::LogLocalIP() : params->Ip;
        const std::string url = "http://" + host + ":" + std::to_string(port);
        common::println("> 请在局域网访问:" + url);
        if (!params->CloseQrCode) {
            common::println("> 或扫描如下二维码进行访问:");
            qr::DrawQrCode(url);
        }
        if (!params->NotOpen) OpenBrowser(url);

        http::ServeOptions options;
        if (params->Dev) options.requestLog = [](const std::string& line) { common::println(line); };
        // serve returns only with an error, and that ends the program, so the loop never moves
        // past a port that it bound.
        const Error e = server.serve(router, options);
        common::fatal(common::format("服务器运行错误: %v", e));
    }
    // Reached only after every attempt in the range has failed.
    common::fatal("无法找到可用端口");
}

}  // namespace corvane::request
