// The send path writes message objects straight into text; every reader must get the same object
// as the tree serializer gives, byte for byte, whatever the strings hold.
#include <gtest/gtest.h>

#include <string>

#include "chat/message_json.hpp"

namespace morvalen::chat {
namespace {

repo::MessageRow row() {
    repo::MessageRow m;
    m.id = "msg-0001";
    m.stream = "c2c:alice:bob";
    m.sender = "alice";
    m.conv_type = "C2C";
    m.target = "bob";
    m.type = "text";
    m.payload = R"({"text":"hi"})";
    m.at_users = "[]";
    m.seq = 42;
    m.time = 1765000000;
    m.receivers = 1;
    return m;
}

TEST(MessageText, WritesWhatTheTreeSerializerWritesForEveryKindOfString) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"plain", "Alice"},
        {"empty", ""},
        {"quotes and backslashes", R"(say "hi" \ bye)"},
        {"control characters", std::string("a\nb\tc\rd\be\ff") + '\x01' + '\x1f'},
        {"chinese and emoji", "张三 \xF0\x9F\x98\x80"},
        {"broken UTF-8", "bad\xC3(\xFF"},
        {"surrogate encoded in UTF-8", "\xED\xA0\x80"},
        {"truncated sequence at the end", "end\xE4\xB8"},
    };
    for (const auto& c : cases) {
        auto m = row();
        m.nick = c.text;
        m.avatar = c.text;
        m.name_card = c.text;
        m.cloud = c.text;
        m.id = c.text;
        const auto expected = message_object(m, "bob", {}, json::array())
                                  .dump(-1, ' ', false, json::error_handler_t::replace);
        EXPECT_EQ(message_text(m, "bob", {}), expected) << c.name;
    }
}

TEST(MessageText, CarriesReadStateMentionsPayloadAndTheViewersConversation) {
    auto m = row();
    m.conv_type = "GROUP";
    m.target = "g100";
    m.at_users = R"(["bob","carol"])";
    m.payload = R"({"text":"@bob @carol","nested":{"n":[1,2.5,null,true]}})";
    m.need_receipt = true;
    const ReadState read{.peer_read = true, .read_count = 3, .unread_count = 7};
    for (const char* viewer : {"alice", "bob"}) {
        EXPECT_EQ(json::parse(message_text(m, viewer, read, R"([{"reaction":"+1"}])")),
                  message_object(m, viewer, read, json::parse(R"([{"reaction":"+1"}])")))
            << viewer;
    }
    auto c2c = row();
    EXPECT_EQ(json::parse(message_text(c2c, "alice", {}))["conversationID"], "C2Cbob");
    EXPECT_EQ(json::parse(message_text(c2c, "bob", {}))["conversationID"], "C2Calice");
}

}  // namespace
}  // namespace morvalen::chat
