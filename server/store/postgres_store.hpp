#pragma once
// The PostgreSQL backend of Store (see store.hpp for the model), on the same group writer and
// reader pool as SQLite: one writer session commits the queued writes in groups (each write in a
// savepoint, synchronous_commit on, answered after COMMIT), reader sessions read in REPEATABLE
// READ snapshots.
//
// Every write transaction first takes one transaction-level advisory lock, so writes run one at a
// time across every server on the database, as they do on SQLite: the callers' read-then-write
// steps (the next sequence number of a conversation, a unique number) need no retry loop.

#include <string>

#include "store/pooled_store.hpp"

namespace morvalen::store {

class PostgresStore final : public PooledStore {
  public:
    // `url`: "postgres://user@host:port/database?..." (libpq's URI; a password is better given
    // in PGPASSWORD or ~/.pgpass than in the URL).
    PostgresStore(const std::string& url, unsigned reader_connections, WriteGrouping grouping);
    ~PostgresStore() override;

    std::string_view dialect() const override { return "postgres"; }

  private:
    void begin_write(BackendConnection& c) override;
    void begin_read(BackendConnection& c) override;
};

}  // namespace morvalen::store
