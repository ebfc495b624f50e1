/*
 * Parses the comma-separated IP lists of the settings into IPControl records and publishes the
 * white and the black list for request threads. Each address, IPv4 included, is held as 16 bytes,
 * so singles, ranges and networks all compare one way. UpdateWhiteIPControl and
 * UpdateBlackIPControl read the current settings, build a fresh IPControl through InitStr and swap
 * it in atomically. whiteList and blackList hand out a shared snapshot that stays valid while a
 * rebuild replaces it, and InControl checks one parsed address against such a snapshot.
 */
#include "run/ip_control.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <atomic>

#include "common/format.hpp"
#include "run/params.hpp"

namespace corvane::run {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

// A text made only of blanks gives an empty view.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool isMapped(const IPAddress& ip) {
    static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(std::begin(kPrefix), std::end(kPrefix), ip.begin());
}

std::optional<IPAddress> parseV4(const std::string& text) {
    boost::system::error_code ec;
    const auto v4 = boost::asio::ip::make_address_v4(text, ec);
    if (ec) return std::nullopt;
    // An IPv4 address is stored in mapped IPv6 form so it shares the 16-byte layout with IPv6
    // addresses.
    return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, v4).to_bytes();
}

std::optional<IPAddress> parseV6(const std::string& text) {
    boost::system::error_code ec;
    const auto v6 = boost::asio::ip::make_address_v6(text, ec);
    // An address with a scope id is refused.
    if (ec || v6.scope_id() != 0) return std::nullopt;
    return v6.to_bytes();
}

// Keeps the first `bits` bits of the address.
IPAddress masked(IPAddress ip, int bits) {
    for (int i = 0; i < 16; ++i) {
        const int keep = std::clamp(bits - 8 * i, 0, 8);
        // For example, with bits 20, bytes 0 and 1 keep 8 bits (mask 0xff), byte 2 keeps 4 (0xff00
        // >> 4 is 0xff0, cast to 0xf0), and byte 3 onward keep none (0xff00 cast to 0x00).
        ip[i] &= static_cast<std::uint8_t>(0xff00 >> keep);
    }
    return ip;
}

// The text of the prefix length as a number, or -1 when it is no plain decimal.
int prefixLength(std::string_view t) {
    // At most three digits, so n stays below 1000 and cannot overflow; the caller checks the upper
    // bound, and a leading zero, as in "08", is accepted.
    if (t.empty() || t.size() > 3) return -1;
    int n = 0;
    for (char ch : t) {
        if (ch < '0' || ch > '9') return -1;
        n = n * 10 + (ch - '0');
    }
    return n;
}

class Lists {
  public:
    std::shared_ptr<const IPControl> white() const { return white_.load(); }
    std::shared_ptr<const IPControl> black() const { return black_.load(); }
    void setWhite(std::shared_ptr<const IPControl> l) { white_.store(std::move(l)); }
    void setBlack(std::shared_ptr<const IPControl> l) { black_.store(std::move(l)); }

  private:
    // An atomic shared_ptr lets a reader take a whole list while a rebuild stores a new one; the
    // old list lives on as long as any reader holds it.
    std::atomic<std::shared_ptr<const IPControl>> white_;
    std::atomic<std::shared_ptr<const IPControl>> black_;
};

Lists& lists() {
    static auto* l = new Lists;  // never destroyed: request threads may read it at exit
    return *l;
}

Result<void> rebuild(const std::string& setting, void (Lists::*install)(std::shared_ptr<const IPControl>)) {
    const std::string_view text = trim(setting);
    // A blank setting clears the list, and nullptr stands for no list.
    if (text.empty()) {
        (lists().*install)(nullptr);
        return {};
    }
    // Each rebuild starts from an empty IPControl, so entries never carry over from the previous
    // list.
    auto next = std::make_shared<IPControl>();
    auto done = next->InitStr(text);
    (lists().*install)(std::move(next));
    return done;
}

}  // namespace

std::optional<IPAddress> ParseIP(std::string_view text) {
    const std::string s(text);
    // Decide the family by the text, so "::ffff:1.2.3.4" and "1.2.3.4" both parse and a
    // bare IPv4 text never reaches the IPv6 parser.
    if (s.find(':') == std::string::npos) return parseV4(s);
    if (s.find('%') != std::string::npos) return std::nullopt;  // zones name an interface, not a host
    return parseV6(s);
}

bool IPNetwork::contains(const IPAddress& ip) const {
    if (isMapped(ip) != v4) return false;
    return masked(ip, prefixBits) == IP;
}

Result<void> IPControl::AddSingle(std::string_view text) {
    const auto ip = ParseIP(text);
    if (!ip) return Error{common::format("invalid IP: %s", text)};
    Singles.push_back(*ip);
    return {};
}

Result<void> IPControl::AddRange(std::string_view first, std::string_view last) {
    const auto start = ParseIP(first);
    const auto end = ParseIP(last);
    if (!start || !end) return Error{common::format("invalid IP range: %s-%s", first, last)};
    Ranges.push_back({*start, *end});
    return {};
}

Result<void> IPControl::AddCIDR(std::string_view text) {
    auto fail = [&] {
        return Error{
            common::format("invalid CIDR: %s, error: %v", text, common::format("invalid CIDR address: %s", text))};
    };
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return fail();
    const std::string_view addr = text.substr(0, slash);
    const bool v4Text = addr.find(':') == std::string_view::npos;
    const auto ip = ParseIP(addr);
    const int bits = prefixLength(text.substr(slash + 1));
    // The limit follows the text's form: 32 for a dotted address, 128 for one with a colon.
    if (!ip || bits < 0 || bits > (v4Text ? 32 : 128)) return fail();
    // An IPv4 prefix is moved past the 96 bits of the mapped prefix, so /8 becomes 104.
    const int bits16 = v4Text ? 96 + bits : bits;
    // A mapped network written in IPv6 form (::ffff:10.0.0.0/104) is an IPv4 network:
    // IPv4 clients are held in that very form and must fall inside it.
    const bool v4 = v4Text || (isMapped(*ip) && bits16 >= 96);
    Networks.push_back({masked(*ip, bits16), bits16, v4});
    return {};
}

Result<void> IPControl::InitStr(std::string_view text) {
    size_t from = 0;
    while (true) {
        const size_t comma = text.find(',', from);
        // Each comma-separated piece is trimmed; an empty piece, as after a trailing comma,
        // reaches AddSingle and fails as an invalid IP.
        const std::string_view piece =
            trim(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        Result<void> added;
        if (piece.find('-') != std::string_view::npos) {
            const size_t dash = piece.find('-');
            if (piece.find('-', dash + 1) != std::string_view::npos)
                return Error{common::format("invalid IP range: %s", piece)};
            added = AddRange(piece.substr(0, dash), piece.substr(dash + 1));
        } else if (piece.find('/') != std::string_view::npos) {
            added = AddCIDR(piece);
        } else {
            added = AddSingle(piece);
        }
        // The first bad piece ends the parse; the pieces before it stay in this IPControl.
        if (!added) return added;
        if (comma == std::string_view::npos) return {};
        from = comma + 1;
    }
}

bool InControl(const std::optional<IPAddress>& ip, const IPControl& list) {
    // An address that failed to parse is in no list.
    if (!ip) return false;
    for (const auto& single : list.Singles)
        if (single == *ip) return true;
    for (const auto& range : list.Ranges)
        if (range.Start <= *ip && *ip <= range.End) return true;
    for (const auto& network : list.Networks)
        if (network.contains(*ip)) return true;
    return false;
}

std::shared_ptr<const IPControl> whiteList() { return lists().white(); }
std::shared_ptr<const IPControl> blackList() { return lists().black(); }

// These read the settings at the time of the call, which is why Execute calls them after update
// has stored the new settings.
Result<void> UpdateWhiteIPControl() { return rebuild(params()->WhiteList, &Lists::setWhite); }
Result<void> UpdateBlackIPControl() { return rebuild(params()->BlackList, &Lists::setBlack); }

}  // namespace corvane::run
