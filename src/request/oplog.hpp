#pragma once
// The operation log: what users did, in memory or, with logPersist, in the store's
// bucket logv1. The administrator lists and clears it.
#include <cstddef>
#include <deque>
#include <shared_mutex>
#include <string>
#include <vector>

#include "db/records.hpp"
#include "http/context.hpp"

namespace corvane::request {

using db::LogCacheItem;

// The in-memory log, oldest first. It keeps the newest `kMaxEntries`, so a server that
// runs for months stays bounded; the oldest entry is dropped under the same lock.
class SafeLogSlice {
  public:
    static constexpr std::size_t kMaxEntries = 100000;

    void Append(std::string target, std::string action, std::uint64_t id, std::string date);
    void Clear();
    // A copy of every entry, oldest first.
    std::vector<LogCacheItem> GetAll() const;

  private:
    mutable std::shared_mutex mutex_;  // guards items_
    std::deque<LogCacheItem> items_;
};

// The process's in-memory log.
SafeLogSlice& logSlice();

// Records one action of the client at `ip`: printed on the console when `log` is on, then
// stored when `logPersist` is on (a failed write is ignored), else kept in memory.
void addLog(const std::string& ip, const std::string& text);

// GET /admin/logs: query `last` and `size` page the stored log (newest first, starting
// at `last`); the in-memory log is answered whole, oldest first.
void getLogList(http::Context& c);
// POST /admin/clearLog: empties the in-memory log; the stored log stays.
void clearLogs(http::Context& c);

}  // namespace corvane::request
