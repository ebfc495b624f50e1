#pragma once
// The settings record and its one owner. Readers take an immutable snapshot with
// `params()`; writers go through `update()`, which publishes a modified copy, so no
// reader ever sees half of a change.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace corvane::run {

struct ParamsI {
    std::string Port = "22223";
    std::string Password;
    std::string LockDir;
    std::string RootDir;
    bool Dev = false;
    bool Log = false;
    bool AllowDelete = false;
    bool AllowRename = false;
    bool AllowEdit = false;
    bool CloseClipboard = false;
    bool CloseUpload = false;
    std::string AdminIp;
    std::string Ip;
    bool NotOpen = false;
    std::string WhiteList;
    std::string BlackList;
    bool AllowDetect = true;
    bool Webdav = false;
    std::string WebdavPort = "22210";
    std::string WebdavRootPath = ".";
    std::string WebdavUserName;
    std::string WebdavPassword;
    bool WebdavReadOnly = false;
    bool CloseCreateDir = false;
    bool CloseFileSync = false;
    bool AllowFileMove = false;
    std::string ConfigFile;
    bool CloseQrCode = false;
    bool LogPersist = false;
    bool ClipPersist = false;
    bool CloseDocument = false;
    bool UseRelPath = false;
    bool CloseToolBox = false;
    std::int64_t PasswordExpire = 0;
};

// The current settings; never null. Take it once per request and pass it down.
std::shared_ptr<const ParamsI> params();

// Copies the current settings, lets `change` modify the copy and publishes it.
// Writers are serialised; readers are never blocked for long.
void update(const std::function<void(ParamsI&)>& change);

// The four Windows commands of the command line; not part of the record, never stored.
struct Commands {
    bool addmenu = false;
    bool delmenu = false;
    bool autostart = false;
    bool stopAutoStart = false;
};

}  // namespace corvane::run
