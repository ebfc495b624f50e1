/*
 * Serves the status and administrator-settings endpoints. kFields pairs each JSON name with a
 * pointer to a ParamsI member. settingsObject writes through that table, and parseSettings reads
 * through it with setField, which insists on the member's exact type. updateAdminStat parses a
 * body and applies it to the shared parameters through run::update in a fixed order: directories,
 * switches, persistence, IP lists, WebDAV, then the configuration file. stat either answers for
 * the caller or forwards the request to another instance.
 */
#include "request/admin.hpp"

#include <cstdint>
#include <limits>
#include <variant>

#include "common/format.hpp"
#include "db/db.hpp"
#include "http/client.hpp"
#include "platform/platform.hpp"
#include "request/auth_local.hpp"
#include "request/paths.hpp"
#include "request/response.hpp"
#include "request/startup.hpp"
#include "run/config.hpp"
#include "run/ip_control.hpp"

namespace corvane::request {

namespace {

using run::ParamsI;
using Member = std::variant<std::string ParamsI::*, bool ParamsI::*, std::int64_t ParamsI::*>;

// The alternative held by `member` decides which type check setField applies to this name.
struct Field {
    const char* json;
    Member member;
};

// The record's fields under their JSON names, in declaration order.
const Field kFields[] = {
    {"port", &ParamsI::Port},
    {"password", &ParamsI::Password},
    {"lockDir", &ParamsI::LockDir},
    {"rootDir", &ParamsI::RootDir},
    {"dev", &ParamsI::Dev},
    {"log", &ParamsI::Log},
    {"allowDelete", &ParamsI::AllowDelete},
    {"allowRename", &ParamsI::AllowRename},
    {"allowEdit", &ParamsI::AllowEdit},
    {"closeClipboard", &ParamsI::CloseClipboard},
    {"closeUpload", &ParamsI::CloseUpload},
    {"adminIp", &ParamsI::AdminIp},
    {"ip", &ParamsI::Ip},
    {"notOpen", &ParamsI::NotOpen},
    {"whiteList", &ParamsI::WhiteList},
    {"blackList", &ParamsI::BlackList},
    {"allowDetect", &ParamsI::AllowDetect},
    {"webdav", &ParamsI::Webdav},
    {"webdavPort", &ParamsI::WebdavPort},
    {"webdavRootPath", &ParamsI::WebdavRootPath},
    {"webdavUserName", &ParamsI::WebdavUserName},
    {"webdavPassword", &ParamsI::WebdavPassword},
    {"webdavReadOnly", &ParamsI::WebdavReadOnly},
    {"closeCreateDir", &ParamsI::CloseCreateDir},
    {"closeFileSync", &ParamsI::CloseFileSync},
    {"allowFileMove", &ParamsI::AllowFileMove},
    {"configFile", &ParamsI::ConfigFile},
    {"closeQrCode", &ParamsI::CloseQrCode},
    {"logPersist", &ParamsI::LogPersist},
    {"clipPersist", &ParamsI::ClipPersist},
    {"closeDocument", &ParamsI::CloseDocument},
    {"useRelPath", &ParamsI::UseRelPath},
    {"closeToolBox", &ParamsI::CloseToolBox},
    {"passwordExpire", &ParamsI::PasswordExpire},
};

// Names a value's JSON kind for error text; numbers carry their own text, as in "number 3.5", and
// every remaining kind reports as "object".
std::string kindOf(const nlohmann::json& v) {
    if (v.is_string()) return "string";
    if (v.is_boolean()) return "bool";
    if (v.is_number()) return "number " + v.dump();
    if (v.is_array()) return "array";
    return "object";
}

// For example, true sent for "password" gives "json: cannot unmarshal bool into settings field
// password of type string".
Error wrongType(const nlohmann::json& v, const char* field, const char* type) {
    return {common::format("json: cannot unmarshal %s into settings field %s of type %s", kindOf(v), field, type)};
}

// Sets one field from its JSON value; the value must have the field's type exactly.
Result<void> setField(ParamsI& p, const Field& f, const nlohmann::json& v) {
    return std::visit(
        [&](auto member) -> Result<void> {
            // Selects the member in `p`; its type T picks one branch at compile time, so each
            // member kind gets only its own check.
            auto& field = p.*member;
            using T = std::remove_cvref_t<decltype(field)>;
            if constexpr (std::is_same_v<T, std::string>) {
                if (!v.is_string()) return wrongType(v, f.json, "string");
                field = v.get<std::string>();
            } else if constexpr (std::is_same_v<T, bool>) {
                if (!v.is_boolean()) return wrongType(v, f.json, "bool");
                field = v.get<bool>();
            } else {
                // Unsigned values above the int64 maximum are refused, so 9223372036854775808
                // fails. Values the parser read as floating point reach the last branch and are
                // refused, so 1.5 and 2.0 both fail.
                if (v.is_number_unsigned()) {
                    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                        return wrongType(v, f.json, "int64");
                    field = static_cast<std::int64_t>(v.get<std::uint64_t>());
                } else if (v.is_number_integer()) {
                    field = v.get<std::int64_t>();
                } else {
                    return wrongType(v, f.json, "int64");
                }
            }
            return {};
        },
        f.member);
}

// Where the WebDAV listener is restarted with the new settings or stopped; this build
// has no WebDAV server, so there is nothing to start or stop.
Result<void> restartWebDav(const ParamsI&) { return {}; }

}  // namespace

// Holds only switches and two facts derived from the caller's address, so no password or path
// leaves here.
nlohmann::ordered_json statusObject(const run::ParamsI& params, const std::string& address) {
    nlohmann::ordered_json s;
    s["allowDelete"] = params.AllowDelete;
    s["allowRename"] = params.AllowRename;
    s["allowEdit"] = params.AllowEdit;
    s["closeClipboard"] = params.CloseClipboard;
    s["closeUpload"] = params.CloseUpload;
    s["closeCreateDir"] = params.CloseCreateDir;
    s["closeFileSync"] = params.CloseFileSync;
    s["allowFileMove"] = params.AllowFileMove;
    s["closeQrCode"] = params.CloseQrCode;
    s["closeDocument"] = params.CloseDocument;
    s["isLocal"] = isLocal(address);
    s["isAdmin"] = isAdmin(address, params);
    s["useRelPath"] = params.UseRelPath;
    s["closeToolBox"] = params.CloseToolBox;
    return s;
}

nlohmann::ordered_json settingsObject(const run::ParamsI& params) {
    nlohmann::ordered_json s = nlohmann::ordered_json::object();
    // Each visit copies the member under its name; ordered_json keeps the table's order in the
    // output.
    for (const auto& f : kFields) std::visit([&](auto member) { s[f.json] = params.*member; }, f.member);
    return s;
}

Result<run::ParamsI> parseSettings(const std::string& text) {
    nlohmann::json j;
    try {
        // A parse failure answers the parser's own message text.
        j = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
    ParamsI p;
    // Clears every table member whatever ParamsI's own initialisers give, so an absent member
    // reads as empty, false or 0.
    for (const auto& f : kFields)
        std::visit([&](auto member) { p.*member = {}; }, f.member);
    // A body of just "null" gives the all-cleared record.
    if (j.is_null()) return p;
    // A top level such as "[1]" fails with "json: cannot unmarshal array into the settings
    // object".
    if (!j.is_object()) return Error{common::format("json: cannot unmarshal %s into the settings object", kindOf(j))};
    // Only table names are looked up, so unknown members are ignored.
    for (const auto& f : kFields) {
        const auto it = j.find(f.json);
        if (it == j.end() || it->is_null()) continue;
        // The first wrongly typed member ends parsing; members after it are not read.
        if (auto set = setField(p, f, *it); !set) return set.error();
    }
    return p;
}

// The body is read before forwarding; when it cannot be read, nothing is sent to the peer.
void redirectPostRequest(http::Context& c, const std::string& target, const std::string& path) {
    auto body = c.body();
    if (!body) return errorResponse(c, body.error());
    auto answer = http::postJson("http://" + target + path, std::move(*body));
    if (!answer) return errorResponse(c, answer.error());
    // The peer's status passes through unchanged, including error statuses, and its body goes out
    // as JSON.
    c.string(answer->status, "application/json; charset=utf-8", answer->body);
}

void stat(http::Context& c) {
    // A non-empty `target` sends the call to that instance's status endpoint; otherwise the status
    // is built for the caller's address.
    if (const std::string target = c.queryOr("target"); !target.empty())
        return redirectPostRequest(c, target, "/api/status");
    ok(c, statusObject(*run::params(), c.clientIp()));
}

void getAdminStat(http::Context& c) { ok(c, settingsObject(*run::params())); }

void updateAdminStat(http::Context& c) {
    auto text = c.body();
    if (!text) return errorResponse(c, text.error());
    auto body = parseSettings(*text);
    if (!body) return errorResponse(c, body.error());

    // A directory that cannot be entered still replaces the setting, as empty.
    auto root = ChDir(body->RootDir);
    run::update([&](ParamsI& p) { p.RootDir = root ? *root : std::string(); });
    if (!root) return errorResponse(c, root.error());
    auto lock = ChDir(body->LockDir);
    // LockDir must be stored before the big update below, which reads p.LockDir for useRelPath.
    run::update([&](ParamsI& p) { p.LockDir = lock ? *lock : std::string(); });
    if (!lock) return errorResponse(c, lock.error());

    // port, dev, log, ip and configFile change only on the command line or in the file.
    run::update([&](ParamsI& p) {
        const ParamsI& b = *body;
        p.Password = b.Password;
        p.AllowEdit = b.AllowEdit;
        p.AllowDelete = b.AllowDelete;
        p.AllowRename = b.AllowRename;
        p.NotOpen = b.NotOpen;
        p.WhiteList = b.WhiteList;
        p.BlackList = b.BlackList;
        p.AdminIp = b.AdminIp;
        p.Webdav = b.Webdav;
        p.AllowDetect = b.AllowDetect;
        p.WebdavPort = b.WebdavPort;
        p.WebdavRootPath = b.WebdavRootPath;
        p.WebdavUserName = b.WebdavUserName;
        p.WebdavPassword = b.WebdavPassword;
        p.WebdavReadOnly = b.WebdavReadOnly;
        p.CloseUpload = b.CloseUpload;
        p.CloseClipboard = b.CloseClipboard;
        p.CloseCreateDir = b.CloseCreateDir;
        p.CloseFileSync = b.CloseFileSync;
        p.AllowFileMove = b.AllowFileMove;
        p.CloseQrCode = b.CloseQrCode;
        p.CloseDocument = b.CloseDocument;
        // For example, useRelPath true with an empty or unusable lockDir is stored as false.
        p.UseRelPath = b.UseRelPath && !p.LockDir.empty();  // relative paths need a locked directory
        p.CloseToolBox = b.CloseToolBox;
        p.PasswordExpire = b.PasswordExpire;
    });
    // The two persistence switches wait for the store, so no handler uses it before it is open.
    if (auto stored = db::applyPersistSwitches(body->LogPersist, body->ClipPersist); !stored)
        return errorResponse(c, stored.error());

    // The IP controls are rebuilt only after the lists above are stored, so they read the new
    // lists.
    if (auto black = run::UpdateBlackIPControl(); !black) return errorResponse(c, black.error());
    if (auto white = run::UpdateWhiteIPControl(); !white) return errorResponse(c, white.error());
    if (auto webdav = restartWebDav(*run::params()); !webdav) return errorResponse(c, webdav.error());

    // Writes the parameters as they now stand back to the configuration.
    run::SyncConfigFromParams();
    // Answers with the stored record, which can differ from the body: resolved directories and a
    // cleared useRelPath, for example.
    ok(c, settingsObject(*run::params()));
}

// The body is decoded as requestBody, and its full path is handed to the platform opener.
void openFile(http::Context& c) {
    auto body = c.decodeJson<requestBody>();
    if (!body) return errorResponse(c, body.error());
    // The administrator may open any path of the host: no locked-directory check.
    if (auto opened = platform::openPath(body->getFullPath()); !opened) return errorResponse(c, opened.error());
    ok(c);
}

}  // namespace corvane::request
