#include "store/store.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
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

// Holds the writer inside a first write until the test has queued the writes it wants committed
// together: they all queue while the writer is busy, so they form the next group.
class HeldWriter {
  public:
    explicit HeldWriter(Store& store) {
        store.write_async(
            [this](Connection&) {
                started_.set_value();
                release_future_.wait();
            },
            [](std::exception_ptr) {});
        started_.get_future().wait();
    }
    void release() { release_.set_value(); }

  private:
    std::promise<void> started_;
    std::promise<void> release_;
    std::shared_future<void> release_future_ = release_.get_future().share();
};

// Collects the completions of queued writes, in the order they ran.
struct Completions {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::exception_ptr>> done;

    Store::WriteDone of(std::string name) {
        return [this, name = std::move(name)](std::exception_ptr error) {
            const std::lock_guard lock(mutex);
            done.emplace_back(name, error);
            changed.notify_all();
        };
    }
    void wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done.size() >= n; });
    }
};

std::function<void(Connection&)> insert_note(std::string text) {
    return [text = std::move(text)](Connection& c) {
        c.execute("INSERT INTO notes (text) VALUES (?)", {text});
    };
}

std::vector<std::string> note_texts(Store& store) {
    return store.read([](Connection& c) {
        std::vector<std::string> out;
        for (const auto& row : c.query("SELECT text FROM notes ORDER BY id"))
            out.push_back(row.text(0));
        return out;
    });
}

TEST_F(StoreTest, AWriteThatThrowsInAGroupIsRolledBackAloneAndCompletionsKeepQueueOrder) {
    auto store = open_store(path_);
    store->migrate(notes_v1());
    Completions completions;
    std::exception_ptr nested;
    HeldWriter held(*store);
    store->write_async(insert_note("a"), completions.of("a"));
    store->write_async(
        [](Connection& c) {
            c.execute("INSERT INTO notes (text) VALUES (?)", {"b"});
            throw std::runtime_error("refused after writing");
        },
        completions.of("b"));
    store->write_async(insert_note("a"), completions.of("duplicate"));  // UNIQUE refuses it
    store->write_async(insert_note("c"), [&](std::exception_ptr error) {
        // A completion runs on the writer: waiting there for another write is refused.
        try {
            store->write([](Connection&) {});
        } catch (const StoreError&) {
            nested = std::current_exception();
        }
        completions.of("c")(error);
    });
    held.release();
    completions.wait_for(4);

    std::vector<std::string> order;
    for (const auto& [name, error] : completions.done)
        order.push_back(name);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "duplicate", "c"}));
    EXPECT_FALSE(completions.done[0].second);
    EXPECT_THROW(std::rethrow_exception(completions.done[1].second), std::runtime_error);
    EXPECT_THROW(std::rethrow_exception(completions.done[2].second), ConstraintError);
    EXPECT_FALSE(completions.done[3].second);
    EXPECT_TRUE(nested);
    EXPECT_EQ(note_texts(*store), (std::vector<std::string>{"a", "c"}));
}

TEST_F(StoreTest, WhenAGroupCannotCommitNoWriteOfItIsReportedStored) {
    auto store = open_store(path_);
    Migrations m = notes_v1();
    // A deferred reference is checked only at COMMIT: one bad write makes the whole commit fail.
    m.add("links",
          {{1, "links",
            "CREATE TABLE links (id INTEGER PRIMARY KEY, note INTEGER REFERENCES notes(id) "
            "DEFERRABLE INITIALLY DEFERRED)",
            ""}});
    store->migrate(m);
    Completions completions;
    {
        HeldWriter held(*store);
        store->write_async(insert_note("first"), completions.of("first"));
        store->write_async(
            [](Connection& c) {
                c.execute("INSERT INTO links (note) VALUES (?)", {std::int64_t{9999}});
            },
            completions.of("dangling"));
        store->write_async(insert_note("last"), completions.of("last"));
        held.release();
        completions.wait_for(3);
    }
    for (const auto& [name, error] : completions.done) {
        ASSERT_TRUE(error) << name << " was reported stored by a commit that failed";
        EXPECT_THROW(std::rethrow_exception(error), StoreError) << name;
    }
    EXPECT_TRUE(note_texts(*store).empty());
    // The writer goes on with the next group.
    store->write(insert_note("after"));
    EXPECT_EQ(note_texts(*store), (std::vector<std::string>{"after"}));
}

TEST_F(StoreTest, ClosingAnswersEveryQueuedWriteFirst) {
    auto store = open_store(path_);
    store->migrate(notes_v1());
    Completions completions;
    {
        HeldWriter held(*store);
        for (int i = 0; i < 20; ++i)
            store->write_async(insert_note("n" + std::to_string(i)),
                               completions.of(std::to_string(i)));
        held.release();
        store->close();
    }
    ASSERT_EQ(completions.done.size(), 20u);
    for (const auto& [name, error] : completions.done)
        EXPECT_FALSE(error) << name;
    auto reopened = open_store(path_);
    EXPECT_EQ(note_texts(*reopened).size(), 20u);
}

}  // namespace
}  // namespace morvalen::store
