#pragma once
#include <string>
#include <vector>

#include "http/embedded.hpp"
#include "http/router.hpp"

namespace corvane::request {

// Builds the router with every route, starts the WebSocket sweep and serves on the
// first free port of five. Never returns; fatal errors end the process.
[[noreturn]] void Start(std::vector<http::EmbeddedFile> files);

// Builds the router alone (tests drive it without sockets).
void buildRouter(http::Router& router, std::vector<http::EmbeddedFile> files, bool debug);

// Finds a port among `attempts` ports from `firstPort`, announces the server and serves.
[[noreturn]] void startServer(const http::Router& router, int firstPort, int attempts);

}  // namespace corvane::request
