// Member API requests with made-up bodies, headers and routes: the strict field reader, then the
// route handlers themselves on a store of their own (a SQLite file in a temporary folder). The
// routes that hash passwords are left out: each call would take a tenth of a second, and their
// fields go through the same reader.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "account/account_module.hpp"
#include "account/member_api.hpp"
#include "account/request_fields.hpp"
#include "fuzz_support.hpp"
#include "http/router.hpp"
#include "store/store.hpp"

namespace {

using namespace morvalen;
namespace bhttp = boost::beast::http;

constexpr std::array kRoutes{
    "/v1/public/site.info",
    "/v1/public/user.agreement",
    "/v1/public/privacy.policy",
    "/v1/api/send.sms.code",
    "/v1/member/logout",
    "/v1/member/account.cancel",
    "/v1/member/email.bind",
    "/v1/member/morvalen_id.info",
    "/v1/member/morvalen_id.change",
    "/v1/member/morvalen_id.resolve",
    "/v1/member/privacy.morvalen",
};

struct Fixture {
    fuzz::TempFolder folder{"member"};
    std::unique_ptr<store::Store> store;
    account::AccountService accounts;
    http::Router router;

    Fixture() {
        store = store::open_store((folder.path() / "fuzz.db").string());
        store::Migrations migrations;
        accounts.add_migrations(migrations);
        store->migrate(migrations);
        accounts.open(folder.path(), *store);
        account::mount_member_api(accounts.runtime(), router);
    }
};

void read_fields(const http::Request& request) {
    try {
        const account::RequestFields f(
            request, {"user_id", "email", "code", "request_id", "purpose", "new_morvalen_id",
                      "account", "searchable_by_morvalen_id"});
        for (const char* name :
             {"user_id", "email", "code", "request_id", "purpose", "new_morvalen_id", "account"}) {
            if (auto value = f.optional_text(name, 256)) {
                (void)account::is_email(*value);
                (void)account::code_points(*value);
            }
        }
        if (f.has("searchable_by_morvalen_id"))
            (void)f.boolean("searchable_by_morvalen_id");
        (void)f.text("user_id", 64);
    } catch (const account::ApiError&) {
        // a refusal is the expected answer to most made-up bodies
    }
}

}  // namespace

// The first byte picks the route and the method, the second whether a session token and an
// origin come along; the rest is the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    if (size < 2)
        return 0;
    const std::string_view path = kRoutes[data[0] % kRoutes.size()];
    http::Request request{(data[0] & 0x80) != 0 ? bhttp::verb::get : bhttp::verb::post, path, 11};
    request.body().assign(reinterpret_cast<const char*>(data + 2), size - 2);
    request.set(bhttp::field::content_type, "application/json");
    if ((data[1] & 1) != 0)
        request.set("signature",
                    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    if ((data[1] & 2) != 0)
        request.set(bhttp::field::accept_language, "en");
    request.prepare_payload();

    read_fields(request);
    const auto lookup = f.router.find(request.method(), path);
    if (lookup.outcome != http::Router::Outcome::found || lookup.match.handler == nullptr)
        return 0;
    const http::RequestContext ctx{"main", boost::asio::ip::make_address("127.0.0.1"), request,
                                   path, ""};
    (void)(*lookup.match.handler)(ctx);
    return 0;
}
