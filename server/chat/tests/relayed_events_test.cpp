// A node hands a batch of events that another node relayed to its own connections: each
// connection must get exactly the events naming its user, in their order, once, as one frame a
// client reads (one JSON array, never nested), and a user without a connection here gets nothing.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "chat/hub.hpp"

namespace morvalen::chat {
namespace {

using json = nlohmann::json;

class RecordingPeer final : public Peer {
  public:
    void deliver(Frame frame) override { frames.push_back(std::move(frame)); }
    void kick(const std::string&) override {}
    void close_to_catch_up() override {}
    // The event numbers it got, reading each frame as a client does.
    std::vector<int> events() const {
        std::vector<int> numbers;
        for (const auto& f : frames) {
            const auto parsed = json::parse(*f);
            for (const auto& e : parsed.is_array() ? parsed : json::array({parsed})) {
                EXPECT_TRUE(e.is_object()) << *f;
                numbers.push_back(e["data"]["n"].get<int>());
            }
        }
        return numbers;
    }
    std::vector<Frame> frames;
};

std::string event(int n) {
    return *make_event("message", json{{"n", n}}.dump());
}

TEST(RelayedEvents, EachConnectionGetsItsOwnInOrderOnceAsOneFrame) {
    Hub hub;
    auto alice = std::make_shared<RecordingPeer>();
    auto alice_web = std::make_shared<RecordingPeer>();
    auto bob = std::make_shared<RecordingPeer>();
    auto carol = std::make_shared<RecordingPeer>();
    hub.attach("alice", "desktop", alice);
    hub.attach("alice", "web", alice_web);
    hub.attach("bob", "desktop", bob);
    hub.attach("carol", "desktop", carol);

    const std::vector<std::string_view> group{"alice", "bob", "away"};
    const std::vector<std::string_view> bob_twice{"bob", "bob"};
    const std::vector<std::string_view> carol_only{"carol"};
    const std::vector<std::string_view> nobody_here{"away"};
    // An event already joined from several (what a node may relay) is one more level of none.
    const std::string joined = "[" + event(6) + "," + event(7) + "]";
    const std::vector<std::string> frames{event(1), event(2), event(3), event(4), event(5)};
    const std::vector<HereEvent> batch{
        {group, frames[0]},      {group, frames[1]},       {bob_twice, frames[2]},
        {carol_only, frames[3]}, {nobody_here, frames[4]}, {group, joined},
    };
    hub.send_here(batch);

    EXPECT_EQ(alice->events(), (std::vector<int>{1, 2, 6, 7}));
    EXPECT_EQ(alice_web->events(), (std::vector<int>{1, 2, 6, 7}));
    EXPECT_EQ(bob->events(), (std::vector<int>{1, 2, 3, 6, 7}));
    EXPECT_EQ(carol->events(), (std::vector<int>{4}));
    for (const auto* peer : {alice.get(), alice_web.get(), bob.get(), carol.get()})
        EXPECT_EQ(peer->frames.size(), 1u) << "one hand-over per connection and batch";
    // The same events make one frame, shared by every connection that gets them.
    EXPECT_EQ(alice->frames.front(), alice_web->frames.front());

    // Gone connections get nothing, and a batch for nobody here costs nothing.
    hub.detach("bob", "desktop", bob.get());
    hub.send_here(std::vector<HereEvent>{{group, frames[0]}});
    EXPECT_EQ(bob->frames.size(), 1u);
    EXPECT_EQ(alice->frames.size(), 2u);
    hub.send_here(std::vector<HereEvent>{});
}

}  // namespace
}  // namespace morvalen::chat
