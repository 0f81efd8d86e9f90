// The identity links live in custom fields only the account service writes ("VShadow" on a
// friend, "mv_..." on members and groups). A client tries to plant its own under another spelling
// of the key; every spelling is refused, and ordinary keys keep working.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/signed_in_server.hpp"

namespace morvalen::testing {
namespace {

constexpr int kNotAllowed = 2905;  // PROTOCOL.md

class ProtectedCustomFields : public SignedInServer {};

json field(const std::string& key, const std::string& value) {
    return json::array({{{"key", key}, {"value", value}}});
}

bool has_key(const json& fields, const std::string& key) {
    for (const auto& f : fields) {
        if (f.value("key", "") == key)
            return true;
    }
    return false;
}

TEST_F(ProtectedCustomFields, EverySpellingOfAProtectedKeyIsRefused) {
    const auto amy = user("amy_keys");
    const auto bob = user("bob_keys");
    auto a = signed_in(amy);
    auto b = signed_in(bob);
    authorise_friend_request(port(), bob, amy);
    b->ok("friend.add", {{"to", amy.user_id}});
    a->ok("friend.accept", {{"userID", bob.user_id}, {"type", "agree_and_add"}});
    const auto gid =
        a->ok("group.create", {{"name", "keys"},
                               {"type", "Public"},
                               {"memberList", {{{"userID", bob.user_id}}}}})["group"]["groupID"]
            .get<std::string>();

    struct Case {
        const char* op;
        std::function<json(const std::string& key)> data;
    };
    const Case places[] = {
        {"friend.update",
         [&](const std::string& key) {
             return json{{"userID", bob.user_id}, {"friendCustomField", field(key, amy.user_id)}};
         }},
        {"group.setMemberCustomField",
         [&](const std::string& key) {
             return json{{"groupID", gid}, {"memberCustomField", field(key, amy.user_id)}};
         }},
        {"group.update",
         [&](const std::string& key) {
             return json{{"groupID", gid}, {"groupCustomField", field(key, amy.user_id)}};
         }},
        {"group.create",
         [&](const std::string& key) {
             return json{{"name", "planted"},
                         {"type", "Work"},
                         {"groupCustomField", field(key, amy.user_id)}};
         }},
    };
    for (const auto& place : places) {
        for (const char* key : {"VShadow", "vshadow", "VSHADOW", "vShadow", "mv_real", "MV_REAL",
                                "Mv_Pub", "mv_owner_real", "MV_owner_real"}) {
            EXPECT_EQ(a->request(place.op, place.data(key))["code"], kNotAllowed)
                << place.op << " " << key;
        }
    }

    // Nothing was planted, and an ordinary key is stored everywhere.
    const auto friend_fields = a->ok(
        "friend.profile", {{"userIDList", {bob.user_id}}})["friendList"][0]["friendCustomField"];
    for (const char* key : {"VShadow", "vshadow", "VSHADOW", "vShadow"})
        EXPECT_FALSE(has_key(friend_fields, key)) << key;
    EXPECT_EQ(a->ok("group.list")["groupList"].size(), 1u);
    for (const auto& place : places) {
        const auto answer = a->request(place.op, place.data("colour"));
        EXPECT_EQ(answer["code"], 0) << place.op << answer.dump();
    }
    EXPECT_TRUE(
        has_key(a->ok("friend.profile",
                      {{"userIDList", {bob.user_id}}})["friendList"][0]["friendCustomField"],
                "colour"));
    EXPECT_TRUE(
        has_key(a->ok("group.get", {{"groupID", gid}})["group"]["groupCustomField"], "colour"));
    const auto me = a->ok("group.memberProfile",
                          {{"groupID", gid}, {"userIDList", {amy.user_id}}})["memberList"][0];
    EXPECT_TRUE(has_key(me["memberCustomField"], "colour"));
    EXPECT_FALSE(has_key(me["memberCustomField"], "MV_REAL"));
}

}  // namespace
}  // namespace morvalen::testing
