#include "account/vip_groups.hpp"

namespace morvalen::account {

std::vector<store::Migration> vip_group_migrations() {
    return {
        {1, "private groups whose members act under their shadow identities",
         R"sql(
CREATE TABLE vip_groups (
    group_id TEXT PRIMARY KEY,
    vip_status INTEGER NOT NULL DEFAULT 0,
    created_at BIGINT NOT NULL,
    -- 1 after the operator changed the status, until the chat service has moved the members
    -- to the identities the status calls for
    needs_sync INTEGER NOT NULL DEFAULT 0
);
)sql",
         ""},
    };
}

namespace repo {

void insert_vip_group(store::Connection& c, const std::string& group_id, std::int64_t now) {
    c.execute("INSERT INTO vip_groups(group_id, vip_status, created_at) VALUES (?, ?, ?)",
              {group_id, std::int64_t{kVipInForce}, now});
}

std::optional<int> vip_status(store::Connection& c, const std::string& group_id) {
    const auto row =
        c.query_one("SELECT vip_status FROM vip_groups WHERE group_id = ?", {group_id});
    if (!row)
        return std::nullopt;
    return static_cast<int>(row->integer(0));
}

void set_vip_status(store::Connection& c, const std::string& group_id, int status) {
    c.execute("UPDATE vip_groups SET vip_status = ?, needs_sync = 1 WHERE group_id = ?",
              {std::int64_t{status}, group_id});
}

std::vector<std::pair<std::string, int>> vip_groups_to_sync(store::Connection& c) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& r :
         c.query("SELECT group_id, vip_status FROM vip_groups WHERE needs_sync = 1"))
        out.emplace_back(r.text(0), static_cast<int>(r.integer(1)));
    return out;
}

void vip_group_synced(store::Connection& c, const std::string& group_id) {
    c.execute("UPDATE vip_groups SET needs_sync = 0 WHERE group_id = ?", {group_id});
}

}  // namespace repo
}  // namespace morvalen::account
