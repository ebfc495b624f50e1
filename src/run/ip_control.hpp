#pragma once
// IP lists: comma-separated single addresses, inclusive ranges and CIDR networks, for
// IPv4 and IPv6, and the white and black lists in force.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace corvane::run {

// An address in its 16-byte form; IPv4 is held as ::ffff:a.b.c.d, so every address and
// range bound has the same length and ranges compare byte by byte.
using IPAddress = std::array<std::uint8_t, 16>;

// Parses an IPv4 or IPv6 address (no zone, no blanks); nothing when it is not one.
std::optional<IPAddress> ParseIP(std::string_view text);

struct IPRange {
    IPAddress Start;
    IPAddress End;
};

// A CIDR network, held masked. An IPv4 network (also one written in the mapped form,
// ::ffff:10.0.0.0/104) contains only IPv4 addresses, an IPv6 network only IPv6 ones.
struct IPNetwork {
    IPAddress IP;
    int prefixBits = 0;  // in the 16-byte form: an IPv4 /24 is 120
    bool v4 = false;
    bool contains(const IPAddress& ip) const;
};

struct IPControl {
    std::vector<IPRange> Ranges;
    std::vector<IPAddress> Singles;
    std::vector<IPNetwork> Networks;

    // Adds every comma-separated entry of `text` in order. The first bad entry ends the
    // parse with its error; the entries before it stay in the list. Errors:
    // "invalid IP range: %s", "invalid IP range: %s-%s", "invalid CIDR: %s, error: %v",
    // "invalid IP: %s".
    Result<void> InitStr(std::string_view text);
    // Error: "invalid IP: %s".
    Result<void> AddSingle(std::string_view text);
    // The bounds are taken as given: a range whose first address is above its last
    // matches nothing. Error: "invalid IP range: %s-%s".
    Result<void> AddRange(std::string_view first, std::string_view last);
    // Host bits are masked off (192.168.1.77/24 is 192.168.1.0/24).
    // Error: "invalid CIDR: %s, error: %v".
    Result<void> AddCIDR(std::string_view text);
};

// True when the address matches a single entry, lies in a range or in a network of the
// list. An address that failed to parse (nothing) matches nothing.
bool InControl(const std::optional<IPAddress>& ip, const IPControl& list);

// The lists in force: null when the setting is blank, which means the list is not in
// force at all. Each is replaced whole, so a reader keeps the list it took.
std::shared_ptr<const IPControl> whiteList();
std::shared_ptr<const IPControl> blackList();

// Rebuild the white (black) list from the current setting `whiteList` (`blackList`) and
// install it in one swap. On a bad entry the list installed holds the entries before it,
// and the entry's error is returned.
Result<void> UpdateWhiteIPControl();
Result<void> UpdateBlackIPControl();

}  // namespace corvane::run
