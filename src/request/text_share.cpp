/*
 * Serves the shared text list from one of two places, chosen on every request by
 * run::params()->ClipPersist: the database through the db::Clip* calls, or the process-wide
 * SafeSlice from textSlice(). Adding and removing follow the same order: decode the body, change
 * the chosen store, write an operation log line with the content, then broadcast a refresh notice
 * that skips the sender. A failure at any step before the log answers with the error and stops, so
 * nothing is logged or announced.
 */
#include "request/text_share.hpp"

#include <algorithm>
#include <mutex>
#include <random>

#include "common/console.hpp"
#include "common/format.hpp"
#include "db/db.hpp"
#include "request/oplog.hpp"
#include "request/paging.hpp"
#include "request/response.hpp"
#include "request/ws_hub.hpp"
#include "run/params.hpp"

namespace corvane::request {

namespace {
constexpr const char* kClipboardClosed = "剪切板已关闭";
constexpr const char* kAddLog = "【发送剪切板】%s";
constexpr const char* kRemoveLog = "【删除剪切板】%s";
constexpr std::int64_t kDefaultPageSize = 20;

// The body of POST /api/addText.
struct request {
    std::string Content;
    std::string Icon;
    std::string Name;
};

// A null body leaves all three fields empty. A non-object body throws type_error 302. A key that
// is absent or null keeps its empty string, and a non-string value throws from get<std::string>().
void from_json(const nlohmann::json& j, request& r) {
    if (j.is_null()) return;
    if (!j.is_object())
        throw nlohmann::json::type_error::create(
            302, std::string("type must be object, but is ") + j.type_name(), &j);
    for (auto [key, field] :
         {std::pair{"content", &r.Content}, {"icon", &r.Icon}, {"name", &r.Name}}) {
        const auto it = j.find(key);
        if (it != j.end() && !it->is_null()) *field = it->get<std::string>();
    }
}

// The generator is created and seeded once per thread. Values run from 0 to 2147483647, so two
// entries can get the same ID.
std::uint64_t randomId() {
    thread_local std::mt19937 gen{std::random_device{}()};
    return std::uniform_int_distribution<std::uint64_t>(0, 2147483647)(gen);
}
}  // namespace

void SafeSlice::Append(TextShareItem item) {
    std::unique_lock lock(mutex_);
    // With 100 entries held, appending the 101st pops the oldest first, so the size never exceeds
    // kMaxEntries.
    if (items_.size() >= kMaxEntries) items_.pop_front();
    items_.push_back(std::move(item));
}

void SafeSlice::remove(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    const auto it =
        std::find_if(items_.begin(), items_.end(), [id](const auto& t) { return t.ID == id; });
    if (it != items_.end()) items_.erase(it);
}

std::vector<TextShareItem> SafeSlice::GetAll() const {
    std::shared_lock lock(mutex_);
    // The copy is made under the shared lock, so callers can iterate it while other threads keep
    // appending.
    return {items_.begin(), items_.end()};
}

std::string SafeSlice::Get(std::uint64_t id) const {
    std::shared_lock lock(mutex_);
    const auto it =
        std::find_if(items_.begin(), items_.end(), [id](const auto& t) { return t.ID == id; });
    return it == items_.end() ? std::string() : it->Content;
}

SafeSlice& textSlice() {
    static auto* s = new SafeSlice;  // never destroyed: request threads may use it at exit
    return *s;
}

void getTextShareList(http::Context& c) {
    // Both sources are handed over, the in-memory snapshot and the stored-range reader, along with
    // ClipPersist and a default page size of 20.
    answerListing(c, run::params()->ClipPersist, kDefaultPageSize, [] { return textSlice().GetAll(); },
                  db::ClipGetRange);
}

void addShareText(http::Context& c) {
    const auto params = run::params();
    if (params->CloseClipboard) return errorResponse(c, {kClipboardClosed});
    auto body = c.decodeJson<request>();
    if (!body) return errorResponse(c, body.error());

    // The ID starts at 0 here; only the in-memory branch replaces it with a random one.
    TextShareItem item{0, c.clientIp(), body->Content, common::nowText(), body->Icon, body->Name};
    if (params->ClipPersist) {
        if (auto stored = db::ClipInsert(item); !stored) return errorResponse(c, stored.error());
    } else {
        item.ID = randomId();
        textSlice().Append(item);
    }

    addLog(c.clientIp(), common::format(kAddLog, item.Content));
    // After the change, so that a browser reloading on the notice sees it.
    broadcastMessage({"refresh", "text", "add", senderOf(c)});
    ok(c);
}

void removeText(http::Context& c) {
    const auto params = run::params();
    auto body = c.decodeJson<TextShareItem>();
    if (!body) return errorResponse(c, body.error());

    if (params->ClipPersist) {
        if (auto removed = db::ClipRemove(body->ID); !removed)
            return errorResponse(c, removed.error());
    } else {
        textSlice().remove(body->ID);
    }

    // The logged content is whatever the client sent. In memory, an absent ID still gets logged
    // and broadcast.
    addLog(c.clientIp(), common::format(kRemoveLog, body->Content));
    broadcastMessage({"refresh", "text", "sub", senderOf(c)});
    ok(c);
}

void contentShort(http::Context& c) {
    const auto params = run::params();
    // An id that does not parse as an unsigned number is answered with the parse error.
    auto id = parseUint(c.queryOr("id"));
    if (!id) return errorResponse(c, id.error());

    std::string content;
    if (params->ClipPersist) {
        auto item = db::ClipGetOne(*id);
        if (!item) return errorResponse(c, item.error());
        content = std::move(item->Content);
    } else {
        // An unknown ID in memory gives an empty body with status 200.
        content = textSlice().Get(*id);
    }
    c.string(200, "text/plain; charset=utf-8", content);
}

}  // namespace corvane::request
