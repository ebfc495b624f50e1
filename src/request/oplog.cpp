/*
 * Keeps the operation log. addLog prints an entry when logging is on. It then writes the entry to
 * the store when persistence is on, and otherwise appends it to the process-wide SafeLogSlice.
 * getLogList answers from whichever of the two is active, and clearLogs empties only the in-memory
 * log.
 */
#include "request/oplog.hpp"

#include <mutex>

#include "common/console.hpp"
#include "common/format.hpp"
#include "db/db.hpp"
#include "request/paging.hpp"
#include "request/response.hpp"
#include "run/params.hpp"

namespace corvane::request {

namespace {
constexpr const char* kConsoleLine = "【%s】%s【%s】\n";
constexpr std::int64_t kDefaultPageSize = 100;
}  // namespace

void SafeLogSlice::Append(std::string target, std::string action, std::uint64_t id,
                          std::string date) {
    std::unique_lock lock(mutex_);
    // The oldest entry is dropped before appending, so the size never goes above kMaxEntries.
    if (items_.size() >= kMaxEntries) items_.pop_front();
    items_.push_back({std::move(target), std::move(action), id, std::move(date)});
}

void SafeLogSlice::Clear() {
    std::unique_lock lock(mutex_);
    items_.clear();
}

std::vector<LogCacheItem> SafeLogSlice::GetAll() const {
    std::shared_lock lock(mutex_);
    // A shared lock lets several readers copy at once, while Append and Clear wait for exclusive
    // access.
    return {items_.begin(), items_.end()};
}

SafeLogSlice& logSlice() {
    static auto* s = new SafeLogSlice;  // never destroyed: request threads may log at exit
    return *s;
}

void addLog(const std::string& ip, const std::string& text) {
    const auto params = run::params();
    // Every entry gets id 0, and the time is taken once so the console and the stored copy agree.
    LogCacheItem item{ip, text, 0, common::nowText()};
    if (params->Log)
        common::print(common::format(kConsoleLine, item.Target, item.Date, item.Action));
    if (params->LogPersist) {
        // The action has already succeeded; a lost log line must not turn it into a failure.
        (void)db::LogInsert(item);
        return;
    }
    // The fields are moved out because the item is not used after this point.
    logSlice().Append(std::move(item.Target), std::move(item.Action), 0, std::move(item.Date));
}

void getLogList(http::Context& c) {
    answerListing(c, run::params()->LogPersist, kDefaultPageSize, [] { return logSlice().GetAll(); },
                  db::LogGetRange);
}

void clearLogs(http::Context& c) {
    logSlice().Clear();
    ok(c);
}

}  // namespace corvane::request
