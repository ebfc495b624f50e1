#pragma once
// File contents to the browser: as an attachment (also for the player and the picture
// viewer), or as plain text for viewing in the page.
#include "http/context.hpp"

namespace corvane::request {

inline constexpr const char* kDownloadDirectory = "不能下载文件夹";
inline constexpr const char* kPreviewDirectory = "不能预览文件夹";
inline constexpr const char* kPreviewTooLarge = "该文件大于1MB，请下载查看";
inline constexpr const char* kPreviewPdfTooLarge =
    "<html lang=en><head><meta "
    "charset=\"UTF-8\"><title>预览</title></head><body><h1>该文件大于20MB，请下载查看"
    "</h1></body></html>";

// GET /api/file-download?name=&dir=&delete=: the file as an attachment, byte ranges and
// all; with delete=true and deleting allowed, the file is removed once it has been sent.
void FileDownload(http::Context& c);

// GET /api/file-preview?name=&dir=: the file as "text/plain", up to 1 MiB (20 MiB for a
// PDF); a larger one gets a short note instead.
void FilePreview(http::Context& c);

}  // namespace corvane::request
