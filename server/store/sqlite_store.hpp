#pragma once
// The SQLite backend of Store (see store.hpp for the model): WAL journal with full
// synchronisation, one writer connection that takes the write lock at the start of each group
// (BEGIN IMMEDIATE), a pool of query-only readers.

#include <string>

#include "store/pooled_store.hpp"

namespace morvalen::store {

class SqliteStore final : public PooledStore {
  public:
    SqliteStore(const std::string& path, unsigned reader_connections, WriteGrouping grouping);
    ~SqliteStore() override;

    std::string_view dialect() const override { return "sqlite"; }

  private:
    void begin_write(BackendConnection& c) override;
    void begin_read(BackendConnection& c) override;
    void before_close(BackendConnection& writer) override;
};

}  // namespace morvalen::store
