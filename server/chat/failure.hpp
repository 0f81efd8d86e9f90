#pragma once
// How chat operations fail: a numeric code that clients map to their own texts, and a message
// for everything else. Thrown by operations and turned into the answer frame by the session.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace morvalen::chat {

namespace code {
inline constexpr int ok = 0;
inline constexpr int not_signed_in = 2024;
inline constexpr int bad_request = 2902;
inline constexpr int unknown_operation = 2903;
inline constexpr int not_found = 2904;
inline constexpr int forbidden = 2905;
inline constexpr int rate_limited = 2906;
inline constexpr int internal = 2999;
inline constexpr int invalid_image = 4004;
inline constexpr int bad_user_sig = 6206;
inline constexpr int file_too_large = 7005;
inline constexpr int text_too_long = 8001;
inline constexpr int not_group_member = 10007;
inline constexpr int group_not_found = 10010;
inline constexpr int join_refused = 10013;
inline constexpr int group_full = 10014;
inline constexpr int sender_muted = 10017;
inline constexpr int group_id_taken = 10025;
inline constexpr int revoke_not_allowed = 10031;
inline constexpr int blacklisted = 20007;
inline constexpr int revoke_time_limit = 20016;
inline constexpr int reaction_limit = 23005;
inline constexpr int friend_exists = 30015;
inline constexpr int friend_refused = 30516;
inline constexpr int friend_pending = 30539;
inline constexpr int friend_add_forbidden = 38005;
inline constexpr int user_not_found = 40006;
inline constexpr int user_sig_expired = 70001;
}  // namespace code

class Failure : public std::runtime_error {
  public:
    Failure(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

[[noreturn]] inline void fail(int c, const std::string& message) {
    throw Failure(c, message);
}

}  // namespace morvalen::chat
