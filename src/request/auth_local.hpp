#pragma once
// Requests from the host itself.
#include <string>

namespace corvane::request {

// True when `address` is, as text, "127.0.0.1", "::1", "localhost" or the host's LAN
// address (once it is known). Reads the discovered address, nothing else.
bool isLocal(const std::string& address);

}  // namespace corvane::request
