#include "store/sqlite_store.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "store/sqlite_connection.hpp"

namespace morvalen::store {

SqliteStore::SqliteStore(const std::string& path, unsigned reader_connections,
                         WriteGrouping grouping)
    : PooledStore(grouping) {
    auto writer = std::make_unique<SqliteConnection>(path, SqliteConnection::Role::writer);
    // The database holds password hashes and tokens: owner only.
    ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
    std::vector<std::unique_ptr<BackendConnection>> readers;
    for (unsigned i = 0; i < std::max(1u, reader_connections); ++i)
        readers.push_back(std::make_unique<SqliteConnection>(path, SqliteConnection::Role::reader));
    start(std::move(writer), std::move(readers));
}

SqliteStore::~SqliteStore() {
    try {
        close();
    } catch (...) {
    }
}

void SqliteStore::begin_write(BackendConnection& c) {
    // Takes the write lock now rather than at the first write, so a group never fails half-way
    // on a lock another process holds.
    c.run("BEGIN IMMEDIATE");
}

void SqliteStore::begin_read(BackendConnection& c) {
    c.run("BEGIN");
}

void SqliteStore::before_close(BackendConnection& writer) {
    writer.exec_script("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace morvalen::store
