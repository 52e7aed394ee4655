// Decoding into a message that the caller reuses from record to record.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/protocol/message/message_reset.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "shared/protocol/record.hpp"
#include "tests/shared/protocol/record_bytes.hpp"
#include "tests/shared/protocol/representative_messages.hpp"

namespace ravo {
namespace {

using T = MessageType;

// Every field away from its default.
Message every_field_set() {
    // Type 200 lies outside the 24 message types, so a leftover type also shows in a comparison.
    Message m;
    m.type = 200;
    // The counter gives each listed field its own nonzero value, from protocol 1 to
    // vehicle_control 27, so a mismatch shows which field was left over. A field added to Message
    // has to be listed here by hand, or the reset and reuse tests pass without having tried it.
    std::uint64_t n = 1;
    for (std::uint64_t* field :
         {&m.protocol, &m.revision, &m.reserved, &m.capabilities, &m.echo, &m.world_epoch,
          &m.session, &m.player, &m.entity, &m.control, &m.tick, &m.tick_rate, &m.generation,
          &m.sequence, &m.client_time_ms, &m.reason, &m.relocated, &m.request, &m.failure,
          &m.players, &m.capacity, &m.world_frame, &m.frame_epoch, &m.jump, &m.vehicle_model_key,
          &m.vehicle_spawn_generation, &m.vehicle_control}) {
        *field = n++;
    }
    m.has_vehicle_transform = true;
    m.vehicle_transform = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    m.text = std::string(100, 't');
    m.player_tag = std::string(40, 'p');
    m.compatibility = std::string(300, 'c');
    m.pose = {1, 2, 3, 4};
    m.input = {5, 6, 7, 8};
    m.voice_frames = {std::string(50, 'v'), std::string(60, 'w')};
    m.voice_flags = 3;
    m.voice_aux_a = 4;
    m.voice_aux_b = 5;
    m.voice_aux_c = 6;
    m.content_offset = 7;
    m.content_size = 8;
    m.content_data = std::string(200, 'd');
    return m;
}

TEST(ResetMessage, EveryFieldReturnsToItsDefault) {
    Message m = every_field_set();
    reset_message(m);
    EXPECT_EQ(m, Message{});
}

TEST(DecodeIntoReusedMessage, EqualsAFreshDecodeWhateverTheMessageHeldBefore) {
    const std::vector<Message> messages = test::representative_messages();
    Message reused;
    // Each type after every other type, and after a message with every field set.
    for (const Message& previous : messages) {
        for (const Message& m : messages) {
            // The types have at most two digits, so the trace reads as a pair: 921 is type 21
            // decoded after type 9.
            SCOPED_TRACE(static_cast<int>(previous.type) * 100 + m.type);
            const std::string bytes = encode_record(m);
            // Leaves the previous message in reused, so the next decode has to clear whatever the
            // record of m does not carry.
            decode_record(encode_record(previous), reused);
            decode_record(bytes, reused);
            EXPECT_EQ(reused, decode_record(bytes));
            reused = every_field_set();
            decode_record(bytes, reused);
            EXPECT_EQ(reused, decode_record(bytes));
        }
    }
}

// A reused message saves allocations only if decoding clears its strings and keeps their capacity.
// The 200 characters force a heap buffer, and the second text is shorter at 150, so it fits and
// the address has to stay the same.
TEST(DecodeIntoReusedMessage, KeepsTheBuffersOfItsByteStrings) {
    Message notice;
    notice.type = message_type_id(T::Notice);
    notice.text = std::string(200, 'n');
    Message reused;
    decode_record(encode_record(notice), reused);
    const char* const buffer = reused.text.data();
    notice.text = std::string(150, 'm');
    decode_record(encode_record(notice), reused);
    EXPECT_EQ(reused.text, notice.text);
    EXPECT_EQ(reused.text.data(), buffer);

    // The index depends on the order of the representative list; the assertion stops the test if
    // that order changes.
    Message relay = test::representative_messages()[20];
    ASSERT_EQ(relay.type, message_type_id(T::VoiceRelay));
    decode_record(encode_record(relay), reused);
    // Measured after the first relay, because reused held a notice until then.
    const std::size_t frame_capacity = reused.voice_frames.capacity();
    decode_record(encode_record(relay), reused);
    EXPECT_EQ(reused.voice_frames.capacity(), frame_capacity);
    EXPECT_EQ(reused, relay);
}

TEST(DecodeIntoReusedMessage, RaisesTheSameErrorAndRecoversOnTheNextRecord) {
    const std::string bad_records[] = {
        std::string(),
        test::Bytes().u8(25).u64(5),
        test::record(T::Join).u64(5).u8(0xC8).u8(0x00),
        test::record(T::Notice).u64(1).u16(10).fill(9),
    };
    const Message good = test::representative_messages()[8]; // EntityUpdate
    ASSERT_EQ(good.type, message_type_id(T::EntityUpdate));
    // The first bad record meets a message with every field set, the later ones meet what decoding
    // the good record left.
    Message reused = every_field_set();
    for (const std::string& bytes : bad_records) {
        std::string fresh_error;
        try {
            decode_record(bytes);
        } catch (const ProtocolError& e) {
            fresh_error = e.what();
        }
        // Still empty if the record decoded without an error, which would leave nothing to compare
        // with.
        ASSERT_FALSE(fresh_error.empty());
        try {
            decode_record(bytes, reused);
            ADD_FAILURE() << "decoded";
        } catch (const ProtocolError& e) {
            EXPECT_EQ(e.what(), fresh_error);
        }
        // A failed decode may leave reused half filled; the only demand is that the next good
        // record replaces all of it.
        decode_record(encode_record(good), reused);
        EXPECT_EQ(reused, good);
    }
}

} // namespace
} // namespace ravo
