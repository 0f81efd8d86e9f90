#pragma once
// The part of a Store that does not depend on the database engine (see store.hpp for the model):
// one writer thread that commits the queued writes in groups, each write in a savepoint of its
// own; a pool of reader connections; versioned migrations. A backend (SQLite, PostgreSQL) opens
// the connections and says how a write or read transaction begins.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "store/backend_connection.hpp"
#include "store/store.hpp"

namespace morvalen::store {

class PooledStore : public Store {
  public:
    ~PooledStore() override;

    void migrate(const Migrations& migrations) final;
    void write_transaction(const std::function<void(Connection&)>& work) final;
    void write_async(std::function<void(Connection&)> work, WriteDone done,
                     WorkRuns runs = WorkRuns::once) final;
    void read_transaction(const std::function<void(Connection&)>& work) final;
    // Answers every queued write, then ends the connections (after `before_close`). A backend
    // calls it from its own destructor, while its hooks still exist.
    void close() final;

  protected:
    explicit PooledStore(WriteGrouping grouping);
    // Called once by the backend's constructor when its connections are open; starts the writer.
    void start(std::unique_ptr<BackendConnection> writer,
               std::vector<std::unique_ptr<BackendConnection>> readers);

    // Opens the write transaction of a group or of a migration step.
    virtual void begin_write(BackendConnection& c) = 0;
    // Opens a read-only transaction that sees one consistent snapshot.
    virtual void begin_read(BackendConnection& c) = 0;
    // Last use of the writer connection before it is closed.
    virtual void before_close(BackendConnection&) {}

  private:
    struct Write {
        std::function<void(Connection&)> work;
        WriteDone done;
        WorkRuns runs = WorkRuns::once;
    };
    void run_writer();
    // Runs one group; fills `outcome` (nullptr: stored) for every write of it.
    void commit_group(std::vector<Write>& group, std::vector<std::exception_ptr>& outcome);
    // Runs a group of repeatable writes in one transaction without savepoints. False when a write
    // failed before the commit: nothing of the group was kept, and it must run the careful way.
    bool commit_group_at_once(std::vector<Write>& group, std::vector<std::exception_ptr>& outcome);
    // Each write in a savepoint of its own, so that one failing write fails alone.
    void commit_group_carefully(std::vector<Write>& group,
                                std::vector<std::exception_ptr>& outcome);

    WriteGrouping grouping_;
    // The writer connection: used by the writer thread for groups, and by migrate and close,
    // each under writer_mutex_.
    std::mutex writer_mutex_;
    std::unique_ptr<BackendConnection> writer_;

    std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    std::deque<Write> queue_;
    bool stopping_ = false;
    std::thread writer_thread_;

    std::mutex readers_mutex_;
    std::condition_variable reader_free_;
    std::vector<std::unique_ptr<BackendConnection>> idle_readers_;
    unsigned readers_out_ = 0;
    bool closed_ = false;
};

}  // namespace morvalen::store
