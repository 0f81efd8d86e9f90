// morvalen-server: the account service and, when built, the chat service, in one process.
#include <memory>
#include <vector>

#include "app/server_app.hpp"

#ifdef MORVALEN_WITH_CHAT
#include "chat/chat_module.hpp"
#endif

int main(int argc, char** argv) {
    std::vector<std::unique_ptr<morvalen::app::Module>> modules;
#ifdef MORVALEN_WITH_CHAT
    modules.push_back(morvalen::chat::make_chat_module());
#endif
    return morvalen::app::run_server(argc, argv, std::move(modules));
}
