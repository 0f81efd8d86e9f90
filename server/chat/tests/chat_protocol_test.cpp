// The chat service over its wire protocol, spoken to the real morvalen-server the way a client
// does: users registered through the member API, then `login` frames with their signatures.
// Expected codes and values are those of server/chat/PROTOCOL.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/chat_client.hpp"
#include "support/signed_in_server.hpp"

namespace morvalen::testing {
namespace {

constexpr std::int64_t kAppId = kTestAppId;

// Codes of PROTOCOL.md.
constexpr int kNotSignedIn = 2024;
// Expected for frames with missing or wrongly typed fields, for values outside the accepted
// vocabulary, and for a message ID that another sender has already used.
constexpr int kBadRequest = 2902;
constexpr int kUnknownOperation = 2903;
// Expected when a group member lacks the role for an operation. A caller outside the group gets
// kNotGroupMember instead, so the two codes tell apart who was refused and why.
constexpr int kNotAllowed = 2905;
// Covers more than a forged signature: a valid signature sent with another user's ID or with the
// wrong application ID is answered the same way.
constexpr int kBadSignature = 6206;
constexpr int kNotGroupMember = 10007;
// This code arrives inside the result of a `friend.add` that itself succeeded, so the test reads
// it from what `ok` returns and not from the answer's own code.
constexpr int kFriendPending = 30539;

// Adds nothing to its base and exists to name the suite. Each test registers user names of its own
// (amy_01, amy_02, ...), so no test leans on another's messages, friends or groups.
class ChatProtocol : public SignedInServer {};

// Builds the data of a `message.send`. With type "C2C", `to` is a user ID; with "GROUP" it is a
// group ID. The caller picks `id`, and it identifies the message: the same sender repeating it
// gets the stored message back, so every new message in a test needs a fresh one.
json text_message(const std::string& id, const std::string& to, const std::string& text,
                  const std::string& type = "C2C") {
    // The doubled braces matter: nlohmann::json turns a list of pairs that start with a string
    // into an object. Written with single braces, the payload would become the array ["text", ...]
    // instead of {"text": ...}.
    return {{"message",
             {{"ID", id},
              {"conversationType", type},
              {"to", to},
              {"type", "text"},
              {"payload", {{"text", text}}}}}};
}

TEST_F(ChatProtocol, RefusesBadSignInsAndEveryOperationBeforeSignIn) {
    const auto amy = user("amy_01");
    const auto bob = user("bob_01");
    struct Case {
        const char* what;
        json login;
        int code;
    };
    // The first entry is used again below as the failing sign-in that gets a connection closed, so
    // it must stay one that is answered with kBadSignature.
    const Case cases[] = {
        {"bogus signature",
         {{"appID", kAppId}, {"userID", amy.user_id}, {"userSig", "v1.9999999999.bogus"}},
         kBadSignature},
        {"another user's signature",
         {{"appID", kAppId}, {"userID", bob.user_id}, {"userSig", amy.user_sig}},
         kBadSignature},
        {"wrong application ID",
         {{"appID", kAppId + 1}, {"userID", amy.user_id}, {"userSig", amy.user_sig}},
         kBadSignature},
        {"no signature", {{"appID", kAppId}, {"userID", amy.user_id}}, kBadRequest},
        {"application ID as text",
         {{"appID", std::to_string(kAppId)}, {"userID", amy.user_id}, {"userSig", amy.user_sig}},
         kBadRequest},
    };
    // Each case gets a connection of its own because failed sign-ins add up per connection. On a
    // shared one the third case would close it and the remaining cases would have nothing to talk
    // to.
    for (const auto& k : cases) {
        ChatClient c(port());
        EXPECT_EQ(c.request("login", k.login)["code"], k.code) << k.what;
    }

    ChatClient early(port());
    // The operations are sent without data, so `message.send` has no message either. Expecting
    // kNotSignedIn shows that the sign-in check comes before the data is looked at. These six
    // refusals must not count as failed sign-ins, or the two logins that follow would find the
    // connection closed.
    for (const char* op : {"conversation.list", "message.send", "friend.list", "group.create",
                           "user.update", "logout"}) {
        EXPECT_EQ(early.request(op)["code"], kNotSignedIn) << op;
    }
    // The third failed sign-in closes the connection as a policy violation.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(early.request("login", cases[0].login)["code"], kBadSignature);
    }
    // Sent raw, with an ID written by hand, because the test waits for the close and not for an
    // answer to this login.
    early.send_raw(json{{"id", 99}, {"op", "login"}, {"data", cases[0].login}}.dump());
    EXPECT_EQ(early.wait_closed(), 1008);

    // The right signature still signs in.
    ChatClient good(port());
    EXPECT_EQ(good.sign_in(kAppId, amy)["code"], 0);
}

// All the frames go over one signed-in connection, so the test also shows that a malformed frame
// neither closes the connection nor ends its session: the frames after it are still handled.
TEST_F(ChatProtocol, AnswersMalformedFramesWhenTheyHaveAnIdAndDropsTheRest) {
    auto c = signed_in(user("amy_02"));
    struct Case {
        std::string frame;
        std::optional<std::int64_t> id;  // the answer expected, if any
        // Ignored when `id` is empty, since no answer is expected then; those cases put 0 here.
        int code;
    };
    // Every frame that expects an answer has a different numeric ID, so an answer can be matched
    // to its own frame. The `group.mute` frame runs over two lines inside its raw string, which is
    // harmless because JSON allows a line break between members.
    const std::vector<Case> cases = {
        {"not json", std::nullopt, 0},
        {"[1, 2, 3]", std::nullopt, 0},
        {R"({"op": "conversation.list"})", std::nullopt, 0},             // no id: a notification
        {R"({"id": "7", "op": "conversation.list"})", std::nullopt, 0},  // id unreadable
        {R"({"id": 101, "op": 7})", 101, kBadRequest},                   // op not a text
        {R"({"id": 102})", 102, kBadRequest},                            // no op
        {R"({"id": 103, "op": "conversation.list", "data": []})", 103, kBadRequest},
        {R"({"id": 104, "op": "no.such.operation", "data": {}})", 104, kUnknownOperation},
        {R"({"id": 105, "op": "message.history", "data": {"conversationID": 5}})", 105,
         kBadRequest},
        {R"({"id": 106, "op": "message.send", "data": {"message": "hello"}})", 106, kBadRequest},
        {R"({"id": 107, "op": "group.mute", "data": {"groupID": "g", "userID": "u",
            "muteTime": "long"}})",
         107, kBadRequest},
        {R"({"id": 108, "op": "conversation.pin", "data": {"conversationID": "C2Cx"}})", 108,
         kBadRequest},  // isPinned missing
    };
    for (const auto& k : cases) {
        if (k.id) {
            const auto answer = c->send_raw(k.frame, k.id);
            EXPECT_EQ((*answer)["code"], k.code) << k.frame;
            EXPECT_TRUE((*answer)["message"].is_string()) << k.frame;
        } else {
            // A dropped frame: the next request's answer is the next frame to arrive.
            c->send_raw(k.frame);
            EXPECT_EQ(c->request("conversation.list")["code"], 0) << k.frame;
        }
    }
}

// The steps build on each other: the sequence numbers and unread counts expected further down
// follow from the sends, the retry and the deletion before them, so a message added in the middle
// shifts the later values.
TEST_F(ChatProtocol, DeliversOneToOneMessagesToTheReceiverAndStoresRetriesOnce) {
    const auto amy = user("amy_03");
    const auto bob = user("bob_03");
    const auto cat = user("cat_03");
    auto a = signed_in(amy);
    auto b = signed_in(bob);

    const auto sent = a->ok("message.send", text_message("first-0000001", bob.user_id, "hello"));
    EXPECT_EQ(sent["message"]["sequence"], 1);
    // A one-to-one conversation is named after the other party, so the same message is in "C2C"
    // plus bob's ID for amy and in "C2C" plus amy's ID for bob. The sequence number is shared by
    // both views.
    EXPECT_EQ(sent["message"]["conversationID"], "C2C" + bob.user_id);
    const auto delivered = b->take_event("message")["data"]["message"];
    EXPECT_EQ(delivered["ID"], "first-0000001");
    EXPECT_EQ(delivered["from"], amy.user_id);
    EXPECT_EQ(delivered["to"], bob.user_id);
    EXPECT_EQ(delivered["conversationID"], "C2C" + amy.user_id);
    EXPECT_EQ(delivered["sequence"], 1);
    EXPECT_EQ(delivered["payload"]["text"], "hello");

    // A retry answers the stored message and delivers nothing; the next message proves it, since
    // events arrive in the order they were made.
    const auto retry = a->ok("message.send", text_message("first-0000001", bob.user_id, "hello"));
    EXPECT_EQ(retry["message"]["sequence"], 1);
    a->ok("message.send", text_message("second-000001", bob.user_id, "again"));
    EXPECT_EQ(b->take_event("message")["data"]["message"]["ID"], "second-000001");
    EXPECT_EQ(b->count_events("message"), 0u);
    const auto history = b->ok("message.history", {{"conversationID", "C2C" + amy.user_id}});
    ASSERT_EQ(history["messageList"].size(), 2u);
    EXPECT_EQ(history["messageList"][0]["sequence"], 1);
    // Number 2 goes to the message sent after the retry, so the retry used up no sequence number.
    EXPECT_EQ(history["messageList"][1]["sequence"], 2);
    // The sender as history reads it from the profile, now.
    EXPECT_EQ(history["messageList"][0]["nick"], delivered["nick"]);

    // A send opens both conversations, counts as read by its sender, and brings back a
    // conversation the receiver had deleted.
    const auto unread_of = [](ChatClient& client, const std::string& conv) {
        return client.ok("conversation.get",
                         {{"conversationID", conv}})["conversation"]["unreadCount"];
    };
    EXPECT_EQ(unread_of(*a, "C2C" + bob.user_id), 0);
    // Bob has received both events and fetched the history by now, yet both messages are unread:
    // neither of these marks a conversation as read.
    EXPECT_EQ(unread_of(*b, "C2C" + amy.user_id), 2);
    b->ok("conversation.delete", {{"conversationID", "C2C" + amy.user_id}});
    const auto listed = [](ChatClient& client, const std::string& conv) {
        const auto list = client.ok("conversation.list", json::object())["conversationList"];
        return std::any_of(list.begin(), list.end(),
                           [&](const json& c) { return c["conversationID"] == conv; });
    };
    EXPECT_FALSE(listed(*b, "C2C" + amy.user_id));
    a->ok("message.send", text_message("third-0000001", bob.user_id, "back"));
    // Deleting the conversation does not restart its numbering, so this message follows 1 and 2.
    // It does clear what was unread, which is why the count below is 1 and not 3.
    EXPECT_EQ(b->take_event("message")["data"]["message"]["sequence"], 3);
    EXPECT_TRUE(listed(*b, "C2C" + amy.user_id));
    EXPECT_EQ(unread_of(*b, "C2C" + amy.user_id), 1);
    EXPECT_EQ(unread_of(*a, "C2C" + bob.user_id), 0);

    // The same ID from another sender is refused.
    auto other = signed_in(cat);
    EXPECT_EQ(
        other->request("message.send", text_message("first-0000001", bob.user_id, "x"))["code"],
        kBadRequest);
}

// Sends in flight at once are stored together: two users writing to each other and to a third
// whose conversation was deleted. Each conversation numbers its messages 1, 2, ... once each and
// in each sender's order, a sender's own messages count as read up to their newest one, and the
// deleted conversation comes back with the new messages unread.
TEST_F(ChatProtocol, SendsInFlightBothWaysNumberEachConversationInOrder) {
    const auto amy = user("amy_both"), bob = user("bob_both"), carl = user("carl_both");
    auto a = signed_in(amy);
    auto b = signed_in(bob);
    auto c = signed_in(carl);
    a->ok("message.send", text_message("to-carl-before", carl.user_id, "hi"));
    c->ok("conversation.delete", {{"conversationID", "C2C" + amy.user_id}});

    // One request that has been sent but whose answer has not been collected. `from` does not own
    // the client; the pointers held by a, b and c outlive the list.
    struct Sent {
        ChatClient* from;
        std::string to, id;
        std::int64_t request;
    };
    std::vector<Sent> sent;
    constexpr int kRounds = 40;
    // Nothing in this loop waits for an answer, which is what puts the sends in flight together.
    // Using `ok` here would make them run one after another and the test would no longer cover its
    // subject.
    for (int i = 0; i < kRounds; ++i) {
        const auto n = std::to_string(1000 + i);
        sent.push_back(
            {a.get(), bob.user_id, "amy-bob-" + n,
             a->send_request("message.send", text_message("amy-bob-" + n, bob.user_id, n))});
        sent.push_back(
            {b.get(), amy.user_id, "bob-amy-" + n,
             b->send_request("message.send", text_message("bob-amy-" + n, amy.user_id, n))});
        // True for i = 0, 4, ..., 36, so 10 of the 40 rounds also write to carl.
        if (i % 4 == 0)
            sent.push_back(
                {a.get(), carl.user_id, "amy-carl-" + n,
                 a->send_request("message.send", text_message("amy-carl-" + n, carl.user_id, n))});
    }

    std::map<std::string, std::int64_t> sequence_of;
    std::map<std::string, std::int64_t> last_of;  // per sender and peer: the sequence last answered
    std::int64_t amy_newest = 0, bob_newest = 0;
    for (const auto& s : sent) {
        const auto answer = s.from->wait_answer(s.request);
        ASSERT_EQ(answer["code"], 0) << s.id << answer.dump();
        const auto seq = answer["data"]["message"]["sequence"].get<std::int64_t>();
        sequence_of[s.id] = seq;
        // The key is the ID without its last part: "amy-bob-1007" gives "amy-bob". A new key
        // starts at 0, so the first sequence number of each sender and peer has to be above 0.
        auto& last = last_of[s.id.substr(0, s.id.rfind('-'))];
        EXPECT_GT(seq, last) << s.id;  // each sender's messages in the order sent
        last = seq;
        // Answers are visited in the order sent and the numbers have just been checked to rise, so
        // the last value kept is the sender's highest. Amy's messages to carl match neither
        // branch, as they belong to another conversation with its own numbers.
        if (s.to == bob.user_id)
            amy_newest = seq;
        else if (s.to == amy.user_id)
            bob_newest = seq;
    }
    // Every number of a conversation taken once, none skipped.
    const auto numbers_of = [&](const std::string& prefix_a, const std::string& prefix_b) {
        std::vector<std::int64_t> numbers;
        for (const auto& [id, seq] : sequence_of) {
            // Every string starts with an empty prefix, so without the emptiness check a call with
            // one prefix would collect the numbers of all conversations.
            if (id.starts_with(prefix_a) || (!prefix_b.empty() && id.starts_with(prefix_b)))
                numbers.push_back(seq);
        }
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    };
    const auto both = numbers_of("amy-bob-", "bob-amy-");
    ASSERT_EQ(both.size(), 2u * kRounds);
    for (std::size_t i = 0; i < both.size(); ++i)
        EXPECT_EQ(both[i], static_cast<std::int64_t>(i + 1));
    const auto to_carl = numbers_of("amy-carl-", "");
    ASSERT_EQ(to_carl.size(), kRounds / 4u);
    for (std::size_t i = 0; i < to_carl.size(); ++i)
        EXPECT_EQ(to_carl[i], static_cast<std::int64_t>(i + 2));  // after the one before

    const auto history = a->ok("message.history", {{"conversationID", "C2C" + bob.user_id},
                                                   {"count", 100}})["messageList"];
    ASSERT_EQ(history.size(), 2u * kRounds);
    for (const auto& m : history)
        EXPECT_EQ(m["sequence"], sequence_of.at(m["ID"].get<std::string>())) << m["ID"];

    // Unread: the other side's messages after one's own newest.
    const auto unread_after = [&](const std::string& from, std::int64_t newest) {
        std::int64_t n = 0;
        for (const auto& [id, seq] : sequence_of) {
            if (id.starts_with(from) && seq > newest)
                ++n;
        }
        return n;
    };
    const auto unread_of = [](ChatClient& client, const std::string& conv) {
        return client.ok("conversation.get",
                         {{"conversationID", conv}})["conversation"]["unreadCount"];
    };
    EXPECT_EQ(unread_of(*a, "C2C" + bob.user_id), unread_after("bob-amy-", amy_newest));
    EXPECT_EQ(unread_of(*b, "C2C" + amy.user_id), unread_after("amy-bob-", bob_newest));
    // Ten, not eleven: the message sent before carl deleted the conversation no longer counts as
    // unread.
    EXPECT_EQ(unread_of(*c, "C2C" + amy.user_id), kRounds / 4);
    EXPECT_EQ(unread_of(*a, "C2C" + carl.user_id), 0);
}

TEST_F(ChatProtocol, RefusesGroupOperationsToNonMembersAndPlainMembers) {
    const auto amy = user("amy_04");  // owner
    const auto bob = user("bob_04");  // plain member
    const auto dan = user("dan_04");  // plain member
    const auto cat = user("cat_04");  // not in the group
    auto a = signed_in(amy);
    // Amy becomes the owner by creating the group, and the users listed are members from the
    // start. Dan never signs in; he is needed just as a target for the refused operations.
    const auto group = a->ok(
        "group.create", {{"name", "team"},
                         {"type", "Public"},
                         {"memberList", {{{"userID", bob.user_id}}, {{"userID", dan.user_id}}}}});
    const auto gid = group["group"]["groupID"].get<std::string>();
    a->ok("message.send", text_message("group-msg-0001", gid, "hi", "GROUP"));
    auto b = signed_in(bob);
    auto c = signed_in(cat);

    struct Case {
        const char* what;
        ChatClient* client;
        std::string op;
        json data;
        int code;
    };
    // Cat, outside the group, expects kNotGroupMember throughout, and bob, a plain member, expects
    // kNotAllowed. Bob's attempts cover targets of equal rank, the owner and himself.
    const Case cases[] = {
        {"non-member reads history",
         c.get(),
         "message.history",
         {{"conversationID", "GROUP" + gid}},
         kNotGroupMember},
        {"non-member sends", c.get(), "message.send",
         text_message("group-msg-0002", gid, "let me in", "GROUP"), kNotGroupMember},
        {"non-member lists members", c.get(), "group.members", {{"groupID", gid}}, kNotGroupMember},
        {"member removes a member",
         b.get(),
         "group.removeMembers",
         {{"groupID", gid}, {"userIDList", {dan.user_id}}},
         kNotAllowed},
        {"member removes the owner",
         b.get(),
         "group.removeMembers",
         {{"groupID", gid}, {"userIDList", {amy.user_id}}},
         kNotAllowed},
        {"member appoints an admin",
         b.get(),
         "group.setRole",
         {{"groupID", gid}, {"userID", dan.user_id}, {"role", "Admin"}},
         kNotAllowed},
        {"member promotes themself",
         b.get(),
         "group.setRole",
         {{"groupID", gid}, {"userID", bob.user_id}, {"role", "Admin"}},
         kNotAllowed},
        {"member mutes a member",
         b.get(),
         "group.mute",
         {{"groupID", gid}, {"userID", dan.user_id}, {"muteTime", 60}},
         kNotAllowed},
        {"member hands the group over",
         b.get(),
         "group.changeOwner",
         {{"groupID", gid}, {"newOwnerID", dan.user_id}},
         kNotAllowed},
        {"member dismisses", b.get(), "group.dismiss", {{"groupID", gid}}, kNotAllowed},
    };
    // All cases act on the same group, so one that got through could change the outcome of the
    // next. The member list and the last message in the history are compared afterwards to show
    // that a refusal also left nothing behind.
    for (const auto& k : cases)
        EXPECT_EQ(k.client->request(k.op, k.data)["code"], k.code) << k.what;

    // Nothing of it happened: every member is still there with their role.
    const auto members = b->ok("group.members", {{"groupID", gid}})["memberList"];
    ASSERT_EQ(members.size(), 3u);
    // The owner is expected first. For the other two just the role is checked, so the test does
    // not depend on the order of plain members.
    EXPECT_EQ(members[0]["userID"], amy.user_id);
    EXPECT_EQ(members[0]["role"], "Owner");
    EXPECT_EQ(members[1]["role"], "Member");
    EXPECT_EQ(members[2]["role"], "Member");
    // The member reads the history they were there for.
    EXPECT_EQ(
        b->ok("message.history", {{"conversationID", "GROUP" + gid}})["messageList"].back()["ID"],
        "group-msg-0001");
}

TEST_F(ChatProtocol, SpeaksTheProfileAndFriendVocabulary) {
    const auto amy = user("amy_05");
    const auto bob = user("bob_05");
    auto a = signed_in(amy);
    auto b = signed_in(bob);

    // Profiles: the defaults, accepted values, and the older spellings refused.
    const auto fresh = a->ok("user.profiles", {{"userIDList", {amy.user_id}}})["profileList"][0];
    EXPECT_EQ(fresh["gender"], "Gender_Unknown");
    EXPECT_EQ(fresh["allowType"], "AllowType_NeedConfirm");
    for (const char* gender : {"Gender_Female", "Gender_Male", "Gender_Unknown"})
        EXPECT_EQ(a->ok("user.update", {{"gender", gender}})["profile"]["gender"], gender);
    // The order matters: AllowType_NeedConfirm comes last so that amy is left confirming
    // applications. Ending on another value would change how bob's `friend.add` below is answered.
    // The refused updates that follow must not alter it either.
    for (const char* allow : {"AllowType_DenyAny", "AllowType_AllowAny", "AllowType_NeedConfirm"})
        EXPECT_EQ(a->ok("user.update", {{"allowType", allow}})["profile"]["allowType"], allow);
    EXPECT_EQ(a->request("user.update", {{"gender", "Gender_Type_Male"}})["code"], kBadRequest);
    EXPECT_EQ(a->request("user.update", {{"allowType", "AllowType_Type_AllowAny"}})["code"],
              kBadRequest);

    // An application to a user who confirms: "outgoing" for one side, "incoming" for the other.
    authorise_friend_request(port(), bob, amy);
    const auto added = b->ok("friend.add", {{"to", amy.user_id}, {"type", "both"}});
    EXPECT_EQ(added["code"], kFriendPending);
    EXPECT_EQ(b->ok("friend.applications")["applicationList"][0]["type"], "outgoing");
    EXPECT_EQ(a->ok("friend.applications")["applicationList"][0]["type"], "incoming");

    // Asks from the caller's side, where "a" is the caller and "b" the other user. When just bob
    // has amy, bob reads "a_with_b" and amy reads "b_with_a". Type "single" looks at the caller's
    // own list alone, so bob still reads "a_with_b" when both have each other.
    auto relation = [](ChatClient& c, const std::string& other, const char* type) {
        const auto r = c.ok("friend.check", {{"userIDList", {other}}, {"type", type}});
        return r["successUserIDList"][0]["relation"].get<std::string>();
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* amy_both;
        const char* bob_both;
        const char* bob_single;
    };
    // Each step starts from the state the one before it left, so they can't be reordered or run
    // alone. The first does nothing and shows that a pending application is not yet a relation for
    // either side.
    const Step steps[] = {
        {"nothing yet", [] {}, "none", "none", "none"},
        // "agree" accepts without adding the applicant back: only bob has amy.
        {"accepted with agree",
         [&] {
             a->ok("friend.accept", {{"userID", bob.user_id}, {"type", "agree"}});
         },
         "b_with_a", "a_with_b", "a_with_b"},
        {"amy adds bob back",
         [&] {
             EXPECT_EQ(a->ok("friend.add", {{"to", bob.user_id}})["code"], 0);
         },
         "both_way", "both_way", "a_with_b"},
        {"bob deletes amy on his side only",
         [&] {
             b->ok("friend.delete", {{"userIDList", {amy.user_id}}, {"type", "single"}});
         },
         "a_with_b", "b_with_a", "none"},
        {"amy deletes bob on both sides",
         [&] {
             a->ok("friend.delete", {{"userIDList", {bob.user_id}}, {"type", "both"}});
         },
         "none", "none", "none"},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(relation(*a, bob.user_id, "both"), s.amy_both) << s.what;
        EXPECT_EQ(relation(*b, amy.user_id, "both"), s.bob_both) << s.what;
        EXPECT_EQ(relation(*b, amy.user_id, "single"), s.bob_single) << s.what;
    }

    // "agree_and_add" makes both sides friends at once. The first request was answered, so a
    // new one needs its own authorisation.
    authorise_friend_request(port(), bob, amy);
    b->ok("friend.add", {{"to", amy.user_id}});
    a->ok("friend.accept", {{"userID", bob.user_id}, {"type", "agree_and_add"}});
    EXPECT_EQ(relation(*a, bob.user_id, "both"), "both_way");
}

}  // namespace
}  // namespace morvalen::testing
