#pragma once
// The web client's files, built into the executable.
#include <string>
#include <string_view>
#include <vector>

namespace corvane::http {

struct EmbeddedFile {
    std::string name;        // "static/index.html", "static/assets/a.js"
    std::string_view data;   // lives as long as the process
};

// Every embedded file; names start with "static/".
std::vector<EmbeddedFile> embeddedFiles();

}  // namespace corvane::http
