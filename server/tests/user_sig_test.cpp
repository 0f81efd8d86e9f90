#include "account/user_sig.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

namespace morvalen::account {
namespace {

const std::string kSecret(32, 'k');

TEST(UserSig, VerifiesWhatItIssuedAndRefusesEverythingElse) {
    ASSERT_GE(sodium_init(), 0);
    const UserSigner signer(kSecret, 17416656, 3600);
    const auto issued = signer.issue_at("u1", 7, 1000);
    EXPECT_EQ(issued.expires_at, 4600);
    ASSERT_TRUE(issued.sig.starts_with("v2.7.4600."));

    std::string flipped = issued.sig;
    flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
    // Single characters are changed in place: GCC 12 at -O3 takes string::replace and a literal
    // prepended to a temporary for overlapping copies (-Wrestrict).
    std::string later_expiry = issued.sig;
    later_expiry[5] = '9';  // "4600" becomes "9600": moving the expiry breaks the MAC
    std::string newer_generation = issued.sig;
    newer_generation[3] = '8';  // so does claiming a later generation
    // The format before generations existed: no longer accepted at all.
    std::string old_format = "v1.4600.";
    old_format += issued.sig.substr(10);

    struct Case {
        const char* name;
        std::int64_t app_id;
        std::string user_id;
        std::string sig;
        std::int64_t now;
        SigCheck expected;
    };
    const Case cases[] = {
        {"genuine", 17416656, "u1", issued.sig, 2000, SigCheck::ok},
        {"past its expiry", 17416656, "u1", issued.sig, 4600, SigCheck::expired},
        {"another user", 17416656, "u2", issued.sig, 2000, SigCheck::bad},
        {"another app", 1, "u1", issued.sig, 2000, SigCheck::bad},
        {"tampered MAC", 17416656, "u1", flipped, 2000, SigCheck::bad},
        {"tampered expiry", 17416656, "u1", later_expiry, 2000, SigCheck::bad},
        {"tampered generation", 17416656, "u1", newer_generation, 2000, SigCheck::bad},
        {"old format", 17416656, "u1", old_format, 2000, SigCheck::bad},
        {"negative generation", 17416656, "u1", "v2.-1.4600.x", 2000, SigCheck::bad},
        {"empty", 17416656, "u1", "", 2000, SigCheck::bad},
        {"garbage", 17416656, "u1", "v2...", 2000, SigCheck::bad},
        {"huge expiry", 17416656, "u1", "v2.1.99999999999999999999999.x", 2000, SigCheck::bad},
    };
    for (const auto& c : cases)
        EXPECT_EQ(signer.verify_at(c.app_id, c.user_id, c.sig, c.now).check, c.expected) << c.name;
    // The generation comes back for the account store to compare with the current one.
    EXPECT_EQ(signer.verify_at(17416656, "u1", issued.sig, 2000).generation, 7);

    const UserSigner other_secret(std::string(32, 'x'), 17416656, 3600);
    EXPECT_EQ(other_secret.verify_at(17416656, "u1", issued.sig, 2000).check, SigCheck::bad);
}

}  // namespace
}  // namespace morvalen::account
