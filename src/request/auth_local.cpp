/*
 * Decides whether an address is the host itself and whether it is an administrator. The
 * administrator list is the IPv4 and IPv6 loopback addresses, the known LAN address when there is
 * one, and the trimmed comma-separated entries of AdminIp, rebuilt on every call and matched
 * exactly as strings.
 */
#include "request/auth_local.hpp"

#include <algorithm>
#include <string_view>

#include "broadcast/local_ip.hpp"

namespace corvane::request {

namespace {
// A string of only blanks gives an empty view.
std::string_view trimBlanks(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\v\f\r";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}
}  // namespace

bool isLocal(const std::string& address) {
    if (address == "127.0.0.1" || address == "::1" || address == "localhost") return true;
    // An empty LAN address never matches, even against an empty `address`.
    const std::string lan = broadcast::knownLocalIP();
    return !lan.empty() && address == lan;
}

std::vector<std::string> adminAddresses(const run::ParamsI& params) {
    std::vector<std::string> out{"127.0.0.1", "::1"};
    if (std::string lan = broadcast::knownLocalIP(); !lan.empty()) out.push_back(std::move(lan));
    std::string_view rest = params.AdminIp;
    for (;;) {
        const auto comma = rest.find(',');
        const std::string_view entry = trimBlanks(rest.substr(0, comma));
        if (!entry.empty()) out.emplace_back(entry);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

bool isAdmin(const std::string& address, const run::ParamsI& params) {
    const auto list = adminAddresses(params);
    return std::find(list.begin(), list.end(), address) != list.end();
}

}  // namespace corvane::request
