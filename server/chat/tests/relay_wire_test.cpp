// Receivers of a relayed event cross between nodes as a length-prefixed block: every ID must come
// back exactly, whatever bytes it holds, and a damaged block must be refused rather than read as
// other users.
#include "chat/relay_wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvalen::chat {
namespace {

using namespace std::string_literals;

TEST(RelayWire, ReceiversComeBackExactlyWhateverTheyHold) {
    const std::vector<std::string> ids{"alice", "12:34",       "line\nbreak",
                                       ""s,     "zero\0byte"s, std::string(300, 'x')};
    const auto block = receivers_block(ids);
    EXPECT_EQ(block.substr(0, 22), "5:alice5:12:3410:line\n"s);
    const auto read = read_receivers(block);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(std::string((*read)[i]), ids[i]) << i;
    EXPECT_EQ(read_receivers("")->size(), 0u);
}

TEST(RelayWire, RefusesDamagedBlocks) {
    for (const char* block : {"5:ali", "alice", "5alice", ":alice", "-1:a", "+1:a", "3:abc4",
                              "99999999999999999999999:a"}) {
        EXPECT_FALSE(read_receivers(block)) << block;
    }
}

}  // namespace
}  // namespace morvalen::chat
