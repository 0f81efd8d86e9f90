#include "store/sqlite_connection.hpp"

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

SqliteConnection::SqliteConnection(const std::string& path, Role role) {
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
    if (role == Role::reader) {
        exec_script("PRAGMA query_only=ON;");
    } else {
        // WAL lets readers work while the writer commits. FULL makes every COMMIT wait until the
        // log is on the disk: an answer that says "stored" survives a power cut, not only a crash
        // of the process. The cost of that wait is shared by grouping writes (sqlite_store.cpp).
        exec_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    }
}

SqliteConnection::~SqliteConnection() {
    for (auto& [_, stmt] : statements_)
        sqlite3_finalize(stmt);
    sqlite3_close(db_);
}

void SqliteConnection::exec_script(const std::string& sql) {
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

std::vector<Row> SqliteConnection::query(std::string_view sql, Params params) {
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

std::int64_t SqliteConnection::execute(std::string_view sql, Params params) {
    sqlite3_stmt* stmt = prepare(sql, params);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE)
        fail(db_, rc, "statement failed");
    return sqlite3_changes64(db_);
}

sqlite3_stmt* SqliteConnection::prepare(std::string_view sql, Params params) {
    auto it = statements_.find(sql);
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
        throw StoreError("statement expects " + std::to_string(sqlite3_bind_parameter_count(stmt)) +
                         " values, got " + std::to_string(params.size()));
    for (std::size_t i = 0; i < params.size(); ++i)
        bind(stmt, static_cast<int>(i + 1), params[i]);
    return stmt;
}

void SqliteConnection::bind(sqlite3_stmt* stmt, int index, const Value& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
        rc = sqlite3_bind_null(stmt, index);
    } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(stmt, index, *i);
    } else if (const auto* d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(stmt, index, *d);
    } else if (const auto* s = std::get_if<std::string>(&value)) {
        rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* b = std::get_if<Blob>(&value)) {
        rc = sqlite3_bind_blob64(stmt, index, b->data(), b->size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK)
        fail(db_, rc, "cannot bind value");
}

Value SqliteConnection::column(sqlite3_stmt* stmt, int i) {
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

}  // namespace morvalen::store
