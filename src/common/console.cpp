/*
 * Serialises all console output through one mutex, flushing after every write, and formats local
 * times with each platform's reentrant localtime variant.
 */
#include "common/console.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace corvane::common {

namespace {
std::mutex& outMutex() {
    static auto* m = new std::mutex;  // never destroyed: detached threads may still print at exit
    return *m;
}

// Holding the lock across both the write and the flush keeps each text whole on the stream.
void writeAll(std::FILE* f, std::string_view text) {
    std::scoped_lock lock(outMutex());
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

std::string localText(std::time_t t, const char* fmt) {
    std::tm tm{};
#if defined(_WIN32)
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char buf[64];
    // 64 bytes hold both fixed formats used here, each of which produces 19 characters.
    std::strftime(buf, sizeof buf, fmt, &tm);
    return buf;
}
}  // namespace

void println(std::string_view text) {
    std::string line(text);
    line += '\n';
    writeAll(stdout, line);
}

void eprintln(std::string_view text) {
    std::string line(text);
    line += '\n';
    writeAll(stderr, line);
}

void print(std::string_view text) { writeAll(stdout, text); }

std::string timeText(std::time_t t) { return localText(t, "%Y-%m-%d %H:%M:%S"); }

std::string nowText() { return timeText(std::time(nullptr)); }

void fatal(std::string_view text) {
    // Uses slashes in the date, unlike timeText, and then exits with status 1.
    eprintln(localText(std::time(nullptr), "%Y/%m/%d %H:%M:%S") + " " + std::string(text));
    std::exit(1);
}

}  // namespace corvane::common
