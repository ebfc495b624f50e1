#pragma once
// The listener: HTTP/1.1 on every interface (IPv6 and IPv4), one thread per connection,
// no time-outs.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "http/router.hpp"

namespace corvane::http {

struct ServeOptions {
    // Called once per request after its answer, in debug mode: one log line.
    std::function<void(const std::string& line)> requestLog;
};

class Server {
  public:
    Server();
    ~Server();
    // Binds and listens on every interface at `port`; the error is the system's text.
    Result<void> listen(std::uint16_t port);
    std::uint16_t port() const;
    // Accepts and serves until accepting fails for good; returns that error.
    Error serve(const Router& router, ServeOptions options = {});

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::http
