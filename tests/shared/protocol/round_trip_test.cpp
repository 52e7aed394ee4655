/*
 * Checks that encoding and decoding undo each other, for filled messages and for nearly empty
 * ones. It also checks that the encoder which appends to a buffer writes the same bytes as the one
 * which returns a string.
 */
#include <gtest/gtest.h>

#include <set>

#include "shared/protocol/record.hpp"
#include "tests/shared/protocol/representative_messages.hpp"

namespace ravo {
namespace {

TEST(RoundTrip, EveryTypeDecodesToAnEqualMessage) {
    const std::vector<Message> messages = test::representative_messages();
    std::set<int> types;
    for (const Message& m : messages) {
        SCOPED_TRACE(static_cast<int>(m.type));
        types.insert(m.type);
        const std::string bytes = encode_record(m);
        const Message decoded = decode_record(bytes);
        EXPECT_EQ(decoded, m);
        // Encoding again also catches a difference in the bytes that comparing messages would
        // miss.
        EXPECT_EQ(encode_record(decoded), bytes);
    }
    // With 24 distinct values, lowest 1 and highest 24, the list has to hold each type number
    // without a gap.
    EXPECT_EQ(types.size(), 24u);
    EXPECT_EQ(*types.begin(), 1);
    EXPECT_EQ(*types.rbegin(), 24);
}

TEST(RoundTrip, AppendingEncodeKeepsWhatTheBufferHeld) {
    std::string out = "prefix";
    std::string expected = out;
    for (const Message& m : test::representative_messages()) {
        SCOPED_TRACE(static_cast<int>(m.type));
        // The buffer grows across the loop, so each record is appended behind all the earlier
        // ones.
        encode_record(m, out);
        expected += encode_record(m);
        EXPECT_EQ(out, expected);
    }
}

TEST(RoundTrip, DefaultMessageOfEveryTypeThatNeedsNoPayload) {
    // A default message of each type encodes, except the types whose body
    // needs a valid payload (voice frames or a content hash).
    for (int type = 1; type <= 24; ++type) {
        SCOPED_TRACE(type);
        Message m;
        m.type = static_cast<std::uint8_t>(type);
        if (type == 20 || type == 21) m.voice_flags = 1;
        if (type == 23) m.text.assign(64, '0');
        EXPECT_EQ(decode_record(encode_record(m)), m);
    }
}

} // namespace
} // namespace ravo
