#pragma once
// The operation log: what users did, in memory or in the store.
#include <string>

namespace corvane::request {

// Records one action of the client at `ip`; prints it on the console when `log` is on.
void addLog(const std::string& ip, const std::string& text);

}  // namespace corvane::request
