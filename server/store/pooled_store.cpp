#include "store/pooled_store.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <future>

namespace morvalen::store {

namespace {

// Set on the writer thread: a synchronous write from there would wait for itself.
thread_local bool t_on_writer = false;

std::exception_ptr lost_with_group(const std::string& why) {
    return std::make_exception_ptr(
        StoreError("the write was not stored (" + why + "); nothing of it was kept"));
}

void rollback_quietly(BackendConnection& db) {
    db.drop_deferred();
    if (!db.in_transaction())
        return;
    try {
        db.exec_script("ROLLBACK");
    } catch (const StoreError& e) {
        spdlog::error("store: rolling back a failed transaction failed: {}", e.what());
    }
}

// The statements of the savepoint one write of a group runs in.
struct Savepoint {
    std::string set, release, rollback;
};
const Savepoint kSavepoints[2] = {
    {"SAVEPOINT write_a", "RELEASE write_a", "ROLLBACK TO write_a"},
    {"SAVEPOINT write_b", "RELEASE write_b", "ROLLBACK TO write_b"},
};

std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

PooledStore::PooledStore(WriteGrouping grouping) : grouping_(grouping) {
    grouping_.max_writes = std::max(1u, grouping_.max_writes);
}

void PooledStore::start(std::unique_ptr<BackendConnection> writer,
                        std::vector<std::unique_ptr<BackendConnection>> readers) {
    writer_ = std::move(writer);
    idle_readers_ = std::move(readers);
    writer_thread_ = std::thread([this] { run_writer(); });
}

PooledStore::~PooledStore() {
    // The backend closed the store in its destructor; this only covers a backend that threw
    // after start().
    try {
        close();
    } catch (...) {
    }
}

void PooledStore::migrate(const Migrations& migrations) {
    // Each step is a transaction of its own, never part of a group: the writer thread waits.
    const std::lock_guard use(writer_mutex_);
    if (!writer_)
        throw StoreError("the store is closed");
    // Under the write lock: servers that start together on one PostgreSQL database take turns,
    // and each step runs once. Text that both engines read alike: BIGINT is an integer in SQLite.
    begin_write(*writer_);
    try {
        writer_->exec_script(
            "CREATE TABLE IF NOT EXISTS schema_migrations ("
            " set_name TEXT NOT NULL, version INTEGER NOT NULL, name TEXT NOT NULL,"
            " applied_at BIGINT NOT NULL, PRIMARY KEY (set_name, version))");
        writer_->run("COMMIT");
    } catch (const StoreError&) {
        rollback_quietly(*writer_);
        throw;
    }
    const bool postgres = dialect() == "postgres";
    for (const auto& [set, steps] : migrations.sets()) {
        const auto rows = writer_->query(
            "SELECT COALESCE(MAX(version), 0) FROM schema_migrations WHERE set_name = ?", {set});
        const std::int64_t current = rows.front().integer(0);
        const std::int64_t newest = steps.empty() ? 0 : steps.back().version;
        if (current > newest)
            throw StoreError("the database has schema version " + std::to_string(current) +
                             " of \"" + set + "\", newer than this server knows (" +
                             std::to_string(newest) + "); run a newer morvalen-server");
        for (const auto& step : steps) {
            if (step.version <= current)
                continue;
            begin_write(*writer_);
            try {
                if (writer_->query_one("SELECT 1 FROM schema_migrations WHERE set_name = ? AND "
                                       "version = ?",
                                       {set, std::int64_t{step.version}})) {
                    writer_->run("COMMIT");  // another server applied it meanwhile
                    continue;
                }
                writer_->exec_script(postgres && !step.postgres_sql.empty() ? step.postgres_sql
                                                                            : step.sql);
                writer_->execute(
                    "INSERT INTO schema_migrations (set_name, version, name, applied_at)"
                    " VALUES (?, ?, ?, ?)",
                    {set, std::int64_t{step.version}, step.name, unix_seconds()});
                writer_->run("COMMIT");
            } catch (const StoreError& e) {
                rollback_quietly(*writer_);
                throw StoreError("migration " + set + "/" + std::to_string(step.version) + " (" +
                                 step.name + ") failed: " + e.what());
            }
        }
    }
}

void PooledStore::write_transaction(const std::function<void(Connection&)>& work) {
    if (t_on_writer)
        throw StoreError("a write may not wait for another write on the writer thread");
    std::promise<void> stored;
    auto future = stored.get_future();
    write_async([&work](Connection& c) { work(c); },
                [&stored](std::exception_ptr error) {
                    if (error)
                        stored.set_exception(error);
                    else
                        stored.set_value();
                });
    future.get();
}

void PooledStore::write_async(std::function<void(Connection&)> work, WriteDone done,
                              WorkRuns runs) {
    {
        const std::lock_guard lock(queue_mutex_);
        if (stopping_)
            throw StoreError("the store is closed");
        queue_.push_back({std::move(work), std::move(done), runs});
    }
    queue_changed_.notify_one();
}

void PooledStore::run_writer() {
    t_on_writer = true;
    std::vector<Write> group;
    std::vector<std::exception_ptr> outcome;
    for (;;) {
        group.clear();
        {
            std::unique_lock lock(queue_mutex_);
            queue_changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;  // stopping, and every queued write has been answered
            if (grouping_.max_wait.count() > 0 && queue_.size() < grouping_.max_writes &&
                !stopping_) {
                queue_changed_.wait_for(lock, grouping_.max_wait, [&] {
                    return stopping_ || queue_.size() >= grouping_.max_writes;
                });
            }
            const auto n = std::min<std::size_t>(queue_.size(), grouping_.max_writes);
            for (std::size_t i = 0; i < n; ++i) {
                group.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        outcome.assign(group.size(), nullptr);
        try {
            const std::lock_guard use(writer_mutex_);
            commit_group(group, outcome);
        } catch (const std::exception& e) {
            // Out of memory or a broken connection: no write of the group may count as stored.
            spdlog::error("store: a group of writes failed: {}", e.what());
            const auto error = lost_with_group(e.what());
            std::fill(outcome.begin(), outcome.end(), error);
        }
        // Completions run in queue order, after the commit: what they announce is on the disk.
        for (std::size_t i = 0; i < group.size(); ++i) {
            try {
                group[i].done(outcome[i]);
            } catch (const std::exception& e) {
                spdlog::error("store: a write completion failed: {}", e.what());
            } catch (...) {
                spdlog::error("store: a write completion failed");
            }
        }
    }
}

void PooledStore::commit_group(std::vector<Write>& group,
                               std::vector<std::exception_ptr>& outcome) {
    const bool repeatable = std::all_of(
        group.begin(), group.end(), [](const Write& w) { return w.runs == WorkRuns::repeatable; });
    if (repeatable && group.size() > 1) {
        if (commit_group_at_once(group, outcome))
            return;
        std::fill(outcome.begin(), outcome.end(), nullptr);
    }
    commit_group_carefully(group, outcome);
}

bool PooledStore::commit_group_at_once(std::vector<Write>& group,
                                       std::vector<std::exception_ptr>& outcome) {
    auto& db = *writer_;
    try {
        begin_write(db);
    } catch (const StoreError&) {
        // The careful way begins again (a lost PostgreSQL session is opened anew there) and
        // answers the failure.
        rollback_quietly(db);
        return false;
    }
    // Answers may come later: a group of one-to-one sends then runs as one statement, sent with
    // the rest in one round trip, instead of one statement and round trip each.
    struct ResultsWait {
        BackendConnection& db;
        explicit ResultsWait(BackendConnection& c) : db(c) { db.let_results_wait(true); }
        ~ResultsWait() { db.let_results_wait(false); }
        ResultsWait(const ResultsWait&) = delete;
        ResultsWait& operator=(const ResultsWait&) = delete;
    } results_wait(db);
    try {
        for (auto& write : group)
            write.work(db);
        db.send_deferred();  // before the commit: the rows may still fail the group
    } catch (...) {
        // Which statement of which write failed is not known for certain here (a write's
        // deferred statements fail with the next write's): everything goes back, and the
        // careful way finds the write that fails and answers it alone.
        rollback_quietly(db);
        return false;
    }
    try {
        db.run("COMMIT");
    } catch (const StoreError& e) {
        if (db.in_transaction()) {
            // A deferred statement sent with the commit failed, and the commit was skipped:
            // nothing is stored, and running the group again is safe.
            rollback_quietly(db);
            return false;
        }
        // The commit itself failed, or the session was lost on the way, when whether it took
        // effect is unknown: running the writes again could store them twice.
        const auto error = lost_with_group(std::string("the commit failed: ") + e.what());
        std::fill(outcome.begin(), outcome.end(), error);
        rollback_quietly(db);
    }
    return true;
}

void PooledStore::commit_group_carefully(std::vector<Write>& group,
                                         std::vector<std::exception_ptr>& outcome) {
    auto& db = *writer_;
    std::size_t next = 0;
    while (next < group.size()) {
        const std::size_t first = next;
        // Fails every write of this transaction that had not failed on its own.
        const auto fail_transaction = [&](std::size_t end, const std::string& why) {
            const auto error = lost_with_group(why);
            for (std::size_t j = first; j < end; ++j) {
                if (!outcome[j])
                    outcome[j] = error;
            }
        };
        try {
            begin_write(db);
        } catch (const StoreError& e) {
            fail_transaction(group.size(), std::string("cannot begin a transaction: ") + e.what());
            return;
        }
        bool open = true;
        if (group.size() - first == 1) {
            // A write alone in its transaction needs no savepoint (two statements fewer, each a
            // round trip on PostgreSQL): when it fails, the whole transaction is rolled back.
            try {
                group[next].work(db);
            } catch (...) {
                outcome[next] = std::current_exception();
                rollback_quietly(db);
                open = false;
            }
            ++next;
        }
        for (; next < group.size() && open; ++next) {
            // Two names by turns: a write's ROLLBACK TO must never reach the savepoint of the
            // write before it (see the deferred release below).
            const auto& savepoint = kSavepoints[next % 2];
            try {
                // Deferred: on PostgreSQL it travels with the write's first statement. The
                // release sends what the write deferred, so that a failure of those surfaces
                // here and fails this write alone. Where the release would cost a round trip of
                // its own and nothing waits to be sent, the write's last statement already
                // answered for all of it: the release then waits too, and travels with the next
                // write's statements or the commit. Kept unreleased, savepoints would nest, and
                // PostgreSQL's cost of checking rows this transaction wrote grows with the depth.
                db.execute_deferred(savepoint.set);
                group[next].work(db);
                if (db.statements_cost_round_trips() && !db.has_deferred())
                    db.execute_deferred(savepoint.release);
                else
                    db.run(savepoint.release);
            } catch (...) {
                outcome[next] = std::current_exception();
                const auto first_unsent = db.drop_deferred();
                // The savepoint still first in line, unsent: the write failed before anything of
                // it reached the database, and there is nothing to roll back.
                if (first_unsent == savepoint.set)
                    continue;
                if (first_unsent == kSavepoints[(next + 1) % 2].release) {
                    // Nothing of this write was sent, nor the previous write's release: that one
                    // goes now, on its own.
                    try {
                        db.run(first_unsent);
                    } catch (const StoreError& e) {
                        fail_transaction(next, e.what());
                        rollback_quietly(db);
                        open = false;
                    }
                    continue;
                }
                if (!db.in_transaction()) {
                    // The database ended the whole transaction (SQLite: I/O error, disk full;
                    // PostgreSQL: the session was lost): the writes before this one in it are
                    // gone too. The rest start a new transaction.
                    fail_transaction(next, "the database rolled back its transaction");
                    open = false;
                    continue;
                }
                try {
                    // When the previous write's release (sent with this write) was what failed,
                    // this write's savepoint was never set, the name is unknown, and the whole
                    // transaction fails: never a rollback into the previous write.
                    db.run(savepoint.rollback);
                    db.run(savepoint.release);
                } catch (const StoreError& e) {
                    fail_transaction(next, e.what());
                    rollback_quietly(db);
                    open = false;
                }
            }
        }
        if (!open)
            continue;
        try {
            db.run("COMMIT");
        } catch (const StoreError& e) {
            // Nothing of the group is stored: no write of it may be answered as stored.
            fail_transaction(next, std::string("the commit failed: ") + e.what());
            rollback_quietly(db);
        }
    }
}

void PooledStore::read_transaction(const std::function<void(Connection&)>& work) {
    std::unique_ptr<BackendConnection> reader;
    {
        std::unique_lock lock(readers_mutex_);
        reader_free_.wait(lock, [&] { return closed_ || !idle_readers_.empty(); });
        if (closed_)
            throw StoreError("the store is closed");
        reader = std::move(idle_readers_.back());
        idle_readers_.pop_back();
        ++readers_out_;
    }
    const auto give_back = [&] {
        const std::lock_guard lock(readers_mutex_);
        idle_readers_.push_back(std::move(reader));
        --readers_out_;
        reader_free_.notify_all();
    };
    try {
        begin_read(*reader);
        try {
            work(*reader);
        } catch (...) {
            rollback_quietly(*reader);
            throw;
        }
        reader->run("COMMIT");
    } catch (...) {
        give_back();
        throw;
    }
    give_back();
}

void PooledStore::close() {
    {
        std::unique_lock lock(readers_mutex_);
        if (closed_)
            return;
        closed_ = true;
        reader_free_.notify_all();
        reader_free_.wait(lock, [&] { return readers_out_ == 0; });
        idle_readers_.clear();
    }
    {
        const std::lock_guard lock(queue_mutex_);
        stopping_ = true;
    }
    queue_changed_.notify_all();
    // The writer answers every write queued so far before it ends.
    if (writer_thread_.joinable())
        writer_thread_.join();
    const std::lock_guard use(writer_mutex_);
    if (writer_) {
        try {
            before_close(*writer_);
        } catch (const StoreError& e) {
            spdlog::warn("store: closing: {}", e.what());
        }
        writer_.reset();
    }
}

}  // namespace morvalen::store
