// Resource limits of the chat service, played as the attacker's steps against the real server:
// uploads refused from their header before the body is read, caps on uploads under way, a body
// timeout that ends stalled uploads but not slow live ones, WebSockets that never sign in, floods,
// and sign-ins queued for their password hash. Each case also shows the rightful user is still
// served and nothing is lost.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/chat_client.hpp"
#include "support/http_client.hpp"
#include "support/raw_connection.hpp"
#include "support/test_server.hpp"

namespace morvalen::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kAppId = 1400123456;
// Close codes and error codes of PROTOCOL.md.
constexpr int kClosePolicy = 1008;
constexpr int kCloseNoSignIn = 4001;
constexpr int kBadSignature = 6206;
constexpr int kTooMany = 2906;
constexpr int kFileTooLarge = 7005;

// The SHA-256 of `data` in hex, by libsodium (the content address the server must answer with).
std::string sha256_hex(const std::string& data) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size());
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> text{};
    sodium_bin2hex(text.data(), text.size(), digest.data(), digest.size());
    return text.data();
}

// The header of an upload of `length` bytes; with `expect`, the server says "100 Continue" once it
// has admitted the upload.
std::string upload_header(const ChatUser& u, std::size_t length, bool expect = false,
                          std::int64_t app_id = kAppId) {
    return "POST /chat/media HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Chat-App-Id: " +
           std::to_string(app_id) + "\r\nX-Chat-User-Id: " + u.user_id +
           "\r\nX-Chat-User-Sig: " + u.user_sig +
           "\r\nX-File-Name: note.txt\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(length) + (expect ? "\r\nExpect: 100-continue" : "") + "\r\n\r\n";
}

// An upload that has been admitted and holds its place until it sends the rest.
struct HeldUpload {
    std::unique_ptr<RawConnection> connection;
    std::string content;
};

HeldUpload hold_upload(std::uint16_t port, const ChatUser& u, const std::string& content) {
    HeldUpload held{std::make_unique<RawConnection>(port), content};
    held.connection->send(upload_header(u, content.size(), true));
    const auto answer = held.connection->read_answer();
    if (status_of(answer) != 100)
        throw std::runtime_error("the upload was not admitted: " + answer);
    held.connection->send(content.substr(0, content.size() / 2));
    return held;
}

// Finishes a held upload and checks the server stored exactly its content.
void finish_and_check(std::uint16_t port, HeldUpload& held) {
    held.connection->send(held.content.substr(held.content.size() / 2));
    const auto answer = held.connection->read_answer();
    ASSERT_EQ(status_of(answer), 200u) << answer;
    const auto data = nlohmann::json::parse(body_of(answer))["data"];
    EXPECT_EQ(data["uuid"], sha256_hex(held.content));
    EXPECT_EQ(get(port, "/chat/media/" + sha256_hex(held.content) + ".txt").body, held.content);
}

nlohmann::json answer_json(const std::string& answer) {
    return nlohmann::json::parse(body_of(answer), nullptr, false);
}

std::size_t temporary_files(const fs::path& data_dir) {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(data_dir / "media"))
        n += entry.path().filename().string().rfind(".upload-", 0) == 0 ? 1 : 0;
    return n;
}

// Waits until no temporary upload file is left (the server removes it as the upload ends, a
// moment after the connection closed); false when 10 s pass first.
bool temporary_files_gone(const fs::path& data_dir) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (temporary_files(data_dir) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(ChatUploads, ARefusedUploadIsAnsweredBeforeItsBodyIsSent) {
    TestServer server({"--app-id", std::to_string(kAppId)});
    const auto amy = register_chat_user(server.main_port(), "amy_up1");
    auto forged = amy;
    forged.user_sig = "v1.9999999999.forged";
    auto stranger = amy;
    stranger.user_id = "not-a-user";
    struct Case {
        const char* what;
        std::string header;  // only the header is ever sent
        unsigned status;
        int code;
    };
    constexpr std::size_t kDeclared = 50u * 1024 * 1024;
    const Case cases[] = {
        {"forged signature", upload_header(forged, kDeclared), 401, kBadSignature},
        {"signature of another user", upload_header(stranger, kDeclared), 401, kBadSignature},
        {"wrong application", upload_header(amy, kDeclared, false, kAppId + 1), 401, kBadSignature},
        {"no signature at all",
         "POST /chat/media HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kDeclared) +
             "\r\n\r\n",
         401, kBadSignature},
        {"larger than allowed", upload_header(amy, 101u * 1024 * 1024), 413, kFileTooLarge},
    };
    for (const auto& c : cases) {
        RawConnection attacker(server.main_port());
        attacker.send(c.header);
        // The answer comes while the client has sent the header alone.
        const auto answer = attacker.read_answer();
        EXPECT_EQ(status_of(answer), c.status) << c.what << ": " << answer;
        EXPECT_EQ(answer_json(answer)["code"], c.code) << c.what << ": " << answer;
        EXPECT_TRUE(attacker.wait_closed()) << c.what;
    }
    // The rightful user still uploads, and gets the content back.
    const std::string content = "a voice note, honestly";
    RawConnection rightful(server.main_port());
    rightful.send(upload_header(amy, content.size()) + content);
    const auto answer = rightful.read_answer();
    ASSERT_EQ(status_of(answer), 200u) << answer;
    EXPECT_EQ(answer_json(answer)["data"]["uuid"], sha256_hex(content));
    EXPECT_EQ(answer_json(answer)["data"]["size"], content.size());
    EXPECT_EQ(get(server.main_port(), "/chat/media/" + sha256_hex(content) + ".txt").body, content);
    EXPECT_EQ(temporary_files(server.data_dir()), 0u);
}

TEST(ChatUploads, UploadsUnderWayAreCappedPerUserAndInTotal) {
    TestServer server({"--app-id", std::to_string(kAppId), "--chat-uploads-per-user", "2",
                       "--chat-uploads-total", "3"});
    const auto port = server.main_port();
    const auto amy = register_chat_user(port, "amy_up2");
    const auto bob = register_chat_user(port, "bob_up2");
    const auto cat = register_chat_user(port, "cat_up2");

    auto amy1 = hold_upload(port, amy, "amy's first file");
    auto amy2 = hold_upload(port, amy, "amy's second file");
    {
        RawConnection third(port);
        third.send(upload_header(amy, 10, true));
        const auto answer = third.read_answer();
        EXPECT_EQ(status_of(answer), 429u) << answer;
        EXPECT_EQ(answer_json(answer)["code"], kTooMany);
    }
    auto bob1 = hold_upload(port, bob, "bob's only file");  // another user is not held up by amy
    {
        RawConnection fourth(port);
        fourth.send(upload_header(cat, 10, true));
        const auto answer = fourth.read_answer();
        EXPECT_EQ(status_of(answer), 503u) << answer;
        EXPECT_EQ(answer_json(answer)["code"], kTooMany);
    }
    // Every held upload completes intact, and the places they held are free again.
    finish_and_check(port, amy1);
    finish_and_check(port, amy2);
    finish_and_check(port, bob1);
    auto cat1 = hold_upload(port, cat, "cat's file, now welcome");
    finish_and_check(port, cat1);
}

TEST(ChatUploads, AStalledUploadEndsButASlowLiveOneFinishes) {
    TestServer server({"--app-id", std::to_string(kAppId), "--http-body-idle-seconds", "1",
                       "--chat-uploads-per-user", "1"});
    const auto port = server.main_port();
    const auto amy = register_chat_user(port, "amy_up3");

    // Half the body, then nothing: the server ends the upload and frees its place and its file.
    auto stalled = hold_upload(port, amy, "this upload never finishes");
    EXPECT_TRUE(stalled.connection->wait_closed(std::chrono::seconds(10)));
    EXPECT_TRUE(temporary_files_gone(server.data_dir()));

    // A slow client that keeps sending takes longer than the idle time in all, and finishes.
    std::string content;
    for (int i = 0; i < 8; ++i)
        content += "piece " + std::to_string(i) + " of a slow upload; ";
    RawConnection slow(port);
    slow.send(upload_header(amy, content.size()));
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < content.size(); at += content.size() / 8 + 1) {
        // The slow client's own pace, well inside the idle time.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(slow.send(content.substr(at, content.size() / 8 + 1)));
    }
    const auto answer = slow.read_answer();
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ASSERT_EQ(status_of(answer), 200u) << answer;
    EXPECT_EQ(answer_json(answer)["data"]["uuid"], sha256_hex(content));
}

class ChatSessionLimits : public ::testing::Test {
  protected:
    std::unique_ptr<ChatClient> signed_in(TestServer& server, const ChatUser& u) {
        auto c = std::make_unique<ChatClient>(server.main_port());
        const auto answer = c->sign_in(kAppId, u);
        if (answer.value("code", -1) != 0)
            throw std::runtime_error("login failed: " + answer.dump());
        return c;
    }
    static nlohmann::json text_message(const std::string& id, const std::string& to) {
        return {{"message",
                 {{"ID", id},
                  {"conversationType", "C2C"},
                  {"to", to},
                  {"type", "text"},
                  {"payload", {{"text", "still here"}}}}}};
    }
};

TEST_F(ChatSessionLimits, AConnectionThatDoesNotSignInInTimeIsClosed) {
    TestServer server({"--app-id", std::to_string(kAppId), "--chat-sign-in-seconds", "1"});
    const auto amy = register_chat_user(server.main_port(), "amy_ws1");
    const auto bob = register_chat_user(server.main_port(), "bob_ws1");
    auto rightful = signed_in(server, amy);

    ChatClient silent(server.main_port());
    ChatClient failing(server.main_port());
    const auto refused = failing.request(
        "login", {{"appID", kAppId}, {"userID", bob.user_id}, {"userSig", "v1.9999999999.bogus"}});
    EXPECT_EQ(refused["code"], kBadSignature);
    EXPECT_EQ(silent.wait_closed(), kCloseNoSignIn);
    EXPECT_EQ(failing.wait_closed(), kCloseNoSignIn);

    // The one that signed in is past the deadline too, and still sends.
    rightful->ok("message.send", text_message("deadline-00001", bob.user_id));
    auto late_bob = signed_in(server, bob);
    EXPECT_EQ(
        late_bob->ok("message.history", {{"conversationID", "C2C" + amy.user_id}})["messageList"]
            .size(),
        1u);
}

TEST_F(ChatSessionLimits, AFloodThatGetsTheOddRequestThroughIsStillClosed) {
    // 100 requests a second; the flooder sends 250 a second, so the bucket refills between its
    // refused requests, and 50 refusals within the window close it.
    TestServer server({"--app-id", std::to_string(kAppId), "--chat-requests-per-second", "100",
                       "--chat-request-burst", "10", "--chat-flood-refusals", "50",
                       "--chat-flood-window-seconds", "60"});
    const auto amy = register_chat_user(server.main_port(), "amy_ws2");
    const auto bob = register_chat_user(server.main_port(), "bob_ws2");
    auto flooder = signed_in(server, amy);
    auto rightful = signed_in(server, bob);
    for (int i = 0; i < 400; ++i) {
        try {
            flooder->send_raw(R"({"id": )" + std::to_string(1000 + i) +
                              R"(, "op": "user.profiles", "data": {"userIDList": []}})");
        } catch (const std::exception&) {
            break;  // closed under it
        }
        // The flooder's own pace: faster than allowed, slower than the bucket refills.
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    EXPECT_EQ(flooder->wait_closed(), kClosePolicy);
    // Another user is untouched, and amy may come back at a sane pace.
    rightful->ok("message.send", text_message("flood-after-001", amy.user_id));
    auto again = signed_in(server, amy);
    EXPECT_EQ(again->ok("message.history", {{"conversationID", "C2C" + bob.user_id}})["messageList"]
                  .size(),
              1u);
}

TEST_F(ChatSessionLimits, WebSocketsCountAgainstTheConnectionLimit) {
    TestServer server({"--app-id", std::to_string(kAppId), "--max-connections-per-address", "3"});
    const auto amy = register_chat_user(server.main_port(), "amy_ws3");
    // The server frees the place of the registration's connection a moment after it closed.
    const auto connect_ws = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            try {
                return std::make_unique<ChatClient>(server.main_port());
            } catch (const std::exception&) {
                if (std::chrono::steady_clock::now() > deadline)
                    throw;
            }
        }
    };
    auto first = connect_ws();
    ASSERT_EQ(first->sign_in(kAppId, amy)["code"], 0);
    std::vector<std::unique_ptr<ChatClient>> idle;
    idle.push_back(connect_ws());
    idle.push_back(connect_ws());
    EXPECT_ANY_THROW(ChatClient refused(server.main_port()));
    // Another address is served, and the signed-in connection still works.
    RawConnection health(server.main_port(), "127.0.0.2");
    health.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_of(health.read_answer()), 200u);
    first->ok("user.profiles", {{"userIDList", {amy.user_id}}});
}

// Sign-ins wait for their password hash off the worker threads. With one worker for the whole
// server and slow hashes, one at a time: while a hash runs and another sign-in waits for its turn,
// a third is answered "busy" and a chat request is answered. A worker held by the running hash
// would answer neither until the hash is done.
TEST(PasswordHashing, ChatIsAnsweredWhileSignInsWaitForTheirHash) {
    TestServer server({"--app-id", std::to_string(kAppId), "--worker-threads", "1",
                       "--password-ops", "10", "--password-memory-kib", "131072",
                       "--password-queue", "1", "--logins-per-address", "1000"});
    const auto amy = register_chat_user(server.main_port(), "hash_amy");
    auto chat = signed_in_client(server.main_port(), kAppId, amy);

    std::mutex mutex;
    std::condition_variable answered;
    std::vector<HttpResult> answers;
    std::vector<std::jthread> sign_ins;
    for (int i = 0; i < 3; ++i) {
        sign_ins.emplace_back([&] {
            auto answer = post_json(server.main_port(), "/v1/member/password.login",
                                    {{"account", "hash_amy"}, {"password", "secret1"}});
            const std::lock_guard lock(mutex);
            answers.push_back(std::move(answer));
            answered.notify_all();
        });
    }
    const auto busy = [&] {
        return std::any_of(answers.begin(), answers.end(),
                           [](const HttpResult& a) { return a.status == 503; });
    };
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(60),
                                      [&] { return busy() || answers.size() == 3; }));
        ASSERT_TRUE(busy()) << "every sign-in waited for the one before it: "
                            << answers.front().status << " " << answers.front().body;
        ASSERT_LT(answers.size(), 3u);  // a hash is still under way
    }
    EXPECT_EQ(chat->ok("user.profiles", {{"userIDList", {amy.user_id}}})["profileList"].size(), 1u);
    {
        const std::lock_guard lock(mutex);
        EXPECT_LT(answers.size(), 3u) << "the chat answer waited for the hash";
    }
    sign_ins.clear();
    const auto signed_in_count = std::count_if(answers.begin(), answers.end(), [](const auto& a) {
        return a.status == 200 && a.json().value("success", false);
    });
    EXPECT_GE(signed_in_count, 1);
    for (const auto& a : answers) {
        if (a.status == 503) {
            EXPECT_EQ(a.json()["message"], "服务器繁忙，请稍后再试");
        }
    }
}

}  // namespace
}  // namespace morvalen::testing
