#include "store/store.hpp"

#include "store/postgres_store.hpp"
#include "store/sqlite_store.hpp"

namespace morvalen::store {

namespace {
[[noreturn]] void mismatch(std::size_t i, const char* wanted) {
    throw StoreError("column " + std::to_string(i) + " is not " + wanted);
}
}  // namespace

void Connection::query_row_deferred(std::string_view, Params, const TakeRow&) {
    throw StoreError("statements over arrays need PostgreSQL");
}

bool Row::is_null(std::size_t i) const {
    return std::holds_alternative<std::nullptr_t>(values_.at(i));
}

std::int64_t Row::integer(std::size_t i) const {
    const auto& v = values_.at(i);
    if (const auto* p = std::get_if<std::int64_t>(&v))
        return *p;
    if (std::holds_alternative<std::nullptr_t>(v))
        return 0;
    mismatch(i, "an integer");
}

double Row::real(std::size_t i) const {
    const auto& v = values_.at(i);
    if (const auto* p = std::get_if<double>(&v))
        return *p;
    if (const auto* p = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*p);
    if (std::holds_alternative<std::nullptr_t>(v))
        return 0;
    mismatch(i, "a number");
}

std::string Row::text(std::size_t i) const {
    const auto& v = values_.at(i);
    if (const auto* p = std::get_if<std::string>(&v))
        return *p;
    if (std::holds_alternative<std::nullptr_t>(v))
        return {};
    mismatch(i, "text");
}

std::optional<std::string> Row::optional_text(std::size_t i) const {
    if (is_null(i))
        return std::nullopt;
    return text(i);
}

std::optional<std::int64_t> Row::optional_integer(std::size_t i) const {
    if (is_null(i))
        return std::nullopt;
    return integer(i);
}

const Blob& Row::blob(std::size_t i) const {
    const auto& v = values_.at(i);
    if (const auto* p = std::get_if<Blob>(&v))
        return *p;
    static const Blob empty;
    if (std::holds_alternative<std::nullptr_t>(v))
        return empty;
    mismatch(i, "a blob");
}

std::unique_ptr<Store> open_store(const std::string& url, unsigned reader_connections,
                                  WriteGrouping grouping) {
    if (url.starts_with("postgres://") || url.starts_with("postgresql://"))
        return std::make_unique<PostgresStore>(url, reader_connections, grouping);
    std::string_view path = url;
    if (path.starts_with("sqlite:"))
        path.remove_prefix(7);
    return std::make_unique<SqliteStore>(std::string(path), reader_connections, grouping);
}

}  // namespace morvalen::store
