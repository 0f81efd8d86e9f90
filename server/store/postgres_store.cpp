#include "store/postgres_store.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "store/postgres_connection.hpp"

namespace morvalen::store {

namespace {

// The advisory lock key every write transaction holds ("mvln" in ASCII).
constexpr const char* kBeginWrite = "BEGIN; SELECT pg_advisory_xact_lock(1836479598)";
constexpr const char* kBeginRead = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

void warn_about_collation(PostgresConnection& c) {
    // Text sorts by the database's collation; SQLite compares bytes. Lists ordered by text
    // (member lists, reactions) come out the same only with the C collation.
    const auto row =
        c.query_one("SELECT datcollate FROM pg_database WHERE datname = current_database()", {});
    const std::string collation = row ? row->text(0) : std::string();
    if (collation != "C" && collation != "POSIX")
        spdlog::warn(
            "store: the database sorts text by the collation \"{}\"; create it with "
            "LC_COLLATE 'C' (TEMPLATE template0) so that lists sort by bytes as on SQLite",
            collation);
}

}  // namespace

PostgresStore::PostgresStore(const std::string& url, unsigned reader_connections,
                             WriteGrouping grouping)
    : PooledStore(grouping) {
    auto writer = std::make_unique<PostgresConnection>(url, PostgresConnection::Role::writer);
    warn_about_collation(*writer);
    std::vector<std::unique_ptr<BackendConnection>> readers;
    for (unsigned i = 0; i < std::max(1u, reader_connections); ++i)
        readers.push_back(
            std::make_unique<PostgresConnection>(url, PostgresConnection::Role::reader));
    start(std::move(writer), std::move(readers));
}

PostgresStore::~PostgresStore() {
    try {
        close();
    } catch (...) {
    }
}

void PostgresStore::begin_write(BackendConnection& c) {
    static_cast<PostgresConnection&>(c).begin(kBeginWrite);
}

void PostgresStore::begin_read(BackendConnection& c) {
    static_cast<PostgresConnection&>(c).begin(kBeginRead);
}

}  // namespace morvalen::store
