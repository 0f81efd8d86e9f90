// The HTTP side of the real server: lines, routing, CORS, limits, static files, start and stop.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <utility>

#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace morvalen::testing {
namespace {

namespace fs = std::filesystem;

// Starts real server processes and checks from outside what they answer on their two ports, main
// and cn. Each test owns its TestServer, so a broken or stopped server cannot spoil the next test.
// Well-formed requests go through get, post_json and http_request; raw_exchange sends the bytes
// that those helpers would not produce. Starts that are meant to fail go through run_once, which
// hands back the exit status and the printed output. Several tests end with a plain /health
// request, which proves that the server outlived what came before.
TEST(HttpServer, EachLineAnswersHealthWithItsOwnId) {
    TestServer server;
    // The expected engine follows from the database URL the server was started with, so the same
    // test holds for both engines.
    const auto engine = server.database_url().starts_with("postgres") ? "postgres" : "sqlite";
    for (const auto& [port, route] :
         {std::pair{server.main_port(), "main"}, {server.cn_port(), "cn"}}) {
        // The whole object is compared: a missing, extra or changed field in /health fails here,
        // while the order of the keys does not matter.
        EXPECT_EQ(get(port, "/health").json(),
                  (nlohmann::json{{"ok", true},
                                  {"route", route},
                                  {"database", {{"ok", true}, {"engine", engine}}},
                                  {"pubsub", {{"ok", true}, {"state", "off"}}}}));
    }
}

TEST(HttpServer, UnknownPathsAndWrongMethodsAreRefused) {
    TestServer server;
    const auto missing = post_json(server.main_port(), "/v1/member/no.such.endpoint", {});
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.json()["success"], false);

    const auto wrong_method = get(server.main_port(), "/v1/member/password.login");
    // A path that exists but is asked with the wrong method is told apart from an unknown one: 405
    // instead of 404, with the accepted method in Allow.
    EXPECT_EQ(wrong_method.status, 405u);
    EXPECT_NE(wrong_method.header("allow").find("POST"), std::string::npos);
}

TEST(HttpServer, CorsAllowsTheInterfaceOriginsOnly) {
    TestServer server;
    const auto preflight = [&](const std::string& origin) {
        return http_request(server.main_port(),
                            {"OPTIONS",
                             "/v1/member/password.change",
                             {{"Origin", origin},
                              {"Access-Control-Request-Method", "POST"},
                              {"Access-Control-Request-Headers", "signature, content-type"}},
                             ""});
    };
    // The ports are chosen at run time, so the origins are built from them. The preflight always
    // goes to the main line, so the last entry shows that one line accepts a page loaded from the
    // other.
    const std::string allowed[] = {
        "morvalen://app", "http://127.0.0.1:" + std::to_string(server.main_port()),
        "http://localhost:" + std::to_string(server.cn_port()),  // the other line's origin
    };
    for (const auto& origin : allowed) {
        const auto r = preflight(origin);
        EXPECT_EQ(r.status, 204u) << origin;
        // The answer must repeat the asking origin itself; a wildcard would fail here.
        EXPECT_EQ(r.header("access-control-allow-origin"), origin);
        // A browser sends a custom header across origins only if the preflight answer lists it, so
        // without "signature" no signed-in call would leave the interface.
        EXPECT_NE(r.header("access-control-allow-headers").find("signature"), std::string::npos);
    }
    // The development server's port is just another page on the user's machine unless the
    // operator says it is the interface's.
    for (const std::string origin :
         {"https://evil.example", "http://localhost:5173", "http://127.0.0.1:5173"}) {
        const auto foreign = preflight(origin);
        EXPECT_EQ(foreign.status, 403u) << origin;
        EXPECT_EQ(foreign.header("access-control-allow-origin"), "") << origin;
    }

    // A foreign page cannot make the server act either (no preflight for some requests).
    const auto forged =
        http_request(server.main_port(),
                     {"POST",
                      "/v1/member/register",
                      {{"Origin", "https://evil.example"}, {"Content-Type", "application/json"}},
                      R"({"account":"forged1","password":"secret1"})"});
    // The status alone would not prove that the handler never ran. The login below does: had the
    // account been created, these same credentials would succeed.
    EXPECT_EQ(forged.status, 403u);
    const auto login = post_json(server.main_port(), "/v1/member/password.login",
                                 {{"account", "forged1"}, {"password", "secret1"}});
    EXPECT_EQ(login.json()["success"], false);

    const auto simple =
        http_request(server.main_port(), {"GET", "/health", {{"Origin", "morvalen://app"}}, ""});
    // A plain GET gets no preflight, so the header has to be on the answer itself or the browser
    // withholds the body from the page.
    EXPECT_EQ(simple.header("access-control-allow-origin"), "morvalen://app");
}

TEST(HttpServer, TheDevelopmentServerIsAnOriginOnlyWhenAskedFor) {
    TestServer server({"--dev-origins"});
    // These are the two origins refused in the test above; the flag is the only difference, and it
    // must cover both spellings of the local host.
    for (const std::string origin : {"http://localhost:5173", "http://127.0.0.1:5173"}) {
        const auto r = http_request(
            server.main_port(), {"OPTIONS",
                                 "/v1/member/password.change",
                                 {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}},
                                 ""});
        EXPECT_EQ(r.status, 204u) << origin;
        EXPECT_EQ(r.header("access-control-allow-origin"), origin);
    }
}

TEST(HttpServer, RequestsThatFrameTheirBodyTwoWaysAreRefused) {
    TestServer server;
    // The header block is left open here: each case appends its framing fields, and the blank line
    // that ends the block is added when the request is put together.
    const std::string request_line =
        "POST /v1/member/password.login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
    const std::string body = R"({"account":"nobody_1","password":"whatever1"})";
    // The chunk size is the body length in hexadecimal: the body has 45 bytes, which is 2d.
    // Whoever edits the body must change this number too, or the honest request at the end fails
    // as well.
    const std::string chunked = "2d\r\n" + body + "\r\n0\r\n\r\n";
    struct Case {
        const char* what;
        std::string headers;
        std::string body;
    };
    // The chunked form takes 56 bytes on the wire (4 + 45 + 2 + 5), and the stated length is 50. A
    // reader trusting the length would leave six bytes to be taken for the next request, so the
    // server must refuse and not pick one of the two, whichever field comes first.
    const Case smuggling[] = {
        {"chunked and a length", "Transfer-Encoding: chunked\r\nContent-Length: 50\r\n", chunked},
        {"a length and chunked", "Content-Length: 50\r\nTransfer-Encoding: chunked\r\n", chunked},
        {"another coding", "Transfer-Encoding: gzip\r\n", body},
        {"another coding before chunked", "Transfer-Encoding: gzip, chunked\r\n", chunked},
        {"chunked twice in one field", "Transfer-Encoding: chunked, chunked\r\n", chunked},
        {"two fields", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunked},
        {"identity with a length",
         "Transfer-Encoding: identity\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
         body},
    };
    for (const auto& c : smuggling) {
        const auto answer =
            raw_exchange(server.main_port(), request_line + c.headers + "\r\n" + c.body);
        // rfind with position 0 is a prefix test: it yields 0 only if the answer begins with this
        // status line.
        EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << c.what << ": " << answer;
    }
    // A body framed one way only still reaches the member API (which answers the login).
    const auto honest = raw_exchange(
        server.main_port(),
        request_line + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + chunked);
    EXPECT_EQ(honest.rfind("HTTP/1.1 200", 0), 0u) << honest;
    // The account does not exist, so a refused login inside a 200 shows that the chunked body was
    // decoded and read by the login handler.
    EXPECT_NE(honest.find("\"success\":false"), std::string::npos) << honest;
    EXPECT_EQ(get(server.main_port(), "/health").status, 200u);
}

TEST(HttpServer, OversizeBodiesAndBrokenRequestsDoNotHurtTheServer) {
    TestServer server;
    const auto big = http_request(server.main_port(), {"POST",
                                                       "/v1/member/register",
                                                       {{"Content-Type", "application/json"}},
                                                       std::string(1 << 20, 'x')});
    // The body is 1,048,576 bytes of "x", which is not JSON either; 413 instead of 400 shows that
    // the size is judged before the content.
    EXPECT_EQ(big.status, 413u);
    EXPECT_NE(raw_exchange(server.main_port(), "NOT HTTP AT ALL\r\n\r\n").find("400"),
              std::string::npos);
    // Here a single header name of 20,000 characters makes the header too large, which has its own
    // status, 431.
    EXPECT_NE(raw_exchange(server.main_port(), "GET /health HTTP/1.1\r\nHost: x\r\n" +
                                                   std::string(20000, 'a') + ": b\r\n\r\n")
                  .find("431"),
              std::string::npos);
    EXPECT_EQ(get(server.main_port(), "/health").status, 200u);
}

TEST(HttpServer, ASilentClientDoesNotBlockOthers) {
    TestServer server;
    // Half a request header, then silence, on several connections at once.
    std::vector<std::future<std::string>> stalled;
    // The async policy forces a thread for each call. With the default policy a call might not run
    // until get(), and then nothing would be stalled while /health is asked. The futures are
    // declared after the server, so they are finished before it goes away.
    for (int i = 0; i < 8; ++i)
        stalled.push_back(std::async(std::launch::async, [&] {
            return raw_exchange(server.main_port(),
                                "POST /v1/member/register HTTP/1.1\r\nHost: x\r\n", 1500);
        }));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(get(server.cn_port(), "/health").status, 200u);
    for (auto& s : stalled)
        s.get();
}

TEST(HttpServer, ServesTheInterfaceButNothingOutsideIt) {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/morvalen-web-XXXXXX";
    const fs::path base = ::mkdtemp(pattern);
    fs::create_directories(base / "web" / "assets");
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // the server starts.
    std::ofstream(base / "web" / "index.html") << "<!doctype html><title>Morvalen</title>";
    std::ofstream(base / "web" / "assets" / "app-1a2b.js") << "console.log(1)";
    std::ofstream(base / "web" / "a+b.txt") << "plus";
    std::ofstream(base / "web" / "a b.txt") << "space";
    std::ofstream(base / "secret.txt") << "not for the web";
    // The link lies inside the web folder but leads to its parent, so /escape/secret.txt names a
    // file outside without any ".." in the path.
    fs::create_directory_symlink(base, base / "web" / "escape");
    {
        // The inner block ends the server before the folder it serves is removed.
        TestServer server({}, (base / "web").string());
        const auto index = get(server.main_port(), "/");
        EXPECT_EQ(index.status, 200u);
        EXPECT_NE(index.body.find("Morvalen"), std::string::npos);
        EXPECT_EQ(index.header("content-type"), "text/html; charset=utf-8");
        const auto script = get(server.cn_port(), "/assets/app-1a2b.js");
        EXPECT_EQ(script.header("content-type"), "text/javascript; charset=utf-8");
        EXPECT_NE(script.header("cache-control").find("immutable"), std::string::npos);
        const auto head = http_request(server.main_port(), {"HEAD", "/index.html", {}, ""});
        EXPECT_EQ(head.status, 200u);
        EXPECT_TRUE(head.body.empty());
        // In a path "+" is a plus; only a query string's form encoding spells a space with it.
        const std::pair<std::string, std::string> by_name[] = {
            {"/a+b.txt", "plus"}, {"/a%2Bb.txt", "plus"}, {"/a%20b.txt", "space"}};
        for (const auto& [path, body] : by_name) {
            const auto r = get(server.main_port(), path);
            EXPECT_EQ(r.status, 200u) << path;
            EXPECT_EQ(r.body, body) << path;
        }
        // The file outside exists, yet the answer is the same 404 as for a missing one, so a
        // client cannot learn what lies beyond the web folder.
        for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/assets/../../secret.txt",
                                 "/escape/secret.txt", "/missing.js"})
            EXPECT_EQ(get(server.main_port(), path).status, 404u) << path;
    }
    fs::remove_all(base);
}

TEST(HttpServer, ASecondServerOnTheSameDataFolderIsRefused) {
    TestServer server;
    // The second server gets a free port of its own, so only the shared folder can be the reason
    // for the refusal.
    const auto [status, output] =
        TestServer::run_once({"--data", server.data_dir().string(), "--listen",
                              "main=127.0.0.1:" + std::to_string(free_port())});
    EXPECT_NE(status, 0);
    EXPECT_NE(output.find("already using the data folder"), std::string::npos) << output;
    EXPECT_EQ(get(server.main_port(), "/health").status, 200u);  // the first one is unharmed
    EXPECT_EQ(server.stop(), 0);                                 // and stops cleanly
}

TEST(HttpServer, TheDataFolderKeepsTheOperatorsPermissionsAndErrorsNameIt) {
    TestServer server;  // its data folder does not exist before the start
    const auto shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    // A folder the server creates is its own (secrets live there).
    EXPECT_EQ(fs::status(server.data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
    // One the operator prepared (shared with a group, say) is used as it is.
    server.stop();
    // The mode changes from 0700 to 0750 while the server is stopped; a start that reset it to
    // 0700 would fail the comparison below.
    fs::permissions(server.data_dir(), shared);
    server.start();
    EXPECT_EQ(get(server.main_port(), "/health").status, 200u);
    EXPECT_EQ(fs::status(server.data_dir()).permissions() & fs::perms::all, shared);

    // One that cannot be made is named, with what to do.
    std::ofstream(server.data_dir() / "plain-file") << "not a folder";
    // A regular file stands where a parent folder is needed, so creating the path fails for every
    // user, even one to whom permissions do not apply.
    const auto blocked = (server.data_dir() / "plain-file" / "data").string();
    const auto [status, output] = TestServer::run_once(
        {"--data", blocked, "--listen", "main=127.0.0.1:" + std::to_string(free_port())});
    EXPECT_NE(status, 0);
    EXPECT_NE(output.find(blocked), std::string::npos) << output;
    EXPECT_NE(output.find("choose another --data folder"), std::string::npos) << output;
}

TEST(HttpServer, TheOpenFileLimitIsRaisedToTheHardLimit) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    TestServer server;  // inherits this process's limits
    // Limits are inherited by child processes, so the hard limit read here is also the server's.
    // Its own soft limit is not visible from this process, hence the look into the log.
    EXPECT_NE(server.log().find("open-file limit " + std::to_string(limit.rlim_max)),
              std::string::npos)
        << server.log();
}

TEST(HttpServer, BadFlagsAreExplained) {
    const auto [status, output] =
        TestServer::run_once({"--data", "/tmp/x", "--listen", "main=nonsense"});
    EXPECT_NE(status, 0);
    // The value has an id but no port, and the message must show the expected form, not merely
    // reject the input.
    EXPECT_NE(output.find("id=host:port"), std::string::npos) << output;
}

}  // namespace
}  // namespace morvalen::testing
