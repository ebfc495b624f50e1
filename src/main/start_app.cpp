/*
 * startApp resolves the root and lock directories through request::ChDir and writes each result
 * back into the shared parameters before the next step. It then prints the local addresses and the
 * banner built by bannerLines, opens the database when either persistence switch is on, and hands
 * the embedded files to request::Start. A failing step prints its error text and returns at once.
 */
#include "main/start_app.hpp"

#include "broadcast/local_ip.hpp"
#include "common/console.hpp"
#include "common/format.hpp"
#include "db/db.hpp"
#include "http/embedded.hpp"
#include "request/server.hpp"
#include "request/startup.hpp"

namespace corvane::app {

namespace {
const std::string kSeparator(58, '+');

std::string permissionLine(const run::ParamsI& p) {
    // Each word is the allowed or not-allowed prefix plus the action's name; the Close switches
    // are negated first, so every word states whether the action is allowed.
    auto word = [](bool allowed, const char* what) { return std::string(allowed ? "允许" : "不允许") + what; };
    const std::string words[] = {
        word(p.AllowDelete, "删除"),        word(p.AllowRename, "重命名"),
        word(p.AllowEdit, "编辑"),          word(!p.CloseClipboard, "剪切板"),
        word(!p.CloseFileSync, "同步"),     word(!p.CloseUpload, "上传"),
        word(!p.CloseQrCode, "二维码"),     word(p.AllowFileMove, "移动"),
        word(!p.CloseCreateDir, "创建文件夹"),
    };
    std::string line = "> 操作权限:";
    // The first word gets no leading '|', so the nine words are joined by eight separators.
    for (size_t i = 0; i < std::size(words); ++i) line += (i ? "|" : "") + words[i];
    return line;
}
}  // namespace

std::vector<std::string> bannerLines(const run::ParamsI& p, const std::vector<std::string>& webdavLines) {
    std::vector<std::string> out;
    out.push_back(kSeparator);
    out.push_back(common::format("     局域网珂梵工具:%s          ", kVersion));
    out.push_back(kSeparator);
    // The mask tells neither the password nor its length.
    out.push_back(p.Password.empty() ? "> 访问口令:无口令" : "> 访问口令:******");
    out.push_back(p.LockDir.empty() ? "> 文件夹锁定:无限制" : common::format("> 文件夹锁定:%v", p.LockDir));
    out.push_back(p.WhiteList.empty() ? "> 白名单:无限制" : common::format("> 白名单:%s", p.WhiteList));
    out.push_back(p.BlackList.empty() ? "> 黑名单:无限制" : common::format("> 黑名单:%s", p.BlackList));
    out.push_back(p.AdminIp.empty() ? "> 管理员IP:本机" : common::format("> 管理员IP:%s", p.AdminIp));
    out.push_back(permissionLine(p));
    // The WebDAV lines go between the permissions line and the configuration file line, in the
    // order given.
    for (const auto& l : webdavLines) out.push_back(l);
    out.push_back("> 配置文件: " + p.ConfigFile);
    return out;
}

void startApp() {
    auto root = request::ChDir(run::params()->RootDir);
    if (!root) return common::println(root.error().text);
    // The resolved root replaces the configured one before the lock directory is looked at.
    run::update([&](run::ParamsI& p) { p.RootDir = *root; });
    auto lock = request::ChDir(run::params()->LockDir);
    if (!lock) return common::println(lock.error().text);
    run::update([&](run::ParamsI& p) { p.LockDir = *lock; });

    broadcast::LogLocalIP();

    // Read after both updates, so the banner shows the resolved directories.
    const auto params = run::params();
    std::vector<std::string> webdav;
    if (params->Webdav)
        // This build carries no WebDAV listener: starting it fails the way a failed set-up
        // does, and serving goes on without it.
        webdav.push_back("启动Webdav失败: WebDAV is not available in this build");
    else
        webdav.push_back("> Webdav:未启用");
    for (const auto& line : bannerLines(*params, webdav)) common::println(line);

    if (params->LogPersist || params->ClipPersist) {
        if (auto opened = db::Start(); !opened) return common::println(opened.error().text);
        // Start turns both switches off when the file is held by another process.
        const auto now = run::params();
        // The path is printed only when a store exists and a switch is still on after Start.
        if (db::store() && (now->LogPersist || now->ClipPersist))
            common::println("> 持久化存储文件: " + db::storePath());
    }

    // Serving starts only after the banner and the optional store.
    request::Start(http::embeddedFiles());
}

}  // namespace corvane::app
