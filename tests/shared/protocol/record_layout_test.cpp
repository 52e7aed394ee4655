// Exact byte layouts of encoded records.

#include <gtest/gtest.h>

#include <string>

#include "shared/protocol/message.hpp"
#include "shared/protocol/protocol_error.hpp"
#include "shared/protocol/record.hpp"
#include "shared/protocol/reject_reason.hpp"
#include "tests/shared/protocol/record_bytes.hpp"

namespace ravo {
namespace {

using test::Bytes;

Message make(MessageType type) {
    Message m;
    m.type = message_type_id(type);
    return m;
}

TEST(RecordLayout, HelloIsFiftyTwoBytesWithReservedBeforeRevision) {
    Message m = make(MessageType::Hello);
    m.protocol = 1;
    m.revision = 2;
    m.reserved = 0;
    m.capabilities = 1;
    m.echo = 0;
    m.compatibility = "headless";
    const std::string expected =
        Bytes().u8(0x01).u64(1).u64(0).u64(2).u64(1).u64(0).u8(0x08).u8(0x08).u8(0x00).raw("headless");
    const std::string encoded = encode_record(m);
    EXPECT_EQ(encoded.size(), 52u);
    EXPECT_EQ(encoded, expected);

    m.reserved = 9;
    EXPECT_EQ(encode_record(m).substr(9, 8), Bytes().u64(9).str());
    EXPECT_EQ(decode_record(encode_record(m)), m);
}

TEST(RecordLayout, JoinAndLeaveAreNineBytes) {
    Message join = make(MessageType::Join);
    join.session = 5;
    EXPECT_EQ(encode_record(join), std::string("\x03\x05\x00\x00\x00\x00\x00\x00\x00", 9));
    Message leave = make(MessageType::Leave);
    leave.session = 5;
    EXPECT_EQ(encode_record(leave), std::string("\x0C\x05\x00\x00\x00\x00\x00\x00\x00", 9));
}

TEST(RecordLayout, SpatialExtensionOfEntityUpdateAndWelcome) {
    Message update = make(MessageType::EntityUpdate);
    update.world_frame = 0x1122334455667788ull;
    update.frame_epoch = 3;
    update.pose.z = 1.5f;
    const std::string encoded = encode_record(update);
    ASSERT_EQ(encoded.size(), 1u + 52u + 23u);
    EXPECT_EQ(encoded.substr(53),
              Bytes().u8(0x01).u8(0x14).u8(0x00).u64(0x1122334455667788ull).u64(3).f32(1.5f).str());

    Message welcome = make(MessageType::Welcome);
    welcome.world_frame = 8;
    welcome.frame_epoch = 9;
    const std::string w = encode_record(welcome);
    ASSERT_EQ(w.size(), 1u + 80u + 19u);
    EXPECT_EQ(w.substr(81), Bytes().u8(0x01).u8(0x10).u8(0x00).u64(8).u64(9).str());

    Message state = make(MessageType::ClientState);
    state.world_frame = 8;
    state.frame_epoch = 9;
    state.input.z = -4.0f;
    state.pose.z = 99.0f; // not a ClientState field
    EXPECT_EQ(encode_record(state).substr(1 + 52),
              Bytes().u8(0x01).u8(0x14).u8(0x00).u64(8).u64(9).f32(-4.0f).str());
}

TEST(RecordLayout, EntityBodyOrder) {
    Message m = make(MessageType::EntityEnter);
    m.session = 1;
    m.entity = 2;
    m.generation = 3;
    m.tick = 4;
    m.pose = {5.0f, 6.0f, 7.0f, 8.0f};
    m.relocated = 1;
    EXPECT_EQ(encode_record(m),
              Bytes().u8(4).u64(1).u64(2).u64(3).u64(4).f32(5).f32(6).f32(7).u64(1).str());
}

TEST(RecordLayout, ClientStateBodyOrderAndExtensionOrder) {
    Message m = make(MessageType::ClientState);
    m.session = 1;
    m.entity = 2;
    m.control = 3;
    m.sequence = 4;
    m.client_time_ms = 5;
    m.input = {0.25f, -0.75f, 180.0f, 2.0f};
    m.world_frame = 6;
    m.frame_epoch = 7;
    m.has_vehicle_transform = true;
    m.vehicle_transform = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    m.relocated = 1;
    m.jump = 1;
    const std::string expected =
        Bytes().u8(8).u64(1).u64(2).u64(3).u64(4).u64(5).f32(0.25f).f32(-0.75f).f32(180.0f)
            .u8(1).u16(20).u64(6).u64(7).f32(2.0f)
            .u8(5).u16(40).f32(1).f32(2).f32(4).f32(3).f32(5).f32(6).f32(7).f32(8).f32(9).f32(10)
            .u8(9).u16(0)
            .u8(4).u16(8).u64(1);
    EXPECT_EQ(encode_record(m), expected);
}

TEST(RecordLayout, EntityEnterExtensionOrder) {
    Message m = make(MessageType::EntityEnter);
    m.tick = 10;
    m.world_frame = 1;
    m.frame_epoch = 2;
    m.player = 77;
    m.player_tag = "Rider";
    m.has_vehicle_transform = true;
    m.vehicle_transform.pitch = 1.0f;
    m.vehicle_transform.yaw_rate = 2.0f;
    m.vehicle_model_key = 0xABCD;
    m.vehicle_spawn_generation = 4;
    m.vehicle_control = 99;
    const std::string expected =
        Bytes().u8(4).u64(0).u64(0).u64(0).u64(10).f32(0).f32(0).f32(0).u64(0)
            .ext(1, test::spatial(1, 2, 0.0f))
            .ext(3, Bytes().u64(77))
            .ext(2, "Rider")
            .ext(5, test::motion(1.0f, 0, 0, 0, 0, 2.0f))
            .ext(6, Bytes().u64(0xABCD).u64(4))
            .ext(7, Bytes().u64(99));
    EXPECT_EQ(encode_record(m), expected);
    EXPECT_EQ(decode_record(expected), m);
}

TEST(RecordLayout, CompatibilityBeforeEntityExtensionsAndVoiceLayout) {
    Message reject = make(MessageType::Reject);
    reject.reason = reject_reason_id(RejectReason::HostNotAdmitted);
    reject.compatibility = "missing=voice";
    EXPECT_EQ(encode_record(reject), Bytes().u8(13).u64(3).ext(8, "missing=voice").str());

    Message relay = make(MessageType::VoiceRelay);
    relay.session = 1;
    relay.player = 2;
    relay.entity = 3;
    relay.sequence = 0x1'0000'0005ull;
    relay.voice_flags = 0x80;
    relay.voice_aux_a = 0x0102;
    relay.voice_aux_b = 0x03;
    relay.voice_aux_c = 0x0405;
    relay.voice_frames = {"ab", "c"};
    EXPECT_EQ(encode_record(relay), Bytes().u8(21).u64(1).u64(2).u64(3).u32(5).u8(0x80).u16(0x0102)
                                        .u8(3).u16(0x0405).u8(2).u16(2).raw("ab").u16(1).raw("c").str());

    Message chunk = make(MessageType::ContentChunk);
    chunk.session = 1;
    chunk.request = 2;
    chunk.failure = 0;
    chunk.content_size = 10;
    chunk.content_offset = 4;
    chunk.content_data = "xyz";
    EXPECT_EQ(encode_record(chunk),
              Bytes().u8(24).u64(1).u64(2).u64(0).u32(10).u32(4).u32(3).raw("xyz").str());
}

TEST(RecordLayout, AppendingOverloadAppendsAndRestoresOnFailure) {
    Message join = make(MessageType::Join);
    join.session = 5;
    std::string out = "prefix";
    encode_record(join, out);
    EXPECT_EQ(out, "prefix" + encode_record(join));

    Message bad = make(MessageType::Command);
    bad.world_frame = 1; // a Command cannot carry a spatial extension
    out = "prefix";
    EXPECT_THROW(encode_record(bad, out), ProtocolError);
    EXPECT_EQ(out, "prefix");

    Message long_text = make(MessageType::Notice);
    long_text.text.assign(4097, 'n');
    EXPECT_THROW(encode_record(long_text, out), ProtocolError);
    EXPECT_EQ(out, "prefix");
}

} // namespace
} // namespace ravo
