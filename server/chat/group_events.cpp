/*
 * Turns changes to a group into stored messages, membership rows and queued events. The functions
 * work on the caller's connection, and those with an `out` list only append to it, so the caller
 * decides when anything is delivered. A tip takes a place in the group's message stream and is
 * stored, whereas a system notice is built and queued without being stored here.
 */
#include "chat/group_events.hpp"

#include <random>

#include "chat/failure.hpp"
#include "chat/message_json.hpp"

namespace morvalen::chat::detail {

namespace {

// Returns two characters per byte, so 16 bytes give a 32-character ID. Each thread has its own
// generator, seeded once, so no lock is needed.
std::string random_hex(std::size_t bytes) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto b = rng() & 0xff;
        // High half first: the byte 0x3f becomes "3f".
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}

// Tip and notice IDs: as long as client message IDs, never clashing with them in practice.
constexpr std::size_t kGeneratedIdBytes = 16;

}  // namespace

std::string nick_of(Connection& c, const std::string& user) {
    auto p = repo::find_user(c, user);
    return p && !p->nick.empty() ? p->nick : user;
}

std::int64_t post_tip(Connection& c, const repo::GroupRow& g, const std::string& op_user,
                      GroupTip op_type, const std::vector<std::string>& users, const json& extra,
                      const std::vector<std::string>& also_tell, std::vector<Event>& out) {
    // Built in the order of `users`, so each nick sits at the same position as its user ID in the
    // payload.
    json nicks = json::array();
    for (const auto& u : users)
        nicks.push_back(nick_of(c, u));
    // `extra` must be a JSON object, even if an empty one, because value() throws on other types,
    // null included. memberNum is counted now, so a membership change has to be made before the
    // tip if the number is to reflect it.
    json payload{{"operatorID", op_user},
                 {"operatorNick", nick_of(c, op_user)},
                 {"operationType", op_type},
                 {"userIDList", users},
                 {"nickList", nicks},
                 {"newGroupProfile", extra.value("newGroupProfile", json(nullptr))},
                 {"memberList", extra.value("memberList", json::array())},
                 {"memberNum", repo::member_count(c, g.group_id)}};
    const auto stream = group_stream(g.group_id);
    const auto seq = repo::next_seq(c, stream);
    const auto id = random_hex(kGeneratedIdBytes);
    repo::insert_message(c, {.stream = stream,
                             .seq = seq,
                             .id = id,
                             .sender = op_user,
                             .conv_type = kConvTypeGroup,
                             .target = g.group_id,
                             .type = "groupTip",
                             .payload = payload.dump(),
                             .cloud = "",
                             .time = now_seconds(),
                             .search_text = ""});
    // These are the members at this moment. Someone already removed is no longer among them and
    // hears of the tip only through `also_tell`. Nothing filters duplicates, so a user in both
    // lists appears twice.
    auto receivers = repo::member_ids(c, g.group_id);
    receivers.insert(receivers.end(), also_tell.begin(), also_tell.end());
    // Reads back the row inserted above on the same connection, which is why the result is
    // dereferenced unchecked.
    out.push_back({receivers,
                   "message",
                   {{"message", message_json(c, *repo::find_message(c, id), op_user)}}});
    return seq;
}

void queue_notice(Connection& c, const repo::GroupRow& g, const std::string& op_user,
                  GroupNotice op_type, const std::vector<std::string>& to, const std::string& note,
                  std::vector<Event>& out) {
    if (to.empty())
        return;
    const auto message = system_notice_object({.id = random_hex(kGeneratedIdBytes),
                                               .operator_id = op_user,
                                               .operator_nick = nick_of(c, op_user),
                                               .operation = op_type,
                                               .group_id = g.group_id,
                                               .group_name = g.name,
                                               .group_type = g.type,
                                               .group_avatar = g.avatar,
                                               .note = note,
                                               .users = to,
                                               .time = now_seconds()});
    out.push_back({to, "groupSystemNotice", {{"message", message}}});
}

void queue_changed(const repo::GroupRow& g, const std::vector<std::string>& users,
                   std::vector<Event>& out) {
    out.push_back({users, "groupChanged", {{"groupID", g.group_id}}});
}

void add_member(Connection& c, const repo::GroupRow& g, const std::string& user,
                const std::string& role) {
    const auto stream = group_stream(g.group_id);
    // The end of the stream is read as the point of entry. If it is 41, a join tip posted after
    // this call comes later and is visible to the new member; one posted before would fall behind
    // their start.
    const auto top = repo::last_seq(c, stream);
    repo::insert_member(c, g.group_id, user, role, now_seconds());
    repo::enter_group(c, user, kConvTypeGroup + g.group_id, stream, top);
}

// The number returned by post_tip can serve as `until`, which lets the user still read the tip
// about their own leaving.
void remove_member(Connection& c, const repo::GroupRow& g, const std::string& user,
                   std::int64_t until, std::int64_t reason) {
    repo::delete_member(c, g.group_id, user);
    repo::leave_group(c, user, kConvTypeGroup + g.group_id, until, reason);
}

std::optional<int> refusal_to_add(Connection& c, const account::Directory* directory,
                                  const std::string& adder, const std::string& user) {
    if (!ensure_known_user(c, directory, user))
        return code::user_not_found;
    // The argument order decides whose blacklist counts: it is the list of the user being added,
    // not the adder's.
    if (repo::is_blacklisted_by(c, user, adder))
        return code::blacklisted;
    return std::nullopt;
}

json member_refusal(const std::string& user, int refusal) {
    std::string why;
    switch (refusal) {
        case code::user_not_found:
            why = "The user does not exist.";
            break;
        case code::blacklisted:
            why = "The user has blocked you.";
            break;
        case code::group_full:
            why = "The group is full.";
            break;
        // Other codes share a general text, but the entry still carries the exact code.
        default:
            why = "The user cannot be added.";
            break;
    }
    return {{"userID", user}, {"code", refusal}, {"message", why}};
}

}  // namespace morvalen::chat::detail
