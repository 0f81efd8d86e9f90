/*
 * Tests how request paths are resolved to embedded files, and the embedded table itself. The
 * fixture directory on disk is the reference: served bodies are compared with its files, and the
 * table must hold the same set of files. The two must therefore be built from the same content.
 * Further tests pin down path normalisation and the errors for damaged Brotli data.
 */
#include "asset_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace morvalen {
const EmbeddedFileTable& fixture_files();
}

namespace {
using morvalen::fixture_files;
using morvalen::serve_asset;

// Reads in binary mode so that line ends stay as stored. A file that cannot be opened gives an
// empty string, not an error.
std::string fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(MORVALEN_FIXTURE_SITE) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One row of the table below. `served` does double duty: it is the asset name expected in the
// answer and the path of the source file whose bytes the body must equal.
struct ServeCase {
    const char* request;
    const char* served;  // key that answers, without "/"
    const char* content_type;
};

class ServeTest : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServeTest, ResolvesAndTypes) {
    const ServeCase& c = GetParam();
    const auto asset = serve_asset(fixture_files(), c.request);
    EXPECT_EQ(asset.name, c.served);
    EXPECT_EQ(asset.content_type, c.content_type);
    EXPECT_EQ(asset.body, fixture(c.served)) << "decompressed bytes differ from the source file";
}

// Paths that match nothing expect index.html, so a missing script comes back as HTML and not as an
// error. The type column also fixes less obvious results: ".md" and ".webmanifest" expect
// text/html, while LICENSE, which has no extension, expects application/octet-stream.
INSTANTIATE_TEST_SUITE_P(
    Table, ServeTest,
    ::testing::Values(
        ServeCase{"/", "index.html", "text/html"}, ServeCase{"", "index.html", "text/html"},
        ServeCase{"/index.html", "index.html", "text/html"},
        ServeCase{"/chat", "index.html", "text/html"},  // router deep link
        ServeCase{"/chat/C2Cuser/", "index.html", "text/html"},
        ServeCase{"/assets/missing-123.js", "index.html", "text/html"},  // not an error
        ServeCase{"/about", "about.html", "text/html"},                  // name + ".html"
        ServeCase{"/docs", "docs/index.html", "text/html"},              // name + "/index.html"
        ServeCase{"/docs/", "docs/index.html", "text/html"},
        ServeCase{"/favicon.png", "favicon.png", "image/png"},
        ServeCase{"/assets/logo-7af99a08.png", "assets/logo-7af99a08.png", "image/png"},
        ServeCase{"/assets/picture.dat", "assets/picture.dat", "image/png"},  // by its bytes
        ServeCase{"/assets/search-dabca596.svg", "assets/search-dabca596.svg", "image/svg+xml"},
        ServeCase{"/assets/not-really.svg", "assets/not-really.svg", "image/svg+xml"},
        ServeCase{"/manifest.webmanifest", "manifest.webmanifest", "text/html"},
        ServeCase{"/assets/index-1a2b.js", "assets/index-1a2b.js", "text/javascript"},
        ServeCase{"/assets/module.mjs", "assets/module.mjs", "text/javascript"},
        ServeCase{"/assets/index-0b1825bd.css", "assets/index-0b1825bd.css", "text/css"},
        ServeCase{"/data.json", "data.json", "application/json"},
        ServeCase{"/assets/app.ico", "assets/app.ico", "image/vnd.microsoft.icon"},
        ServeCase{"/assets/notes.md", "assets/notes.md", "text/html"},
        ServeCase{"/LICENSE", "LICENSE", "application/octet-stream"},
        ServeCase{"/assets/with%20space.txt", "assets/with space.txt", "text/plain"},
        ServeCase{"/assets/%E4%B8%AD%E6%96%87.txt", "assets/中文.txt", "text/plain"},
        // Malformed escapes stay literal; invalid UTF-8 becomes U+FFFD and finds nothing.
        ServeCase{"/assets/%zz.txt", "index.html", "text/html"},
        ServeCase{"/assets/%FF.txt", "index.html", "text/html"}));

TEST(RequestPath, DecodesOnceAndReplacesInvalidUtf8) {
    EXPECT_EQ(morvalen::normalise_request_path("/a%20b/"), "/a b");
    // "%25" becomes "%" and the "20" after it stays text; a second decoding would turn it into a
    // space.
    EXPECT_EQ(morvalen::normalise_request_path("/a%2520b"), "/a%20b");
    // FF can start no sequence and gives one replacement; E4 B8 is a sequence cut short and gives
    // one more, not two.
    EXPECT_EQ(morvalen::normalise_request_path("/%FF%E4%B8"), "/\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(morvalen::normalise_request_path("/%"), "/%");
    // "%zz" has no hex digits and stays, "%41" becomes "A", and the final "%4" lacks its second
    // digit and stays.
    EXPECT_EQ(morvalen::normalise_request_path("/a%zzb%41%4"), "/a%zzbA%4");
    EXPECT_EQ(morvalen::normalise_request_path("/a+b%2Bc"), "/a+b+c");  // a plus, not a space
}

TEST(EmbeddedTable, HoldsEveryFileOnceAndFindsOnlyExactKeys) {
    const auto& table = fixture_files();
    std::size_t found = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(MORVALEN_FIXTURE_SITE)) {
        if (!item.is_regular_file())
            continue;
        // generic_string uses "/" on every platform, which matches the form of the table's keys.
        const std::string key =
            "/" + std::filesystem::relative(item.path(), MORVALEN_FIXTURE_SITE).generic_string();
        ASSERT_NE(table.find(key), nullptr) << key;
        ++found;
    }
    // Every file on disk was found above, so equal counts also rule out extra or duplicate
    // entries.
    EXPECT_EQ(table.size(), found);
    EXPECT_GT(table.slot_count(), table.size());  // probing always meets a free slot
    // A key needs its leading "/", its exact case and no trailing "/"; the lookup does none of the
    // normalising that request paths get.
    EXPECT_EQ(table.find("index.html"), nullptr);
    EXPECT_EQ(table.find("/INDEX.HTML"), nullptr);
    EXPECT_EQ(table.find("/index.html/"), nullptr);
}

TEST(EmbeddedTable, CorruptDataIsAnErrorNotACrash) {
    EXPECT_THROW(morvalen::brotli_decompress("not brotli at all"), std::runtime_error);
    const auto* file = fixture_files().find("/index.html");
    // Has to be an ASSERT, because the next statement dereferences `file`.
    ASSERT_NE(file, nullptr);
    // Half of a valid stream starts correctly and then breaks off, so this covers truncation,
    // unlike the plain garbage above.
    EXPECT_THROW(morvalen::brotli_decompress(std::string_view(file->data, file->size / 2)),
                 std::runtime_error);
}

}  // namespace
