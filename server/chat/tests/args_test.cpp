// Reading whole numbers from a request: what a client may send, and what is refused with a clear
// answer instead of wrapping or converting out of range.
#include "chat/args.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace morvalen::chat {
namespace {

TEST(Args, WholeNumbersAreReadOrRefusedWhateverFormTheyArriveIn) {
    struct Case {
        const char* body;
        bool accepted;
        std::int64_t value;
    };
    const Case cases[] = {
        {R"({"count":20})", true, 20},
        {R"({"count":-7})", true, -7},
        {R"({"count":20.0})", true, 20},
        {R"({"count":-1e3})", true, -1000},
        {R"({"count":9223372036854775807})", true, INT64_MAX},
        {R"({"count":-9223372036854775808})", true, INT64_MIN},
        {R"({"count":-9.223372036854775808e18})", true, INT64_MIN},
        {R"({"count":2.5})", false, 0},
        {R"({"count":9223372036854775808})", false, 0},   // one past the signed range
        {R"({"count":18446744073709551615})", false, 0},  // largest unsigned
        {R"({"count":9.3e18})", false, 0},
        {R"({"count":3e87})", false, 0},
        {R"({"count":-3e87})", false, 0},
        {R"({"count":29999999999999999999999999999999999999999})", false, 0},
        {R"({"count":"20"})", false, 0},
        {R"({"count":true})", false, 0},
        {R"({"count":null})", false, 0},
        {R"({})", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto data = json::parse(c.body);
        const Args args(data);
        if (c.accepted) {
            EXPECT_EQ(args.integer("count"), c.value);
        } else {
            try {
                (void)args.integer("count");
                ADD_FAILURE() << "accepted";
            } catch (const Failure& f) {
                EXPECT_EQ(f.code(), code::bad_request);
                EXPECT_NE(std::string(f.what()).find("\"count\""), std::string::npos) << f.what();
            }
        }
    }
}

}  // namespace
}  // namespace morvalen::chat
