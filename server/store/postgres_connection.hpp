#pragma once
// One PostgreSQL session of the store (libpq): the store's `?` placeholders rewritten to `$n`,
// every statement prepared once per session and reused, values sent as text (blobs as bytes),
// results turned into the store's integer/real/text/blob values by column type.
//
// Deferred statements (`execute_deferred`) wait in the connection and go to the server in one
// pipeline with the next statement: one round trip for all of them. When one of them fails, the
// server skips the rest of that pipeline, and the later statement throws the first error.
//
// A session that the server or the network ended is opened again at the start of the next
// transaction (`reconnect_if_broken`); its statements are prepared anew.
//
// Thread-safety: none; the store hands each connection to one thread at a time.

#include <libpq-fe.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/backend_connection.hpp"
#include "store/postgres_sql.hpp"

namespace morvalen::store {

class PostgresConnection final : public BackendConnection {
  public:
    using BackendConnection::execute;
    using BackendConnection::execute_deferred;
    using BackendConnection::query;

    enum class Role { writer, reader };

    // `url`: a libpq connection URI or key=value string. Throws StoreError when the server cannot
    // be reached; the text never holds the password.
    PostgresConnection(std::string url, Role role);
    ~PostgresConnection() override;
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    void exec_script(const std::string& sql) override;
    void run(std::string_view sql) override;
    std::vector<Row> query(std::string_view sql, Params params) override;
    std::int64_t execute(std::string_view sql, Params params) override;
    void execute_deferred(std::string_view sql, Params params) override;
    std::string drop_deferred() override;
    bool in_transaction() const override;
    bool has_deferred() const override { return !deferred_.empty(); }
    void query_row_deferred(std::string_view sql, Params row, const TakeRow& take) override;
    bool results_may_wait() const override { return results_may_wait_; }
    void let_results_wait(bool allowed) override { results_may_wait_ = allowed; }
    void send_deferred() override;
    bool statements_cost_round_trips() const override { return true; }

    // Opens the session again when it was lost; throws StoreError when that fails.
    void reconnect_if_broken();
    // Runs `sql` that opens a transaction, on a new session when the old one turns out lost.
    void begin(const std::string& sql);

  private:
    struct Prepared {
        std::string name;
        int parameters = 0;
    };
    struct Deferred {
        std::string sql;
        std::vector<Value> values;
        // A statement over arrays (`query_row_deferred`): its rows, each answered to its own
        // take; `values` holds the arrays once it is sent. Empty: nobody looks at the outcome.
        std::vector<std::vector<Value>> rows;
        std::vector<TakeRow> row_takes;
        bool wants_rows() const { return !row_takes.empty(); }
    };
    void open();
    void configure();
    // The session's prepared statement for `sql`, prepared now when it is new.
    const Prepared& prepared(std::string_view sql, Params params);
    // Runs a prepared statement; the result is owned by the caller.
    PGresult* run_prepared(std::string_view sql, Params params);
    // Sends the deferred statements, then `sql` (a prepared statement with `params`, or plain
    // text without values when `plain`; none when `sql` is empty), in one pipeline. Returns the
    // result of `sql` (nullptr without one); throws the first error of the pipeline.
    PGresult* run_pipelined(std::string_view sql, Params params, bool plain);

    std::string url_;
    Role role_;
    PGconn* conn_ = nullptr;
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, Prepared, TextHash, std::equal_to<>> statements_;
    std::vector<Deferred> deferred_;
    bool results_may_wait_ = false;
};

}  // namespace morvalen::store
