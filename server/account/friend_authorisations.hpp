#pragma once
// Friend request authorisations in the store: the account service's word that one account may
// send another a friend application on the chat service. One open record per (requester, target);
// answering it (accepted, added, refused) removes it, and it lapses at `expires_at`. Records go
// with either account (ON DELETE CASCADE). Like account_repository: plain functions on the
// caller's transaction that throw only store errors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"

namespace morvalen::account::repo {

struct NewAuthorisation {
    std::int64_t from_account = 0;
    std::int64_t to_account = 0;
    std::string group_id;  // empty: found by morvalen ID
    std::string wording;
};
// Creates or renews the record; a renewed one starts a new lifetime and is not yet sent.
void put_authorisation(store::Connection& c, const NewAuthorisation& a, std::int64_t now,
                       std::int64_t lifetime_seconds);

// Marks the open record between two real chat user IDs as sent to the chat service; false when
// there is none (never authorised, answered, or lapsed).
bool mark_authorisation_sent(store::Connection& c, std::string_view from_user_id,
                             std::string_view to_user_id, std::int64_t now);
// Removes the record between two real chat user IDs; returns how many went (0 or 1).
std::int64_t close_authorisation(store::Connection& c, std::string_view from_user_id,
                                 std::string_view to_user_id);

// True when `from_account` has an open record to `to_account` that reached the chat service.
bool has_sent_authorisation(store::Connection& c, std::int64_t from_account,
                            std::int64_t to_account, std::int64_t now);

struct IncomingRequest {
    std::string user_id, morvalen_id, group_id, wording;
    std::int64_t time = 0;
};
// The open records to `to_account` that reached the chat service, newest first.
std::vector<IncomingRequest> incoming_requests(store::Connection& c, std::int64_t to_account,
                                               std::int64_t now);

}  // namespace morvalen::account::repo
