#include "db/db.hpp"

#include <sqlite3.h>

#include <atomic>
#include <filesystem>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "common/console.hpp"
#include "platform/platform.hpp"
#include "run/params.hpp"

namespace corvane::db {

namespace {
constexpr const char* kLogBucket = "logv1";
constexpr const char* kClipBucket = "clipv1";

Error sqliteError(sqlite3* db) { return Error{sqlite3_errmsg(db)}; }

class Statement {
  public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return rc_ == SQLITE_OK; }
    Error error() const { return sqliteError(db_); }
    void bindBlob(int i, const std::string& v) {
        sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void bindText(int i, const char* v) { sqlite3_bind_text(stmt_, i, v, -1, SQLITE_STATIC); }
    void bindInt(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(stmt_); }
    std::int64_t columnInt(int i) { return sqlite3_column_int64(stmt_, i); }
    std::string columnBlob(int i) {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i)))
                 : std::string();
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    int rc_;
};

Result<void> exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return sqliteError(db);
    return {};
}

// A write transaction that rolls back unless committed.
class WriteTransaction {
  public:
    explicit WriteTransaction(sqlite3* db) : db_(db) { began_ = exec(db, "BEGIN IMMEDIATE"); }
    ~WriteTransaction() {
        if (began_ && !done_) (void)exec(db_, "ROLLBACK");
    }
    const Result<void>& began() const { return began_; }
    Result<void> commit() {
        done_ = true;
        auto r = exec(db_, "COMMIT");
        if (!r) (void)exec(db_, "ROLLBACK");
        return r;
    }

  private:
    sqlite3* db_;
    Result<void> began_;
    bool done_ = false;
};

// Decodes a page of stored values; one that does not decode fails the whole page.
template <class Item>
Result<std::vector<Item>> decodeAll(Result<std::vector<std::string>> values,
                                    Result<Item> (*decode)(std::string_view)) {
    if (!values) return values.error();
    std::vector<Item> items;
    items.reserve(values->size());
    for (const auto& v : *values) {
        auto item = decode(v);
        if (!item) return item.error();
        items.push_back(std::move(*item));
    }
    return items;
}

// Creates the file owner-only before SQLite opens it; its journal inherits the mode.
void createPrivate(const std::string& path) {
#if !defined(_WIN32)
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
#else
    (void)path;
#endif
}
}  // namespace

std::string itob(std::uint64_t v) {
    std::string key(8, '\0');
    for (int i = 7; i >= 0; --i) {
        key[static_cast<size_t>(i)] = static_cast<char>(v & 0xff);
        v >>= 8;
    }
    return key;
}

Result<std::unique_ptr<Store>> Store::open(const std::string& path, int lockWaitMs) {
    std::error_code ec;
    // Only a file that does not exist yet is created here: opening and closing a file that
    // SQLite holds in this process would drop its locks.
    if (!std::filesystem::exists(platform::toNative(path), ec)) createPrivate(path);

    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        Error e = db ? sqliteError(db) : Error{"out of memory"};
        sqlite3_close(db);
        return e;
    }
    auto fail = [db](Error e) -> Result<std::unique_ptr<Store>> {
        sqlite3_close(db);
        return e;
    };
    sqlite3_busy_timeout(db, lockWaitMs);
    if (sqlite3_db_readonly(db, "main") == 1)
        return fail(Error{"attempt to write a readonly database"});
    // The exclusive locking mode keeps the file locked from the first transaction until
    // the connection closes: a second process waits for the lock and then gives up.
    if (auto r = exec(db, "PRAGMA locking_mode=EXCLUSIVE"); !r) return fail(r.error());
    if (auto r = exec(db, "BEGIN EXCLUSIVE; COMMIT"); !r) return fail(r.error());
    // WAL with a full sync on each commit: a commit that returned is on the disk, and a
    // process killed mid-write leaves a file that the next open recovers.
    if (auto r = exec(db, "PRAGMA journal_mode=WAL"); !r) return fail(r.error());
    if (auto r = exec(db, "PRAGMA synchronous=FULL"); !r) return fail(r.error());
    return std::unique_ptr<Store>(new Store(db));
}

Store::~Store() { sqlite3_close(db_); }

Result<void> Store::createBuckets() {
    std::scoped_lock lock(mutex_);
    WriteTransaction tx(db_);
    if (!tx.began()) return tx.began().error();
    // The sequences live in their own table, so that deleting the newest entry never
    // lets its number come back.
    for (const char* sql : {
             "CREATE TABLE IF NOT EXISTS buckets "
             "(name TEXT PRIMARY KEY NOT NULL, sequence INTEGER NOT NULL) WITHOUT ROWID",
             "CREATE TABLE IF NOT EXISTS logv1 "
             "(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL) WITHOUT ROWID",
             "INSERT OR IGNORE INTO buckets (name, sequence) VALUES ('logv1', 0)",
             "CREATE TABLE IF NOT EXISTS clipv1 "
             "(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL) WITHOUT ROWID",
             "INSERT OR IGNORE INTO buckets (name, sequence) VALUES ('clipv1', 0)",
         }) {
        if (auto r = exec(db_, sql); !r) return r.error();
    }
    return tx.commit();
}

Result<void> Store::insert(const char* bucket, std::uint64_t& id,
                           const std::function<std::string()>& encode) {
    std::scoped_lock lock(mutex_);
    WriteTransaction tx(db_);
    if (!tx.began()) return tx.began().error();

    Statement next(db_,
                   "UPDATE buckets SET sequence = sequence + 1 WHERE name = ?1 RETURNING sequence");
    if (!next.ok()) return next.error();
    next.bindText(1, bucket);
    if (next.step() != SQLITE_ROW) return next.error();
    const auto seq = static_cast<std::uint64_t>(next.columnInt(0));
    if (next.step() != SQLITE_DONE) return next.error();

    // The record carries its ID inside the value too; a failed insert gives it back its old one.
    const std::uint64_t old = id;
    id = seq;
    auto failed = [&](Error e) {
        id = old;
        return e;
    };
    const std::string sql = std::string("INSERT INTO ") + bucket + " (key, value) VALUES (?1, ?2)";
    Statement put(db_, sql.c_str());
    if (!put.ok()) return failed(put.error());
    put.bindBlob(1, itob(seq));
    put.bindBlob(2, encode());
    if (put.step() != SQLITE_DONE) return failed(put.error());
    if (auto r = tx.commit(); !r) return failed(r.error());
    return {};
}

Result<void> Store::ClipInsert(TextShareItem& item) {
    return insert(kClipBucket, item.ID, [&item] { return encode(item); });
}

Result<void> Store::LogInsert(LogCacheItem& item) {
    return insert(kLogBucket, item.ID, [&item] { return encode(item); });
}

Result<void> Store::ClipRemove(std::uint64_t id) {
    std::scoped_lock lock(mutex_);
    Statement del(db_, "DELETE FROM clipv1 WHERE key = ?1");
    if (!del.ok()) return del.error();
    del.bindBlob(1, itob(id));
    if (del.step() != SQLITE_DONE) return del.error();
    return {};
}

Result<TextShareItem> Store::ClipGetOne(std::uint64_t id) {
    std::string value;
    {
        std::scoped_lock lock(mutex_);
        Statement get(db_, "SELECT value FROM clipv1 WHERE key = ?1");
        if (!get.ok()) return get.error();
        get.bindBlob(1, itob(id));
        const int rc = get.step();
        if (rc == SQLITE_ROW)
            value = get.columnBlob(0);
        else if (rc != SQLITE_DONE)
            return get.error();
    }
    // A missing ID reads as an empty value, which does not decode.
    return decodeTextShareItem(value);
}

Result<std::vector<std::string>> Store::range(const char* sql, std::int64_t size,
                                              const std::string& key) {
    std::vector<std::string> values;
    if (size <= 0) return values;
    std::scoped_lock lock(mutex_);
    Statement q(db_, sql);
    if (!q.ok()) return q.error();
    q.bindInt(1, size);
    if (!key.empty()) q.bindBlob(2, key);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) values.push_back(q.columnBlob(0));
    if (rc != SQLITE_DONE) return q.error();
    return values;
}

Result<std::vector<TextShareItem>> Store::ClipGetRange(std::int64_t size, const std::string& key) {
    // Below the position whether or not the position itself exists.
    return decodeAll(
        range(key.empty() ? "SELECT value FROM clipv1 ORDER BY key DESC LIMIT ?1"
                          : "SELECT value FROM clipv1 WHERE key < ?2 ORDER BY key DESC LIMIT ?1",
              size, key),
        decodeTextShareItem);
}

Result<std::vector<LogCacheItem>> Store::LogGetRange(std::int64_t size, const std::string& key) {
    // From the first key not less than the position downwards: the position itself when
    // it exists, nothing when it lies above every key.
    return decodeAll(
        range(key.empty() ? "SELECT value FROM logv1 ORDER BY key DESC LIMIT ?1"
                          : "SELECT value FROM logv1 WHERE key <= "
                            "(SELECT min(key) FROM logv1 WHERE key >= ?2) ORDER BY key DESC LIMIT ?1",
              size, key),
        decodeLogCacheItem);
}

// ---- the process's store ----

namespace {
struct Global {
    std::mutex startMutex;  // serialises Start; the pointer is published once
    std::atomic<Store*> store{nullptr};
};

Global& global() {
    static auto* g = new Global;  // never destroyed: request threads may use it at exit
    return *g;
}

// Runs `op` on the process's store; fails with "store is not open" before `Start` opened it.
template <class Op>
auto onStore(Op op) -> decltype(op(std::declval<Store&>())) {
    Store* s = store();
    if (!s) return Error{"store is not open"};
    return op(*s);
}
}  // namespace

std::string storePath() {
    auto exe = platform::executablePath();
    if (!exe) return "./data.db";
    return platform::fromNative(platform::toNative(*exe).parent_path() / "data.db");
}

Result<void> Start() { return StartAt(storePath()); }

Result<void> StartAt(const std::string& path) {
    auto& g = global();
    std::scoped_lock lock(g.startMutex);
    if (g.store.load()) return {};
    auto opened = Store::open(path);
    if (!opened) {
        run::update([](run::ParamsI& p) {
            p.LogPersist = false;
            p.ClipPersist = false;
        });
        common::println(kStoreBusy);
        return {};
    }
    // The handle stays open even when the buckets fail: the file is ours now.
    Store* s = opened->release();
    auto buckets = s->createBuckets();
    g.store.store(s);
    return buckets;
}

Store* store() { return global().store.load(); }

Result<void> applyPersistSwitches(bool logPersist, bool clipPersist) {
    return applyPersistSwitchesAt(storePath(), logPersist, clipPersist);
}

Result<void> applyPersistSwitchesAt(const std::string& path, bool logPersist, bool clipPersist) {
    if (logPersist || clipPersist) {
        if (auto r = StartAt(path); !r) return r;
        if (!store()) return {};  // Start turned both off
    }
    run::update([&](run::ParamsI& p) {
        p.LogPersist = logPersist;
        p.ClipPersist = clipPersist;
    });
    return {};
}

Result<std::vector<TextShareItem>> ClipGetRange(std::int64_t size, const std::string& key) {
    return onStore([&](Store& s) { return s.ClipGetRange(size, key); });
}

Result<std::vector<LogCacheItem>> LogGetRange(std::int64_t size, const std::string& key) {
    return onStore([&](Store& s) { return s.LogGetRange(size, key); });
}

Result<TextShareItem> ClipGetOne(std::uint64_t id) {
    return onStore([&](Store& s) { return s.ClipGetOne(id); });
}

Result<void> ClipInsert(TextShareItem& item) {
    return onStore([&](Store& s) { return s.ClipInsert(item); });
}

Result<void> ClipRemove(std::uint64_t id) {
    return onStore([&](Store& s) { return s.ClipRemove(id); });
}

Result<void> LogInsert(LogCacheItem& item) {
    return onStore([&](Store& s) { return s.LogInsert(item); });
}

}  // namespace corvane::db
