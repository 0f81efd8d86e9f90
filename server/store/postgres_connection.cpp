#include "store/postgres_connection.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace morvalen::store {

namespace {

// Type OIDs of the built-in types the store reads (pg_type.dat); every other type reads as text.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701, kNumeric = 1700;

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Only the primary message and the SQLSTATE: the detail line of a constraint error quotes the
// refused values (addresses, tokens), which must not reach the logs.
[[noreturn]] void fail(PGconn* conn, const PGresult* result, std::string_view what) {
    std::string sqlstate;
    std::string message;
    if (result) {
        if (const char* s = PQresultErrorField(result, PG_DIAG_SQLSTATE))
            sqlstate = s;
        if (const char* m = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY))
            message = m;
    }
    if (message.empty())
        message = trimmed(PQerrorMessage(conn));
    std::string text = std::string(what) + ": " + message;
    if (!sqlstate.empty())
        text += " (SQLSTATE " + sqlstate + ")";
    if (sqlstate.starts_with("23"))  // integrity constraint violation
        throw ConstraintError(text);
    throw StoreError(text);
}

bool succeeded(const PGresult* r) {
    const auto status = PQresultStatus(r);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::int64_t parse_integer(const char* text, int length) {
    std::int64_t v = 0;
    std::from_chars(text, text + length, v);
    return v;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    throw StoreError("malformed bytea value from the database");
}

Value cell(const PGresult* r, int row, int column) {
    if (PQgetisnull(r, row, column))
        return nullptr;
    const char* text = PQgetvalue(r, row, column);
    const int length = PQgetlength(r, row, column);
    switch (PQftype(r, column)) {
        case kInt2:
        case kInt4:
        case kInt8:
        case kOid:
            return parse_integer(text, length);
        case kBool:
            return std::int64_t{text[0] == 't' ? 1 : 0};
        case kFloat4:
        case kFloat8:
            return std::strtod(text, nullptr);
        case kNumeric: {
            // SUM over BIGINT is NUMERIC: whole numbers stay integers, as SQLite gives them.
            const std::string_view v(text, static_cast<std::size_t>(length));
            if (v.find_first_of(".eEN") == std::string_view::npos)
                return parse_integer(text, length);
            return std::strtod(text, nullptr);
        }
        case kBytea: {
            // Text form: "\x" and two hex digits per byte.
            if (length < 2 || text[0] != '\\' || text[1] != 'x')
                throw StoreError("malformed bytea value from the database");
            Blob bytes;
            bytes.reserve(static_cast<std::size_t>(length - 2) / 2);
            for (int i = 2; i + 1 < length; i += 2)
                bytes.push_back(
                    static_cast<std::uint8_t>(hex_digit(text[i]) * 16 + hex_digit(text[i + 1])));
            return bytes;
        }
        default:
            return std::string(text, static_cast<std::size_t>(length));
    }
}

void quiet_notices(void*, const char* message) {
    spdlog::debug("postgres: {}", trimmed(message));
}

std::vector<Row> rows_of(const PGresult* result) {
    const int rows = PQntuples(result);
    const int columns = PQnfields(result);
    std::vector<Row> out;
    out.reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        std::vector<Value> values;
        values.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c)
            values.push_back(cell(result, r, c));
        out.emplace_back(std::move(values));
    }
    return out;
}

// The values of one column of `rows` as PostgreSQL's array input reads them: elements quoted, a
// backslash before a quote or backslash inside, NULL unquoted.
std::string array_text(const std::vector<std::vector<Value>>& rows, std::size_t column) {
    std::string out = "{";
    for (const auto& row : rows) {
        if (out.size() > 1)
            out += ',';
        const Value& v = row[column];
        if (const auto* x = std::get_if<std::int64_t>(&v)) {
            out += std::to_string(*x);
        } else if (const auto* d = std::get_if<double>(&v)) {
            char buffer[32];
            out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, *d).ptr);
        } else if (const auto* s = std::get_if<std::string>(&v)) {
            if (s->find('\0') != std::string::npos)
                throw StoreError("text with a zero byte cannot be stored");
            out += '"';
            for (const char c : *s) {
                if (c == '"' || c == '\\')
                    out += '\\';
                out += c;
            }
            out += '"';
        } else if (std::holds_alternative<std::nullptr_t>(v)) {
            out += "NULL";
        } else {
            throw StoreError("bytes cannot go into an array of values");
        }
    }
    return out + "}";
}

// One array per column of `rows`, which must all have the same number of values.
std::vector<Value> arrays_of(const std::vector<std::vector<Value>>& rows) {
    const std::size_t columns = rows.empty() ? 0 : rows.front().size();
    for (const auto& row : rows) {
        if (row.size() != columns)
            throw StoreError("the rows of a statement over arrays differ in length");
    }
    std::vector<Value> arrays;
    arrays.reserve(columns);
    for (std::size_t c = 0; c < columns; ++c)
        arrays.emplace_back(array_text(rows, c));
    return arrays;
}

}  // namespace

std::string postgres_placeholders(std::string_view sql, int& count) {
    std::string out;
    out.reserve(sql.size() + 16);
    int sequential = 0;
    int highest = 0;
    std::size_t i = 0;
    const auto copy_until = [&](std::string_view end) {
        const auto stop = sql.find(end, i);
        const auto last = stop == std::string_view::npos ? sql.size() : stop + end.size();
        out.append(sql.substr(i, last - i));
        i = last;
    };
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            // A doubled quote inside ends one quoted run and starts the next: same result.
            out.push_back(c);
            ++i;
            copy_until(std::string_view(&sql[i - 1], 1));
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            copy_until("\n");
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            copy_until("*/");
        } else if (c == '?') {
            ++i;
            std::size_t digits = 0;
            while (i + digits < sql.size() && sql[i + digits] >= '0' && sql[i + digits] <= '9')
                ++digits;
            int n = 0;
            if (digits > 0) {
                std::from_chars(&sql[i], &sql[i] + digits, n);
                i += digits;
            } else {
                n = ++sequential;
            }
            highest = std::max(highest, n);
            out += '$';
            out += std::to_string(n);
        } else {
            out.push_back(c);
            ++i;
        }
    }
    count = highest;
    return out;
}

PostgresConnection::PostgresConnection(std::string url, Role role)
    : url_(std::move(url)), role_(role) {
    open();
}

PostgresConnection::~PostgresConnection() {
    if (conn_)
        PQfinish(conn_);
}

void PostgresConnection::open() {
    conn_ = PQconnectdb(url_.c_str());
    if (!conn_)
        throw StoreError("cannot connect to PostgreSQL: out of memory");
    if (PQstatus(conn_) != CONNECTION_OK) {
        const std::string why = trimmed(PQerrorMessage(conn_));
        PQfinish(conn_);
        conn_ = nullptr;
        throw StoreError("cannot connect to PostgreSQL: " + why);
    }
    configure();
}

void PostgresConnection::configure() {
    PQsetNoticeProcessor(conn_, quiet_notices, nullptr);
    // Every COMMIT waits for the write-ahead log on the disk, whatever the server's default:
    // an answer that says "stored" must survive a crash of the database machine.
    exec_script(role_ == Role::writer
                    ? "SET synchronous_commit = on; SET client_min_messages = warning"
                    : "SET default_transaction_read_only = on; SET client_min_messages = warning");
}

void PostgresConnection::reconnect_if_broken() {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK)
        return;
    spdlog::warn("store: the PostgreSQL session was lost; connecting again");
    statements_.clear();
    if (conn_) {
        PQreset(conn_);
        if (PQstatus(conn_) != CONNECTION_OK)
            throw StoreError("cannot connect to PostgreSQL again: " +
                             trimmed(PQerrorMessage(conn_)));
        configure();
    } else {
        open();
    }
    spdlog::info("store: connected to PostgreSQL again");
}

void PostgresConnection::begin(const std::string& sql) {
    reconnect_if_broken();
    try {
        exec_script(sql);
    } catch (const StoreError&) {
        // A restarted server shows only on the next use of the session: try once more on a new
        // one. A running transaction cannot be lost here, none is open.
        if (PQstatus(conn_) == CONNECTION_OK)
            throw;
        reconnect_if_broken();
        exec_script(sql);
    }
}

void PostgresConnection::exec_script(const std::string& sql) {
    if (!deferred_.empty())
        run_pipelined({}, {}, true);  // a script of several statements cannot join a pipeline
    const Result result(PQexec(conn_, sql.c_str()));
    if (!result || !succeeded(result.get()))
        fail(conn_, result.get(), "statement failed");
}

void PostgresConnection::run(std::string_view sql) {
    const Result result(deferred_.empty() ? PQexec(conn_, std::string(sql).c_str())
                                          : run_pipelined(sql, {}, true));
    if (!result || !succeeded(result.get()))
        fail(conn_, result.get(), "statement failed");
    // COMMIT of a transaction that had failed answers ROLLBACK, not an error: it stored nothing.
    if (sql == "COMMIT" && std::string_view(PQcmdStatus(result.get())) != "COMMIT")
        throw StoreError("the transaction was rolled back, not committed");
}

bool PostgresConnection::in_transaction() const {
    switch (PQtransactionStatus(conn_)) {
        case PQTRANS_ACTIVE:
        case PQTRANS_INTRANS:
        case PQTRANS_INERROR:
            return true;
        default:  // idle, or the session is gone and its transaction with it
            return false;
    }
}

const PostgresConnection::Prepared& PostgresConnection::prepared(std::string_view sql,
                                                                 Params params) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        Prepared p;
        const std::string text = postgres_placeholders(sql, p.parameters);
        if (static_cast<std::size_t>(p.parameters) != params.size())
            throw StoreError("statement expects " + std::to_string(p.parameters) + " values, got " +
                             std::to_string(params.size()));
        // Integers, reals and blobs are declared; text and NULL take the type their place in
        // the statement calls for (a CITEXT column, a BIGINT, ...).
        std::vector<Oid> types(params.size(), 0);
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (std::holds_alternative<std::int64_t>(params[i]))
                types[i] = kInt8;
            else if (std::holds_alternative<double>(params[i]))
                types[i] = kFloat8;
            else if (std::holds_alternative<Blob>(params[i]))
                types[i] = kBytea;
        }
        p.name = "s" + std::to_string(statements_.size() + 1);
        const Result done(PQprepare(conn_, p.name.c_str(), text.c_str(), p.parameters,
                                    types.empty() ? nullptr : types.data()));
        if (!done || !succeeded(done.get()))
            fail(conn_, done.get(), "cannot prepare statement");
        it = statements_.emplace(std::string(sql), std::move(p)).first;
    }
    if (static_cast<std::size_t>(it->second.parameters) != params.size())
        throw StoreError("statement expects " + std::to_string(it->second.parameters) +
                         " values, got " + std::to_string(params.size()));
    return it->second;
}

namespace {

// The values of one statement as libpq takes them. Text values point into their Value (a
// std::string's data() ends with the zero libpq needs); numbers are written out here.
struct Bound {
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;
    std::vector<std::string> texts;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;

    explicit Bound(Params params)
        : texts(params.size()),
          values(params.size(), nullptr),
          lengths(params.size(), 0),
          formats(params.size(), 0) {
        for (std::size_t i = 0; i < params.size(); ++i) {
            const Value& v = params[i];
            if (const auto* x = std::get_if<std::int64_t>(&v)) {
                texts[i] = std::to_string(*x);
            } else if (const auto* d = std::get_if<double>(&v)) {
                char buffer[32];
                const auto end = std::to_chars(buffer, buffer + sizeof buffer, *d).ptr;
                texts[i].assign(buffer, end);
            } else if (const auto* s = std::get_if<std::string>(&v)) {
                // Text goes as a C string, and PostgreSQL text has no zero byte: refuse rather
                // than store a cut value.
                if (s->find('\0') != std::string::npos)
                    throw StoreError("text with a zero byte cannot be stored");
                values[i] = s->data();
                lengths[i] = static_cast<int>(s->size());
                continue;
            } else if (const auto* b = std::get_if<Blob>(&v)) {
                values[i] = reinterpret_cast<const char*>(b->data());
                lengths[i] = static_cast<int>(b->size());
                formats[i] = 1;
                continue;
            } else {
                continue;  // NULL
            }
            values[i] = texts[i].c_str();
            lengths[i] = static_cast<int>(texts[i].size());
        }
    }
    int count() const { return static_cast<int>(values.size()); }
};

}  // namespace

PGresult* PostgresConnection::run_prepared(std::string_view sql, Params params) {
    if (!deferred_.empty())
        return run_pipelined(sql, params, false);
    const auto& statement = prepared(sql, params);
    const Bound bound(params);
    PGresult* result =
        PQexecPrepared(conn_, statement.name.c_str(), bound.count(), bound.values.data(),
                       bound.lengths.data(), bound.formats.data(), 0);
    if (!result || !succeeded(result)) {
        const Result owned(result);
        fail(conn_, result, "statement failed");
    }
    return result;
}

void PostgresConnection::execute_deferred(std::string_view sql, Params params) {
    deferred_.push_back(
        {std::string(sql), std::vector<Value>(params.begin(), params.end()), {}, {}});
}

void PostgresConnection::query_row_deferred(std::string_view sql, Params row, const TakeRow& take) {
    if (!results_may_wait_) {
        const auto arrays = arrays_of({std::vector<Value>(row.begin(), row.end())});
        auto rows = query(sql, arrays);
        if (rows.size() != 1)
            throw StoreError("a statement over arrays answered " + std::to_string(rows.size()) +
                             " rows for one");
        take(std::move(rows.front()));
        return;
    }
    if (deferred_.empty() || deferred_.back().row_takes.empty() || deferred_.back().sql != sql)
        deferred_.push_back({std::string(sql), {}, {}, {}});
    auto& d = deferred_.back();
    d.rows.emplace_back(row.begin(), row.end());
    d.row_takes.push_back(take);
}

void PostgresConnection::send_deferred() {
    // Statements nobody waits for may as well go with the commit.
    if (std::any_of(deferred_.begin(), deferred_.end(),
                    [](const Deferred& d) { return d.wants_rows(); }))
        const Result none(run_pipelined({}, {}, true));
}

std::string PostgresConnection::drop_deferred() {
    std::string first = deferred_.empty() ? std::string() : std::move(deferred_.front().sql);
    deferred_.clear();
    return first;
}

PGresult* PostgresConnection::run_pipelined(std::string_view sql, Params params, bool plain) {
    // Taken out first: whatever happens below, none of them is sent twice.
    auto pending = std::move(deferred_);
    deferred_.clear();
    // Everything that can fail on this side happens before the pipeline starts: preparing (a
    // round trip, the first time the session sees a statement) and binding the values.
    struct Command {
        Command(const Prepared* s, Params values) : statement(s), bound(values) {}
        const Prepared* statement;  // nullptr: plain text
        Bound bound;                // points into itself: built in place, never moved (a deque)
    };
    std::deque<Command> commands;
    for (auto& d : pending) {
        if (!d.row_takes.empty())
            d.values = arrays_of(d.rows);
        commands.emplace_back(&prepared(d.sql, d.values), d.values);
    }
    const bool has_main = !sql.empty();
    if (has_main)
        commands.emplace_back(plain ? nullptr : &prepared(sql, params), plain ? Params{} : params);
    const std::string main_text = has_main && plain ? std::string(sql) : std::string();

    if (PQenterPipelineMode(conn_) == 0)
        fail(conn_, nullptr, "cannot start a pipeline");
    std::size_t sent = 0;
    for (const auto& c : commands) {
        const int ok = c.statement
                           ? PQsendQueryPrepared(conn_, c.statement->name.c_str(), c.bound.count(),
                                                 c.bound.values.data(), c.bound.lengths.data(),
                                                 c.bound.formats.data(), 0)
                           : PQsendQueryParams(conn_, main_text.c_str(), 0, nullptr, nullptr,
                                               nullptr, nullptr, 0);
        if (ok == 0)
            break;
        ++sent;
    }
    std::exception_ptr error;
    const auto note_error = [&](const PGresult* r) {
        if (error)
            return;
        try {
            fail(conn_, r, "statement failed");
        } catch (...) {
            error = std::current_exception();
        }
    };
    if (sent < commands.size())
        note_error(nullptr);
    Result main_result;
    // The answers of statements over arrays (by their place in `pending`), handed over once the
    // pipeline is done.
    std::vector<std::pair<std::size_t, std::vector<Row>>> taken;
    bool lost = PQpipelineSync(conn_) == 0;
    // Each command answers with its result and then a null; an error makes the server skip the
    // rest up to the sync point, which libpq answers as "aborted".
    for (std::size_t i = 0; i < sent && !lost; ++i) {
        Result r(PQgetResult(conn_));
        if (!r) {
            lost = true;
            break;
        }
        const auto status = PQresultStatus(r.get());
        if (status == PGRES_PIPELINE_ABORTED) {
            // skipped after an earlier error
        } else if (!succeeded(r.get())) {
            note_error(r.get());
        } else if (has_main && i + 1 == commands.size()) {
            main_result = std::move(r);
        } else if (i < pending.size() && pending[i].wants_rows()) {
            taken.emplace_back(i, rows_of(r.get()));
        }
        while (const Result rest{PQgetResult(conn_)}) {
        }
    }
    if (!lost) {
        const Result sync(PQgetResult(conn_));
        lost = !sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC;
    }
    if (lost)
        note_error(nullptr);
    if (PQexitPipelineMode(conn_) == 0) {
        while (const Result rest{PQgetResult(conn_)}) {
        }
        if (PQexitPipelineMode(conn_) == 0 && PQstatus(conn_) == CONNECTION_OK)
            note_error(nullptr);
    }
    if (error)
        std::rethrow_exception(error);
    for (auto& [i, rows] : taken) {
        const auto& d = pending[i];
        if (rows.size() != d.row_takes.size())
            throw StoreError("a statement over arrays answered " + std::to_string(rows.size()) +
                             " rows for " + std::to_string(d.row_takes.size()));
        for (std::size_t r = 0; r < rows.size(); ++r)
            d.row_takes[r](std::move(rows[r]));
    }
    return main_result.release();
}

std::vector<Row> PostgresConnection::query(std::string_view sql, Params params) {
    const Result result(run_prepared(sql, params));
    return rows_of(result.get());
}

std::int64_t PostgresConnection::execute(std::string_view sql, Params params) {
    const Result result(run_prepared(sql, params));
    const char* changed = PQcmdTuples(result.get());
    return changed && *changed ? parse_integer(changed, static_cast<int>(std::strlen(changed))) : 0;
}

}  // namespace morvalen::store
