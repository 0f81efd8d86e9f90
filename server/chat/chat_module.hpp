#pragma once
// The chat service as a module of morvalen-server: a WebSocket endpoint at /chat and media at
// /chat/media on every service line, over the shared store.

#include <memory>

#include "account/directory.hpp"
#include "app/module.hpp"

namespace morvalen::chat {

// The chat service asks `accounts` for identities and user signatures; it must outlive the module.
std::unique_ptr<app::Module> make_chat_module(account::Directory& accounts);

}  // namespace morvalen::chat
