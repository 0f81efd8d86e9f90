// Receivers of a relayed event cross between nodes as a length-prefixed block, and several
// events as one body: every ID and frame must come back exactly and in order, whatever bytes they
// hold, and a damaged block or body must be refused whole rather than read as other users.
#include "chat/relay_wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvalen::chat {
namespace {

using namespace std::string_literals;

TEST(RelayWire, ReceiversComeBackExactlyWhateverTheyHold) {
    const std::vector<std::string> ids{"alice", "12:34",       "line\nbreak",
                                       ""s,     "zero\0byte"s, std::string(300, 'x')};
    const auto block = receivers_block(ids);
    EXPECT_EQ(block.substr(0, 22), "5:alice5:12:3410:line\n"s);
    const auto read = read_receivers(block);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(std::string((*read)[i]), ids[i]) << i;
    EXPECT_EQ(read_receivers("")->size(), 0u);
}

TEST(RelayWire, RefusesDamagedBlocks) {
    for (const char* block : {"5:ali", "alice", "5alice", ":alice", "-1:a", "+1:a", "3:abc4",
                              "99999999999999999999999:a"}) {
        EXPECT_FALSE(read_receivers(block)) << block;
    }
}

TEST(RelayWire, EventsComeBackInOrderWithTheirReceivers) {
    // IDs of one, two and three length digits: the receivers' length goes in front of them.
    const std::vector<std::string> group{"alice", "bob", "ud22f6b6c2", std::string(120, 'c'), ""},
        one{"bob"}, none{};
    struct Sent {
        const std::vector<std::string>* users;
        bool same;
        std::string frame;
    };
    const std::vector<Sent> sent{
        {&group, false, R"({"event":"message","data":{"n":1}})"},
        {&group, true, R"({"event":"message","data":{"n":2}})"},
        {&one, false, "12:34:=:\n\0"s},  // a frame that looks like the wire's own lengths
        {&group, false, ""},
        {&group, true, std::string(70000, 'f')},
        {&none, false, "x"},
    };
    std::string body;
    for (const auto& e : sent)
        append_event(body, *e.users, e.same, e.frame);
    const auto read = read_events(body);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), sent.size());
    std::vector<std::string_view> receivers;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto& r = (*read)[i];
        EXPECT_EQ(r.same_receivers, sent[i].same) << i;
        if (!r.same_receivers)
            receivers = r.receivers;
        EXPECT_EQ(std::vector<std::string>(receivers.begin(), receivers.end()), *sent[i].users)
            << i;
        EXPECT_EQ(std::string(r.frame), sent[i].frame) << i;
    }
    EXPECT_EQ(read_events("")->size(), 0u);
}

TEST(RelayWire, RefusesDamagedEventBodies) {
    std::string good;
    append_event(good, {"alice"}, false, "{}");
    ASSERT_EQ(good, "7:2:5:alice{}");
    for (const std::string& body : {
             "=:2:{}"s,                        // the same receivers as nothing before
             good.substr(0, good.size() - 1),  // the frame cut short
             "7:2:5:alice"s,                   // no frame at all
             "7:5:alice{}"s,                   // the frame's length missing
             "8:2:5:alice{}"s,                 // the block runs into the frame
             "7:2:6:alice{}"s,                 // a receiver longer than its block
             good + "9"s,                      // a trailing piece of a next event
             "7:99999999999999999999999:5:alice{}"s,
         }) {
        EXPECT_FALSE(read_events(body)) << body;
    }
}

}  // namespace
}  // namespace morvalen::chat
