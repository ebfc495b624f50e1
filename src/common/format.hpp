/*
 * Formats in a single pass over the format text: each placeholder consumes the next argument, and
 * the rest of the text is handled by a recursive call with the remaining arguments.
 */
#pragma once
// printf-like texts with the placeholders %s, %d and %v, each filled with the next
// argument in its plain text form; "%%" is a percent sign.
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/result.hpp"

namespace corvane::common {

namespace detail {
template <class T>
void put(std::ostringstream& os, const T& v) {
    if constexpr (std::is_same_v<T, bool>)
        os << (v ? "true" : "false");
    else if constexpr (std::is_same_v<T, Error>)
        os << v.text;
    else
        os << v;
}

// With no arguments left, placeholders stay as written, so "%s" is copied as "%s"; only "%%" is
// reduced to one percent sign.
inline void formatInto(std::ostringstream& os, std::string_view f) {
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '%' && i + 1 < f.size() && f[i + 1] == '%') {
            os << '%';
            ++i;
        } else {
            os << f[i];
        }
    }
}

template <class T, class... Rest>
void formatInto(std::ostringstream& os, std::string_view f, const T& first, const Rest&... rest) {
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '%' && i + 1 < f.size()) {
            const char k = f[i + 1];
            if (k == '%') {
                os << '%';
                ++i;
                continue;
            }
            // A percent sign before any other character is printed as it stands. For example,
            // format("%d of %s", 3, "x") gives "3 of x", and arguments beyond the last placeholder
            // are never printed.
            if (k == 's' || k == 'd' || k == 'v') {
                put(os, first);
                formatInto(os, f.substr(i + 2), rest...);
                return;
            }
        }
        os << f[i];
    }
}
}  // namespace detail

template <class... Args>
std::string format(std::string_view f, const Args&... args) {
    std::ostringstream os;
    detail::formatInto(os, f, args...);
    return os.str();
}

}  // namespace corvane::common
