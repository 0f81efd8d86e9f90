// Bytes as they arrive on a connection: the request read with the server's header and body limits,
// then every check and lookup a request passes before a handler runs (framing, target, routing,
// percent-decoding, origins, static files, media names).
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string_view>

#include "chat/media_urls.hpp"
#include "fuzz_support.hpp"
#include "http/cors.hpp"
#include "http/request_checks.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/static_files.hpp"
#include "http/url.hpp"

namespace {

using namespace morvalen;
namespace bhttp = boost::beast::http;

struct Fixture {
    fuzz::TempFolder folder{"http"};
    http::Router router;
    http::CorsPolicy cors;
    std::unique_ptr<http::StaticFiles> files;

    Fixture() {
        const auto ok = [](const http::RequestContext& ctx) {
            return http::Response{http::StringResponse{bhttp::status::ok, ctx.request.version()}};
        };
        router.add(bhttp::verb::post, "/v1/member/password.login", ok);
        router.add(bhttp::verb::get, "/v1/public/site.info", ok);
        router.add(bhttp::verb::post, "/v1/public/site.info", ok);
        router.add_prefix(bhttp::verb::get, "/chat/media/", ok);
        cors.allow_served_origin("127.0.0.1", 8800);
        cors.allow_development_origins();
        std::filesystem::create_directories(folder.path() / "web" / "assets");
        std::ofstream(folder.path() / "web" / "index.html") << "<!doctype html>";
        std::ofstream(folder.path() / "web" / "assets" / "app.js") << "export {}";
        std::ofstream(folder.path() / "secret.txt") << "outside the web root";
        files = std::make_unique<http::StaticFiles>(folder.path() / "web");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(http::ServerOptions{}.header_limit));
    parser.body_limit(http::kDefaultBodyLimit);
    parser.eager(true);
    boost::beast::error_code ec;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty() && !parser.is_done()) {
        const auto used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
        if (ec || used == 0)
            break;
        rest.remove_prefix(used);
    }
    // As Beast's own reads do: the end of a connection that sent nothing is no request at all
    // (put_eof must not be called then).
    if (!ec && !parser.is_done() && parser.got_some())
        parser.put_eof(ec);
    if (ec || !parser.is_done())
        return 0;
    const auto& request = parser.get();
    if (!http::acceptable_framing(request.base()) || !http::acceptable_target(request.target()))
        return 0;
    const auto [path, query] = http::split_target(request.target());
    const auto decoded = http::percent_decode(path);
    (void)http::percent_decode(std::string(request["X-File-Name"]));
    (void)f.cors.is_allowed(request[bhttp::field::origin]);
    const auto lookup = f.router.find(request.method(), path);
    if (lookup.outcome == http::Router::Outcome::not_found &&
        request.method() == bhttp::verb::get) {
        if (auto file = f.files->serve(request, path)) {
            // Whatever the path, nothing outside the web root is served.
            const auto* body = std::get_if<http::FileResponse>(&*file);
            if (body != nullptr &&
                body->body().size() == std::string_view("outside the web root").size())
                __builtin_trap();
        }
    }
    if (path.starts_with(chat::kMediaPath))
        (void)chat::valid_media_file_name(std::string_view(path).substr(chat::kMediaPath.size()));
    (void)chat::acceptable_media_url(request.target());
    (void)chat::media_names_in(request.body());
    return 0;
}
