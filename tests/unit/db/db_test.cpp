/*
 * Tests the db Store: a file holding a clip table and a log table, both keyed by the 8-byte
 * big-endian IDs that itob makes. Each fixture test opens the store in a fresh temporary
 * directory. The tests check paging from a position, ID allocation across removals and restarts,
 * the JSON form of stored values, the file's owner-only mode and its hold against another process,
 * concurrent and killed inserts, and the process-wide persistence switches. Raw SQLite access
 * reads or damages the file only while no Store has it open.
 */
#include "db/db.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "run/params.hpp"

using namespace corvane::db;
namespace fs = std::filesystem;

namespace {
// Places data.db in a fresh mkdtemp directory, which is removed with everything in it after each
// test.
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "corvane-db-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/data.db";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Opens the store and creates its buckets, reporting failures as non-fatal test failures. A
    // failed open returns null, but a failed bucket creation still returns the store.
    std::unique_ptr<Store> open() {
        auto s = Store::open(path_);
        if (!s) ADD_FAILURE() << s.error().text;
        if (!s) return nullptr;
        auto buckets = (*s)->createBuckets();
        if (!buckets) ADD_FAILURE() << buckets.error().text;
        return std::move(*s);
    }

    // Runs SQL on the file directly, with no Store holding it.
    void rawExec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
    }

    // Reads the raw stored value for id from the given table; an absent key gives an empty string.
    std::string rawValue(const std::string& table, std::uint64_t id) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT value FROM " + table + " WHERE key = ?1";
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
        const std::string key = itob(id);
        // The key is bound as the 8-byte blob that itob makes, the same form the raw SQL
        // statements in these tests address.
        sqlite3_bind_blob(st, 1, key.data(), 8, SQLITE_TRANSIENT);
        std::string out;
        if (sqlite3_step(st) == SQLITE_ROW)
            out.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                       sqlite3_column_bytes(st, 0));
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    std::string dir_, path_;
};

template <class T>
std::vector<std::uint64_t> ids(const std::vector<T>& items) {
    std::vector<std::uint64_t> out;
    for (const auto& i : items) out.push_back(i.ID);
    return out;
}

// Gives the IDs from from down to to, inclusive: down(3,1) is {3,2,1}. The i > 0 bound stops at 1,
// because with to = 0 the unsigned i >= to would always hold and --i would wrap.
std::vector<std::uint64_t> down(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> out;
    for (auto i = from; i >= to && i > 0; --i) out.push_back(i);
    return out;
}
}  // namespace

TEST(Itob, IsEightBytesBigEndian) {
    EXPECT_EQ(itob(1), std::string("\0\0\0\0\0\0\0\x01", 8));
    EXPECT_EQ(itob(0x0102030405060708ull), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    EXPECT_LT(itob(255), itob(256));  // bytewise order is numeric order
}

TEST_F(StoreTest, PagesBothBucketsNewestFirst) {
    auto s = open();
    ASSERT_TRUE(s);
    // Thirty inserts into each bucket receive IDs 1 to 30 in order, written back into the item.
    for (int i = 1; i <= 30; ++i) {
        TextShareItem t{0, "ip", "text " + std::to_string(i)};
        ASSERT_TRUE(s->ClipInsert(t));
        EXPECT_EQ(t.ID, static_cast<std::uint64_t>(i));
        LogCacheItem l{"ip", "action " + std::to_string(i)};
        ASSERT_TRUE(s->LogInsert(l));
        EXPECT_EQ(l.ID, static_cast<std::uint64_t>(i));
    }
    struct Row {
        std::int64_t size;
        std::string key;
        std::vector<std::uint64_t> clip, log;
    };
    // A clip page starts below the key and excludes it, while a log page starts at the key: key 11
    // gives clip 10..1 but log 11..1. A key past the newest gives the clip page from the top and
    // an empty log page. Key 0 gives no clip items and log item 1, a size of zero or less gives
    // nothing, and an empty key starts at the newest.
    const Row rows[] = {
        {20, "", down(30, 11), down(30, 11)},
        {20, itob(11), down(10, 1), down(11, 1)},
        {20, itob(1), {}, {1}},
        {20, itob(1000), down(30, 11), {}},
        {20, itob(0), {}, down(1, 1)},
        {0, "", {}, {}},
        {-5, itob(11), {}, {}},
        {100, "", down(30, 1), down(30, 1)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "size " << r.size << " key " << testing::PrintToString(r.key));
        auto clip = s->ClipGetRange(r.size, r.key);
        ASSERT_TRUE(clip) << clip.error().text;
        EXPECT_EQ(ids(*clip), r.clip);
        auto log = s->LogGetRange(r.size, r.key);
        ASSERT_TRUE(log) << log.error().text;
        EXPECT_EQ(ids(*log), r.log);
    }
    // Pages run newest first, so a one-item page holds the last text inserted.
    auto page = s->ClipGetRange(1, "");
    ASSERT_TRUE(page);
    EXPECT_EQ((*page)[0].Content, "text 30");
}

TEST_F(StoreTest, LogPositionInAGapStartsAtTheNextHigherKey) {
    auto s = open();
    ASSERT_TRUE(s);
    for (int i = 1; i <= 5; ++i) {
        LogCacheItem l{"ip", "a"};
        ASSERT_TRUE(s->LogInsert(l));
    }
    s.reset();
    // Key 3 is removed behind the store's back, leaving a gap; a page asked for from 3 must begin
    // at 4.
    rawExec("DELETE FROM logv1 WHERE key = x'0000000000000003'");
    s = open();
    auto page = s->LogGetRange(10, itob(3));
    ASSERT_TRUE(page);
    EXPECT_EQ(ids(*page), (std::vector<std::uint64_t>{4, 2, 1}));
}

TEST_F(StoreTest, RemovedIdsAreNeverGivenOutAgainAcrossRestarts) {
    auto s = open();
    ASSERT_TRUE(s);
    for (int i = 1; i <= 6; ++i) {
        TextShareItem t{0, "ip", "t"};
        ASSERT_TRUE(s->ClipInsert(t));
    }
    ASSERT_TRUE(s->ClipRemove(5));
    ASSERT_TRUE(s->ClipRemove(6));   // the newest too
    ASSERT_TRUE(s->ClipRemove(99));  // absent: still fine

    auto gone = s->ClipGetOne(5);
    ASSERT_FALSE(gone);
    // A removed ID reads back as an empty value, and decoding that fails with this error.
    EXPECT_EQ(gone.error().text, "unexpected end of JSON input");

    s.reset();
    s = open();
    ASSERT_TRUE(s);
    TextShareItem t{0, "ip", "after restart"};
    ASSERT_TRUE(s->ClipInsert(t));
    // After reopening, the next ID is 7, not 5: the highest ID handed out is remembered even
    // though 5 and 6 were removed.
    EXPECT_EQ(t.ID, 7u);
    auto back = s->ClipGetOne(7);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Content, "after restart");
    auto page = s->ClipGetRange(10, "");
    ASSERT_TRUE(page);
    EXPECT_EQ(ids(*page), (std::vector<std::uint64_t>{7, 4, 3, 2, 1}));
}

TEST_F(StoreTest, MarkupIsStoredEscapedAndReadBackUnchanged) {
    auto s = open();
    ASSERT_TRUE(s);
    TextShareItem t{0, "ip", "<a href=\"x\">&amp;</a>", "2024-12-05 13:04:05", "i", "n"};
    ASSERT_TRUE(s->ClipInsert(t));
    LogCacheItem l{"ip", "【发送剪切板】<&>", 0, "2024-12-05 13:04:05"};
    ASSERT_TRUE(s->LogInsert(l));
    auto back = s->ClipGetOne(t.ID);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Content, t.Content);
    s.reset();

    EXPECT_EQ(rawValue("clipv1", 1),
              R"({"id":1,"from":"ip","content":"\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e",)"
              R"("date":"2024-12-05 13:04:05","icon":"i","name":"n"})");
    EXPECT_EQ(
        rawValue("logv1", 1),
        R"({"target":"ip","action":"【发送剪切板】\u003c\u0026\u003e","id":1,"date":"2024-12-05 13:04:05"})");
}

TEST_F(StoreTest, UndecodableValueFailsTheWholePage) {
    auto s = open();
    for (int i = 0; i < 3; ++i) {
        TextShareItem t{0, "ip", "t"};
        ASSERT_TRUE(s->ClipInsert(t));
    }
    s.reset();
    // Only key 2's value is broken.
    rawExec("UPDATE clipv1 SET value = 'not json' WHERE key = x'0000000000000002'");
    s = open();
    auto page = s->ClipGetRange(10, "");
    // One undecodable value fails the whole page, not just its own item.
    ASSERT_FALSE(page);
    EXPECT_NE(page.error().text, "");
    auto first = s->ClipGetRange(10, itob(2));  // the damaged entry lies outside this page
    ASSERT_TRUE(first);
    EXPECT_EQ(ids(*first), (std::vector<std::uint64_t>{1}));
}

TEST_F(StoreTest, FileIsOwnerOnlyAndHeldAgainstASecondOpener) {
    auto s = open();
    ASSERT_TRUE(s);
    s.reset();
    s = open();  // an existing file, opened without writing anything: held all the same
    ASSERT_TRUE(s);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // The file is readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another process, as a second server started beside the same executable would be.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child exits 0 if its open is refused after at least 900 ms of waiting, 1 if the open
    // succeeds, and 2 if it is refused sooner. _exit skips atexit handlers and static destructors
    // inherited from the parent.
    if (child == 0) {
        const auto t0 = std::chrono::steady_clock::now();
        auto second = Store::open(path_);
        const auto waited = std::chrono::steady_clock::now() - t0;
        _exit(second ? 1 : waited >= std::chrono::milliseconds(900) ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened a held file; 2: gave up without waiting";

    // The first holder keeps working.
    TextShareItem t{0, "ip", "still mine"};
    EXPECT_TRUE(s->ClipInsert(t));
    s.reset();
    EXPECT_TRUE(Store::open(path_));  // free again once closed
}

TEST_F(StoreTest, DamagedFileDoesNotOpen) {
    std::ofstream(path_)
        << "this is not a store file, just some text that is long enough to matter....";
    // Plain text in place of a store file makes open fail.
    EXPECT_FALSE(Store::open(path_));
}

TEST_F(StoreTest, ConcurrentInsertsGetDistinctIds) {
    auto s = open();
    ASSERT_TRUE(s);
    std::vector<std::thread> threads;
    std::mutex m;
    std::set<std::uint64_t> seen;
    // Four threads of 25 inserts share one Store. The set, guarded by m, catches any ID handed out
    // twice, and a largest ID of exactly 100 shows that no number was skipped.
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                LogCacheItem l{"ip", "a"};
                ASSERT_TRUE(s->LogInsert(l));
                std::scoped_lock lock(m);
                EXPECT_TRUE(seen.insert(l.ID).second) << l.ID;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(*seen.rbegin(), 100u);
}

// A process killed during a burst of inserts loses none that it had committed, and the
// file opens again.
TEST_F(StoreTest, KillDuringInsertBurstLosesNoCommittedEntry) {
    { auto s = open(); }
    // The scoped open above created the file and its buckets, so the child can open it directly.
    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child inserts without end and writes each ID into the pipe only after ClipInsert has
    // returned; the parent stops reading after 150 IDs and kills it.
    if (child == 0) {
        close(pipeFd[0]);
        auto s = Store::open(path_);
        if (!s) _exit(3);
        for (std::uint64_t i = 0;; ++i) {
            TextShareItem t{0, "ip", "burst " + std::to_string(i)};
            if (!(*s)->ClipInsert(t)) _exit(4);
            // Reported only after the commit returned.
            if (write(pipeFd[1], &t.ID, sizeof t.ID) != sizeof t.ID) _exit(5);
        }
    }
    // Closing the parent's copy of the write end lets reads hit end-of-file once the child is
    // gone.
    close(pipeFd[1]);
    std::uint64_t last = 0, id = 0;
    std::size_t count = 0;
    while (count < 150 && read(pipeFd[0], &id, sizeof id) == sizeof id) {
        last = id;
        ++count;
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Commits that finished between our last read and the kill count as well.
    while (read(pipeFd[0], &id, sizeof id) == sizeof id) last = id;
    close(pipeFd[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << WEXITSTATUS(status);
    ASSERT_GE(last, 150u);

    auto s = open();
    ASSERT_TRUE(s);
    auto page = s->ClipGetRange(1000000, "");
    ASSERT_TRUE(page) << page.error().text;
    // The page may hold more than last: commits that finished but whose IDs never reached the
    // pipe.
    ASSERT_GE(page->size(), last);
    // Every committed ID is there, in order, with its own text.
    std::set<std::uint64_t> stored;
    for (const auto& t : *page) {
        stored.insert(t.ID);
        // i starts at 0 while IDs start at 1, so ID n carries "burst n-1".
        EXPECT_EQ(t.Content, "burst " + std::to_string(t.ID - 1));
    }
    for (std::uint64_t i = 1; i <= last; ++i) EXPECT_TRUE(stored.count(i)) << i;
    TextShareItem next{0, "ip", "next"};
    ASSERT_TRUE(s->ClipInsert(next));
    // After the kill, new IDs still continue past every stored one.
    EXPECT_GT(next.ID, *stored.rbegin());
}

// The process's store opens once and never closes, so each case runs in a child process.
TEST_F(StoreTest, SwitchesTurnOnOnlyOnceTheStoreIsOpen) {
    using corvane::run::params;
    using corvane::run::ParamsI;
    using corvane::run::update;
    // A failed check exits with code 1, which EXPECT_EXIT reports as a failure.
    auto check = [](bool ok) {
        if (!ok) std::_Exit(1);
    };
    const std::string path = path_;

    // Runs in a child made by EXPECT_EXIT. With both switches off, nothing is opened or created.
    // Turning on log persistence opens the store and sets params to match, and a later call with
    // the store already open only changes the switches.
    auto opens = [&] {
        update([](ParamsI& p) { p.LogPersist = p.ClipPersist = false; });
        check(bool(applyPersistSwitchesAt(path, false, false)));
        check(!store() && !fs::exists(path));  // nothing to persist: the file is not made
        check(bool(applyPersistSwitchesAt(path, true, false)));
        check(store() && params()->LogPersist && !params()->ClipPersist);
        TextShareItem t{0, "ip", "x"};
        // The global ClipInsert writes to the process store just opened, whose IDs start at 1.
        check(bool(ClipInsert(t)) && t.ID == 1);
        check(bool(applyPersistSwitchesAt(path, false, true)));  // already open
        check(!params()->LogPersist && params()->ClipPersist);
        std::_Exit(0);
    };
    EXPECT_EXIT(opens(), ::testing::ExitedWithCode(0), "");

    // Held by another process: both switches end up off, and the save still succeeds.
    auto holder = Store::open(path_);
    ASSERT_TRUE(holder);
    auto fallsBack = [&] {
        update([](ParamsI& p) {
            p.LogPersist = false;
            p.ClipPersist = true;
        });
        check(bool(applyPersistSwitchesAt(path, true, true)));
        check(!store() && !params()->LogPersist && !params()->ClipPersist);
        std::_Exit(0);
    };
    EXPECT_EXIT(fallsBack(), ::testing::ExitedWithCode(0), "");
}
