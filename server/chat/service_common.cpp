/*
 * Names streams and conversations, turns stored rows into the JSON clients read, and checks what a
 * user may see or do. The functions keep no state; those that take a Connection work inside the
 * caller's transaction. A stream name is the same for all its readers, while a conversation ID
 * depends on the viewer, and visible_message and touch_c2c tie the two together. Checks such as
 * live_group and require_member rely on fail() not returning, so their callers get a real row.
 * Custom fields are held as JSON text; merge_custom_fields does not look for reserved keys,
 * client_custom_fields does.
 */
#include "chat/service_common.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "account/directory.hpp"
#include "chat/failure.hpp"
#include "chat/vocabulary.hpp"

namespace morvalen::chat::detail {

// Whole seconds of wall-clock time with the fraction cut off. The system clock can be set back, so
// a later call may return a smaller value.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The smaller ID goes first, so both users reach one stream: ("bob", "alice") and ("alice", "bob")
// both give "c2c:alice", a line feed, then "bob".
std::string c2c_stream(const std::string& a, const std::string& b) {
    // User IDs never hold a line feed (they come from issued signatures), so the pair is unique.
    return a < b ? "c2c:" + a + "\n" + b : "c2c:" + b + "\n" + a;
}

std::string group_stream(const std::string& group_id) {
    return "group:" + group_id;
}

// For a message from alice to bob, alice gets "C2Cbob" and bob gets "C2Calice". A viewer who is
// neither also gets "C2Calice", so the result alone proves no access.
std::string conversation_id_for(const std::string& viewer, const std::string& conv_type,
                                const std::string& sender, const std::string& target) {
    if (conv_type == kConvTypeGroup)
        return kConvTypeGroup + target;
    return kConvTypeC2C + (sender == viewer ? target : sender);
}

std::string conversation_target(const std::string& conv_id) {
    // Only the first matching prefix is cut, once: "GROUP42" gives "42" and "C2CGROUP1" gives
    // "GROUP1". An ID with neither prefix comes back whole.
    for (const std::string_view prefix : {kConvTypeC2C, kConvTypeGroup}) {
        if (conv_id.starts_with(prefix))
            return conv_id.substr(prefix.size());
    }
    return conv_id;
}

json parse_json_or(const std::string& text, json fallback) {
    // The last argument turns exceptions off, so bad or empty text gives a discarded value and
    // then the fallback. Valid JSON of another type than the fallback is still returned as it is.
    auto parsed = json::parse(text, nullptr, false);
    return parsed.is_discarded() ? fallback : parsed;
}

json profile_json(const repo::UserRow& u) {
    return json{{"userID", u.user_id},
                {"nick", u.nick},
                {"avatar", u.avatar},
                {"selfSignature", u.self_signature},
                {"gender", u.gender},
                {"birthday", u.birthday},
                {"allowType", u.allow_type},
                {"profileCustomField", parse_json_or(u.custom, json::array())}};
}

// Fills a row that is never stored and passes it through profile_json, so a user without a profile
// gets the same keys as one who has it.
json default_profile(const std::string& user_id) {
    repo::UserRow u;
    u.user_id = user_id;
    u.gender = vocabulary::gender_unknown;
    u.allow_type = vocabulary::allow_type_need_confirm;
    u.custom = "[]";
    return profile_json(u);
}

std::optional<json> load_profile(Connection& c, const std::string& user_id) {
    auto row = repo::find_user(c, user_id);
    if (!row)
        return std::nullopt;
    return profile_json(*row);
}

json profile_or_default(Connection& c, const std::string& user_id) {
    return load_profile(c, user_id).value_or(default_profile(user_id));
}

std::optional<std::string> first_nick(const account::Directory* directory,
                                      const std::string& user_id) {
    if (directory == nullptr)
        return std::nullopt;
    const auto match = directory->find_by_chat_user_id(user_id);
    if (!match)
        return std::nullopt;
    // A shadow identity must not carry the account name: it would tell every member of a VIP
    // group whose shadow it is.
    return match->kind == account::IdentityKind::real ? match->account.account : std::string();
}

// May insert a row, so the connection must allow writes. With a null directory only an existing
// profile counts.
bool ensure_known_user(Connection& c, const account::Directory* directory,
                       const std::string& user_id) {
    if (repo::user_exists(c, user_id))
        return true;
    // Looked up in this transaction, which may have just issued the identity.
    const auto match = directory ? directory->identity_in(c, user_id) : std::nullopt;
    if (!match)
        return false;
    // As `first_nick`: a shadow starts without a nickname.
    repo::insert_user(
        c, user_id, now_seconds(),
        match->kind == account::IdentityKind::real ? match->account.account : std::string());
    return true;
}

// Each refusal gives the same failure and text, so the caller cannot tell a message that does not
// exist from one kept from them.
repo::MessageRow visible_message(Connection& c, const std::string& viewer, const std::string& id) {
    auto m = repo::find_message(c, id);
    if (!m)
        fail(code::not_found, "No such message.");
    const auto conv = repo::find_conversation(
        c, viewer, conversation_id_for(viewer, m->conv_type, m->sender, m->target));
    // A conversation row alone is not enough for one-to-one messages: an outsider who also chats
    // with the sender has a row under the same "C2C" + sender ID. For groups the viewer's own row
    // and its range decide.
    const bool party =
        m->conv_type == kConvTypeC2C ? (m->sender == viewer || m->target == viewer) : true;
    // The range excludes the cleared mark and includes the upper end: with cleared_seq 10 and
    // visible_to 20, messages 11 to 20 pass. Without visible_to there is no upper end.
    if (!party || !conv || m->seq <= conv->cleared_seq ||
        (conv->visible_to && m->seq > *conv->visible_to)) {
        fail(code::not_found, "No such message.");
    }
    if (repo::is_hidden(c, viewer, id))
        fail(code::not_found, "No such message.");
    return *m;
}

void touch_c2c(Connection& c, const std::string& a, const std::string& b) {
    // Both rows must name the same stream, or the two users would read different message
    // sequences.
    const auto stream = c2c_stream(a, b);
    repo::open_conversation(c, a, kConvTypeC2C + b, stream);
    repo::open_conversation(c, b, kConvTypeC2C + a, stream);
}

repo::GroupRow live_group(Connection& c, const std::string& group_id) {
    auto g = repo::find_group(c, group_id);
    // A dismissed group still has its row, so finding one does not mean the group is live.
    if (!g || g->dismissed)
        fail(code::group_not_found, "The group does not exist.");
    return *g;
}

repo::Member require_member(Connection& c, const std::string& group_id,
                            const std::string& user_id) {
    auto m = repo::find_member(c, group_id, user_id);
    if (!m)
        fail(code::not_group_member, "You are not a member of this group.");
    return *m;
}

bool is_manager(const repo::Member& m) {
    return m.role == repo::role::owner || m.role == repo::role::admin;
}

json group_json(Connection& c, const repo::GroupRow& g, const std::string& viewer) {
    const auto self = repo::find_member(c, g.group_id, viewer);
    // Stays empty for a non-member or a member without a conversation row; group_json_of then
    // keeps its default setting.
    std::optional<std::string> remind;
    if (self) {
        if (auto conv = repo::find_conversation(c, viewer, kConvTypeGroup + g.group_id))
            remind = conv->remind;
    }
    return group_json_of(g, self, remind, repo::member_count(c, g.group_id));
}

json group_json_of(const repo::GroupRow& g, const std::optional<repo::Member>& self,
                   const std::optional<std::string>& remind, std::int64_t member_count) {
    // What a non-member sees. The empty role is how a client can tell there is no membership, as
    // every key is present either way.
    json self_info{{"role", ""},
                   {"nameCard", ""},
                   {"joinTime", 0},
                   {"messageRemindType", "AcceptAndNotify"},
                   {"muteUntil", 0}};
    if (self) {
        self_info["role"] = self->role;
        self_info["nameCard"] = self->name_card;
        self_info["joinTime"] = self->join_time;
        self_info["muteUntil"] = self->mute_until;
        if (remind)
            self_info["messageRemindType"] = *remind;
    }
    return {{"groupID", g.group_id},
            {"name", g.name},
            {"type", g.type},
            {"avatar", g.avatar},
            {"introduction", g.introduction},
            {"notification", g.notification},
            {"ownerID", g.owner_id},
            {"createTime", g.create_time},
            {"joinOption", g.join_option},
            {"inviteOption", g.invite_option},
            {"memberCount", member_count},
            {"maxMemberCount", g.max_members},
            {"muteAllMembers", g.mute_all},
            {"isSupportTopic", false},
            {"groupCustomField", parse_json_or(g.custom, json::array())},
            {"selfInfo", self_info}};
}

std::string ascii_lowered(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

json member_json(const repo::MemberRow& m, const std::string& viewer_role,
                 const std::string& viewer, const std::vector<std::string>& filter) {
    const bool privileged =
        viewer_role == repo::role::owner || viewer_role == repo::role::admin || m.user_id == viewer;
    json custom = json::array();
    for (const auto& entry : parse_json_or(m.custom, json::array())) {
        // Order matters: the key may be read only once the entry is known to be an object that has
        // it. Malformed entries are dropped rather than failing the whole member.
        if (!entry.is_object() || !entry.contains("key") || !entry["key"].is_string())
            continue;
        const auto key = entry["key"].get<std::string>();
        // The real account behind a member is for the group's managers and the member only.
        if (!privileged && ascii_lowered(key) == "mv_real")
            continue;
        // The filter compares keys exactly, case included, unlike the "mv_real" test above. It can
        // only narrow the result, so naming "mv_real" in it does not reveal that field.
        if (!filter.empty() && std::find(filter.begin(), filter.end(), key) == filter.end())
            continue;
        custom.push_back(entry);
    }
    return {{"userID", m.user_id},
            {"nick", m.nick},
            {"avatar", m.avatar},
            {"nameCard", m.name_card},
            {"role", m.role},
            {"joinTime", m.join_time},
            {"muteUntil", m.mute_until},
            {"memberCustomField", custom}};
}

bool protected_custom_key(const std::string& key) {
    const auto lower = ascii_lowered(key);
    return lower == "vshadow" || lower.starts_with("mv_");
}

json client_custom_fields(const json& value, const char* what) {
    auto list = custom_field_list(value, what);
    // One reserved key refuses the whole list, so a request is not applied in part.
    for (const auto& e : list) {
        const auto key = e["key"].get<std::string>();
        if (protected_custom_key(key))
            fail(code::forbidden,
                 "The custom field \"" + key + "\" is kept by the account service.");
    }
    return list;
}

// Keys match exactly. Stored [a=1] with changes [a=2, b=3] gives [a=2, b=3]. The inner loop does
// not stop at a match, so stored duplicates of a key all get the new value, and a key repeated in
// the changes ends with its last value.
json merge_custom_fields(const std::string& stored, const json& changes) {
    auto merged = parse_json_or(stored, json::array());
    for (const auto& e : changes) {
        bool replaced = false;
        for (auto& old : merged) {
            if (old.is_object() && old.value("key", "") == e["key"]) {
                old["value"] = e["value"];
                replaced = true;
            }
        }
        if (!replaced)
            merged.push_back(e);
    }
    return merged;
}

}  // namespace morvalen::chat::detail
