#pragma once
// What the pooled store needs of a database connection beyond `Connection`: transaction control
// and trusted scripts (migrations). SQLite and PostgreSQL each implement it.
//
// Thread-safety: none; the store hands each connection to one thread at a time.

#include <string>
#include <string_view>

#include "store/store.hpp"

namespace morvalen::store {

class BackendConnection : public Connection {
  public:
    using Connection::execute;
    using Connection::execute_deferred;
    using Connection::query;

    // For trusted, constant SQL only (migrations, transaction control); may hold several
    // statements.
    virtual void exec_script(const std::string& sql) = 0;
    // A statement without values (BEGIN, SAVEPOINT, COMMIT, ...).
    virtual void run(std::string_view sql) { execute(sql, Params{}); }
    // True while a transaction is open. False after a COMMIT, and also after the database ended
    // a transaction on its own (SQLite on disk full or an I/O error; a lost PostgreSQL session),
    // which the group writer must notice.
    virtual bool in_transaction() const = 0;
    // Forgets deferred statements not yet sent (the write they belong to failed before them);
    // returns the first of them ("" when none was waiting).
    virtual std::string drop_deferred() { return {}; }
    // True when statements wait in the connection (`execute_deferred`), not yet sent.
    virtual bool has_deferred() const { return false; }
    // Lets statements over arrays hand their answers over later (`query_row_deferred`), or makes
    // them answer at once.
    virtual void let_results_wait(bool) {}
    // Sends what waits when answers are waited for, and hands them over; throws the first failure
    // among them (or what taking an answer threw).
    virtual void send_deferred() {}
    // True when every statement costs a round trip to the database (a server across a socket),
    // so that the group writer leaves out the ones it can do without.
    virtual bool statements_cost_round_trips() const { return false; }
};

}  // namespace morvalen::store
