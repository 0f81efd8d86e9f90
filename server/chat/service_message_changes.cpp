// Messages: what happens to a message after it was sent: revoking it, read receipts and the lists
// of readers, and reactions.
#include <algorithm>

#include "chat/failure.hpp"
#include "chat/message_json.hpp"
#include "chat/service.hpp"
#include "chat/service_common.hpp"

namespace morvalen::chat {

using namespace detail;

namespace {

json brief_json(const repo::UserBrief& u) {
    return {{"userID", u.user_id}, {"nick", u.nick}, {"avatar", u.avatar}};
}

}  // namespace

// Revoking twice does no harm: for a message already revoked, the checks and the write are
// skipped, and the event goes out again with the first revoker.
json Service::op_message_revoke(const Caller& caller, const Args& a) {
    const auto id = a.text("ID", 64);
    std::vector<Event> events;
    std::vector<std::string> freed;  // media only this message showed
    auto result = write_ordered(events, [&](Connection& c) {
        auto m = visible_message(c, caller.user_id, id);
        if (!m.revoked) {
            if (m.sender == caller.user_id) {
                // The time limit binds the sender only; owners and admins have none. The
                // comparison is strict, so with a limit of 120 a message exactly 120 seconds old
                // can still be revoked and one of 121 cannot.
                if (now_seconds() - m.time > settings_.revoke_seconds) {
                    fail(code::revoke_time_limit, "The message is too old to be revoked.");
                }
            } else {
                // Owners and admins may take back members' messages in their group.
                const bool group = m.conv_type == kConvTypeGroup;
                // Outside groups both lookups stay empty, so manager is false and only the sender
                // can revoke.
                const auto me =
                    group ? repo::find_member(c, m.target, caller.user_id) : std::nullopt;
                const auto sender = group ? repo::find_member(c, m.target, m.sender) : std::nullopt;
                const bool manager = me && is_manager(*me);
                // An owner stands above everyone. An admin stands above plain members and above
                // senders who are no longer in the group, but not above the owner or another
                // admin.
                const bool above = me && (me->role == repo::role::owner || !sender ||
                                          sender->role == repo::role::member);
                if (!manager || !above)
                    fail(code::revoke_not_allowed, "You may not revoke this message.");
            }
            repo::set_revoked(c, id, caller.user_id);
            // Asked after the message is marked revoked, using the payload that m still holds from
            // before.
            freed = unreferenced_media(c, {m.payload});
            // m is a copy read before the write, so it is brought up to date by hand; the events
            // and the reply are built from it.
            m.revoked = true;
            m.revoker = caller.user_id;
        }
        if (m.conv_type == kConvTypeGroup) {
            events.push_back({repo::member_ids(c, m.target),
                              "messageRevoked",
                              {{"ID", id},
                               {"conversationID", kConvTypeGroup + m.target},
                               {"revoker", m.revoker}}});
        } else {
            // The two sides know the conversation under different IDs, so each gets an event of
            // their own. A group has one ID for all, and one event is enough.
            for (const auto& user : {m.sender, m.target}) {
                events.push_back({{user},
                                  "messageRevoked",
                                  {{"ID", id},
                                   {"conversationID",
                                    conversation_id_for(user, kConvTypeC2C, m.sender, m.target)},
                                   {"revoker", m.revoker}}});
            }
        }
        return m;
    });
    // Runs after the write has returned, so a revocation that fails with an exception releases
    // nothing. The list is empty if the message was already revoked.
    release_media(freed);
    return store_.read([&](Connection& c) {
        return json{{"message", message_json(c, result, caller.user_id)}};
    });
}

// Handles two kinds of reading. In a one-to-one chat it raises the caller's read position; in a
// group it adds a receipt for each message that asks for one. The events are collected during the
// write and sent after it.
json Service::op_message_read_receipt(const Caller& caller, const Args& a) {
    const auto ids = a.text_list("IDs", 100, 64);
    struct Receipt {
        std::string sender, id;
        std::int64_t read, unread;
    };
    std::vector<Receipt> receipts;
    std::vector<std::pair<std::string, std::int64_t>> c2c_reads;
    store_.write([&](Connection& c) {
        for (const auto& id : ids) {
            const auto m = visible_message(c, caller.user_id, id);
            // The caller's own messages are passed over without an error, as are the group
            // messages skipped below. The reply still lists all the requested IDs.
            if (m.sender == caller.user_id)
                continue;
            if (m.conv_type == kConvTypeC2C) {
                repo::raise_read_seq(c, caller.user_id, kConvTypeC2C + m.sender, m.seq);
                c2c_reads.emplace_back(m.sender, m.seq);
                continue;
            }
            if (!m.need_receipt)
                continue;
            // Without a new receipt the counts have not moved, so the sender gets no event.
            if (!repo::add_receipt(c, id, caller.user_id))
                continue;
            const auto read = repo::receipt_count(c, id);
            // With 5 receivers and 2 readers, 3 are unread. The floor of 0 covers a reader count
            // above the stored number of receivers.
            receipts.push_back({m.sender, id, read, std::max<std::int64_t>(0, m.receivers - read)});
        }
    });
    for (const auto& r : receipts) {
        emit({r.sender}, "groupReceipt",
             {{"ID", r.id}, {"readCount", r.read}, {"unreadCount", r.unread}});
    }
    for (const auto& [peer, seq] : c2c_reads) {
        // The ID is written from the peer's side, where the conversation is the one with the
        // caller.
        emit({peer}, "peerRead",
             {{"conversationID", kConvTypeC2C + caller.user_id}, {"sequence", seq}});
    }
    return {{"IDs", ids}};
}

json Service::op_message_read_members(const Caller& caller, const Args& a) {
    const auto id = a.text("ID", 64);
    const auto filter = a.optional_integer("filter", 0);
    const auto cursor_text = a.optional_text("cursor", "", 20);
    // Out-of-range counts are adjusted, not refused: 0 becomes 1 and 500 becomes 100.
    const auto count = std::clamp<std::int64_t>(a.optional_integer("count", 100), 1, 100);
    std::int64_t offset = 0;
    if (!cursor_text.empty()) {
        try {
            // The cursor is simply the row offset as text, and a negative one starts from the
            // beginning.
            offset = std::max<std::int64_t>(0, std::stoll(cursor_text));
        } catch (const std::exception&) {
            fail(code::bad_request, "\"cursor\" is not a cursor of this list.");
        }
    }
    return store_.read([&](Connection& c) {
        const auto m = visible_message(c, caller.user_id, id);
        if (m.conv_type != kConvTypeGroup)
            fail(code::bad_request, "Read member lists exist for group messages only.");
        // A filter of 0 lists the readers and any other value the non-readers. One row more than
        // asked is fetched to learn whether another page follows: with offset 100 and count 100, a
        // result of 101 rows loses its last one and the next cursor is "200".
        auto rows = filter == 0 ? repo::readers(c, id, count + 1, offset)
                                : repo::non_readers(c, m.target, m.sender, id, count + 1, offset);
        const bool complete = static_cast<std::int64_t>(rows.size()) <= count;
        if (!complete)
            rows.pop_back();
        json ids = json::array();
        json members = json::array();
        for (const auto& r : rows) {
            ids.push_back(r.user_id);
            members.push_back(brief_json(r));
        }
        return json{{"messageID", id},
                    {"readUserIDList", filter == 0 ? ids : json::array()},
                    {"unreadUserIDList", filter == 0 ? json::array() : ids},
                    {"memberList", members},
                    {"cursor", complete ? "" : std::to_string(offset + count)},
                    {"isCompleted", complete}};
    });
}

// Adds or removes one reaction of the caller, then tells everyone in the conversation about the
// new list.
json Service::op_message_react(const Caller& caller, const Args& a) {
    const auto id = a.text("ID", 64);
    const auto reaction = a.text("reactionID", 64);
    const bool add = a.boolean("add");
    if (reaction.empty())
        fail(code::bad_request, "\"reactionID\" must not be empty.");
    std::vector<std::string> parties;
    store_.write([&](Connection& c) {
        const auto m = visible_message(c, caller.user_id, id);
        if (add) {
            const auto tally = repo::reaction_tally(c, id, reaction);
            // The limit counts different reactions, not users. With a limit of 10 and ten kinds
            // present, an eleventh kind is refused, but anyone may still join one of the ten.
            if (!tally.has_reaction &&
                tally.distinct >= static_cast<std::int64_t>(settings_.max_reactions_per_message)) {
                fail(code::reaction_limit, "This message has reached its limit of reactions.");
            }
            repo::add_reaction(c, id, reaction, caller.user_id, now_seconds());
        } else {
            repo::remove_reaction(c, id, reaction, caller.user_id);
        }
        parties = m.conv_type == kConvTypeGroup ? repo::member_ids(c, m.target)
                                                : std::vector{m.sender, m.target};
    });
    // This list goes to all parties in one event, so it is not built for the caller. The reply
    // reads the list again for the caller's own ID.
    const auto list = store_.read([&](Connection& c) { return reaction_list(c, id, ""); });
    emit(parties, "reaction", {{"ID", id}, {"reactionList", list}});
    return store_.read([&](Connection& c) {
        return json{{"reactionList", reaction_list(c, id, caller.user_id)}};
    });
}

json Service::op_message_reaction_users(const Caller& caller, const Args& a) {
    const auto id = a.text("ID", 64);
    const auto reaction = a.text("reactionID", 64);
    const auto next = std::max<std::int64_t>(0, a.optional_integer("nextSeq", 0));
    const auto count = std::clamp<std::int64_t>(a.optional_integer("count", 100), 1, 100);
    return store_.read([&](Connection& c) {
        // The message itself is not needed; the call is there for its check that the caller may
        // see it.
        visible_message(c, caller.user_id, id);
        // Pages by offset with one extra row, as op_message_read_members does. From 0 with a count
        // of 2, three rows give two users and a "nextSeq" of 2. The last page returns 0, which is
        // also the starting position, so clients must go by "isCompleted" to stop.
        auto rows = repo::reaction_users(c, id, reaction, count + 1, next);
        const bool complete = static_cast<std::int64_t>(rows.size()) <= count;
        if (!complete)
            rows.pop_back();
        json users = json::array();
        for (const auto& r : rows)
            users.push_back(brief_json(r));
        return json{{"userList", users},
                    {"nextSeq", complete ? 0 : next + count},
                    {"isCompleted", complete}};
    });
}

}  // namespace morvalen::chat
