#pragma once
// The SQLite backend of Store (see store.hpp for the model): WAL journal with full
// synchronisation, one writer thread committing writes in groups, a pool of readers, statements
// prepared once per connection.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/store.hpp"

namespace morvalen::store {

class SqliteConnection;

class SqliteStore final : public Store {
  public:
    SqliteStore(const std::string& path, unsigned reader_connections, WriteGrouping grouping);
    ~SqliteStore() override;

    void migrate(const Migrations& migrations) override;
    void write_transaction(const std::function<void(Connection&)>& work) override;
    void write_async(std::function<void(Connection&)> work, WriteDone done) override;
    void read_transaction(const std::function<void(Connection&)>& work) override;
    void close() override;
    std::string_view dialect() const override { return "sqlite"; }

  private:
    struct Write {
        std::function<void(Connection&)> work;
        WriteDone done;
    };
    void run_writer();
    // Runs one group; fills `outcome` (nullptr: stored) for every write of it.
    void commit_group(std::vector<Write>& group, std::vector<std::exception_ptr>& outcome);

    std::string path_;
    WriteGrouping grouping_;
    // The writer connection: used by the writer thread for groups, and by migrate and close,
    // each under writer_mutex_.
    std::mutex writer_mutex_;
    std::unique_ptr<SqliteConnection> writer_;

    std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    std::deque<Write> queue_;
    bool stopping_ = false;
    std::thread writer_thread_;

    std::mutex readers_mutex_;
    std::condition_variable reader_free_;
    std::vector<std::unique_ptr<SqliteConnection>> idle_readers_;
    unsigned readers_out_ = 0;
    bool closed_ = false;
};

}  // namespace morvalen::store
