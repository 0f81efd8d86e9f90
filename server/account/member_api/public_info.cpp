// What the service tells anyone, signed in or not: its agreement and privacy texts, and the site's
// settings that the interface shows.
#include "account/member_api/handlers.hpp"
#include "account/site_documents.hpp"

namespace morvalen::account::member {

namespace {

json document_answer(const Call& call, std::string_view file) {
    const auto document = read_site_document(call.rt.data_dir, file);
    return json{{"success", true},
                {"data", {{"title", document.title}, {"content", document.content}}}};
}

}  // namespace

json user_agreement(Call& call) {
    return document_answer(call, kUserAgreementFile);
}

json privacy_policy(Call& call) {
    return document_answer(call, kPrivacyPolicyFile);
}

json site_info(Call& call) {
    const RequestFields f(call.ctx.request, {});
    const auto& s = call.rt.settings;
    json data{{"name", s.site_name},
              {"version", MORVALEN_VERSION},
              {"app_id", s.app_id},
              {"line", call.ctx.line_id},
              {"max_morvalen_id_changes_per_month", s.morvalen_id_changes_per_month},
              {"sig_expire_seconds", s.sig_lifetime_seconds}};
    return json{{"success", true}, {"data", data}};
}

}  // namespace morvalen::account::member
