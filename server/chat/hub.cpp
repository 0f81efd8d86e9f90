/*
 * Keeps the table of signed-in connections and fans event frames out to them. `users_` maps a user
 * to one slot per platform, guarded by `mutex_`; slots hold weak pointers, so the hub does not
 * keep a connection alive. Methods collect strong pointers under the lock and call the peers after
 * releasing it. Those with a `_here` twin act on this node and then pass the same thing to the
 * relay, if one is set. DeliveryOrder sits in front of the hub and hands it batches in ticket
 * order.
 */
#include "chat/hub.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace morvalen::chat {

std::shared_ptr<Peer> Hub::attach(const std::string& user_id, const std::string& platform,
                                  const std::shared_ptr<Peer>& peer) {
    // Wall-clock time, since sign_in_elsewhere on another node compares this stamp with its own; a
    // steady clock has no meaning across machines.
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::shared_ptr<Peer> replaced;
    {
        std::lock_guard lock(mutex_);
        auto& slots = users_[user_id];
        const auto it = std::find_if(slots.begin(), slots.end(),
                                     [&](const Slot& s) { return s.platform == platform; });
        if (it != slots.end()) {
            // Null when the older connection is already gone, so the caller must check before
            // kicking.
            replaced = it->peer.lock();
            it->peer = peer;
            it->signed_in_at = now;
        } else {
            slots.push_back(Slot{platform, peer, now});
        }
    }
    if (relay_)
        relay_->publish_sign_in(user_id, platform, now);
    return replaced;
}

void Hub::sign_in_elsewhere(const std::string& user_id, const std::string& platform,
                            std::int64_t signed_in_at) {
    std::shared_ptr<Peer> older;
    {
        std::lock_guard lock(mutex_);
        const auto it = users_.find(user_id);
        if (it == users_.end())
            return;
        auto& slots = it->second;
        // A slot stamped later than the relayed sign-in stays: with a sign-in at 700, a connection
        // from 500 is removed and one from 900 is kept. This keeps a late relay message from
        // ending a newer session.
        const auto slot = std::find_if(slots.begin(), slots.end(), [&](const Slot& s) {
            return s.platform == platform && s.signed_in_at <= signed_in_at;
        });
        if (slot == slots.end())
            return;
        older = slot->peer.lock();
        slots.erase(slot);
        if (slots.empty())
            users_.erase(it);
    }
    // Kicked after the lock is released: the mutex is not recursive, so a kick that led back into
    // detach on the same thread would deadlock.
    if (older)
        older->kick("multipleAccount");
}

void Hub::detach(const std::string& user_id, const std::string& platform, const Peer* peer) {
    std::lock_guard lock(mutex_);
    const auto it = users_.find(user_id);
    if (it == users_.end())
        return;
    auto& slots = it->second;
    // The pointer is compared as well as the platform, because attach may already have put a newer
    // connection in this slot; the old one's late detach must not remove it. Expired slots of the
    // platform go too.
    std::erase_if(slots, [&](const Slot& s) {
        if (s.platform != platform)
            return false;
        const auto live = s.peer.lock();
        return !live || live.get() == peer;
    });
    // A user without slots must not stay in the map, because online() only tests for the key.
    if (slots.empty())
        users_.erase(it);
}

void Hub::send(const std::string& user_id, const Frame& frame) const {
    send(std::vector<std::string>{user_id}, frame);
}

void Hub::send(const std::vector<std::string>& user_ids, const Frame& frame) const {
    send_here(user_ids, frame);
    if (relay_)
        relay_->publish_events(user_ids, frame);
}

void Hub::send_here(const std::vector<std::string>& user_ids, const Frame& frame) const {
    const std::vector<std::string_view> views(user_ids.begin(), user_ids.end());
    send_here(std::span<const std::string_view>(views), frame);
}

template <class Each>
void Hub::for_each_peer(std::span<const std::string_view> user_ids, Each&& each) const {
    for (const auto& user : user_ids) {
        const auto it = users_.find(user);
        if (it == users_.end())
            continue;
        for (const auto& slot : it->second) {
            // Locking the weak pointer skips connections that have ended and keeps the others
            // alive until the caller has used them.
            if (auto peer = slot.peer.lock())
                each(std::move(peer));
        }
    }
}

void Hub::send_here(std::span<const std::string_view> user_ids, const Frame& frame) const {
    // Declared outside the locked block, so that if this holds the last reference to a peer, its
    // destructor runs after the mutex is released.
    std::vector<std::shared_ptr<Peer>> receivers;
    {
        std::lock_guard lock(mutex_);
        for_each_peer(user_ids,
                      [&](std::shared_ptr<Peer> peer) { receivers.push_back(std::move(peer)); });
    }
    for (const auto& peer : receivers)
        peer->deliver(frame);
}

namespace {

// Hashes the list of event indices a connection receives, so that connections with equal lists
// find the same joined frame. A collision costs only a comparison, since the map still compares
// the lists themselves.
struct EventListHash {
    std::size_t operator()(const std::vector<std::uint32_t>& list) const {
        std::size_t h = list.size();
        for (const auto i : list)
            h = h * 1000003u ^ i;
        return h;
    }
};

}  // namespace

// Works in two steps: under the lock it lists for each connection the indices of its events, then
// without the lock it builds the frames and delivers. With event 0 for A and B and event 1 for A,
// A gets one array holding both and B gets event 0 as it came.
void Hub::send_here(std::span<const HereEvent> events) const {
    struct Receiver {
        std::shared_ptr<Peer> peer;
        std::vector<std::uint32_t> events;  // indices into `events`, in order
    };
    std::vector<Receiver> receivers;
    {
        // Raw pointers work as keys because `receivers` holds a strong reference to each peer. The
        // values are positions, not references, since the vector may reallocate as it grows.
        std::unordered_map<const Peer*, std::size_t> index;
        std::vector<std::size_t> current;  // the receivers of the users looked up last
        std::span<const std::string_view> looked_up;
        std::lock_guard lock(mutex_);
        for (std::uint32_t i = 0; i < events.size(); ++i) {
            const auto& users = events[i].users;
            // Spans are compared by address and length, not content. Equal lists stored in
            // different places are just looked up again, with the same result.
            if (i == 0 || users.data() != looked_up.data() || users.size() != looked_up.size()) {
                looked_up = users;
                current.clear();
                for_each_peer(users, [&](std::shared_ptr<Peer> peer) {
                    const auto [at, fresh] = index.try_emplace(peer.get(), receivers.size());
                    if (fresh)
                        receivers.push_back({std::move(peer), {}});
                    current.push_back(at->second);
                });
            }
            for (const auto r : current) {
                auto& list = receivers[r].events;
                // Indices are appended in rising order, so looking at the last one is enough to
                // spot a repeat.
                if (list.empty() || list.back() != i)  // a user named twice gets it once
                    list.push_back(i);
            }
        }
    }
    std::vector<Frame> single(events.size());
    std::unordered_map<std::vector<std::uint32_t>, Frame, EventListHash> joined;
    for (const auto& r : receivers) {
        Frame frame;
        if (r.events.size() == 1) {
            auto& f = single[r.events.front()];
            // Copied on first use, because the event's text is only a view and a queued frame must
            // own its text.
            if (!f)
                f = std::make_shared<const std::string>(events[r.events.front()].frame);
            frame = f;
        } else {
            auto& f = joined[r.events];
            if (!f) {
                // Two bytes for the brackets and one per event for a comma, an upper limit. Frames
                // `{a}` and `[{b},{c}]` reserve 2+4+10 = 16 and give `[{a},{b},{c}]`, 13 bytes,
                // because inner brackets are dropped.
                std::size_t size = 2;
                for (const auto i : r.events)
                    size += events[i].frame.size() + 1;
                std::string text;
                text.reserve(size);
                text += '[';
                for (const auto i : r.events) {
                    if (text.size() > 1)
                        text += ',';
                    text += frames_in(events[i].frame);
                }
                text += ']';
                f = std::make_shared<const std::string>(std::move(text));
            }
            frame = f;
        }
        r.peer->deliver(std::move(frame));
    }
}

bool Hub::online(const std::string& user_id) const {
    std::lock_guard lock(mutex_);
    // An ended connection counts as online until its slot is removed, for instance by detach.
    return users_.contains(user_id);
}

std::size_t Hub::connection_count() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [user, slots] : users_)
        n += slots.size();
    return n;
}

void Hub::kick_user(const std::string& user_id, const std::string& reason) {
    kick_user_here(user_id, reason);
    if (relay_)
        relay_->publish_kick_user(user_id, reason);
}

void Hub::kick_user_here(const std::string& user_id, const std::string& reason) {
    std::vector<std::shared_ptr<Peer>> peers;
    {
        std::lock_guard lock(mutex_);
        const auto it = users_.find(user_id);
        if (it == users_.end())
            return;
        for (const auto& slot : it->second) {
            if (auto peer = slot.peer.lock())
                peers.push_back(std::move(peer));
        }
        // The entry goes before the kicks, so a detach that follows finds nothing to remove.
        users_.erase(it);
    }
    for (const auto& peer : peers)
        peer->kick(reason);
}

// Empties the table in one locked step, so the callers can close the peers without the lock. A
// connection attached afterwards is not affected.
std::vector<std::shared_ptr<Peer>> Hub::take_all() {
    std::vector<std::shared_ptr<Peer>> peers;
    std::lock_guard lock(mutex_);
    for (const auto& [user, slots] : users_) {
        for (const auto& slot : slots) {
            if (auto peer = slot.peer.lock())
                peers.push_back(std::move(peer));
        }
    }
    users_.clear();
    return peers;
}

void Hub::kick_all(const std::string& reason) {
    for (const auto& peer : take_all())
        peer->kick(reason);
}

std::size_t Hub::close_all_to_catch_up() {
    const auto peers = take_all();
    for (const auto& peer : peers)
        peer->close_to_catch_up();
    // Counts the peers still alive, which can be fewer than connection_count() gave, as that
    // counts expired slots too.
    return peers.size();
}

std::string_view frames_in(std::string_view frame) {
    // The result points into `frame`, whose text must outlive it. The size test comes first
    // because front() on an empty view is undefined.
    if (frame.size() >= 2 && frame.front() == '[' && frame.back() == ']')
        return frame.substr(1, frame.size() - 2);
    return frame;
}

Frame make_event(const std::string& name, const std::string& data_json) {
    std::string text;
    // The fixed text takes 20 bytes (10 + 9 + 1), so 24 covers it without a second allocation.
    // `data_json` is inserted as it is and must already be valid JSON.
    text.reserve(data_json.size() + name.size() + 24);
    text += R"({"event":")";
    text += name;  // event names are our own constants, never outside input
    text += R"(","data":)";
    text += data_json;
    text += '}';
    return std::make_shared<const std::string>(std::move(text));
}

}  // namespace morvalen::chat

namespace morvalen::chat {

// Call this inside the write transaction, and release each ticket exactly once, also after a
// failure: a ticket that is not released holds back every later one.
std::uint64_t DeliveryOrder::take() {
    std::lock_guard lock(mutex_);
    return next_ticket_++;
}

void DeliveryOrder::release(std::uint64_t ticket, Batch batch) {
    std::lock_guard lock(mutex_);
    ready_.emplace(ticket, std::move(batch));
    // The map is sorted, so its first entry is the lowest waiting ticket. If 6 is released while 5
    // is outstanding, it waits here; releasing 5 then sends both, 5 first. An empty batch sends
    // nothing but still moves the count on.
    while (!ready_.empty() && ready_.begin()->first == next_release_) {
        // Hub::send only queues frames on the sessions, so holding the lock here is short.
        for (const auto& [users, frame] : ready_.begin()->second)
            hub_.send(users, frame);
        ready_.erase(ready_.begin());
        ++next_release_;
    }
}

}  // namespace morvalen::chat
