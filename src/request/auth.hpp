#pragma once
// The three guards in front of the handlers, and the login that sets the access cookie.
//
// The cookie "code" never holds the password: it holds a token, the HMAC-SHA-256 of the
// password under a random key that the server keeps in its configuration file. A new
// password therefore makes every earlier token worthless. The password guard takes the
// token or the password itself (peers send the password).
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "http/context.hpp"

namespace corvane::request {

inline constexpr const char* kWhiteListDenied = "Access denied";
inline constexpr const char* kPasswordRequired = "访问需要口令";
inline constexpr const char* kAdminOnly = "请使用宿主机访问";
inline constexpr const char* kWrongPassword = "口令错误";
inline constexpr const char* kLoginLocked = "口令错误，当前IP已被锁定，请重启服务解除";

// The configuration key of the cookie token's key.
inline constexpr const char* kCookieSecretKey = "cookieSecret";

// A client with more failed logins than this is locked out until the process restarts.
inline constexpr int kMaxLoginFailures = 5;

// IP lists: the host itself always passes; an address in the black list, or outside a
// white list in force, gets 403 "Access denied".
void WhiteList(http::Context& c);
// With a password set, passes when the first non-empty of the cookie "code", the header
// "code" and the query parameter "code" is the password or its token; else 401.
void CheckPassword(http::Context& c);
// Passes the administrator addresses; else 403 "请使用宿主机访问".
void AdminAuth(http::Context& c);
// GET /auth/login?code=...: on the right password sets the cookie "code" to its token
// (empty when no password is set) with the lifetime `passwordExpire`.
void login(http::Context& c);

// Equality of two secrets in time that depends on their lengths only.
bool safeEquals(std::string_view a, std::string_view b);

// The token of `password` under the server's key, in lower-case hex; the key is created
// and stored on first use. Empty when no key could be made.
std::string codeToken(const std::string& password);

// Failed logins per client address, in memory only, never expired.
class LoginFailures {
  public:
    int count(const std::string& address) const;
    void add(const std::string& address);
    void reset(const std::string& address);

  private:
    mutable std::mutex mutex_;  // guards counts_
    std::map<std::string, int> counts_;
};

// The process-wide counts that `login` keeps.
LoginFailures& loginFailures();

}  // namespace corvane::request
