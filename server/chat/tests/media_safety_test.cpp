// Media addresses as an attacker would plant them, and media files after the messages and
// accounts that showed them are gone. Addresses other than http(s) and the server's own stored
// media are refused everywhere a client can put one; an upload's address never comes from the
// Host header; and a stored file goes once nothing refers to it, but not before.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support/account_steps.hpp"
#include "support/http_client.hpp"
#include "support/signed_in_server.hpp"

namespace morvalen::testing {
namespace {

constexpr int kBadRequest = 2902;  // PROTOCOL.md

class MediaSafety : public SignedInServer {
  public:
    MediaSafety() : SignedInServer({"--code-send-interval", "0"}) {}

    HttpResult upload(const ChatUser& user, const std::string& content,
                      std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> headers{{"Content-Type", "image/png"},
                                                   {"X-Chat-App-Id", std::to_string(kTestAppId)},
                                                   {"X-Chat-User-Id", user.user_id},
                                                   {"X-Chat-User-Sig", user.user_sig},
                                                   {"X-File-Name", "picture.png"}};
        headers.merge(extra);
        return http_request(port(), {"POST", "/chat/media", headers, content});
    }
    // The stored file's address, from a successful upload.
    std::string stored(const ChatUser& user, const std::string& content) {
        const auto r = upload(user, content);
        if (r.status != 200)
            throw std::runtime_error("upload failed: " + r.body);
        return r.json()["data"]["url"].get<std::string>();
    }
    std::filesystem::path file_of(const std::string& url) const {
        return server.data_dir() / "media" / url.substr(url.rfind('/') + 1);
    }
};

json image_message(const std::string& id, const std::string& to, const std::string& url) {
    return {{"message",
             {{"ID", id},
              {"conversationType", "C2C"},
              {"to", to},
              {"type", "image"},
              {"payload",
               {{"uuid", "x"},
                {"imageFormat", 3},
                {"imageInfoArray", {{{"type", 0}, {"url", url}, {"width", 1}, {"height", 1}}}}}}}}};
}

json with_payload(const std::string& id, const std::string& to, const std::string& type,
                  const json& payload) {
    return {{"message",
             {{"ID", id},
              {"conversationType", "C2C"},
              {"to", to},
              {"type", type},
              {"payload", payload}}}};
}

TEST_F(MediaSafety, OnlyWebAddressesAndStoredMediaAreAccepted) {
    const auto amy = user("amy_urls");
    const auto bob = user("bob_urls");
    auto a = signed_in(amy);
    auto b = signed_in(bob);
    const auto own = stored(amy, "own picture");
    const std::string gid =
        a->ok("group.create", {{"name", "pictures"}, {"type", "Work"}})["group"]["groupID"];

    const std::string bad_urls[] = {
        "file:///etc/passwd",
        "javascript:alert(1)",
        "JavaScript:alert(1)",
        "data:text/html,<script>alert(1)</script>",
        "//elsewhere.example/x.png",
        "http://trusted.example@elsewhere.example/x.png",
        "http:\\\\elsewhere.example\\x.png",
        "https:///x.png",
        "ftp://elsewhere.example/x.png",
        "/chat/media/../../morvalen.db",
        "/etc/passwd",
        " https://example.org/x.png",
    };
    // Every place a client puts an address, as a request that plants `url`.
    struct Place {
        const char* what;
        std::function<json(const std::string& url)> plant;
    };
    int n = 0;
    auto next_id = [&n] { return "media-url-" + std::to_string(++n) + "-xxxx"; };
    const Place places[] = {
        {"image",
         [&](const std::string& u) {
             return a->request("message.send", image_message(next_id(), bob.user_id, u));
         }},
        {"sound",
         [&](const std::string& u) {
             return a->request("message.send",
                               with_payload(next_id(), bob.user_id, "audio",
                                            {{"uuid", "s"}, {"url", u}, {"second", 1}}));
         }},
        {"video",
         [&](const std::string& u) {
             return a->request("message.send",
                               with_payload(next_id(), bob.user_id, "video",
                                            {{"videoUrl", own}, {"snapshotUrl", u}}));
         }},
        {"file",
         [&](const std::string& u) {
             return a->request("message.send",
                               with_payload(next_id(), bob.user_id, "file",
                                            {{"fileName", "a.txt"}, {"fileUrl", u}}));
         }},
        {"image inside a merged message",
         [&](const std::string& u) {
             json inner = image_message("inner-0001", bob.user_id, u)["message"];
             inner["from"] = amy.user_id;
             return a->request("message.send",
                               with_payload(next_id(), bob.user_id, "merged",
                                            {{"title", "chat"}, {"messageList", {inner}}}));
         }},
        {"profile avatar",
         [&](const std::string& u) {
             return a->request("user.update", {{"avatar", u}});
         }},
        {"new group avatar",
         [&](const std::string& u) {
             return a->request("group.create", {{"name", "g"}, {"type", "Work"}, {"avatar", u}});
         }},
        {"group avatar",
         [&](const std::string& u) {
             return a->request("group.update", {{"groupID", gid}, {"avatar", u}});
         }},
    };
    for (const auto& place : places) {
        for (const auto& url : bad_urls)
            EXPECT_EQ(place.plant(url)["code"], kBadRequest) << place.what << ": " << url;
    }
    // Nothing of it was stored or delivered.
    EXPECT_EQ(b->count_events("message"), 0u);
    EXPECT_TRUE(
        b->ok("message.history", {{"conversationID", "C2C" + amy.user_id}})["messageList"].empty());
    EXPECT_EQ(a->ok("user.profiles", {{"userIDList", {amy.user_id}}})["profileList"][0]["avatar"],
              "");
    EXPECT_EQ(a->ok("group.list")["groupList"].size(), 1u);

    // Web addresses on any host and the server's own media work in every place.
    const std::string relative = own.substr(own.find("/chat/media/"));
    for (const auto& place : places) {
        for (const auto& url :
             {std::string("https://pictures.example/cat.png"),
              std::string("HTTP://pictures.example:8080/a?b=c#d"), own, relative}) {
            const auto answer = place.plant(url);
            EXPECT_EQ(answer["code"], 0) << place.what << ": " << url << " " << answer.dump();
        }
    }
    EXPECT_EQ(b->take_event("message")["data"]["message"]["payload"]["imageInfoArray"][0]["url"],
              "https://pictures.example/cat.png");
}

TEST_F(MediaSafety, AnUploadAnswerNeverTakesItsAddressFromTheHostHeader) {
    const auto amy = user("amy_host");
    const auto r = upload(amy, "forged host", {{"Host", "attacker.example"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    const auto url = r.json()["data"]["url"].get<std::string>();
    EXPECT_EQ(url.find("attacker.example"), std::string::npos) << url;
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:" + std::to_string(port()) + "/chat/media/"))
        << url;
    // The address it gives is one the server serves.
    EXPECT_EQ(get(port(), url.substr(url.find("/chat/media/"))).body, "forged host");
}

class MediaBehindAProxy : public SignedInServer {
  public:
    MediaBehindAProxy() : SignedInServer({"--chat-media-base-url", "https://chat.example.org/"}) {}
};

TEST_F(MediaBehindAProxy, UploadAnswersUseThePublicAddress) {
    const auto amy = user("amy_proxy");
    const auto r = http_request(port(), {"POST",
                                         "/chat/media",
                                         {{"Content-Type", "text/plain"},
                                          {"Host", "attacker.example"},
                                          {"X-Chat-App-Id", std::to_string(kTestAppId)},
                                          {"X-Chat-User-Id", amy.user_id},
                                          {"X-Chat-User-Sig", amy.user_sig},
                                          {"X-File-Name", "note.txt"}},
                                         "behind a proxy"});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_TRUE(r.json()["data"]["url"].get<std::string>().starts_with(
        "https://chat.example.org/chat/media/"))
        << r.body;
    ChatClient client(port());
    EXPECT_EQ(client.sign_in(kTestAppId, amy)["data"]["flags"]["mediaBaseURL"],
              "https://chat.example.org");
}

TEST_F(MediaSafety, AFileGoesWhenTheLastMessageShowingItGoes) {
    const auto amy = user("amy_files");
    const auto bob = user("bob_files");
    auto a = signed_in(amy);
    auto b = signed_in(bob);
    const auto shared = stored(amy, "shown twice");
    const auto single = stored(amy, "shown once");
    a->ok("message.send", image_message("files-m1-0001", bob.user_id, shared));
    a->ok("message.send", image_message("files-m2-0001", bob.user_id, shared));
    a->ok("message.send", image_message("files-m3-0001", bob.user_id, single));
    ASSERT_TRUE(std::filesystem::exists(file_of(shared)));
    ASSERT_TRUE(std::filesystem::exists(file_of(single)));

    a->ok("message.revoke", {{"ID", "files-m3-0001"}});
    EXPECT_FALSE(std::filesystem::exists(file_of(single)));
    EXPECT_EQ(get(port(), single.substr(single.find("/chat/media/"))).status, 404u);

    // Revoking one of two messages with the same file keeps it for the other.
    a->ok("message.revoke", {{"ID", "files-m1-0001"}});
    EXPECT_TRUE(std::filesystem::exists(file_of(shared)));
    // Deleted by one side only, the other still sees it.
    a->ok("message.delete", {{"IDs", {"files-m2-0001"}}});
    EXPECT_EQ(get(port(), shared.substr(shared.find("/chat/media/"))).body, "shown twice");
    b->ok("message.delete", {{"IDs", {"files-m2-0001"}}});
    EXPECT_FALSE(std::filesystem::exists(file_of(shared)));

    // Uploading the same content again stores it again.
    EXPECT_EQ(stored(amy, "shown once"), single);
    EXPECT_TRUE(std::filesystem::exists(file_of(single)));
}

TEST_F(MediaSafety, ACancelledAccountsAvatarGoesUnlessSomeoneElseShowsIt) {
    const auto owner = open_account(server, "leaver");
    const auto stays = user("stayer");
    auto leaver = signed_in(owner.chat());
    auto other = signed_in(stays);
    const auto own = stored(owner.chat(), "leaver's face");
    const auto common = stored(owner.chat(), "a face two people use");
    const auto group_face = stored(owner.chat(), "the group's face");
    leaver->ok("user.update", {{"avatar", own}});
    other->ok("user.update", {{"avatar", common}});
    leaver->ok("group.create", {{"name", "ends"}, {"type", "Work"}, {"avatar", group_face}});
    leaver->ok("message.send", image_message("leaver-msg-0001", stays.user_id, common));

    ASSERT_EQ(cancel_account(server, owner)["success"], true);
    EXPECT_FALSE(std::filesystem::exists(file_of(own)));
    EXPECT_FALSE(std::filesystem::exists(file_of(group_face)));
    EXPECT_TRUE(std::filesystem::exists(file_of(common)));
    // What the account sent stays readable for the other user.
    const auto history =
        other->ok("message.history", {{"conversationID", "C2C" + owner.chat().user_id}});
    EXPECT_EQ(history["messageList"].size(), 1u);
    EXPECT_EQ(get(port(), common.substr(common.find("/chat/media/"))).body,
              "a face two people use");
}

}  // namespace
}  // namespace morvalen::testing
