/*
 * Describes each setting once, with its flag names, help text, configuration key and the ParamsI
 * member it fills, and converts text from the environment or the file into that member's type.
 * flagSpecs is the table that the command line, the environment lookup and the file all walk, by
 * index or by key. setFromText picks the conversion by which member pointer the entry holds, and
 * lowerKey gives the case-insensitive form of keys.
 */
#include "run/flags.hpp"

#include <charconv>
#include <optional>

namespace corvane::run {

namespace {
// Only these exact spellings count; "yes", "TRue", or "true" with a trailing blank all give
// nullopt.
std::optional<bool> parseBool(std::string_view t) {
    for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"})
        if (t == yes) return true;
    for (const char* no : {"0", "f", "F", "FALSE", "false", "False"})
        if (t == no) return false;
    return std::nullopt;
}

// One leading plus is dropped because from_chars does not accept it; the rest must be digits after
// an optional minus, so "+42" gives 42, while "12ab", "" and "+" fail, and a value outside int64
// fails as out of range.
std::optional<std::int64_t> parseInt(std::string_view t) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
    return v;
}
}  // namespace

// Only ASCII capitals change; every other byte, including those of multi-byte UTF-8, passes
// through unchanged.
std::string lowerKey(std::string_view key) {
    std::string out(key);
    for (auto& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

Result<void> setFromText(ParamsI& p, const FlagSpec& f, std::string_view text) {
    // Built up front only for the error texts, for example: "abc" is not an integer.
    const std::string quoted = "\"" + std::string(text) + "\"";
    if (auto s = std::get_if<std::string ParamsI::*>(&f.field)) {
        // A string field takes any text, the empty one included, so this branch never fails.
        p.**s = std::string(text);
    } else if (auto b = std::get_if<bool ParamsI::*>(&f.field)) {
        const auto v = parseBool(text);
        if (!v) return Error{quoted + " is not a boolean (true or false)"};
        p.**b = *v;
    } else if (auto i = std::get_if<std::int64_t ParamsI::*>(&f.field)) {
        const auto v = parseInt(text);
        if (!v) return Error{quoted + " is not an integer"};
        p.**i = *v;
    }
    return {};
}

// The order is significant: Execute keeps its parsed options in a vector parallel to this one and
// inserts its extra flags just before closeQrCode. The function-local static is built once, on the
// first call.
const std::vector<FlagSpec>& flagSpecs() {
    static const std::vector<FlagSpec> kFlags = {
        {"port", "", "设置服务启动端口", "port", &ParamsI::Port},
        {"pwd", "p", "设置访问口令", "password", &ParamsI::Password},
        {"lock", "l", "访问锁定访问权限文件夹, 优先级高于root", "lock", &ParamsI::LockDir},
        {"root", "r", "设置默认访问文件夹，默认当前执行文件夹", "root", &ParamsI::RootDir},
        {"dev", "", "启动调试模式", "dev", &ParamsI::Dev},
        {"log", "", "在控制台输出日志", "log", &ParamsI::Log},
        {"del", "d", "允许删除文件", "del", &ParamsI::AllowDelete},
        {"rename", "n", "允许重命名文件", "rename", &ParamsI::AllowRename},
        {"np", "", "不自动打开浏览器", "np", &ParamsI::NotOpen},
        {"edit", "e", "允许编辑文件", "edit", &ParamsI::AllowEdit},
        {"ip", "", "设置服务IP, 默认展示本机网卡IP", "ip", &ParamsI::Ip},
        {"admin", "", "设置管理员IP, 默认宿主机IP", "admin", &ParamsI::AdminIp},
        {"white", "", "白名单IP, 英文逗号分割", "whiteList", &ParamsI::WhiteList},
        {"black", "", "黑名单IP, 英文逗号分割", "blackList", &ParamsI::BlackList},
        {"detect", "t", "允许被其他设备发现", "detect", &ParamsI::AllowDetect},
        {"webdav", "w", "启用webdav", "webdav", &ParamsI::Webdav},
        {"webdavPort", "", "设置webdav端口", "webdavPort", &ParamsI::WebdavPort},
        {"webdavRootPath", "", "设置webdav根目录", "webdavRootPath", &ParamsI::WebdavRootPath},
        {"webdavUserName", "", "设置webdav用户名", "webdavUserName", &ParamsI::WebdavUserName},
        {"webdavPassword", "", "设置webdav密码", "webdavPassword", &ParamsI::WebdavPassword},
        {"webdavReadOnly", "", "设置webdav只读", "webdavReadOnly", &ParamsI::WebdavReadOnly},
        {"closeClipboard", "", "关闭剪切板", "closeClipboard", &ParamsI::CloseClipboard},
        {"closeUpload", "", "关闭文件上传", "closeUpload", &ParamsI::CloseUpload},
        {"closeCreateDir", "", "关闭文件夹创建", "closeCreateDir", &ParamsI::CloseCreateDir},
        {"closeFileSync", "", "关闭文件同步", "closeFileSync", &ParamsI::CloseFileSync},
        {"allowFileMove", "", "允许文件移动", "allowFileMove", &ParamsI::AllowFileMove},
        {"closeQrCode", "", "关闭二维码", "closeQrCode", &ParamsI::CloseQrCode},
        {"logPersist", "", "日志持久化", "logPersist", &ParamsI::LogPersist},
        {"clipPersist", "", "剪切板持久化", "clipPersist", &ParamsI::ClipPersist},
        {"closeDocument", "", "关闭在线文档展示", "closeDocument", &ParamsI::CloseDocument},
        {"useRelPath", "", "使用相对路径", "useRelPath", &ParamsI::UseRelPath},
        {"closeToolBox", "", "关闭工具箱", "closeToolBox", &ParamsI::CloseToolBox},
        {"passwordExpire", "", "密码保存时间", "passwordExpire", &ParamsI::PasswordExpire},
    };
    return kFlags;
}

}  // namespace corvane::run
