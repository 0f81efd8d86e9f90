#include "percent_decode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morvalen {
namespace {

TEST(PercentDecode, DecodesValidEscapesAndLeavesEverythingElse) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"plain/path.txt", "plain/path.txt"},
        {"with%20space", "with space"},
        {"%e4%BD%a0", "\xe4\xbd\xa0"},  // either case of hex digits
        {"%2520", "%20"},               // decoded once only
        {"a+b", "a+b"},                 // "+" is not a space in a path
        {"100%", "100%"},
        {"%4", "%4"},
        {"%4G%zz", "%4G%zz"},
        {"%%41", "%A"},
        {std::string("nul%00byte"), std::string("nul\0byte", 8)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace morvalen
