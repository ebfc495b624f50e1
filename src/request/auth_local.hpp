#pragma once
// Requests from the host itself, and from the administrator's machines.
#include <string>
#include <vector>

#include "run/params.hpp"

namespace corvane::request {

// True when `address` is, as text, "127.0.0.1", "::1", "localhost" or the host's LAN
// address (once it is known). Reads the discovered address, nothing else.
bool isLocal(const std::string& address);

// "127.0.0.1", "::1", the host's LAN address once it is known, then each entry of
// `adminIp` split at commas, blanks around it removed, empty entries skipped. Unlike
// `isLocal`, "localhost" is not among them.
std::vector<std::string> adminAddresses(const run::ParamsI& params);

// True when `address` equals, as text, one of `adminAddresses(params)`.
bool isAdmin(const std::string& address, const run::ParamsI& params);

}  // namespace corvane::request
