#include "request/startup.hpp"

#include <filesystem>

#include "common/console.hpp"
#include "platform/platform.hpp"

namespace corvane::request {

Result<std::string> ChDir(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (path.empty()) return std::string();
    const auto native = platform::toNative(path);
    // Only a path that is plainly missing is passed over; one that cannot be looked at
    // goes on to the change of directory, which reports why.
    if (!fs::exists(native, ec) && !ec) {
        auto cur = fs::current_path(ec);
        if (ec) return fsError(ec);
        return platform::fromNative(cur);
    }
    fs::current_path(native, ec);
    if (ec) return Error{"chdir " + path + ": " + ec.message()};
    auto cur = fs::current_path(ec);
    if (ec) return fsError(ec);
    return platform::fromNative(cur);
}

void OpenBrowser(const std::string& url) {
    if (auto r = platform::openUrl(url); !r) common::println(r.error().text);
}

}  // namespace corvane::request
