#include "chat/schema.hpp"

namespace morvalen::chat {

namespace {

// The older spellings of profile values mapped to the current ones; anything else is kept.
constexpr const char* kGenderCase =
    "CASE gender WHEN 'Gender_Type_Unknown' THEN 'Gender_Unknown' "
    "WHEN 'Gender_Type_Female' THEN 'Gender_Female' WHEN 'Gender_Type_Male' THEN 'Gender_Male' "
    "ELSE gender END";
constexpr const char* kAllowTypeCase =
    "CASE allow_type WHEN 'AllowType_Type_AllowAny' THEN 'AllowType_AllowAny' "
    "WHEN 'AllowType_Type_NeedConfirm' THEN 'AllowType_NeedConfirm' "
    "WHEN 'AllowType_Type_DenyAny' THEN 'AllowType_DenyAny' ELSE allow_type END";

}  // namespace

// Streams: one per conversation between users ("c2c:<a>\n<b>", a < b) or per group
// ("group:<id>"); every message gets the next sequence number of its stream.
// Conversation rows are per owner and hold the owner's view: pin, notification setting, draft,
// how far they read, what they cleared, and (for groups) the range of the stream they may see and
// why it ends (`repo::left_reason`: removed, dismissed, quit).
// Custom fields are JSON lists of {key, value}; the account service writes "VShadow" (friends),
// "mv_real"/"mv_pub" (members) and "mv_owner_real" (groups) into them directly.
std::vector<store::Migration> schema_migrations() {
    return {
        {1, "chat tables", R"SQL(
CREATE TABLE chat_users (
  user_id TEXT PRIMARY KEY,
  nick TEXT NOT NULL DEFAULT '',
  avatar TEXT NOT NULL DEFAULT '',
  self_signature TEXT NOT NULL DEFAULT '',
  gender TEXT NOT NULL DEFAULT 'Gender_Type_Unknown',
  birthday INTEGER NOT NULL DEFAULT 0,
  allow_type TEXT NOT NULL DEFAULT 'AllowType_Type_NeedConfirm',
  custom TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL
);
CREATE TABLE chat_streams (
  stream TEXT PRIMARY KEY,
  last_seq INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE chat_messages (
  stream TEXT NOT NULL,
  seq INTEGER NOT NULL,
  id TEXT NOT NULL UNIQUE,
  sender TEXT NOT NULL,
  conv_type TEXT NOT NULL,
  target TEXT NOT NULL,
  type TEXT NOT NULL,
  payload TEXT NOT NULL,
  cloud TEXT NOT NULL DEFAULT '',
  at_users TEXT NOT NULL DEFAULT '[]',
  need_receipt INTEGER NOT NULL DEFAULT 0,
  time INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0,
  revoker TEXT NOT NULL DEFAULT '',
  search_text TEXT NOT NULL DEFAULT '',
  receivers INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (stream, seq)
);
CREATE INDEX chat_messages_time ON chat_messages(time);
CREATE TABLE chat_mentions (
  stream TEXT NOT NULL,
  seq INTEGER NOT NULL,
  user_id TEXT NOT NULL,
  PRIMARY KEY (stream, user_id, seq)
);
CREATE TABLE chat_hidden (
  user_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  PRIMARY KEY (user_id, message_id)
);
CREATE TABLE chat_conversations (
  owner TEXT NOT NULL,
  conv_id TEXT NOT NULL,
  stream TEXT NOT NULL,
  pinned INTEGER NOT NULL DEFAULT 0,
  remind TEXT NOT NULL DEFAULT 'AcceptAndNotify',
  draft TEXT NOT NULL DEFAULT '',
  read_seq INTEGER NOT NULL DEFAULT 0,
  cleared_seq INTEGER NOT NULL DEFAULT 0,
  visible_to INTEGER,
  left_reason INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (owner, conv_id)
);
CREATE INDEX chat_conversations_stream ON chat_conversations(stream, deleted);
CREATE TABLE chat_receipts (
  message_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  PRIMARY KEY (message_id, user_id)
);
CREATE TABLE chat_reactions (
  message_id TEXT NOT NULL,
  reaction_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (message_id, reaction_id, user_id)
);
CREATE TABLE chat_friends (
  owner TEXT NOT NULL,
  friend_id TEXT NOT NULL,
  remark TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT '',
  wording TEXT NOT NULL DEFAULT '',
  add_time INTEGER NOT NULL,
  custom TEXT NOT NULL DEFAULT '[]',
  PRIMARY KEY (owner, friend_id)
);
CREATE TABLE chat_friend_requests (
  from_id TEXT NOT NULL,
  to_id TEXT NOT NULL,
  wording TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT '',
  remark TEXT NOT NULL DEFAULT '',
  time INTEGER NOT NULL,
  unread INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY (from_id, to_id)
);
CREATE INDEX chat_friend_requests_to ON chat_friend_requests(to_id);
CREATE TABLE chat_blacklist (
  owner TEXT NOT NULL,
  blocked TEXT NOT NULL,
  time INTEGER NOT NULL,
  PRIMARY KEY (owner, blocked)
);
CREATE TABLE chat_groups (
  group_id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  type TEXT NOT NULL,
  avatar TEXT NOT NULL DEFAULT '',
  introduction TEXT NOT NULL DEFAULT '',
  notification TEXT NOT NULL DEFAULT '',
  owner_id TEXT NOT NULL,
  create_time INTEGER NOT NULL,
  join_option TEXT NOT NULL,
  invite_option TEXT NOT NULL,
  max_members INTEGER NOT NULL DEFAULT 2000,
  mute_all INTEGER NOT NULL DEFAULT 0,
  custom TEXT NOT NULL DEFAULT '[]',
  dismissed INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE chat_group_members (
  group_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  role TEXT NOT NULL,
  name_card TEXT NOT NULL DEFAULT '',
  join_time INTEGER NOT NULL,
  mute_until INTEGER NOT NULL DEFAULT 0,
  custom TEXT NOT NULL DEFAULT '[]',
  PRIMARY KEY (group_id, user_id)
);
CREATE INDEX chat_group_members_user ON chat_group_members(user_id);
CREATE TABLE chat_group_applications (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  group_id TEXT NOT NULL,
  applicant TEXT NOT NULL,
  kind INTEGER NOT NULL DEFAULT 0,
  user_id TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  time INTEGER NOT NULL,
  handled INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX chat_group_applications_group ON chat_group_applications(group_id, handled);
)SQL",
         // PostgreSQL: 64-bit integers as in SQLite, a generated application number, and the
         // insertion order of reactions (SQLite's rowid) as a column of the same name.
         R"SQL(
CREATE TABLE chat_users (
  user_id TEXT PRIMARY KEY,
  nick TEXT NOT NULL DEFAULT '',
  avatar TEXT NOT NULL DEFAULT '',
  self_signature TEXT NOT NULL DEFAULT '',
  gender TEXT NOT NULL DEFAULT 'Gender_Type_Unknown',
  birthday BIGINT NOT NULL DEFAULT 0,
  allow_type TEXT NOT NULL DEFAULT 'AllowType_Type_NeedConfirm',
  custom TEXT NOT NULL DEFAULT '[]',
  created_at BIGINT NOT NULL
);
CREATE TABLE chat_streams (
  stream TEXT PRIMARY KEY,
  last_seq BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE chat_messages (
  stream TEXT NOT NULL,
  seq BIGINT NOT NULL,
  id TEXT NOT NULL UNIQUE,
  sender TEXT NOT NULL,
  conv_type TEXT NOT NULL,
  target TEXT NOT NULL,
  type TEXT NOT NULL,
  payload TEXT NOT NULL,
  cloud TEXT NOT NULL DEFAULT '',
  at_users TEXT NOT NULL DEFAULT '[]',
  need_receipt BIGINT NOT NULL DEFAULT 0,
  time BIGINT NOT NULL,
  revoked BIGINT NOT NULL DEFAULT 0,
  revoker TEXT NOT NULL DEFAULT '',
  search_text TEXT NOT NULL DEFAULT '',
  receivers BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (stream, seq)
);
CREATE INDEX chat_messages_time ON chat_messages(time);
CREATE TABLE chat_mentions (
  stream TEXT NOT NULL,
  seq BIGINT NOT NULL,
  user_id TEXT NOT NULL,
  PRIMARY KEY (stream, user_id, seq)
);
CREATE TABLE chat_hidden (
  user_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  PRIMARY KEY (user_id, message_id)
);
CREATE TABLE chat_conversations (
  owner TEXT NOT NULL,
  conv_id TEXT NOT NULL,
  stream TEXT NOT NULL,
  pinned BIGINT NOT NULL DEFAULT 0,
  remind TEXT NOT NULL DEFAULT 'AcceptAndNotify',
  draft TEXT NOT NULL DEFAULT '',
  read_seq BIGINT NOT NULL DEFAULT 0,
  cleared_seq BIGINT NOT NULL DEFAULT 0,
  visible_to BIGINT,
  left_reason BIGINT NOT NULL DEFAULT 0,
  deleted BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (owner, conv_id)
);
CREATE INDEX chat_conversations_stream ON chat_conversations(stream, deleted);
CREATE TABLE chat_receipts (
  message_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  PRIMARY KEY (message_id, user_id)
);
CREATE TABLE chat_reactions (
  rowid BIGINT GENERATED ALWAYS AS IDENTITY,
  message_id TEXT NOT NULL,
  reaction_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  PRIMARY KEY (message_id, reaction_id, user_id)
);
CREATE TABLE chat_friends (
  owner TEXT NOT NULL,
  friend_id TEXT NOT NULL,
  remark TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT '',
  wording TEXT NOT NULL DEFAULT '',
  add_time BIGINT NOT NULL,
  custom TEXT NOT NULL DEFAULT '[]',
  PRIMARY KEY (owner, friend_id)
);
CREATE TABLE chat_friend_requests (
  from_id TEXT NOT NULL,
  to_id TEXT NOT NULL,
  wording TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT '',
  remark TEXT NOT NULL DEFAULT '',
  time BIGINT NOT NULL,
  unread BIGINT NOT NULL DEFAULT 1,
  PRIMARY KEY (from_id, to_id)
);
CREATE INDEX chat_friend_requests_to ON chat_friend_requests(to_id);
CREATE TABLE chat_blacklist (
  owner TEXT NOT NULL,
  blocked TEXT NOT NULL,
  time BIGINT NOT NULL,
  PRIMARY KEY (owner, blocked)
);
CREATE TABLE chat_groups (
  group_id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  type TEXT NOT NULL,
  avatar TEXT NOT NULL DEFAULT '',
  introduction TEXT NOT NULL DEFAULT '',
  notification TEXT NOT NULL DEFAULT '',
  owner_id TEXT NOT NULL,
  create_time BIGINT NOT NULL,
  join_option TEXT NOT NULL,
  invite_option TEXT NOT NULL,
  max_members BIGINT NOT NULL DEFAULT 2000,
  mute_all BIGINT NOT NULL DEFAULT 0,
  custom TEXT NOT NULL DEFAULT '[]',
  dismissed BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE chat_group_members (
  group_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  role TEXT NOT NULL,
  name_card TEXT NOT NULL DEFAULT '',
  join_time BIGINT NOT NULL,
  mute_until BIGINT NOT NULL DEFAULT 0,
  custom TEXT NOT NULL DEFAULT '[]',
  PRIMARY KEY (group_id, user_id)
);
CREATE INDEX chat_group_members_user ON chat_group_members(user_id);
CREATE TABLE chat_group_applications (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  group_id TEXT NOT NULL,
  applicant TEXT NOT NULL,
  kind BIGINT NOT NULL DEFAULT 0,
  user_id TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  time BIGINT NOT NULL,
  handled BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX chat_group_applications_group ON chat_group_applications(group_id, handled);
)SQL"},
        // Profiles stored older spellings of gender and friend policy ("Gender_Type_Male",
        // "AllowType_Type_NeedConfirm", ...); this step rewrites them, and the defaults of new
        // rows, to those of vocabulary.hpp. SQLite cannot change a column default in place, so the
        // table is rebuilt; PostgreSQL alters the defaults.
        {2, "chat profile vocabulary",
         std::string(R"SQL(
CREATE TABLE chat_users_v2 (
  user_id TEXT PRIMARY KEY,
  nick TEXT NOT NULL DEFAULT '',
  avatar TEXT NOT NULL DEFAULT '',
  self_signature TEXT NOT NULL DEFAULT '',
  gender TEXT NOT NULL DEFAULT 'Gender_Unknown',
  birthday INTEGER NOT NULL DEFAULT 0,
  allow_type TEXT NOT NULL DEFAULT 'AllowType_NeedConfirm',
  custom TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL
);
INSERT INTO chat_users_v2(user_id, nick, avatar, self_signature, gender, birthday, allow_type,
                          custom, created_at)
SELECT user_id, nick, avatar, self_signature, )SQL") +
             kGenderCase + ", birthday, " + kAllowTypeCase + R"SQL(, custom, created_at
FROM chat_users;
DROP TABLE chat_users;
ALTER TABLE chat_users_v2 RENAME TO chat_users;
)SQL",
         std::string(R"SQL(
ALTER TABLE chat_users ALTER COLUMN gender SET DEFAULT 'Gender_Unknown';
ALTER TABLE chat_users ALTER COLUMN allow_type SET DEFAULT 'AllowType_NeedConfirm';
UPDATE chat_users SET gender = )SQL") +
             kGenderCase + ", allow_type = " + kAllowTypeCase + ";\n"},
    };
}

}  // namespace morvalen::chat
