#include "chat/real_view.hpp"

#include <map>
#include <set>

#include "account/directory.hpp"
#include "chat/identity_links.hpp"
#include "chat/repository/conversation_repository.hpp"
#include "chat/repository/group_repository.hpp"

namespace morvalen::chat::detail {

namespace {

bool is_shadow_id(const std::string& id) {
    return id.starts_with(account::kShadowPrefix);
}

// The account behind a real identity that has a shadow; none for a shadow ID, an ID without an
// account or an account without a shadow.
std::optional<std::string> shadow_of_real(Connection& c, const account::Directory* directory,
                                          const std::string& caller) {
    if (directory == nullptr || caller.empty() || is_shadow_id(caller))
        return std::nullopt;
    const auto match = directory->identity_in(c, caller);
    if (!match || match->kind != account::IdentityKind::real ||
        match->account.shadow_user_id.empty()) {
        return std::nullopt;
    }
    return match->account.shadow_user_id;
}

std::string link_value(const std::string& custom, const char* key) {
    for (const auto& e : parse_json_or(custom, json::array())) {
        if (e.is_object() && e.value("key", "") == key && e.contains("value") &&
            e["value"].is_string()) {
            return e["value"].get<std::string>();
        }
    }
    return "";
}

// The group an event is about, when it is about a group's message stream or profile.
std::string group_of_event(const Event& e) {
    const auto& d = e.data;
    if (!d.is_object())
        return "";
    auto from_conversation = [](const json& id) -> std::string {
        if (!id.is_string())
            return "";
        const auto text = id.get<std::string>();
        return text.starts_with(kConvTypeGroup) ? conversation_target(text) : "";
    };
    if (e.name == "message" && d.contains("message") && d["message"].is_object() &&
        d["message"].contains("conversationID")) {
        return from_conversation(d["message"]["conversationID"]);
    }
    if (e.name == "messageRevoked" && d.contains("conversationID"))
        return from_conversation(d["conversationID"]);
    if (e.name == "groupChanged" && d.contains("groupID") && d["groupID"].is_string())
        return d["groupID"].get<std::string>();
    return "";
}

}  // namespace

std::optional<std::string> reading_member(Connection& c, const account::Directory* directory,
                                          const std::string& group_id, const std::string& caller) {
    if (repo::find_member(c, group_id, caller))
        return caller;
    const auto shadow = shadow_of_real(c, directory, caller);
    if (!shadow || !vip_in_force(c, directory, group_id) ||
        !repo::find_member(c, group_id, *shadow)) {
        return std::nullopt;
    }
    return shadow;
}

ShadowGroups shadow_vip_groups(Connection& c, const account::Directory* directory,
                               const std::string& caller) {
    ShadowGroups out;
    const auto shadow = shadow_of_real(c, directory, caller);
    if (!shadow)
        return out;
    out.shadow = *shadow;
    for (const auto& gid : repo::groups_of(c, *shadow)) {
        if (vip_in_force(c, directory, gid))
            out.group_ids.push_back(gid);
    }
    return out;
}

void queue_real_views(Connection& c, const account::Directory* directory, const Hub& hub,
                      const std::string& group_id, const std::vector<std::string>& shadows,
                      bool group_changed, std::vector<Event>& out) {
    if (directory == nullptr || !vip_in_force(c, directory, group_id))
        return;
    const auto g = repo::find_group(c, group_id);
    if (!g)
        return;
    // The members' real identities as the group's links hold them: one read for the whole group,
    // which matters for a message to hundreds of members.
    std::map<std::string, std::string> real_of;
    for (const auto& m : repo::member_page(c, group_id, -1, 0)) {
        if (auto real = link_value(m.custom, kLinkReal); !real.empty())
            real_of.emplace(m.user_id, std::move(real));
    }
    const auto conv_id = kConvTypeGroup + group_id;
    std::set<std::string> done;
    for (const auto& shadow : shadows) {
        if (!is_shadow_id(shadow) || !done.insert(shadow).second)
            continue;
        std::string real;
        if (const auto it = real_of.find(shadow); it != real_of.end()) {
            real = it->second;
        } else if (const auto match = directory->identity_in(c, shadow);
                   match && match->kind == account::IdentityKind::shadow) {
            real = match->account.user_id;  // a shadow that has just left
        }
        if (real.empty() || !hub.maybe_online(real))
            continue;
        const bool member = !g->dismissed && repo::find_member(c, group_id, shadow);
        const auto row = member ? repo::find_conversation(c, shadow, conv_id) : std::nullopt;
        if (row && !row->deleted) {
            out.push_back({{real}, "conversation", {{"conversation", conversation_json(c, *row)}}});
        } else if (!member) {
            out.push_back({{real}, "conversationDeleted", {{"conversationID", conv_id}}});
        }
        if (group_changed)
            out.push_back({{real}, "groupChanged", {{"groupID", group_id}}});
    }
}

void add_real_views(Connection& c, const account::Directory* directory, const Hub& hub,
                    std::vector<Event>& events) {
    if (directory == nullptr || events.empty())
        return;
    struct Touched {
        std::vector<std::string> shadows;
        bool changed = false;
    };
    std::map<std::string, Touched> touched;
    for (const auto& e : events) {
        const auto gid = group_of_event(e);
        if (gid.empty())
            continue;
        auto& t = touched[gid];
        t.changed = t.changed || e.name == "groupChanged";
        for (const auto& u : e.users) {
            if (is_shadow_id(u))
                t.shadows.push_back(u);
        }
    }
    std::vector<Event> more;
    for (const auto& [gid, t] : touched)
        queue_real_views(c, directory, hub, gid, t.shadows, t.changed, more);
    for (auto& e : more)
        events.push_back(std::move(e));
}

}  // namespace morvalen::chat::detail
