#include "request/auth_local.hpp"

#include "broadcast/local_ip.hpp"

namespace corvane::request {

bool isLocal(const std::string& address) {
    if (address == "127.0.0.1" || address == "::1" || address == "localhost") return true;
    const std::string lan = broadcast::knownLocalIP();
    return !lan.empty() && address == lan;
}

}  // namespace corvane::request
