#pragma once
// The chat service's tables, added to the shared store as the migration set "chat".

#include <vector>

#include "store/store.hpp"

namespace morvalen::chat {

std::vector<store::Migration> schema_migrations();

}  // namespace morvalen::chat
