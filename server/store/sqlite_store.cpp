#include "store/sqlite_store.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <unordered_map>

namespace morvalen::store {

namespace {

[[noreturn]] void fail(sqlite3* db, int rc, std::string_view what) {
    const std::string text =
        std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    if ((rc & 0xff) == SQLITE_CONSTRAINT)
        throw ConstraintError(text);
    throw StoreError(text);
}

}  // namespace

class SqliteConnection final : public Connection {
  public:
    using Connection::execute;
    using Connection::query;

    SqliteConnection(const std::string& path, bool reader) {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            const std::string text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw StoreError("cannot open database " + path + ": " + text);
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, 5000);
        exec_script("PRAGMA foreign_keys=ON;");
        if (reader) {
            exec_script("PRAGMA query_only=ON;");
        } else {
            // WAL lets readers work while the writer commits. NORMAL sync keeps every committed
            // transaction across a crash of the process; only a power cut can lose the last ones.
            exec_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
        }
    }
    ~SqliteConnection() override {
        for (auto& [_, stmt] : statements_)
            sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // For trusted, constant SQL only (pragmas, migrations, transaction control).
    void exec_script(const std::string& sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
        if (rc != SQLITE_OK) {
            const std::string text = error ? error : sqlite3_errstr(rc);
            sqlite3_free(error);
            if ((rc & 0xff) == SQLITE_CONSTRAINT)
                throw ConstraintError(text);
            throw StoreError(text);
        }
    }

    std::vector<Row> query(std::string_view sql, Params params) override {
        sqlite3_stmt* stmt = prepare(sql, params);
        std::vector<Row> rows;
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW) {
                sqlite3_reset(stmt);
                fail(db_, rc, "query failed");
            }
            const int n = sqlite3_column_count(stmt);
            std::vector<Value> values;
            values.reserve(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i)
                values.push_back(column(stmt, i));
            rows.emplace_back(std::move(values));
        }
        sqlite3_reset(stmt);
        return rows;
    }

    std::int64_t execute(std::string_view sql, Params params) override {
        sqlite3_stmt* stmt = prepare(sql, params);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE)
            fail(db_, rc, "statement failed");
        return sqlite3_changes64(db_);
    }

    sqlite3* handle() { return db_; }

  private:
    sqlite3_stmt* prepare(std::string_view sql, Params params) {
        auto it = statements_.find(std::string(sql));
        if (it == statements_.end()) {
            sqlite3_stmt* stmt = nullptr;
            const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
            if (rc != SQLITE_OK)
                fail(db_, rc, "cannot prepare statement");
            it = statements_.emplace(std::string(sql), stmt).first;
        }
        sqlite3_stmt* stmt = it->second;
        sqlite3_clear_bindings(stmt);
        if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(stmt))
            throw StoreError("statement expects " +
                             std::to_string(sqlite3_bind_parameter_count(stmt)) + " values, got " +
                             std::to_string(params.size()));
        for (std::size_t i = 0; i < params.size(); ++i)
            bind(stmt, static_cast<int>(i + 1), params[i]);
        return stmt;
    }

    void bind(sqlite3_stmt* stmt, int index, const Value& value) {
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(value)) {
            rc = sqlite3_bind_null(stmt, index);
        } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(stmt, index, *i);
        } else if (const auto* d = std::get_if<double>(&value)) {
            rc = sqlite3_bind_double(stmt, index, *d);
        } else if (const auto* s = std::get_if<std::string>(&value)) {
            rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        } else if (const auto* b = std::get_if<Blob>(&value)) {
            rc = sqlite3_bind_blob64(stmt, index, b->data(), b->size(), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            fail(db_, rc, "cannot bind value");
    }

    static Value column(sqlite3_stmt* stmt, int i) {
        switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER:
                return std::int64_t{sqlite3_column_int64(stmt, i)};
            case SQLITE_FLOAT:
                return sqlite3_column_double(stmt, i);
            case SQLITE_TEXT: {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
            }
            case SQLITE_BLOB: {
                const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
                return Blob(p, p + sqlite3_column_bytes(stmt, i));
            }
            default:
                return nullptr;
        }
    }

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

SqliteStore::SqliteStore(const std::string& path, unsigned reader_connections) : path_(path) {
    writer_ = std::make_unique<SqliteConnection>(path, false);
    // The database holds password hashes and tokens: owner only.
    ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
    for (unsigned i = 0; i < std::max(1u, reader_connections); ++i)
        idle_readers_.push_back(std::make_unique<SqliteConnection>(path, true));
}

SqliteStore::~SqliteStore() {
    try {
        close();
    } catch (...) {
    }
}

void SqliteStore::migrate(const Migrations& migrations) {
    const std::lock_guard lock(writer_mutex_);
    if (!writer_)
        throw StoreError("the store is closed");
    writer_->exec_script(
        "CREATE TABLE IF NOT EXISTS schema_migrations ("
        " set_name TEXT NOT NULL, version INTEGER NOT NULL, name TEXT NOT NULL,"
        " applied_at INTEGER NOT NULL, PRIMARY KEY (set_name, version))");
    for (const auto& [set, steps] : migrations.sets()) {
        const auto rows = writer_->query(
            "SELECT COALESCE(MAX(version), 0) FROM schema_migrations WHERE set_name = ?", {set});
        const std::int64_t current = rows.front().integer(0);
        const std::int64_t newest = steps.empty() ? 0 : steps.back().version;
        if (current > newest)
            throw StoreError("the database has schema version " + std::to_string(current) +
                             " of \"" + set + "\", newer than this server knows (" +
                             std::to_string(newest) + "); run a newer morvalen-server");
        for (const auto& step : steps) {
            if (step.version <= current)
                continue;
            writer_->exec_script("BEGIN IMMEDIATE");
            try {
                writer_->exec_script(step.sql);
                writer_->execute(
                    "INSERT INTO schema_migrations (set_name, version, name, applied_at)"
                    " VALUES (?, ?, ?, strftime('%s','now'))",
                    {set, std::int64_t{step.version}, step.name});
                writer_->exec_script("COMMIT");
            } catch (const StoreError& e) {
                writer_->exec_script("ROLLBACK");
                throw StoreError("migration " + set + "/" + std::to_string(step.version) + " (" +
                                 step.name + ") failed: " + e.what());
            }
        }
    }
}

void SqliteStore::write_transaction(const std::function<void(Connection&)>& work) {
    const std::lock_guard lock(writer_mutex_);
    if (!writer_)
        throw StoreError("the store is closed");
    writer_->exec_script("BEGIN IMMEDIATE");
    try {
        work(*writer_);
    } catch (...) {
        try {
            writer_->exec_script("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
    writer_->exec_script("COMMIT");
}

void SqliteStore::read_transaction(const std::function<void(Connection&)>& work) {
    std::unique_ptr<SqliteConnection> reader;
    {
        std::unique_lock lock(readers_mutex_);
        reader_free_.wait(lock, [&] { return closed_ || !idle_readers_.empty(); });
        if (closed_)
            throw StoreError("the store is closed");
        reader = std::move(idle_readers_.back());
        idle_readers_.pop_back();
        ++readers_out_;
    }
    const auto give_back = [&] {
        const std::lock_guard lock(readers_mutex_);
        idle_readers_.push_back(std::move(reader));
        --readers_out_;
        reader_free_.notify_all();
    };
    try {
        reader->exec_script("BEGIN");
        try {
            work(*reader);
        } catch (...) {
            reader->exec_script("ROLLBACK");
            throw;
        }
        reader->exec_script("COMMIT");
    } catch (...) {
        give_back();
        throw;
    }
    give_back();
}

void SqliteStore::close() {
    {
        std::unique_lock lock(readers_mutex_);
        if (closed_)
            return;
        closed_ = true;
        reader_free_.notify_all();
        reader_free_.wait(lock, [&] { return readers_out_ == 0; });
        idle_readers_.clear();
    }
    const std::lock_guard lock(writer_mutex_);
    if (writer_) {
        writer_->exec_script("PRAGMA wal_checkpoint(TRUNCATE)");
        writer_.reset();
    }
}

}  // namespace morvalen::store
