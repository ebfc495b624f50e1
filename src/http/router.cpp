/*
 * Builds the route table and dispatches requests. Each registration copies the middleware
 * registered so far into the route's own chain, so later use calls do not reach earlier routes.
 * dispatch tries static prefixes first, then the exact path and method, then a trailing-slash
 * redirect, and last runs the global middleware before a 404.
 */
#include "http/router.hpp"

#include "common/console.hpp"
#include "http/static_files.hpp"

namespace corvane::http {

namespace {
// Prefix /api/ and path users give /api/users; an empty path gives the prefix, or / when the
// prefix is empty too.
std::string joinPath(const std::string& prefix, const std::string& path) {
    if (path.empty()) return prefix.empty() ? "/" : prefix;
    std::string out = prefix;
    if (!out.empty() && out.back() == '/') out.pop_back();
    if (path.front() != '/') out += '/';
    out += path;
    return out;
}

constexpr std::string_view kNotFound = "404 page not found";
}  // namespace

void runChain(const std::vector<Handler>& chain, Context& c) {
    for (const auto& h : chain) {
        h(c);
        if (c.aborted()) return;
    }
}

void Group::handle(const std::string& method, const std::string& path, Handler h) {
    // The group's chain was copied when the group was made, so middleware added after group does
    // not apply to its routes.
    auto chain = chain_;
    chain.push_back(std::move(h));
    router_.add(method, joinPath(prefix_, path), std::move(chain));
}

void Router::use(Handler middleware) { middleware_.push_back(std::move(middleware)); }

Group Router::group(const std::string& prefix, std::vector<Handler> middleware) {
    auto chain = middleware_;
    for (auto& m : middleware) chain.push_back(std::move(m));
    return Group(*this, prefix, std::move(chain));
}

void Router::handle(const std::string& method, const std::string& path, Handler h) {
    auto chain = middleware_;
    chain.push_back(std::move(h));
    add(method, path, std::move(chain));
}

void Router::add(const std::string& method, const std::string& path, std::vector<Handler> chain) {
    if (debug_) common::println("[ROUTE] " + method + " " + path);
    // Registering the same path and method again replaces the earlier route.
    routes_[path][method] = Route{std::move(chain)};
}

void Router::staticFiles(const std::string& prefix, const std::string& dir,
                         std::vector<EmbeddedFile> files) {
    Static s{prefix, middleware_, {}};
    for (auto& f : files)
        if (f.name.rfind(dir, 0) == 0) s.files.emplace(f.name.substr(dir.size()), f.data);
    if (debug_) common::println("[ROUTE] GET,HEAD " + prefix + "*filepath");
    statics_.push_back(std::move(s));
}

void Router::dispatch(Context& c) const {
    const std::string& path = c.path();
    const std::string& method = c.method();

    // The first matching static prefix claims the path; any method other than GET or HEAD ends the
    // static search and falls through to the routes.
    for (const auto& s : statics_) {
        if (path.rfind(s.prefix, 0) != 0) continue;
        if (method != "GET" && method != "HEAD") break;
        const std::string name = path.substr(s.prefix.size());
        runChain(s.chain, c);
        if (c.aborted()) return;
        serveEmbedded(c, s.files, name);
        return;
    }

    if (auto it = routes_.find(path); it != routes_.end()) {
        // A known path with an unregistered method gets the 404, not a redirect.
        if (auto r = it->second.find(method); r != it->second.end()) {
            runChain(r->second.chain, c);
            return;
        }
    } else {
        // A path that differs from a route only by a trailing slash is sent to the route.
        std::string other = path;
        if (other.size() > 1 && other.back() == '/')
            other.pop_back();
        else
            other += '/';
        bool staticDir = false;
        for (const auto& s : statics_) staticDir |= (other == s.prefix);
        auto alt = routes_.find(other);
        if ((alt != routes_.end() && alt->second.count(method)) ||
            (staticDir && (method == "GET" || method == "HEAD"))) {
            std::string location = other;
            if (!c.rawQuery().empty()) location += "?" + c.rawQuery();
            // GET gets a permanent redirect; other methods get 307 so the client repeats the same
            // method and body.
            c.redirect(method == "GET" ? 301 : 307, location);
            return;
        }
    }

    // The 404 still passes through the global middleware, which may answer or abort first.
    runChain(middleware_, c);
    if (c.aborted()) return;
    c.string(404, "text/plain", kNotFound);
}

}  // namespace corvane::http
