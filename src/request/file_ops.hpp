#pragma once
// Changes to the shared tree: create, delete, rename, move and edit, each behind its
// switch and with the access rule on every path it touches.
#include <string>

#include "common/result.hpp"
#include "http/context.hpp"
#include "run/params.hpp"

namespace corvane::request {

inline constexpr const char* kCreateDirClosed = "不允许创建文件夹";
inline constexpr const char* kDeleteClosed = "不允许删除操作";
inline constexpr const char* kRenameClosed = "不允许重命名操作";
inline constexpr const char* kMoveClosed = "不允许移动文件";
inline constexpr const char* kEditClosed = "不允许编辑操作";
// Deleting the working directory (the locked or the root directory) would empty the
// whole share in one request.
inline constexpr const char* kDeleteShareRoot = "不能删除共享的根目录";

// POST /api/dir-create: a directory with its parents, or an empty file ("txt").
void createDir(http::Context& c);
// POST /api/delete: each of `names` in turn, or `name`; the first failure stops.
void fileDelete(http::Context& c);
// POST /api/rename: `name` to `rename` within `dir`.
void fileRename(http::Context& c);
// POST /api/file-move: `name` from `dir` into the directory `rename`.
void fileMove(http::Context& c);
// POST /api/edit: the whole content of an existing file, replaced at once.
void fileEdit(http::Context& c);

// Removes `path` and everything below it after the access rule; a missing path counts
// as removed. Logs "【删除文件】%s" for the caller. Errors: kAccessDenied, kNulInPath,
// kDeleteShareRoot, the file system's message.
Result<void> deleteOne(http::Context& c, const run::ParamsI& params, const std::string& path);

}  // namespace corvane::request
