#pragma once
// The SQLite backend of Store (see store.hpp for the model): WAL journal, one serialised writer,
// a pool of readers, statements prepared once per connection.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/store.hpp"

namespace morvalen::store {

class SqliteConnection;

class SqliteStore final : public Store {
  public:
    SqliteStore(const std::string& path, unsigned reader_connections);
    ~SqliteStore() override;

    void migrate(const Migrations& migrations) override;
    void write_transaction(const std::function<void(Connection&)>& work) override;
    void read_transaction(const std::function<void(Connection&)>& work) override;
    void close() override;
    std::string_view dialect() const override { return "sqlite"; }

  private:
    std::string path_;
    std::mutex writer_mutex_;
    std::unique_ptr<SqliteConnection> writer_;
    std::mutex readers_mutex_;
    std::condition_variable reader_free_;
    std::vector<std::unique_ptr<SqliteConnection>> idle_readers_;
    unsigned readers_out_ = 0;
    bool closed_ = false;
};

}  // namespace morvalen::store
