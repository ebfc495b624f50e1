/*
 * Checks the startup banner built from a settings snapshot. The title line with the version is
 * framed by two separator rows. One line per setting follows, then the Webdav lines given by the
 * caller verbatim, and the config file path comes last. Unset settings show fixed placeholder
 * words, and a set password is masked.
 */
#include "main/start_app.hpp"

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

// Fifty-eight '+' characters form the first and third banner lines.
const std::string kSeparator(58, '+');

TEST(BannerLines, DefaultSettings) {
    run::ParamsI p;
    p.ConfigFile = "/home/u/.corvane-config.yaml";
    const std::vector<std::string> want = {
        kSeparator,
        "     局域网珂梵工具:" + std::string(kVersion) + "          ",
        kSeparator,
        "> 访问口令:无口令",
        "> 文件夹锁定:无限制",
        "> 白名单:无限制",
        "> 黑名单:无限制",
        "> 管理员IP:本机",
        "> 操作权限:不允许删除|不允许重命名|不允许编辑|允许剪切板|允许同步|允许上传|允许二维码|不允许移动|"
        "允许创建文件夹",
        "> Webdav:未启用",
        "> 配置文件: /home/u/.corvane-config.yaml",
    };
    // With a single Webdav line the banner has 11 lines: three heading rows, six setting lines,
    // one Webdav line and the config path.
    EXPECT_EQ(bannerLines(p, {"> Webdav:未启用"}), want);
}

TEST(BannerLines, EverySettingShown) {
    run::ParamsI p;
    p.Password = "hunter2-secret";
    p.LockDir = "/srv/share";
    p.WhiteList = "10.0.0.0/8";
    p.BlackList = "10.0.0.9";
    p.AdminIp = "10.0.0.2,10.0.0.3";
    p.AllowDelete = p.AllowRename = p.AllowEdit = p.AllowFileMove = true;
    // Each Close* flag turns its permission to the negated word, just as each Allow* flag turns
    // its permission to the positive one.
    p.CloseClipboard = p.CloseFileSync = p.CloseUpload = p.CloseQrCode = p.CloseCreateDir = true;
    p.ConfigFile = "c.yaml";
    // Three Webdav lines push the config line to index 12, so the banner has 13 lines.
    const auto lines = bannerLines(p, {"> Webdav:http://10.0.0.1:22210", "> Webdav:只读", "> Webdav:根路径:/srv"});
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[3].rfind("> 访问口令:", 0), 0u);
    EXPECT_EQ(lines[3].find("hunter2"), std::string::npos) << "the password never shows";
    // The line's length must also differ from prefix plus password, so the mask does not reveal
    // how long the password is.
    EXPECT_NE(lines[3].size(), std::string("> 访问口令:").size() + p.Password.size()) << "nor its length";
    EXPECT_EQ(lines[4], "> 文件夹锁定:/srv/share");
    EXPECT_EQ(lines[5], "> 白名单:10.0.0.0/8");
    EXPECT_EQ(lines[6], "> 黑名单:10.0.0.9");
    EXPECT_EQ(lines[7], "> 管理员IP:10.0.0.2,10.0.0.3");
    // The nine permissions always appear in this fixed order, separated by '|'.
    EXPECT_EQ(lines[8],
              "> 操作权限:允许删除|允许重命名|允许编辑|不允许剪切板|不允许同步|不允许上传|不允许二维码|"
              "允许移动|不允许创建文件夹");
    EXPECT_EQ(lines[9], "> Webdav:http://10.0.0.1:22210");
    EXPECT_EQ(lines[11], "> Webdav:根路径:/srv");
    EXPECT_EQ(lines[12], "> 配置文件: c.yaml");
}

}  // namespace
}  // namespace corvane::app
