// sqlite_drawer.cpp - one prepared UPDATE of one row in a WAL database.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <sqlite3.h>

#include "bench_tree.h"
#include "contenders.h"
#include "draw_record.h"

namespace tuc_bench {
namespace {

// Keeps the counter as one row of a SQLite table and does each draw as an UPDATE that commits on
// its own. Open must succeed first: it makes the connection, the row and the two prepared
// statements that the other methods reuse. Draw and Hold bind and step the same UPDATE, but Hold
// does so inside an explicit transaction that it leaves open. Total reads the sum back through the
// SELECT.
class SqliteDrawer : public Drawer {
public:
    ~SqliteDrawer() override {
        // Statements go before the connection, since sqlite3_close refuses while any are left.
        // Null handles are no-ops, so a half-finished Open cleans up here too.
        sqlite3_finalize(update_);
        sqlite3_finalize(select_);
        sqlite3_close(db_);
    }
    bool Open(const std::string& path, std::string* error) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            *error = "sqlite3_open_v2 failed";
            return false;
        }
        // Set before the setup SQL, so that it too waits for a lock held by another process.
        sqlite3_busy_timeout(db_, 60000);
        // WAL with synchronous=NORMAL: a commit does not wait for the disk, as the record's
        // stores do not. The table is made once, by the parent.
        const char* setup =
            "PRAGMA journal_mode=WAL;"
            "PRAGMA synchronous=NORMAL;"
            "CREATE TABLE IF NOT EXISTS counter(id INTEGER PRIMARY KEY, center INTEGER,"
            " total INTEGER, remain INTEGER, last_decrease INTEGER, last_update INTEGER);"
            "INSERT OR IGNORE INTO counter VALUES(1, 2000000000, 0, 2000000000, 0, 0);";
        if (!Exec(setup, error)) return false;
        // The mask wraps total as a uint32 would: 4294967295 plus a cost of 3 gives 2. Expressions
        // in SET see the old row, so remain has to repeat the sum.
        const char* update =
            "UPDATE counter SET last_decrease=?1, total=(total+?2)&4294967295,"
            " remain=center-((total+?2)&4294967295), last_update=?3 WHERE id=1";
        if (sqlite3_prepare_v2(db_, update, -1, &update_, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db_, "SELECT total FROM counter WHERE id=1", -1, &select_,
                               nullptr) != SQLITE_OK) {
            *error = sqlite3_errmsg(db_);
            return false;
        }
        return true;
    }
    void Draw(std::int32_t cost) override {
        // A draw counts once its UPDATE is done; a busy answer is retried from the start.
        for (;;) {
            sqlite3_bind_int(update_, 1, Time32());
            sqlite3_bind_int(update_, 2, cost);
            sqlite3_bind_int(update_, 3, Time32());
            const int result = sqlite3_step(update_);
            // The reset makes the statement ready to bind and step again, after a busy answer as
            // well.
            sqlite3_reset(update_);
            if (result == SQLITE_DONE) return;
            if (result != SQLITE_BUSY && result != SQLITE_LOCKED) {
                std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db_));
                std::abort();
            }
        }
    }
    bool Total(std::uint32_t* total) override {
        const bool ok = sqlite3_step(select_) == SQLITE_ROW;
        if (ok) *total = static_cast<std::uint32_t>(sqlite3_column_int64(select_, 0));
        // Ends the read, so that the next call sees later commits.
        sqlite3_reset(select_);
        return ok;
    }
    void Hold() override {
        std::string error;
        // Takes the write lock at once. No COMMIT follows, so other writers stay shut out until
        // this connection ends.
        Exec("BEGIN IMMEDIATE", &error);
        sqlite3_bind_int(update_, 1, Time32());
        sqlite3_bind_int(update_, 2, 1);
        sqlite3_bind_int(update_, 3, Time32());
        sqlite3_step(update_);
        sqlite3_reset(update_);
    }

private:
    bool Exec(const char* sql, std::string* error) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        *error = message ? message : "sqlite3_exec failed";
        sqlite3_free(message);
        return false;
    }
    sqlite3* db_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
};

}  // namespace

Drawer* OpenSqliteDrawer(std::string* error) {
    std::unique_ptr<SqliteDrawer> drawer(new SqliteDrawer);
    if (!drawer->Open(BenchPath("counter.db"), error)) return nullptr;
    return drawer.release();
}

}  // namespace tuc_bench
