#pragma once
// One SQLite connection of the store: prepared statements cached per connection, bound values
// only. The writer connection runs in WAL mode with full synchronisation, so a COMMIT that
// returns has reached the disk; readers are query-only.
//
// Thread-safety: none; the store hands each connection to one thread at a time.

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/backend_connection.hpp"

namespace morvalen::store {

class SqliteConnection final : public BackendConnection {
  public:
    using BackendConnection::execute;
    using BackendConnection::query;

    enum class Role { writer, reader };

    SqliteConnection(const std::string& path, Role role);
    ~SqliteConnection() override;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // For trusted, constant SQL only (pragmas, migrations, transaction control).
    void exec_script(const std::string& sql) override;

    std::vector<Row> query(std::string_view sql, Params params) override;
    std::int64_t execute(std::string_view sql, Params params) override;
    // False after a COMMIT, or after SQLite rolled a transaction back on its own (disk full,
    // I/O error).
    bool in_transaction() const override { return sqlite3_get_autocommit(db_) == 0; }

  private:
    sqlite3_stmt* prepare(std::string_view sql, Params params);
    void bind(sqlite3_stmt* stmt, int index, const Value& value);
    static Value column(sqlite3_stmt* stmt, int i);

    sqlite3* db_ = nullptr;
    // Keyed by the SQL text; heterogeneous lookup so a hot statement costs no string copy.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> statements_;
};

}  // namespace morvalen::store
