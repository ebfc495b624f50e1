#pragma once
// What the web client may offer (the status), and the administrator's settings and
// open-on-the-desktop endpoints.
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "http/context.hpp"
#include "run/params.hpp"

namespace corvane::request {

// POST /api/status: the status object for the caller, or with `target` the answer of that
// instance, forwarded.
void stat(http::Context& c);
// GET /admin/settings: the settings record.
void getAdminStat(http::Context& c);
// POST /admin/settings: replaces the settings with the body and applies them step by
// step (directories, switches, store, IP lists, WebDAV, the configuration file). The
// first failing step answers its error; the steps before it stay in force.
void updateAdminStat(http::Context& c);
// POST /admin/file-open: opens `dir` joined with `name` on the host's desktop.
void openFile(http::Context& c);

// POSTs the request's body as JSON to http://`target``path` and answers with the peer's
// status and body as they came; a transport failure answers its error text.
void redirectPostRequest(http::Context& c, const std::string& target, const std::string& path);

// The 14 switches and facts the web client shows or hides its features by.
nlohmann::ordered_json statusObject(const run::ParamsI& params, const std::string& address);
// The whole record under its JSON names, in the record's order (passwords included).
nlohmann::ordered_json settingsObject(const run::ParamsI& params);
// A settings body: every field starts empty, false or 0, and a member that is missing or
// null keeps that value. Errors: the JSON parser's text, or a member of the wrong type.
Result<run::ParamsI> parseSettings(const std::string& text);

}  // namespace corvane::request
