/*
 * Plugs the chat service into the server. The command line fills plain fields, and start() turns
 * them into limits, builds the service objects in the order they need one another, and then
 * registers the routes and account hooks that lead into them. Clients come in through the
 * WebSocket upgrade at /chat or the media routes, while account changes come in through hooks that
 * run on the account's own connection or kick live users through the shared hub. Shutdown has two
 * steps: stop() ends the relay's work and the sessions, and stopped() detaches the relay from the
 * hub and frees it.
 */
#include "chat/chat_module.hpp"

#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "account/directory.hpp"
#include "account/vip_groups.hpp"
#include "chat/account_facts.hpp"
#include "chat/group_gateway.hpp"
#include "chat/hub.hpp"
#include "chat/identity_links.hpp"
#include "chat/media.hpp"
#include "chat/media_urls.hpp"
#include "chat/node_relay.hpp"
#include "chat/repository/friend_repository.hpp"
#include "chat/repository/group_repository.hpp"
#include "chat/robot.hpp"
#include "chat/schema.hpp"
#include "chat/service.hpp"
#include "chat/service_common.hpp"
#include "chat/session.hpp"

namespace morvalen::chat {

namespace {

// Removes one chat identity on the caller's connection. The order matters: memberships in other
// people's groups go first, so that member_groups afterwards returns just the groups the user
// owns. If the loop ran earlier, it would dismiss groups in which the user was a mere member.
void delete_chat_user(store::Connection& c, const std::string& user) {
    repo::forget_friendships(c, user);
    repo::forget_blacklists(c, user);
    repo::delete_conversations_of(c, user);
    repo::forget_message_marks(c, user);
    repo::forget_applicant(c, user);
    repo::delete_memberships_not_owned(c, user);
    repo::delete_user(c, user);
    // Groups the user owned end with the account.
    for (const auto& gid : repo::member_groups(c, user)) {
        repo::set_dismissed(c, gid);
        // A group goes by two keys here: the conversation ID is the type prefix plus the group ID,
        // while its messages live under the stream name from group_stream.
        repo::end_group_for_all(c, detail::kConvTypeGroup + gid, detail::group_stream(gid),
                                repo::left_reason::dismissed);
        repo::delete_members(c, gid);
    }
}

// Each line's own address, for upload answers when no public address is set. A line listening on
// every interface has no single address to give: its answers carry the path alone.
std::map<std::string, std::string, std::less<>> line_media_bases(const app::Config& config) {
    // Keyed by line ID. A skipped line has no entry at all, so a lookup has to cope with a missing
    // key.
    std::map<std::string, std::string, std::less<>> bases;
    for (const auto& line : config.listens) {
        if (line.host.empty() || line.host == "0.0.0.0" || line.host == "::") {
            spdlog::warn(
                "chat: line {} listens on every interface; uploads are answered with the media "
                "path alone (set --chat-media-base-url to the address clients use)",
                line.id);
            continue;
        }
        // A colon in the host means an IPv6 literal, which a URL needs in brackets so that the
        // port can be told apart: host ::1 with port 8080 gives [::1]:8080, while a host name
        // stays as it is.
        const auto host =
            line.host.find(':') != std::string::npos ? "[" + line.host + "]" : line.host;
        bases[line.id] = "http://" + host + ":" + std::to_string(line.port);
    }
    return bases;
}

// Gives an empty string both for a missing profile and for a profile without an avatar, so callers
// may get a blank entry.
std::string profile_avatar(store::Connection& c, const std::string& user) {
    const auto profile = repo::find_user(c, user);
    return profile ? profile->avatar : std::string();
}

// Owns everything the chat service runs on. Routes, hooks and callbacks registered in start()
// capture `this` or raw pointers to members, so the module has to stay alive for as long as any of
// them can be called.
class ChatModule final : public app::Module {
  public:
    explicit ChatModule(account::Directory& accounts) : accounts_(accounts) {}

    std::string_view name() const override { return "chat"; }

    // Options are bound straight to members, so the member initializers are the defaults that the
    // help text shows. The values are put to use in start(), which must therefore run after
    // parsing.
    void add_options(CLI::App& cli) override {
        cli.add_option("--chat-revoke-seconds", settings_.revoke_seconds,
                       "How long after sending a message may be revoked")
            ->capture_default_str();
        cli.add_option("--chat-sign-in-seconds", sign_in_seconds_,
                       "A WebSocket without a successful sign-in this long is closed (4001)")
            ->capture_default_str()
            ->check(CLI::Range(1, 3600));
        cli.add_option("--chat-requests-per-second", session_limits_.requests_per_second,
                       "Requests one connection may make per second, sustained")
            ->capture_default_str();
        cli.add_option("--chat-request-burst", session_limits_.request_burst,
                       "Requests one connection may make at once above that rate")
            ->capture_default_str();
        cli.add_option("--chat-flood-refusals", session_limits_.max_refused_for_rate,
                       "Requests refused for their rate within the flood window that close the "
                       "connection (1008)")
            ->capture_default_str();
        cli.add_option("--chat-flood-window-seconds", flood_window_seconds_,
                       "The window over which rate refusals are counted")
            ->capture_default_str()
            ->check(CLI::Range(1, 3600));
        cli.add_option("--chat-uploads-per-user", upload_limits_.per_user,
                       "Uploads one user may have under way at once (429 past it)")
            ->capture_default_str()
            ->check(CLI::Range(1, 1000));
        cli.add_option("--chat-uploads-total", upload_limits_.total,
                       "Uploads under way at once on this server (503 past it)")
            ->capture_default_str()
            ->check(CLI::Range(1, 100000));
        cli.add_option("--pubsub", pubsub_url_,
                       "Redis pub/sub that carries events between the server nodes sharing one "
                       "PostgreSQL database, as redis://host:port (default: off, a single node)")
            ->envname("MORVALEN_PUBSUB")
            ->check([](const std::string& v) -> std::string {
                // Parsed here just to validate, and the result is dropped; start_relay parses the
                // text again. An empty return means the value is accepted, and any other text
                // becomes the error shown to the operator.
                try {
                    pubsub::parse_redis_url(v);
                    return "";
                } catch (const std::invalid_argument& e) {
                    return e.what();
                }
            });
        cli.add_option("--media-dir", media_dir_,
                       "Folder of uploaded media (default: media/ in the data folder); nodes "
                       "sharing one database must share this folder")
            ->envname("MORVALEN_MEDIA_DIR");
        cli.add_option("--chat-media-base-url", settings_.media_base_url,
                       "Public http(s) address uploads are answered with, e.g. "
                       "https://chat.example.org (default: the service line's listening address)")
            ->check([](const std::string& v) -> std::string {
                // The media path is appended to this base, so a query or fragment in it would
                // swallow the path. That is why `?` and `#` are refused even when the scheme and
                // the rest are fine.
                const bool web = v.starts_with("http://") || v.starts_with("https://");
                return web && acceptable_media_url(v) && v.find_first_of("?#") == std::string::npos
                           ? ""
                           : "must be an http or https address without query";
            });
    }

    void add_migrations(store::Migrations& migrations) override {
        migrations.add("chat", schema_migrations());
    }

    void start(app::Context& ctx) override {
        // The settings are completed before they are handed to the Service: the app ID comes from
        // the account directory, and the media base loses its trailing slashes, two as well as
        // one, so that a path starting with a slash can follow. An unset base is empty and passes
        // through unchanged.
        settings_.app_id = accounts_.app_id();
        while (settings_.media_base_url.ends_with('/'))
            settings_.media_base_url.pop_back();
        service_ = std::make_unique<Service>(ctx.store, hub_, &accounts_, settings_);
        // Without --media-dir the folder is media under the data directory. The line addresses go
        // in as well, for answers when no public base is set.
        media_ = std::make_unique<MediaStore>(
            media_folder(media_dir_.empty() ? ctx.config.data_dir / "media" : media_dir_),
            *service_, upload_limits_, line_media_bases(ctx.config));
        // The command line holds whole seconds as int, because the range checks work on plain
        // numbers. They become durations here, before the /chat route below can create a session
        // that takes these limits.
        session_limits_.sign_in_deadline = std::chrono::seconds(sign_in_seconds_);
        session_limits_.flood_window = std::chrono::seconds(flood_window_seconds_);
        // The directory gets references to objects this module owns, so chat and accounts can each
        // ask the other without either side building the other.
        facts_ = std::make_unique<AccountFacts>(*service_, ctx.store, accounts_);
        accounts_.set_chat_facts(*facts_);
        groups_ = std::make_unique<GroupGateway>(*service_, ctx.store, accounts_);
        accounts_.set_chat_groups(*groups_);
        // Runs before /chat is registered, so no session of this module can exist while members
        // are being moved between identities.
        start_vip_groups(ctx.store);
        // Store and service need each other: the store takes the service in its constructor, so
        // the way back is added afterwards as a callback holding a plain pointer to the store.
        service_->set_media_release([media = media_.get()](const std::vector<std::string>& names) {
            media->remove_files(names);
        });
        robot_ = std::make_unique<Robot>(*service_, Robot::Pacing{});
        // post() only queues the task and never runs it inside the call, so the code that hands
        // over a completion goes on at once and the work happens on a pool thread.
        service_->set_completion_executor([&workers = ctx.workers](std::function<void()> task) {
            boost::asio::post(workers, std::move(task));
        });
        service_->set_message_observer(
            Robot::kUserID, [robot = robot_.get()](const json& m) { robot->on_message(m); });
        // Runs once for each accepted upgrade. The list gets a weak pointer, so being listed does
        // not keep an ended session alive; it is there for stop() to find the open ones.
        ctx.router.add_upgrade("/chat", [this, &ctx](http::Upgrade&& upgrade) {
            auto session = std::make_shared<Session>(std::move(upgrade), *service_, hub_,
                                                     ctx.workers, session_limits_);
            {
                std::lock_guard lock(sessions_mutex_);
                // Clearing out ended sessions at each new connection keeps the list from growing
                // without a timer. With three entries of which two have expired, one remains and
                // the new session makes two.
                std::erase_if(sessions_,
                              [](const std::weak_ptr<Session>& s) { return s.expired(); });
                sessions_.push_back(session);
            }
            // Started after the lock is released, so that whatever starting involves does not hold
            // up other upgrades or stop().
            session->start();
        });
        // The body limit is set for this route alone through its own options. admit() is called
        // for the upload as a streamed route, whereas downloads below use an ordinary prefix
        // handler.
        http::RouteOptions upload;
        upload.max_body = settings_.max_upload_bytes;
        ctx.router.add_streamed(
            http::bhttp::verb::post, "/chat/media",
            [this](const http::RequestContext& r) { return media_->admit(r); }, upload);
        ctx.router.add_prefix(
            http::bhttp::verb::get, "/chat/media/",
            [this](const http::RequestContext& r) { return media_->download(r); });
        // Browsers ask before sending custom headers to another origin. Without these entries a
        // web client served from elsewhere could not sign its uploads or name the file.
        for (const char* header :
             {"X-Chat-App-Id", "X-Chat-User-Id", "X-Chat-User-Sig", "X-File-Name"}) {
            ctx.cors.allow_header(header);
        }
        // A cancelled account takes its chat data along (both identities); what it sent stays in
        // the other members' histories, as a message does in a letterbox.
        accounts_.add_deletion_hook([this](store::Connection& c, const account::AccountInfo& a) {
            // Avatar names have to be collected before delete_chat_user runs, since it removes the
            // profile and the memberships they are found through. The list may hold blanks and
            // duplicates.
            std::vector<std::string> avatars;
            for (const auto& user : {a.user_id, a.shadow_user_id}) {
                if (user.empty())
                    continue;
                avatars.push_back(profile_avatar(c, user));
                for (const auto& gid : repo::member_groups(c, user)) {
                    // Only groups this identity owns end with it, so the avatars of groups it
                    // merely belongs to are left out.
                    if (const auto g = repo::find_group(c, gid); g && g->owner_id == user)
                        avatars.push_back(g->avatar);
                }
                delete_chat_user(c, user);
                hub_.kick_user(user, "accountCancelled");
            }
            // The account's avatars and those of the groups that ended with it, unless someone
            // else shows the same file. Deleted before the commit, as the hook runs inside it: a
            // failed cancellation at worst leaves an avatar without its picture.
            media_->remove_files(Service::unreferenced_media(c, avatars));
        });
        // New credentials (password changed or reset, signed out) revoke the signatures that
        // live connections signed in with: they end as an older sign-in does.
        accounts_.add_revocation_hook([this](const account::AccountInfo& a) {
            // A live connection may be signed in under either identity, so both are kicked. The
            // shadow ID is empty for an account that has none.
            for (const auto& user : {a.user_id, a.shadow_user_id}) {
                if (!user.empty())
                    hub_.kick_user(user, "credentialsChanged");
            }
        });
        start_relay(ctx);
        spdlog::info("chat service ready at /chat (revoke window {} s)", settings_.revoke_seconds);
    }

    // The shadow identities and VIP groups: a new shadow gets its profile and is linked for the
    // account's friends; login answers list the account's VIP groups (and, for the groups it
    // owns, who stands behind each member); groups whose VIP mode the operator changed move their
    // members to the identities the mode calls for.
    void start_vip_groups(store::Store& store) {
        accounts_.add_shadow_hook([](store::Connection& c, const account::AccountInfo& a) {
            detail::link_new_shadow(c, a);
        });
        // `store` is a reference parameter, so the capture refers to the store itself and stays
        // valid after this method returns, for as long as the store lives.
        accounts_.add_login_decorator([this, &store](const account::AccountInfo& a, json& answer) {
            store.read([&](store::Connection& c) { add_vip_lists(c, a, answer); });
        });
        // A group is marked as synced only after its members have moved. If the move throws, the
        // mark is not reached. A status other than in force moves the members to the identities of
        // the ordinary mode.
        const auto moved = store.write([&](store::Connection& c) {
            const auto pending = accounts_.vip_groups_to_sync(c);
            for (const auto& [gid, status] : pending) {
                detail::move_members_to_mode(c, &accounts_, gid, status == account::kVipInForce);
                accounts_.vip_group_synced(c, gid);
            }
            return pending.size();
        });
        if (moved > 0)
            spdlog::info("chat: moved the members of {} VIP groups to their new mode", moved);
    }

    // Fills two lists in a login answer: the VIP groups of either identity, and the account behind
    // each member of those it owns. Both keys are set even when the lists are empty, so clients
    // can read them without checking.
    void add_vip_lists(store::Connection& c, const account::AccountInfo& a, json& answer) const {
        json groups = json::array();
        json owned = json::array();
        std::vector<std::string> seen;
        for (const auto& me : {a.user_id, a.shadow_user_id}) {
            if (me.empty())
                continue;
            for (const auto& gid : repo::groups_of(c, me)) {
                const auto status = accounts_.vip_status(c, gid);
                // Groups without a VIP status are skipped. A group that both identities belong to
                // is listed once, with the role of the real identity, because that one is visited
                // first.
                if (!status || std::find(seen.begin(), seen.end(), gid) != seen.end())
                    continue;
                seen.push_back(gid);
                // The dereference relies on groups_of having just returned this group for the same
                // user on the same connection.
                const auto role = repo::find_member(c, gid, me)->role;
                groups.push_back({{"group_id", gid},
                                  {"role", role == repo::role::owner   ? "owner"
                                           : role == repo::role::admin ? "admin"
                                                                       : "member"},
                                  {"vip_enabled", true},
                                  {"vip_status", *status}});
                // Who stands behind a member is told to the group's owner alone, and only while
                // VIP mode is in force; an admin gets the group entry and nothing more.
                if (role != repo::role::owner || *status != account::kVipInForce)
                    continue;
                for (const auto& m : repo::member_page(c, gid, -1, 0)) {
                    if (m.user_id == me)
                        continue;
                    // A member whose identity cannot be resolved is left out of the list, not
                    // reported with an empty account.
                    if (const auto found = accounts_.identity_in(c, m.user_id)) {
                        owned.push_back({{"group_id", gid},
                                         {"im_user_id", m.user_id},
                                         {"real_user_id", found->account.user_id}});
                    }
                }
            }
        }
        answer["vip_groups"] = std::move(groups);
        answer["owned_group_members"] = std::move(owned);
    }

    // With --pubsub, events for users on other nodes go through Redis (node_relay.hpp).
    void start_relay(app::Context& ctx) {
        // Running without a relay is a normal state, so health still reports ok. relay_ stays
        // null, which stop() checks for.
        if (pubsub_url_.empty()) {
            ctx.health.add("pubsub", [] { return json{{"ok", true}, {"state", "off"}}; });
            return;
        }
        // This only warns; the relay is still set up afterwards.
        if (ctx.store.dialect() == "sqlite") {
            spdlog::warn(
                "--pubsub with a SQLite database: other nodes cannot share it; use PostgreSQL "
                "(--database postgres://...) for several nodes");
        }
        auto address = pubsub::parse_redis_url(pubsub_url_);
        // A password in the environment replaces one given in the URL. A variable that is set but
        // empty counts too, and clears it.
        if (const char* password = std::getenv("MORVALEN_PUBSUB_PASSWORD"))
            address.password = password;
        // The hub and the health check know the relay before it starts, so it is fully wired by
        // the time it begins work.
        relay_ = std::make_unique<NodeRelay>(ctx.io, std::move(address), hub_);
        hub_.set_relay(relay_.get());
        ctx.health.add("pubsub", [relay = relay_.get()] { return relay->health(); });
        relay_->start();
    }

    void stop() override {
        // The relay is stopped here but not freed, because the hub still holds a plain pointer to
        // it until stopped().
        if (relay_)
            relay_->stop();
        robot_.reset();
        // Strong references are taken under the lock and the sessions closed outside it. This
        // keeps each one alive during close() and avoids holding the mutex while closing.
        std::vector<std::shared_ptr<Session>> open;
        {
            std::lock_guard lock(sessions_mutex_);
            for (auto& weak : sessions_) {
                if (auto s = weak.lock())
                    open.push_back(std::move(s));
            }
            sessions_.clear();
        }
        for (auto& s : open)
            s->close();
    }

    void stopped() override {
        // Detach first, then free, so the hub never points at a destroyed relay. Both steps do no
        // harm when no relay was set up.
        hub_.set_relay(nullptr);
        relay_.reset();
    }

  private:
    account::Directory& accounts_;
    Settings settings_;
    SessionLimits session_limits_;
    int sign_in_seconds_ = 15;
    int flood_window_seconds_ = 10;
    UploadLimits upload_limits_;
    std::string pubsub_url_;
    std::filesystem::path media_dir_;
    // Declaration order matters from here on. Members are destroyed in reverse, so the objects
    // built on the Service go before it, and the hub outlasts the relay and the Service that refer
    // to it.
    Hub hub_;
    std::unique_ptr<NodeRelay> relay_;
    std::unique_ptr<Service> service_;
    std::unique_ptr<AccountFacts> facts_;
    std::unique_ptr<GroupGateway> groups_;
    std::unique_ptr<MediaStore> media_;
    std::unique_ptr<Robot> robot_;
    // Guards sessions_, which upgrade handlers and stop() both change.
    std::mutex sessions_mutex_;
    std::vector<std::weak_ptr<Session>> sessions_;
};

}  // namespace

// The class has internal linkage, so this factory is how other code obtains the module.
std::unique_ptr<app::Module> make_chat_module(account::Directory& accounts) {
    return std::make_unique<ChatModule>(accounts);
}

}  // namespace morvalen::chat
