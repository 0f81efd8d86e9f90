#pragma once
// The database a test runs against. By default a SQLite file at the path the test names; when
// MORVALEN_TEST_POSTGRES is set (a server URL without a database name, or a file holding one, as
// scripts/test-postgres.sh writes it), a fresh PostgreSQL database on that server instead,
// dropped again at the end. So one test body runs against both engines.

#include <memory>
#include <string>

namespace morvalen::testing {

class TestDatabase {
  public:
    explicit TestDatabase(std::string sqlite_file);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // What `store::open_store` and `--database` take.
    const std::string& url() const { return url_; }
    bool postgres() const { return !name_.empty(); }

  private:
    std::string server_;  // PostgreSQL server URL without a database, or empty
    std::string name_;    // the PostgreSQL database made for this test
    std::string url_;
};

// The PostgreSQL server URL the tests run against, or empty for SQLite. Throws when the setting
// names a file that holds none (the server was not started).
std::string test_postgres_server();

}  // namespace morvalen::testing
