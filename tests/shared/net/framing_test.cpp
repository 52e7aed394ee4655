/*
 * Checks framing in both directions against exact bytes. make_frame puts a four-byte little-endian
 * length before a payload of 1 to 65536 bytes; cut_frames takes complete frames off the front of a
 * byte run, puts their payloads in the caller's vector and returns how many bytes they used. A
 * caller keeps the bytes past that count and tries again when more have arrived. A bad length is
 * an exception on either side.
 */
#include "shared/net/framing.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "shared/protocol/message/protocol_error.hpp"
#include "tests/support/raw_peer.hpp"

namespace ravo::net {
namespace {

using test::le32;
using test::raw_frame;

TEST(MakeFrame, PrefixIsTheLittleEndianPayloadLength) {
    std::string largest(65536, 'x');
    std::string frame = make_frame(largest);
    ASSERT_EQ(frame.size(), 65540u);
    // 65536 is 0x00010000, lowest byte first. The explicit 4 is needed because the text starts
    // with a zero byte and would otherwise become an empty string.
    EXPECT_EQ(frame.substr(0, 4), std::string("\x00\x00\x01\x00", 4));
    EXPECT_EQ(frame.substr(4), largest);

    // The literal is split because "\x00a" would be read as one hex escape.
    EXPECT_EQ(make_frame("a"), std::string("\x01\x00\x00\x00" "a", 5));
    EXPECT_EQ(make_frame(std::string(0x0203, 'b')).substr(0, 4), std::string("\x03\x02\x00\x00", 4));
}

TEST(MakeFrame, RefusesEmptyAndOversizedPayloads) {
    for (std::size_t size : {std::size_t{0}, std::size_t{65537}}) {
        SCOPED_TRACE(size);
        try {
            make_frame(std::string(size, 'x'));
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "invalid outgoing length");
        }
    }
}

TEST(CutFrames, InvalidLengthPrefixesAreProtocolErrors) {
    for (unsigned length : {0u, 65537u, 0xffffffffu}) {
        SCOPED_TRACE(length);
        std::vector<std::string> messages;
        try {
            // Three bytes follow the prefix, so the refusal has to come from the length alone and
            // not from waiting for the payload.
            cut_frames(le32(length) + "abc", messages);
            ADD_FAILURE() << "no exception";
        } catch (const ProtocolError& error) {
            EXPECT_STREQ(error.what(), "invalid frame length");
        }
    }
}

TEST(CutFrames, LargestLengthIsAccepted) {
    std::string payload(65536, 'z');
    std::vector<std::string> messages;
    EXPECT_EQ(cut_frames(std::string("\x00\x00\x01\x00", 4) + payload, messages), 65540u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], payload);
}

TEST(CutFrames, SeveralFramesComeOutInOrderAndATailStays) {
    // The third frame is cut after its prefix and two payload bytes; the others take 4 + 5 and 4 +
    // 6 bytes.
    std::string bytes = raw_frame("first") + raw_frame("second") + raw_frame("third").substr(0, 6);
    std::vector<std::string> messages;
    std::size_t consumed = cut_frames(bytes, messages);
    EXPECT_EQ(consumed, 9u + 10u);
    EXPECT_EQ(messages, (std::vector<std::string>{"first", "second"}));
}

TEST(CutFrames, IncompleteFrameYieldsNothingUntilItsLastByte) {
    std::string frame = raw_frame("payload");
    for (std::size_t size = 0; size < frame.size(); ++size) {
        SCOPED_TRACE(size);
        std::vector<std::string> messages;
        EXPECT_EQ(cut_frames(std::string_view(frame).substr(0, size), messages), 0u);
        EXPECT_TRUE(messages.empty());
    }
    std::vector<std::string> messages;
    EXPECT_EQ(cut_frames(frame, messages), frame.size());
    EXPECT_EQ(messages, std::vector<std::string>{"payload"});
}

} // namespace
} // namespace ravo::net
