/*
 * Guards requests and handles the login. WhiteList checks the IP lists, CheckPassword checks the
 * password, and AdminAuth checks the administrator addresses. login compares the password, counts
 * failures per address, and sets a cookie holding an HMAC-SHA-256 token of the password. The
 * token's key lives in the configuration; CookieKey caches it after the first read and creates it
 * only when a login needs it.
 */
#include "request/auth.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <optional>

#include "http/url.hpp"
#include "request/auth_local.hpp"
#include "request/response.hpp"
#include "run/config.hpp"
#include "run/ip_control.hpp"
#include "run/params.hpp"

namespace corvane::request {

namespace {

// Each byte becomes two lower-case digits, high nibble first, so 0x3f gives "3f" and 32 bytes give
// 64 characters.
std::string hex(const unsigned char* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    return out;
}

// 256 random bits from the system's generator, as hex; empty when it fails.
std::string newSecret() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    return hex(bytes, sizeof bytes);
}

// An HMAC failure gives an empty token; success gives 32 bytes of SHA-256, which is 64 hex
// characters.
std::string tokenUnder(const std::string& key, const std::string& password) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(password.data()), password.size(), mac, &len))
        return {};
    return hex(mac, len);
}

// The token key, read from the configuration once and kept; created only by a login, so
// that a server whose users never logged in leaves its file as it is.
class CookieKey {
  public:
    // The configuration is read outside the lock; the second check keeps the first stored value
    // when two threads race. An absent key is cached too, so get stays empty until ensure stores a
    // key.
    std::optional<std::string> get() {
        {
            std::scoped_lock lock(mutex_);
            if (loaded_) return key_;
        }
        auto stored = run::config().secret(kCookieSecretKey);
        std::scoped_lock lock(mutex_);
        if (!loaded_) {
            key_ = std::move(stored);
            loaded_ = true;
        }
        return key_;
    }

    // The configuration serialises creation, so concurrent logins get the same key.
    std::string ensure() {
        // An empty key is returned without being cached, so a later call tries again.
        std::string made = run::config().ensureSecret(kCookieSecretKey, newSecret);
        if (made.empty()) return made;
        std::scoped_lock lock(mutex_);
        key_ = made;
        loaded_ = true;
        return made;
    }

  private:
    std::mutex mutex_;  // guards loaded_ and key_
    bool loaded_ = false;
    std::optional<std::string> key_;
};

CookieKey& cookieKey() {
    // Allocated once and never deleted, so it lives until the process ends.
    static auto* k = new CookieKey;
    return *k;
}

// Checks the raw password first, then the token under the stored key. With no key yet, only the
// password itself passes.
bool acceptsCode(const std::string& candidate, const std::string& password) {
    if (safeEquals(candidate, password)) return true;
    const auto key = cookieKey().get();
    if (!key) return false;
    const std::string token = tokenUnder(*key, password);
    // The empty check matters: an empty candidate against a failed HMAC would otherwise compare
    // equal.
    return !token.empty() && safeEquals(candidate, token);
}

}  // namespace

bool safeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Lengths differ: early false. Equal lengths: CRYPTO_memcmp compares every byte. Two empty
    // strings are equal without a call.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string codeToken(const std::string& password) {
    const std::string key = cookieKey().ensure();
    if (key.empty()) return {};
    return tokenUnder(key, password);
}

int LoginFailures::count(const std::string& address) const {
    std::scoped_lock lock(mutex_);
    const auto it = counts_.find(address);
    return it == counts_.end() ? 0 : it->second;
}

void LoginFailures::add(const std::string& address) {
    std::scoped_lock lock(mutex_);
    // operator[] inserts 0 for a new address before incrementing it.
    ++counts_[address];
}

void LoginFailures::reset(const std::string& address) {
    std::scoped_lock lock(mutex_);
    // Resetting keeps the entry at 0 instead of erasing it.
    counts_[address] = 0;
}

LoginFailures& loginFailures() {
    static auto* f = new LoginFailures;  // never destroyed: request threads outlive exit
    return *f;
}

void WhiteList(http::Context& c) {
    const std::string& address = c.clientIp();
    if (isLocal(address)) return;
    const auto black = run::blackList();
    const auto white = run::whiteList();
    // With neither list in force, every address passes.
    if (!black && !white) return;
    const auto ip = run::ParseIP(address);
    // The black list is checked first, so an address on both lists is refused.
    if (black && run::InControl(ip, *black)) return refuse(c, 403, kWhiteListDenied);
    if (white && !run::InControl(ip, *white)) return refuse(c, 403, kWhiteListDenied);
}

void CheckPassword(http::Context& c) {
    const auto params = run::params();
    if (params->Password.empty()) return;
    // The cookie holds its value query-escaped; one that does not unescape counts as absent.
    std::string candidate = http::unescape(c.cookie("code"), true).value_or("");
    if (candidate.empty()) candidate = c.header("code");
    if (candidate.empty()) candidate = c.queryOr("code");
    if (!acceptsCode(candidate, params->Password)) refuse(c, 401, kPasswordRequired);
}

void AdminAuth(http::Context& c) {
    if (!isAdmin(c.clientIp(), *run::params())) refuse(c, 403, kAdminOnly);
}

void login(http::Context& c) {
    const std::string code = c.queryOr("code");
    const std::string& address = c.clientIp();
    auto& failures = loginFailures();
    // The check uses greater than: six wrong attempts are each compared, and the seventh is
    // refused without a check.
    if (failures.count(address) > kMaxLoginFailures) return refuse(c, 403, kLoginLocked);

    const auto params = run::params();
    // With no password set, only an empty code matches.
    if (!safeEquals(code, params->Password)) {
        failures.add(address);
        return errorResponse(c, {kWrongPassword});
    }
    failures.reset(address);

    std::string value;  // with no password there is nothing to prove: an empty cookie
    if (!code.empty()) {
        value = codeToken(code);
        if (value.empty()) return errorResponse(c, {"cannot make the access token: no random key"});
    }
    http::Cookie cookie{"code", http::queryEscape(value)};
    // A value of 0 leaves the cookie's lifetime unset.
    if (params->PasswordExpire != 0) cookie.maxAge = params->PasswordExpire;
    c.setCookie(cookie);
    ok(c);
}

}  // namespace corvane::request
