#pragma once
// The chat service as a module of morvalen-server: a WebSocket endpoint at /chat and media at
// /chat/media on every service line, over the shared store.

#include <memory>

#include "app/module.hpp"

namespace morvalen::chat {

std::unique_ptr<app::Module> make_chat_module();

}  // namespace morvalen::chat
