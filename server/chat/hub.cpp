#include "chat/hub.hpp"

#include <algorithm>

namespace morvalen::chat {

std::shared_ptr<Peer> Hub::attach(const std::string& user_id, const std::string& platform,
                                  const std::shared_ptr<Peer>& peer) {
    std::shared_ptr<Peer> replaced;
    std::lock_guard lock(mutex_);
    auto& slots = users_[user_id];
    for (auto& slot : slots) {
        if (slot.platform == platform) {
            replaced = slot.peer.lock();
            slot.peer = peer;
            return replaced;
        }
    }
    slots.push_back(Slot{platform, peer});
    return replaced;
}

void Hub::detach(const std::string& user_id, const std::string& platform, const Peer* peer) {
    std::lock_guard lock(mutex_);
    const auto it = users_.find(user_id);
    if (it == users_.end())
        return;
    auto& slots = it->second;
    std::erase_if(slots, [&](const Slot& s) {
        if (s.platform != platform)
            return false;
        const auto live = s.peer.lock();
        return !live || live.get() == peer;
    });
    if (slots.empty())
        users_.erase(it);
}

void Hub::send(const std::string& user_id, const Frame& frame) const {
    send(std::vector<std::string>{user_id}, frame);
}

void Hub::send(const std::vector<std::string>& user_ids, const Frame& frame) const {
    std::vector<std::shared_ptr<Peer>> receivers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& user : user_ids) {
            const auto it = users_.find(user);
            if (it == users_.end())
                continue;
            for (const auto& slot : it->second) {
                if (auto peer = slot.peer.lock())
                    receivers.push_back(std::move(peer));
            }
        }
    }
    for (const auto& peer : receivers)
        peer->deliver(frame);
}

bool Hub::online(const std::string& user_id) const {
    std::lock_guard lock(mutex_);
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
        users_.erase(it);
    }
    for (const auto& peer : peers)
        peer->kick(reason);
}

void Hub::kick_all(const std::string& reason) {
    std::vector<std::shared_ptr<Peer>> peers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [user, slots] : users_) {
            for (const auto& slot : slots) {
                if (auto peer = slot.peer.lock())
                    peers.push_back(std::move(peer));
            }
        }
        users_.clear();
    }
    for (const auto& peer : peers)
        peer->kick(reason);
}

Frame make_event(const std::string& name, const std::string& data_json) {
    std::string text;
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

std::uint64_t DeliveryOrder::take() {
    std::lock_guard lock(mutex_);
    return next_ticket_++;
}

void DeliveryOrder::release(std::uint64_t ticket, Batch batch) {
    std::lock_guard lock(mutex_);
    ready_.emplace(ticket, std::move(batch));
    while (!ready_.empty() && ready_.begin()->first == next_release_) {
        // Hub::send only queues frames on the sessions, so holding the lock here is short.
        for (const auto& [users, frame] : ready_.begin()->second)
            hub_.send(users, frame);
        ready_.erase(ready_.begin());
        ++next_release_;
    }
}

}  // namespace morvalen::chat
