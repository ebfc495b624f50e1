#include "request/oplog.hpp"

#include <cstdint>
#include <deque>
#include <mutex>
#include <shared_mutex>

#include "common/console.hpp"
#include "run/params.hpp"

namespace corvane::request {

namespace {
struct LogCacheItem {
    std::int64_t ID = 0;
    std::string Time;
    std::string Ip;
    std::string Text;
};

class LogCache {
  public:
    void add(std::string ip, std::string text) {
        std::unique_lock lock(mutex_);
        items_.push_back({++lastId_, common::nowText(), std::move(ip), std::move(text)});
        if (items_.size() > kMax) items_.pop_front();
    }

  private:
    static constexpr size_t kMax = 100000;  // a server that runs for months stays bounded
    mutable std::shared_mutex mutex_;  // guards lastId_, items_
    std::int64_t lastId_ = 0;
    std::deque<LogCacheItem> items_;
};

LogCache& cache() {
    static auto* c = new LogCache;
    return *c;
}
}  // namespace

void addLog(const std::string& ip, const std::string& text) {
    if (run::params()->Log) common::println(common::nowText() + " " + ip + " " + text);
    cache().add(ip, text);
}

}  // namespace corvane::request
