#include "run/params.hpp"

#include <atomic>
#include <mutex>

namespace corvane::run {

namespace {
class ParamsStore {
  public:
    std::shared_ptr<const ParamsI> get() const { return current_.load(); }

    void update(const std::function<void(ParamsI&)>& change) {
        std::scoped_lock lock(writeMutex_);
        auto next = std::make_shared<ParamsI>(*current_.load());
        change(*next);
        current_.store(std::move(next));
    }

  private:
    std::mutex writeMutex_;  // serialises writers; readers go through the atomic
    std::atomic<std::shared_ptr<const ParamsI>> current_{std::make_shared<const ParamsI>()};
};

ParamsStore& store() {
    static auto* s = new ParamsStore;  // never destroyed: detached threads read it at exit
    return *s;
}
}  // namespace

std::shared_ptr<const ParamsI> params() { return store().get(); }

void update(const std::function<void(ParamsI&)>& change) { store().update(change); }

}  // namespace corvane::run
