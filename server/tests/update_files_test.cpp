// The update files the operator publishes in <data folder>/upgrand/, served at /upgrand/<name>.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace morvalen::testing {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and replaces earlier content. The temporary stream is destroyed
// at the end of the statement, so the file is flushed and closed before the next request reads it.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(UpdateFiles, DocumentIsServedFromTheDataFolderOnlyWhilePresent) {
    TestServer server;
    const fs::path folder = server.data_dir() / "upgrand";

    // Before any release: 404, which the interface reads as "no update".
    EXPECT_EQ(get(server.main_port(), "/upgrand/appconfig.json").status, 404u);

    const std::string document =
        R"({"download":{"linux":{"version":"3.0.3","url":"http://h/upgrand/a.run"}}})";
    write_file(folder / "appconfig.json", document);
    const auto served = get(server.main_port(), "/upgrand/appconfig.json");
    EXPECT_EQ(served.status, 200u);
    EXPECT_EQ(served.body, document);
    EXPECT_EQ(served.header("content-type"), "application/json");
    EXPECT_EQ(served.header("cache-control"), "no-cache");
    // Both service lines publish it; a new release shows without a restart.
    write_file(folder / "appconfig.json", R"({"download":{}})");
    EXPECT_EQ(get(server.cn_port(), "/upgrand/appconfig.json").body, R"({"download":{}})");

    // Removing the file brings back the 404, which shows that the server does not keep answering
    // from an earlier read.
    fs::remove(folder / "appconfig.json");
    EXPECT_EQ(get(server.main_port(), "/upgrand/appconfig.json").status, 404u);
}

TEST(UpdateFiles, InstallersBesideTheDocumentAreServedAndNothingOutsideTheFolder) {
    TestServer server;
    const fs::path folder = server.data_dir() / "upgrand";
    // The length is explicit because the text holds a NUL: 1 byte for \x7f, 3 for ELF, 1 for the
    // NUL and 5 for "bytes" make 10. The literal is split because E is a hex digit and would
    // otherwise be read as part of the \x7f escape.
    write_file(folder / "morvalen-3.0.3.run", std::string("\x7f"
                                                          "ELF\0bytes",
                                                          10));
    write_file(folder / "morvalen-3.0.3.run.sig", "c2lnbmF0dXJl\n");
    write_file(folder / "nested" / "x.json", "{}");
    // The target really exists, so a 404 for the paths leading to it cannot come from a missing
    // file.
    write_file(server.data_dir() / "outside.json", "{}");
    fs::create_symlink(server.data_dir() / "outside.json", folder / "link.json");

    const auto installer = get(server.main_port(), "/upgrand/morvalen-3.0.3.run");
    EXPECT_EQ(installer.status, 200u);
    EXPECT_EQ(installer.body, std::string("\x7f"
                                          "ELF\0bytes",
                                          10));
    EXPECT_EQ(get(server.main_port(), "/upgrand/morvalen-3.0.3.run.sig").body, "c2lnbmF0dXJl\n");

    // Covers the folder itself, a file in a subfolder, parent steps written plainly and
    // percent-encoded, a symlink that leaves the folder, and a database name that is not in it.
    for (const std::string path :
         {"/upgrand/", "/upgrand/nested/x.json", "/upgrand/../outside.json",
          "/upgrand/%2e%2e/outside.json", "/upgrand/..%2foutside.json", "/upgrand/link.json",
          "/upgrand/morvalen.db"}) {
        // The path is appended to the message so that a failure names the case in the loop.
        EXPECT_EQ(get(server.main_port(), path).status, 404u) << path;
    }
}

}  // namespace
}  // namespace morvalen::testing
