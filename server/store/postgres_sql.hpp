#pragma once
// SQL text for PostgreSQL from the store's SQLite-style text (no libpq needed to include it).

#include <string>
#include <string_view>

namespace morvalen::store {

// Rewrites `?` (numbered in order) and `?N` placeholders to PostgreSQL's `$N`, leaving quoted
// text, quoted names and comments alone. `count` receives the number of distinct values the
// statement takes.
std::string postgres_placeholders(std::string_view sql, int& count);

}  // namespace morvalen::store
