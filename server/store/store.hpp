#pragma once
// Storage behind one interface, shared by every module of the server (account, chat).
//
// Model: a module hands the store a function that runs against a `Connection` either inside a write
// transaction (`write`) or as a consistent read (`read`). SQL uses `?` placeholders and bound
// values only; text is never spliced into SQL. Statements are prepared once per connection and
// reused, so hot statements (storing a message) cost no parsing.
//
// Durability: a write is reported done (its `write` returns, its `write_async` completion runs)
// only after its transaction has committed to the disk (SQLite: WAL with synchronous=FULL;
// PostgreSQL: synchronous_commit on), so an answer that says "stored" survives a crash of the
// process, of the system or of the power.
//
// Concurrency (both backends): one writer thread owns the writer connection and runs the writes
// in arrival order. It commits them in groups: the writes that queued while the previous commit
// waited for the disk run one after another in one transaction, each inside a savepoint of its
// own (or, for a group of repeatable async writes, without one: see `write_async`), and share
// one commit. A write that throws is rolled back alone; a commit that fails fails
// every write of its group. A pool of reader connections reads a consistent snapshot (WAL) while
// the writer works; a snapshot never shows a write before its group committed. Callers may call
// read/write from any thread except the writer's (from inside a write or a completion: that
// would wait for itself, and throws instead); the functions they pass must not call read/write
// again (that would exhaust the pool). Keep write functions short: batch work outside, then write.
//
// The PostgreSQL backend implements the same `Store` and `Connection` on the same group writer
// (placeholders rewritten to $n, writes serialised by an advisory lock, REPEATABLE READ readers),
// and selects the dialect-specific text of a migration when one is given
// (`Migration::postgres_sql`). SQL that both engines accept is preferred over two texts.
//
// Errors: `StoreError` when the database itself fails (unavailable, disk full, corrupt); a
// `ConstraintError` (a subclass) when a UNIQUE/FOREIGN KEY/CHECK constraint refuses a write, so
// callers can turn races on unique values into a clear answer. Either aborts the transaction.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace morvalen::store {

using Blob = std::vector<std::uint8_t>;
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
class ConstraintError : public StoreError {
  public:
    using StoreError::StoreError;
};

// One result row. Getters throw StoreError on a type mismatch (a bug in the query, not input).
class Row {
  public:
    explicit Row(std::vector<Value> values) : values_(std::move(values)) {}
    std::size_t size() const { return values_.size(); }
    bool is_null(std::size_t i) const;
    std::int64_t integer(std::size_t i) const;  // NULL reads as 0
    double real(std::size_t i) const;
    std::string text(std::size_t i) const;  // NULL reads as ""
    std::optional<std::string> optional_text(std::size_t i) const;
    std::optional<std::int64_t> optional_integer(std::size_t i) const;
    const Blob& blob(std::size_t i) const;
    const Value& value(std::size_t i) const { return values_.at(i); }

  private:
    std::vector<Value> values_;
};

using Params = std::span<const Value>;

class Connection {
  public:
    virtual ~Connection() = default;
    // Runs a statement that returns rows (SELECT, or INSERT/UPDATE ... RETURNING).
    virtual std::vector<Row> query(std::string_view sql, Params params = {}) = 0;
    // Runs a statement and returns the number of rows it changed.
    virtual std::int64_t execute(std::string_view sql, Params params = {}) = 0;
    // Runs a statement whose outcome the caller does not look at, at the latest together with
    // the next statement of the transaction or its end. Where statements cost a round trip each
    // (PostgreSQL), they travel together with that next one. A failure surfaces there, as the
    // exception of that later call, and still fails the write it belongs to. For statements
    // that fail only on a fault (not on input the caller means to catch); never inside a
    // try/catch that expects this statement's own error.
    virtual void execute_deferred(std::string_view sql, Params params = {}) {
        execute(sql, params);
    }

    // Convenience overloads for literal parameter lists: c.query(sql, {id, name}).
    std::vector<Row> query(std::string_view sql, std::initializer_list<Value> params) {
        return query(sql, Params(params.begin(), params.size()));
    }
    std::int64_t execute(std::string_view sql, std::initializer_list<Value> params) {
        return execute(sql, Params(params.begin(), params.size()));
    }
    // One row of a statement written over arrays (PostgreSQL only): each `?n` stands for an
    // array, in its text form, of the nth values of every row, and the statement answers one row
    // per input row, in input order. Its answer may wait: while the writer allows it
    // (`results_may_wait`: a group of repeatable writes, run without savepoints), consecutive
    // calls with the same statement join into one execution of it for all their rows, sent with
    // the next statement or by the writer, but always before the commit, and each `take` then
    // gets the answer to its own row; an exception from `take` fails the group's first run, which
    // is rolled back and run again with the answers taken at once. Otherwise the statement runs
    // for this row alone and `take` runs before this returns. An engine without arrays refuses
    // it.
    using TakeRow = std::function<void(Row)>;
    virtual void query_row_deferred(std::string_view sql, Params row, const TakeRow& take);
    virtual bool results_may_wait() const { return false; }

    void execute_deferred(std::string_view sql, std::initializer_list<Value> params) {
        execute_deferred(sql, Params(params.begin(), params.size()));
    }
    // The first row, if any.
    std::optional<Row> query_one(std::string_view sql, std::initializer_list<Value> params = {}) {
        auto rows = query(sql, params);
        if (rows.empty())
            return std::nullopt;
        return std::move(rows.front());
    }
};

// A schema step of one module. Steps of a set run in version order, each in its own transaction,
// exactly once per database.
struct Migration {
    int version = 0;
    std::string name;
    std::string sql;           // may hold several statements; SQLite dialect
    std::string postgres_sql;  // the PostgreSQL text when it differs from `sql`
};

// Named migration sets ("account", "chat", ...). Each module adds its own set at start-up, so a new
// module adds tables without touching another module's schema.
class Migrations {
  public:
    void add(std::string set, std::vector<Migration> steps);
    const std::vector<std::pair<std::string, std::vector<Migration>>>& sets() const {
        return sets_;
    }

  private:
    std::vector<std::pair<std::string, std::vector<Migration>>> sets_;
};

class Store {
  public:
    virtual ~Store() = default;

    // Brings every set up to its newest version. Throws StoreError when the database holds a
    // version newer than the code knows (an older server on a newer database).
    virtual void migrate(const Migrations& migrations) = 0;

    // Runs `work` in one write transaction and returns once it is durably committed; rolled back
    // when it throws (the exception is passed on). Blocks the calling thread for the commit.
    virtual void write_transaction(const std::function<void(Connection&)>& work) = 0;
    // Queues `work` for the writer and returns at once. `done` runs on the writer thread after the
    // commit, in queue order: with nullptr when the work is durably stored, or with the exception
    // that `work` threw or that made the commit fail (nothing of the work is stored then). `done`
    // must be quick and must not use the store; it hands results to other threads.
    //
    // `WorkRuns::repeatable` lets the writer run `work` more than once: it then runs a group of
    // such writes without a savepoint per write (on PostgreSQL a subtransaction each, whose row
    // locks on shared rows pile up as multixacts), and when one of them throws, rolls the whole
    // group back and runs it again with a savepoint per write, so the failed write alone fails.
    // Work marked so must leave nothing behind in memory from a run that was rolled back: it resets
    // or overwrites what it fills, and takes anything once-only (a delivery turn) only once.
    using WriteDone = std::function<void(std::exception_ptr)>;
    enum class WorkRuns { once, repeatable };
    virtual void write_async(std::function<void(Connection&)> work, WriteDone done,
                             WorkRuns runs = WorkRuns::once) = 0;
    // Runs `work` on a read-only connection with a consistent view of the data.
    virtual void read_transaction(const std::function<void(Connection&)>& work) = 0;

    // Ends all use of the database (checkpoints the WAL); later calls throw StoreError.
    virtual void close() = 0;

    virtual std::string_view dialect() const = 0;  // "sqlite", "postgres"

    template <class F>
    auto write(F&& work) -> std::invoke_result_t<F&, Connection&> {
        return run(&Store::write_transaction, std::forward<F>(work));
    }
    template <class F>
    auto read(F&& work) -> std::invoke_result_t<F&, Connection&> {
        return run(&Store::read_transaction, std::forward<F>(work));
    }

  private:
    template <class F>
    auto run(void (Store::*kind)(const std::function<void(Connection&)>&), F&& work)
        -> std::invoke_result_t<F&, Connection&> {
        using R = std::invoke_result_t<F&, Connection&>;
        if constexpr (std::is_void_v<R>) {
            (this->*kind)([&](Connection& c) { work(c); });
        } else {
            std::optional<R> result;
            (this->*kind)([&](Connection& c) { result.emplace(work(c)); });
            return std::move(*result);
        }
    }
};

// How the writer groups writes into one transaction. A group is whatever queued while the writer
// was busy, at most `max_writes`; with a `max_wait` above zero, the writer also waits that long
// for more writes when fewer than `max_writes` are queued (a longer wait for each write, fewer
// commits under a light load).
struct WriteGrouping {
    unsigned max_writes = 512;
    std::chrono::microseconds max_wait{0};
};

// Opens the store named by `url`: "postgres://..." or "postgresql://..." (PostgreSQL; the
// database must exist), "sqlite:PATH" or a plain file path (SQLite; the file is created when
// missing). Throws StoreError with the reason.
std::unique_ptr<Store> open_store(const std::string& url, unsigned reader_connections = 4,
                                  WriteGrouping grouping = {});

}  // namespace morvalen::store
