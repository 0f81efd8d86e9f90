#include "store/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace morvalen::store {
namespace {

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/morvalen-store-test-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        path_ = (dir_ / "test.db").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static Migrations notes_v1() {
        Migrations m;
        m.add("notes",
              {{1, "notes", "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT UNIQUE)", ""}});
        return m;
    }

    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(StoreTest, MigrationsRunOnceAndANewerDatabaseIsRefused) {
    {
        auto store = open_store(path_);
        store->migrate(notes_v1());
        store->migrate(notes_v1());  // second run: nothing to do
        Migrations v2;
        v2.add("notes",
               {{1, "notes", "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT UNIQUE)", ""},
                {2, "stars", "ALTER TABLE notes ADD COLUMN stars INTEGER NOT NULL DEFAULT 0", ""}});
        store->migrate(v2);
        store->write([](Connection& c) {
            c.execute("INSERT INTO notes (text, stars) VALUES (?, ?)", {"a", std::int64_t{2}});
        });
    }
    auto reopened = open_store(path_);
    EXPECT_THROW(reopened->migrate(notes_v1()), StoreError);  // knows only version 1
}

TEST_F(StoreTest, AThrowingWriteLeavesNothingAndConstraintsAreReported) {
    auto store = open_store(path_);
    store->migrate(notes_v1());
    store->write([](Connection& c) { c.execute("INSERT INTO notes (text) VALUES (?)", {"kept"}); });
    EXPECT_THROW(store->write([](Connection& c) {
        c.execute("INSERT INTO notes (text) VALUES (?)", {"lost"});
        throw std::runtime_error("handler failed");
    }),
                 std::runtime_error);
    EXPECT_THROW(store->write([](Connection& c) {
        c.execute("INSERT INTO notes (text) VALUES (?)", {"kept"});
    }),
                 ConstraintError);
    // Bound values are data, never SQL.
    store->write([](Connection& c) {
        c.execute("INSERT INTO notes (text) VALUES (?)", {"x'); DROP TABLE notes; --"});
    });
    const auto texts = store->read([](Connection& c) {
        std::vector<std::string> out;
        for (const auto& row : c.query("SELECT text FROM notes ORDER BY id"))
            out.push_back(row.text(0));
        return out;
    });
    EXPECT_EQ(texts, (std::vector<std::string>{"kept", "x'); DROP TABLE notes; --"}));
}

TEST_F(StoreTest, ReadersSeeCommittedDataWhileWritersRunConcurrently) {
    auto store = open_store(path_, 2);
    store->migrate(notes_v1());
    constexpr int kWriters = 4, kEach = 50;
    std::vector<std::thread> threads;
    std::atomic<bool> failed{false};
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                store->write([&](Connection& c) {
                    c.execute("INSERT INTO notes (text) VALUES (?)",
                              {std::to_string(w) + "-" + std::to_string(i)});
                });
                const auto count = store->read([](Connection& c) {
                    return c.query_one("SELECT COUNT(*) FROM notes")->integer(0);
                });
                if (count < i + 1)
                    failed = true;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(store->read([](Connection& c) {
        return c.query_one("SELECT COUNT(*) FROM notes")->integer(0);
    }),
              kWriters * kEach);
    store->close();
    EXPECT_THROW(store->read([](Connection&) {}), StoreError);
}

}  // namespace
}  // namespace morvalen::store
