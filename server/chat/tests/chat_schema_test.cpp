// The chat schema on a database that an older server wrote: the profile vocabulary step rewrites
// stored values and the defaults of new rows, and leaves everything else as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "chat/schema.hpp"
#include "store/store.hpp"
#include "support/test_database.hpp"

namespace morvalen::testing {
namespace {

class ChatSchema : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("morvalen-chat-schema-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        database_ = std::make_unique<TestDatabase>((folder_ / "chat.db").string());
        path_ = database_->url();
    }
    void TearDown() override {
        database_.reset();
        std::filesystem::remove_all(folder_);
    }

    // The database as the first schema step left it.
    std::unique_ptr<store::Store> open_first_version() {
        auto s = store::open_store(path_);
        store::Migrations first;
        first.add("chat", {chat::schema_migrations().front()});
        s->migrate(first);
        return s;
    }

    std::filesystem::path folder_;
    std::unique_ptr<TestDatabase> database_;
    std::string path_;
};

TEST_F(ChatSchema, RewritesOlderProfileSpellingsAndDefaults) {
    struct Case {
        const char* user;
        const char* old_gender;
        const char* old_allow;
        const char* gender;
        const char* allow;
    };
    // Expected values: the vocabulary table of PROTOCOL.md.
    const Case cases[] = {
        {"u1", "Gender_Type_Unknown", "AllowType_Type_AllowAny", "Gender_Unknown",
         "AllowType_AllowAny"},
        {"u2", "Gender_Type_Female", "AllowType_Type_NeedConfirm", "Gender_Female",
         "AllowType_NeedConfirm"},
        {"u3", "Gender_Type_Male", "AllowType_Type_DenyAny", "Gender_Male", "AllowType_DenyAny"},
        // Values already in the current spelling stay.
        {"u4", "Gender_Male", "AllowType_DenyAny", "Gender_Male", "AllowType_DenyAny"},
    };
    {
        auto s = open_first_version();
        s->write([&](store::Connection& c) {
            for (const auto& k : cases) {
                c.execute(
                    "INSERT INTO chat_users(user_id, nick, gender, allow_type, custom, created_at) "
                    "VALUES(?, 'nick', ?, ?, '[{\"key\":\"k\",\"value\":\"v\"}]', 42)",
                    {k.user, k.old_gender, k.old_allow});
            }
            // A row that took the old defaults.
            c.execute("INSERT INTO chat_users(user_id, created_at) VALUES('u5', 1)");
        });
        s->close();
    }
    auto s = store::open_store(path_);
    store::Migrations all;
    all.add("chat", chat::schema_migrations());
    s->migrate(all);
    s->write([](store::Connection& c) {
        c.execute("INSERT INTO chat_users(user_id, created_at) VALUES('fresh', 2)");
    });
    s->read([&](store::Connection& c) {
        for (const auto& k : cases) {
            const auto row = c.query_one(
                "SELECT gender, allow_type, nick, custom, created_at FROM chat_users "
                "WHERE user_id = ?",
                {k.user});
            ASSERT_TRUE(row) << k.user;
            EXPECT_EQ(row->text(0), k.gender) << k.user;
            EXPECT_EQ(row->text(1), k.allow) << k.user;
            EXPECT_EQ(row->text(2), "nick");
            EXPECT_EQ(row->text(3), R"([{"key":"k","value":"v"}])");
            EXPECT_EQ(row->integer(4), 42);
        }
        for (const char* user : {"u5", "fresh"}) {
            const auto row =
                c.query_one("SELECT gender, allow_type FROM chat_users WHERE user_id = ?", {user});
            ASSERT_TRUE(row) << user;
            EXPECT_EQ(row->text(0), "Gender_Unknown") << user;
            EXPECT_EQ(row->text(1), "AllowType_NeedConfirm") << user;
        }
    });
    s->close();
}

}  // namespace
}  // namespace morvalen::testing
