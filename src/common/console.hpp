#pragma once
// Console output and time texts. Every line is written with one call, so lines from
// different threads never interleave.
#include <ctime>
#include <string>
#include <string_view>

namespace corvane::common {

// Writes text and a line feed to the standard output in one write.
void println(std::string_view text);
// Writes text and a line feed to the standard error stream in one write.
void eprintln(std::string_view text);
// Writes text as it stands to the standard output.
void print(std::string_view text);

// "2024-12-05 13:04:05", local time.
std::string timeText(std::time_t t);
std::string nowText();

// Fatal error of the HTTP start: "2024/12/05 13:04:05 text" on stderr, exit status 1.
[[noreturn]] void fatal(std::string_view text);

}  // namespace corvane::common
