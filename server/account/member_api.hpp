#pragma once
// The member API: JSON over HTTP POST under /v1/member/..., /v1/public/... and
// /v1/api/send.sms.code, on every service line. Answers are envelopes: {"success": bool,
// "message": text, ...fields}.

#include "account/account_runtime.hpp"
#include "http/router.hpp"

namespace morvalen::account {

void mount_member_api(AccountRuntime& runtime, http::Router& router);

}  // namespace morvalen::account
