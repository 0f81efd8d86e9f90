#pragma once
// Which stored media files the store still refers to. Files are content-addressed, so one file may
// stand in many messages, profiles and groups; a file is kept while any of them still shows it.
// Like every chat repository: plain functions on the caller's transaction.

#include <string>

#include "store/store.hpp"

namespace morvalen::chat::repo {

using store::Connection;

// True when a message someone can still see (not revoked; a one-to-one message not deleted by both
// sides), a profile's avatar or a live group's avatar names the stored file `file_name`
// ("<sha256>.<ext>").
bool media_referenced(Connection& c, const std::string& file_name);

}  // namespace morvalen::chat::repo
