// Text frames as a signed-in client could send them: decoded by the session's rules and, when
// they make a request, run through the service's operation table on a store of its own (a SQLite
// file in a temporary folder). A refusal (Failure, or malformed JSON data, which the session
// answers with 2902) is the normal outcome; anything else escaping is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chat/failure.hpp"
#include "chat/frame.hpp"
#include "chat/hub.hpp"
#include "chat/schema.hpp"
#include "chat/service.hpp"
#include "fuzz_support.hpp"
#include "store/store.hpp"

namespace {

using namespace morvalen;

struct Fixture {
    fuzz::TempFolder folder{"chat"};
    std::unique_ptr<store::Store> store;
    chat::Hub hub;
    std::unique_ptr<chat::Service> service;

    Fixture() {
        store = store::open_store((folder.path() / "fuzz.db").string());
        store::Migrations migrations;
        migrations.add("chat", chat::schema_migrations());
        store->migrate(migrations);
        service = std::make_unique<chat::Service>(*store, hub, nullptr, chat::Settings{});
        // The caller and a peer the frames can name.
        service->ensure_user("fuzz_a", "a");
        service->ensure_user("fuzz_b", "b");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    auto frame = chat::decode_frame(std::string_view(reinterpret_cast<const char*>(data), size));
    if (frame.kind == chat::DecodedFrame::Kind::malformed)
        return 0;
    try {
        if (frame.kind == chat::DecodedFrame::Kind::notification) {
            if (frame.op == "typing")
                f.service->typing(chat::Caller{"fuzz_a"}, frame.data);
        } else if (f.service->has_operation(frame.op)) {
            (void)f.service->handle(chat::Caller{"fuzz_a"}, frame.op, frame.data);
        }
    } catch (const chat::Failure&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
