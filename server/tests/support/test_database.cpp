#include "test_database.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace morvalen::testing {

namespace {

// Runs one statement on the server's maintenance database; throws with the server's reason.
void on_server(const std::string& server, const std::string& sql) {
    const std::string url = server + "/postgres";
    PGconn* conn = PQconnectdb(url.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string why = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error("cannot reach the test PostgreSQL server " + server + ": " + why);
    }
    PGresult* result = PQexec(conn, sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    const std::string why = ok ? "" : PQresultErrorMessage(result);
    PQclear(result);
    PQfinish(conn);
    if (!ok)
        throw std::runtime_error(sql + " failed: " + why);
}

}  // namespace

std::string test_postgres_server() {
    const char* setting = std::getenv("MORVALEN_TEST_POSTGRES");
    if (!setting || !*setting)
        return {};
    std::string value = setting;
    if (!value.starts_with("postgres://") && !value.starts_with("postgresql://")) {
        std::ifstream in(value);
        std::getline(in, value);
        if (!value.starts_with("postgres"))
            throw std::runtime_error(
                "MORVALEN_TEST_POSTGRES names " + std::string(setting) +
                ", which holds no server URL: start one with scripts/test-postgres.sh");
    }
    while (!value.empty() && (value.back() == '/' || value.back() == '\n'))
        value.pop_back();
    return value;
}

TestDatabase::TestDatabase(std::string sqlite_file) : server_(test_postgres_server()) {
    if (server_.empty()) {
        url_ = std::move(sqlite_file);
        return;
    }
    static std::atomic<unsigned> made{0};
    std::random_device random;
    name_ = "morvalen_test_" + std::to_string(::getpid()) + "_" + std::to_string(made++) + "_" +
            std::to_string(random() % 100000);
    on_server(server_, "CREATE DATABASE " + name_ +
                           " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'");
    url_ = server_ + "/" + name_;
}

TestDatabase::~TestDatabase() {
    if (name_.empty())
        return;
    try {
        on_server(server_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (const std::exception&) {
        // the server is gone with the run; nothing is left behind on it
    }
}

}  // namespace morvalen::testing
