// Messages: reading history pages, the page around one message, search, and removing messages
// for oneself (one by one or the whole conversation).
#include <algorithm>
#include <map>

#include "chat/failure.hpp"
#include "chat/message_json.hpp"
#include "chat/service.hpp"
#include "chat/service_common.hpp"

namespace morvalen::chat {

using namespace detail;

// Reads one page of a conversation in either direction. A non-negative "afterSequence" pages
// forward and makes "beforeSequence" irrelevant; otherwise the page runs backward from just before
// "beforeSequence", or from the newest visible message when that is zero or absent. Both
// directions answer oldest first.
json Service::op_message_history(const Caller& caller, const Args& a) {
    const auto conv_id = a.text("conversationID", 160);
    const auto before = a.optional_integer("beforeSequence", 0);
    const auto after = a.optional_integer("afterSequence", -1);
    const auto count = std::clamp<std::int64_t>(a.optional_integer("count", 15), 1, 100);
    return store_.read([&](Connection& c) {
        auto conv = repo::find_conversation(c, caller.user_id, conv_id);
        if (!conv) {
            // A missing group conversation is refused, while a missing one-to-one conversation is
            // just an empty, complete history. live_group's result is dropped: it runs first so
            // that a failure of its own is reported ahead of the membership error.
            if (conv_id.rfind(kConvTypeGroup, 0) == 0) {
                live_group(c, conversation_target(conv_id));
                fail(code::not_group_member, "You are not a member of this group.");
            }
            return json{{"messageList", json::array()}, {"isCompleted", true}};
        }
        // Without visible_to the caller's view has no upper end; with it, neither direction reads
        // past that sequence.
        const std::int64_t top = conv->visible_to.value_or(INT64_MAX);
        // One more than asked tells whether the page reaches the end.
        auto rows = after >= 0
                        ? repo::messages_between(c, conv->stream, caller.user_id,
                                                 std::max(after, conv->cleared_seq), top,
                                                 repo::Order::oldest_first, count + 1)
                        : repo::messages_between(c, conv->stream, caller.user_id, conv->cleared_seq,
                                                 std::min(before > 0 ? before - 1 : INT64_MAX, top),
                                                 repo::Order::newest_first, count + 1);
        // With count 15 the query asks for 16 rows: 16 back means more remain and the extra one is
        // dropped, 15 or fewer means the end was reached.
        const bool complete = static_cast<std::int64_t>(rows.size()) <= count;
        if (!complete)
            rows.pop_back();
        // Must follow the pop_back above: in a backward read the extra row is the oldest and
        // stands last only until the rows are reversed.
        if (after < 0)
            std::reverse(rows.begin(), rows.end());
        json list = json::array();
        for (const auto& r : rows)
            list.push_back(message_json(c, r, caller.user_id));
        return json{{"messageList", list}, {"isCompleted", complete}};
    });
}

// Splits the page around the target: count / 2 messages up to and including it, then count / 2
// after it. A count of 15 gives at most 7 and 7; the minimum of 2 keeps each half at one or more.
json Service::op_message_around(const Caller& caller, const Args& a) {
    const auto id = a.text("ID", 64);
    const auto count = std::clamp<std::int64_t>(a.optional_integer("count", 15), 2, 100);
    return store_.read([&](Connection& c) {
        const auto target = visible_message(c, caller.user_id, id);
        const auto conv = *repo::find_conversation(
            c, caller.user_id,
            conversation_id_for(caller.user_id, target.conv_type, target.sender, target.target));
        const std::int64_t top = conv.visible_to.value_or(INT64_MAX);
        // The target's sequence is the upper bound here and the lower bound of the next query, so
        // it belongs to the older half.
        auto older = repo::messages_between(c, target.stream, caller.user_id, conv.cleared_seq,
                                            target.seq, repo::Order::newest_first, count / 2 + 1);
        const auto newer = repo::messages_between(c, target.stream, caller.user_id, target.seq, top,
                                                  repo::Order::oldest_first, count / 2);
        // Speaks for the older side only; whether newer messages remain is not reported.
        const bool complete = static_cast<std::int64_t>(older.size()) <= count / 2;
        if (!complete)
            older.pop_back();
        std::reverse(older.begin(), older.end());
        json list = json::array();
        for (const auto& r : older)
            list.push_back(message_json(c, r, caller.user_id));
        for (const auto& r : newer)
            list.push_back(message_json(c, r, caller.user_id));
        return json{{"messageList", list}, {"isCompleted", complete}};
    });
}

json Service::op_message_delete(const Caller& caller, const Args& a) {
    const auto ids = a.text_list("IDs", 100, 64);
    // A one-to-one message deleted by both sides is shown to nobody: its media may go.
    const auto freed = store_.write([&](Connection& c) {
        std::vector<std::string> payloads;
        for (const auto& id : ids) {
            // The payload is collected before the hide, while the message still counts as visible
            // to the caller.
            payloads.push_back(visible_message(c, caller.user_id, id).payload);
            repo::hide(c, caller.user_id, id);
        }
        // Asked after all the hides and in the same write, so the answer takes them into account.
        return unreferenced_media(c, payloads);
    });
    // Reached only when the write succeeded; a failing ID throws past both the media release and
    // the event.
    release_media(freed);
    emit({caller.user_id}, "messageDeleted", {{"IDs", ids}});
    return {{"IDs", ids}};
}

json Service::op_message_clear(const Caller& caller, const Args& a) {
    const auto conv_id = a.text("conversationID", 160);
    store_.write([&](Connection& c) {
        auto conv = repo::find_conversation(c, caller.user_id, conv_id);
        if (!conv)
            fail(code::not_found, "No such conversation.");
        // Clears up to the end of the caller's view: visible_to when it is set, otherwise the
        // stream's last sequence.
        repo::clear_history(c, caller.user_id, conv_id,
                            conv->visible_to.value_or(repo::last_seq(c, conv->stream)));
    });
    return {{"conversationID", conv_id}};
}

json Service::op_message_search(const Caller& caller, const Args& a) {
    const auto keywords = a.optional_text_list("keywordList", 10, 256);
    const auto match = a.optional_text("keywordListMatchType", "and", 8);
    const auto types = a.optional_text_list("messageTypeList", 11, 32);
    const auto conv_id = a.optional_text("conversationID", "", 160);
    const auto position = a.optional_integer("timePosition", 0);
    const auto period = a.optional_integer("timePeriod", 0);
    const auto cursor_text = a.optional_text("cursor", "", 20);
    std::int64_t offset = 0;
    // The cursor is the decimal row offset of the next page. Text that is no number or overflows
    // is refused, and a negative offset becomes 0.
    if (!cursor_text.empty()) {
        try {
            offset = std::max<std::int64_t>(0, std::stoll(cursor_text));
        } catch (const std::exception&) {
            fail(code::bad_request, "\"cursor\" is not a cursor of this search.");
        }
    }
    // Checked up front because the query below keeps only a flag, in which anything but "and"
    // would pass for "or".
    if (match != "and" && match != "or")
        fail(code::bad_request, "\"keywordListMatchType\" must be \"and\" or \"or\".");
    constexpr std::int64_t kPage = 100;
    repo::SearchQuery query{.keywords = keywords,
                            .all_keywords = match == "and",
                            .types = types,
                            .conversation_id = conv_id};
    // The period reaches back from the position, or from now without one: position 10000 and
    // period 3600 search 6400 to 10000. A position alone sets just the upper limit.
    if (period > 0) {
        const auto end = position > 0 ? position : now_seconds();
        query.from_time = end - period;
        query.to_time = end;
    } else if (position > 0) {
        query.to_time = position;
    }
    return store_.read([&](Connection& c) {
        auto rows = repo::search_messages(c, caller.user_id, query, kPage + 1, offset);
        const bool more = static_cast<std::int64_t>(rows.size()) > kPage;
        if (more)
            rows.pop_back();
        // The map sorts by conversation ID, so this list keeps the order in which the
        // conversations first turned up in the rows.
        std::vector<std::string> order;
        std::map<std::string, json> groups;
        for (const auto& r : rows) {
            auto m = message_json(c, r, caller.user_id);
            // Copied out as a string because m is moved into its group below.
            const auto cid = m["conversationID"].get<std::string>();
            if (!groups.contains(cid)) {
                order.push_back(cid);
                groups[cid] = {
                    {"conversationID", cid}, {"messageCount", 0}, {"messageList", json::array()}};
            }
            groups[cid]["messageCount"] = groups[cid]["messageCount"].get<int>() + 1;
            groups[cid]["messageList"].push_back(std::move(m));
        }
        json list = json::array();
        for (const auto& cid : order)
            list.push_back(groups[cid]);
        // Counts the rows of this page after the extra one is dropped, so at most 100. With offset
        // 200 and 101 rows found, it is 100 and the cursor is "300"; an empty cursor marks the
        // last page.
        return json{{"totalCount", rows.size()},
                    {"searchResultList", list},
                    {"cursor", more ? std::to_string(offset + kPage) : ""}};
    });
}

}  // namespace morvalen::chat
