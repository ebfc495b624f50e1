#pragma once
#include <string>

namespace corvane::broadcast {

// The host's LAN address (the interface of the default route), or empty after printing
// "Can not get current IP". Found at most once successfully, then remembered.
std::string LogLocalIP();

// The remembered address without trying to find it; empty while unknown.
std::string knownLocalIP();

}  // namespace corvane::broadcast
