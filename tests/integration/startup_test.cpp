/*
 * Starts the server with different flags and checks the banner and other lines it prints at
 * startup, and that it still serves pages afterwards. lines() splits the captured output so that
 * lines can be compared one by one. PortBlocker holds a port so that the server has to move on to
 * the next one.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"
#include "main/start_app.hpp"

using namespace corvane::testing;

namespace {

// Splits on '\n' with getline, so a trailing newline does not produce an empty last element.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(Startup, PrintsTheBannerLineByLine) {
    // The password is passed in so that the banner can be checked to mask it and the output
    // checked not to contain any part of it.
    ServerProcess server({.args = {"--pwd", "s3cret-pass", "--white", "127.0.0.1", "--admin", "127.0.0.1", "-d"}});
    const auto out = lines(server.output());
    const std::string separator(58, '+');
    size_t at = 0;
    while (at < out.size() && out[at] != separator) ++at;
    ASSERT_LE(at + 12, out.size()) << server.output();
    const std::vector<std::string> want = {
        separator,
        "     局域网珂梵工具:" + std::string(corvane::app::kVersion) + "          ",
        separator,
        "> 访问口令:******",
        "> 文件夹锁定:无限制",
        "> 白名单:127.0.0.1",
        "> 黑名单:无限制",
        "> 管理员IP:127.0.0.1",
        "> 操作权限:允许删除|不允许重命名|不允许编辑|允许剪切板|允许同步|允许上传|不允许二维码|不允许移动|"
        "允许创建文件夹",
        "> Webdav:未启用",
        "> 配置文件: " + server.config(),
        "> 请在局域网访问:http://127.0.0.1:" + std::to_string(server.port()),
    };
    // The casts are needed because iterator arithmetic takes a signed difference, while at is a
    // size_t.
    EXPECT_EQ(std::vector<std::string>(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at) + 12),
              want);
    EXPECT_EQ(server.output().find("s3cret"), std::string::npos);
}

TEST(Startup, AWebdavListenerThatCannotStartIsReportedAndServingGoesOn) {
    ServerProcess server({.args = {"--webdav"}});
    const auto out = lines(server.output());
    // The Webdav failure report is expected two lines below the admin line, and the config file
    // line right after it.
    const auto admin = std::find(out.begin(), out.end(), "> 管理员IP:本机");
    ASSERT_NE(admin, out.end()) << server.output();
    ASSERT_LT(admin + 2, out.end());
    EXPECT_EQ(admin[2].rfind("启动Webdav失败: ", 0), 0u) << admin[2];
    EXPECT_EQ(admin[3], "> 配置文件: " + server.config());
    EXPECT_EQ(get(server.port(), "/").status, 200);
}

// Listens on every IPv4 interface at `port`, so the server's dual-stack listener cannot.
class PortBlocker {
  public:
    // ok_ is true only if socket, bind and listen all succeed. The descriptor is closed in the
    // destructor whether or not binding worked.
    explicit PortBlocker(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
    }
    ~PortBlocker() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }

  private:
    int fd_ = -1;
    bool ok_ = false;
};

TEST(Startup, BusyFirstPortMovesToTheNext) {
    // A free port whose successor is free too.
    int port = 0;
    // At most 20 tries. Each candidate's successor is tested by binding a temporary PortBlocker,
    // which is destroyed at the end of the expression, so p + 1 is free again afterwards. p <
    // 65535 keeps p + 1 a valid port.
    for (int i = 0; i < 20 && !port; ++i) {
        const int p = freePort();
        if (p < 65535 && PortBlocker(p + 1).ok()) port = p;
    }
    ASSERT_NE(port, 0);
    PortBlocker busy(port);
    ASSERT_TRUE(busy.ok());

    // The server is asked for the blocked port, so it has to report it busy and settle on port +
    // 1.
    ServerProcess server({.port = port});
    EXPECT_EQ(server.port(), port + 1);
    const std::string out = server.output();
    const std::string busyLine = "> 端口 " + std::to_string(port) + " 已被占用\n";
    const auto busyAt = out.find(busyLine);
    ASSERT_NE(busyAt, std::string::npos) << out;
    // Searching only after the first busy line makes sure port + 1 was not reported busy as well.
    EXPECT_EQ(out.find("已被占用", busyAt + busyLine.size()), std::string::npos) << "only the first port was busy";
    EXPECT_NE(out.find("> 请在局域网访问:http://127.0.0.1:" + std::to_string(port + 1) + "\n", busyAt),
              std::string::npos);
    EXPECT_EQ(get(server.port(), "/").status, 200);
}

}  // namespace
