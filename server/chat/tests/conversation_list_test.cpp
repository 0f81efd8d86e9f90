// The conversation list reads every entry at once; each entry must still say what the fixture
// put into it, and the same as the entry read alone (`conversation.get`).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "support/account_steps.hpp"
#include "support/signed_in_server.hpp"

namespace morvalen::testing {
namespace {

// Codes as often as asked: the fixture binds addresses and cancels an account in one go.
class ConversationList : public SignedInServer {
  public:
    ConversationList() : SignedInServer({"--code-send-interval", "0"}) {}
};

json text_message(const std::string& id, const std::string& to, const std::string& text,
                  const std::string& type = "C2C", const json& at = json::array()) {
    return {{"message",
             {{"ID", id},
              {"conversationType", type},
              {"to", to},
              {"type", "text"},
              {"payload", {{"text", text}}},
              {"atUserList", at}}}};
}

// The value at `pointer` in `j`, or a text saying it is missing.
json at_pointer(const json& j, const std::string& pointer) {
    const json::json_pointer p(pointer);
    return j.contains(p) ? j[p] : json("<missing>");
}

// The sequence number a send was given.
std::int64_t sent(ChatClient& c, const json& message) {
    return c.ok("message.send", message)["message"]["sequence"].get<std::int64_t>();
}

TEST_F(ConversationList, EachEntryShowsWhatItsConversationHolds) {
    const auto owner_account = open_account(server, "owner1");
    const auto owner = owner_account.chat();
    const auto bob = user("bobby1");
    const auto cat = user("catty1");
    const auto dan = user("danny1");
    const auto gone_account = open_account(server, "goner1");
    const auto gone = gone_account.chat();
    auto o = signed_in(owner);
    auto b = signed_in(bob);
    auto c = signed_in(cat);

    // Bob: a friend with a remark; the owner wrote first, then two messages came from him.
    b->ok("user.update", {{"nick", "Bob B"}});
    authorise_friend_request(port(), owner, bob);
    o->ok("friend.add", {{"to", bob.user_id}});
    b->ok("friend.accept", {{"userID", owner.user_id}, {"type", "agree_and_add"}});
    o->ok("friend.update", {{"userID", bob.user_id}, {"remark", "Bobby"}});
    sent(*o, text_message("cl-own-0001", bob.user_id, "hi bob"));
    sent(*b, text_message("cl-bob-0001", owner.user_id, "first from bob"));
    const auto bob_last = sent(*b, text_message("cl-bob-0002", owner.user_id, "second from bob"));

    // Cat: pinned, and her last message was revoked.
    sent(*c, text_message("cl-cat-0001", owner.user_id, "keep this"));
    const auto cat_last = sent(*c, text_message("cl-cat-0002", owner.user_id, "oops"));
    c->ok("message.revoke", {{"ID", "cl-cat-0002"}});
    o->ok("conversation.pin", {{"conversationID", "C2C" + cat.user_id}, {"isPinned", true}});

    // Dan: nothing sent yet, only the owner's draft.
    signed_in(dan);
    o->ok("conversation.setDraft",
          {{"conversationID", "C2C" + dan.user_id}, {"draftText", "later"}});

    // Gone: wrote once, then cancelled the account, which takes the profile away.
    {
        auto g = signed_in(gone);
        sent(*g, text_message("cl-gone-001", owner.user_id, "bye"));
    }
    ASSERT_EQ(cancel_account(server, gone_account)["success"], true);

    // Team: the owner's group with bob; mentions of the owner, of everyone and of both, the last
    // message deleted by the owner for themself; notifications muted.
    const auto team =
        o->ok("group.create", {{"name", "team"},
                               {"type", "Work"},
                               {"memberList", {{{"userID", bob.user_id}}}}})["group"]["groupID"]
            .get<std::string>();
    o->ok("conversation.setRemind",
          {{"conversationID", "GROUP" + team}, {"messageRemindType", "AcceptNotNotify"}});
    const auto at_me =
        sent(*b, text_message("cl-team-001", team, "@owner", "GROUP", {owner.user_id}));
    const auto at_all = sent(*b, text_message("cl-team-002", team, "@all", "GROUP", {"@ALL"}));
    const auto at_both =
        sent(*b, text_message("cl-team-003", team, "@both", "GROUP", {owner.user_id, "@ALL"}));
    o->ok("message.delete", {{"IDs", {"cl-team-003"}}});

    // Left: bob's group that the owner quit; what bob sent afterwards stays out of view.
    const auto left =
        b->ok("group.create", {{"name", "left"},
                               {"type", "Work"},
                               {"memberList", {{{"userID", owner.user_id}}}}})["group"]["groupID"]
            .get<std::string>();
    sent(*b, text_message("cl-left-001", left, "before", "GROUP"));
    o->ok("group.quit", {{"groupID", left}});
    const auto after = sent(*b, text_message("cl-left-002", left, "after", "GROUP"));

    const auto list = o->ok("conversation.list")["conversationList"];
    std::map<std::string, json> by_id;
    for (const auto& e : list)
        by_id.emplace(e["conversationID"].get<std::string>(), e);
    ASSERT_EQ(by_id.size(), 6u) << list.dump();
    EXPECT_EQ(list[0]["conversationID"], "C2C" + cat.user_id);  // pinned first

    const json nothing;
    struct Case {
        const char* what;
        std::string conv_id;
        json fields;  // expected values; a JSON pointer per key
    };
    const Case cases[] = {
        {"friend with a remark, unread from others only",
         "C2C" + bob.user_id,
         {{"/unreadCount", 2},
          {"/lastSequence", bob_last},
          {"/lastMessage/ID", "cl-bob-0002"},
          {"/lastMessage/fromAccount", bob.user_id},
          {"/lastMessage/nick", "Bob B"},
          {"/lastMessage/messageForShow", "second from bob"},
          {"/remark", "Bobby"},
          {"/userProfile/nick", "Bob B"},
          {"/groupProfile", nothing},
          {"/isPinned", false}}},
        {"pinned, last message revoked",
         "C2C" + cat.user_id,
         {{"/isPinned", true},
          {"/unreadCount", 2},
          {"/lastMessage/ID", "cl-cat-0002"},
          {"/lastMessage/isRevoked", true},
          {"/lastMessage/payload", json::object()},
          {"/lastMessage/messageForShow", ""},
          {"/lastSequence", cat_last},
          {"/remark", ""}}},
        {"no messages yet",
         "C2C" + dan.user_id,
         {{"/lastMessage", nothing},
          {"/draftText", "later"},
          {"/unreadCount", 0},
          {"/lastSequence", 0},
          {"/userProfile/userID", dan.user_id}}},
        {"peer without a profile",
         "C2C" + gone.user_id,
         {{"/userProfile/userID", gone.user_id},
          {"/userProfile/nick", ""},
          {"/userProfile/gender", "Gender_Unknown"},
          {"/lastMessage/ID", "cl-gone-001"},
          {"/unreadCount", 1}}},
        {"group with mentions, newest deleted for the owner",
         "GROUP" + team,
         {{"/type", "GROUP"},
          {"/userProfile", nothing},
          {"/groupProfile/name", "team"},
          {"/groupProfile/memberCount", 2},
          {"/groupProfile/selfInfo/role", "Owner"},
          {"/groupProfile/selfInfo/messageRemindType", "AcceptNotNotify"},
          {"/messageRemindType", "AcceptNotNotify"},
          {"/unreadCount", 3},
          {"/lastMessage/ID", "cl-team-002"},
          {"/lastSequence", at_both},
          {"/groupAtInfoList",
           {{{"messageSequence", at_me}, {"atTypeArray", {1}}},
            {{"messageSequence", at_all}, {"atTypeArray", {2}}},
            {{"messageSequence", at_both}, {"atTypeArray", {3}}}}},
          {"/operationType", 0}}},
        {"group the owner quit",
         "GROUP" + left,
         {{"/operationType", 8},
          {"/groupProfile/name", "left"},
          {"/groupProfile/selfInfo/role", ""},
          {"/groupAtInfoList", json::array()}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(by_id.contains(k.conv_id));
        const auto& entry = by_id[k.conv_id];
        for (const auto& [pointer, value] : k.fields.items())
            EXPECT_EQ(at_pointer(entry, pointer), value) << pointer;
        // The same entry read alone, statement by statement.
        EXPECT_EQ(entry,
                  o->ok("conversation.get", {{"conversationID", k.conv_id}})["conversation"]);
    }
    // What bob sent after the owner quit stays out of the owner's entry.
    const auto& left_entry = by_id["GROUP" + left];
    EXPECT_NE(left_entry["lastMessage"]["ID"], "cl-left-002");
    EXPECT_LT(left_entry["lastSequence"].get<std::int64_t>(), after);

    // The group list, read the same way, has the group still joined and shows it as the entry does.
    const auto groups = o->ok("group.list")["groupList"];
    ASSERT_EQ(groups.size(), 1u) << groups.dump();
    EXPECT_EQ(groups[0]["groupID"], team);
    EXPECT_EQ(groups[0]["selfInfo"]["messageRemindType"], "AcceptNotNotify");
    EXPECT_EQ(groups[0], by_id["GROUP" + team]["groupProfile"]);
    EXPECT_EQ(b->ok("group.list")["groupList"].size(), 2u);
}

}  // namespace
}  // namespace morvalen::testing
