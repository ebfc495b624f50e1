#pragma once
// Routes and middleware. A route takes the middleware registered before it (like the
// routers this one is modelled on); a refused request stops at the middleware that
// called `Context::abort`.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/context.hpp"
#include "http/embedded.hpp"

namespace corvane::http {

class Router;

class Group {
  public:
    Group(Router& router, std::string prefix, std::vector<Handler> chain)
        : router_(router), prefix_(std::move(prefix)), chain_(std::move(chain)) {}
    // `path` joins the prefix with one slash whether or not it starts with one.
    void handle(const std::string& method, const std::string& path, Handler h);
    void get(const std::string& path, Handler h) { handle("GET", path, std::move(h)); }
    void post(const std::string& path, Handler h) { handle("POST", path, std::move(h)); }

  private:
    Router& router_;
    std::string prefix_;
    std::vector<Handler> chain_;
};

class Router {
  public:
    // Middleware for every route registered after this call, and for the 404 answer.
    void use(Handler middleware);
    Group group(const std::string& prefix, std::vector<Handler> middleware = {});
    void handle(const std::string& method, const std::string& path, Handler h);
    void get(const std::string& path, Handler h) { handle("GET", path, std::move(h)); }
    void post(const std::string& path, Handler h) { handle("POST", path, std::move(h)); }
    // GET and HEAD on every path below `prefix` ("/static/") serve the embedded files
    // whose names start with `dir` ("static/"). Passes the middleware registered so far.
    void staticFiles(const std::string& prefix, const std::string& dir,
                     std::vector<EmbeddedFile> files);
    // Where the router prints its diagnostic lines in debug mode.
    void setDebug(bool on) { debug_ = on; }

    // Runs the request through its route, a trailing-slash redirect or the 404 answer.
    void dispatch(Context& c) const;


  private:
    friend class Group;
    void add(const std::string& method, const std::string& path, std::vector<Handler> chain);

    struct Route {
        std::vector<Handler> chain;
    };
    struct Static {
        std::string prefix;
        std::vector<Handler> chain;
        std::map<std::string, std::string_view, std::less<>> files;  // name below prefix -> data
    };
    std::vector<Handler> middleware_;
    std::map<std::string, std::map<std::string, Route>, std::less<>> routes_;  // path -> method -> route
    std::vector<Static> statics_;
    bool debug_ = false;
};

// Runs `chain` in order until one handler aborts the request.
void runChain(const std::vector<Handler>& chain, Context& c);

}  // namespace corvane::http
