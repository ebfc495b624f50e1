#pragma once
// One file per request into the shared tree, announced to the other browsers.
#include <string>

#include "http/context.hpp"

namespace corvane::request {

inline constexpr const char* kUploadClosed = "不允许上传文件";
// A form without a file part named "file".
inline constexpr const char* kNoFilePart = "http: no such file";

// How much of a form is kept in memory; the rest of a file part goes to a temporary
// file until its directory is known.
inline constexpr std::size_t kFormMemory = 32 << 20;

// POST /api/upload, multipart fields "file", "dir" and "mode" ("both", "ignore", else
// replace). The file is written beside its target and moved over it only when complete.
void FileUpload(http::Context& c);

// A name not yet taken in the directory of `path`: its last component, or the stem with
// "(n)" before the extension for the smallest n that is free ("report(1).pdf",
// "archive.tar(1).gz", "(1).env"). Any answer of the file system other than "does not
// exist" counts as taken. Empty when no free name turns up within a bound.
std::string generateNewFileName(const std::string& path);

}  // namespace corvane::request
