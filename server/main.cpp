// morvalen-server: the account service and the chat service in one process. main() makes the
// modules and hands each what it depends on; run_server does everything else.
#include <memory>
#include <vector>

#include "account/account_module.hpp"
#include "app/server_app.hpp"
#include "chat/chat_module.hpp"

int main(int argc, char** argv) {
    auto accounts = std::make_unique<morvalen::account::AccountService>();
    // The chat service is given the account directory and starts after it.
    auto chat = morvalen::chat::make_chat_module(*accounts);
    std::vector<std::unique_ptr<morvalen::app::Module>> modules;
    modules.push_back(std::move(accounts));
    modules.push_back(std::move(chat));
    return morvalen::app::run_server(argc, argv, std::move(modules));
}
