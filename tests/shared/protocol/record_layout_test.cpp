// Exact byte layouts of encoded records.

#include <gtest/gtest.h>

#include <string>

#include "shared/protocol/message/message.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "shared/protocol/record.hpp"
#include "shared/protocol/message/reject_reason.hpp"
#include "tests/shared/protocol/record_bytes.hpp"

namespace ravo {
namespace {

using test::Bytes;

// Fields a test does not set keep their defaults, and the expected bytes rely on this wherever
// they show zeros.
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
    // The body is 1 + 5 × 8 = 41 bytes. The extension follows as tag 8, a two-byte length with the
    // low byte first (0x08, 0x00) and 8 characters: 11 more, giving 52.
    const std::string expected =
        Bytes().u8(0x01).u64(1).u64(0).u64(2).u64(1).u64(0).u8(0x08).u8(0x08).u8(0x00).raw("headless");
    const std::string encoded = encode_record(m);
    EXPECT_EQ(encoded.size(), 52u);
    EXPECT_EQ(encoded, expected);

    m.reserved = 9;
    // Offset 9 is the type byte plus the 8 bytes of protocol. A reserved value other than zero
    // must be written as given and not forced to zero, and the next check has it survive decoding.
    EXPECT_EQ(encode_record(m).substr(9, 8), Bytes().u64(9).str());
    EXPECT_EQ(decode_record(encode_record(m)), m);
}

TEST(RecordLayout, JoinAndLeaveAreNineBytes) {
    Message join = make(MessageType::Join);
    join.session = 5;
    // The length is passed explicitly because the zero bytes would otherwise end the string early.
    // Integers go out low byte first, so session 5 is 05 followed by seven zeros.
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
    // Type byte, body, then the extension: a 3-byte header, two 8-byte integers and a 4-byte float
    // make 23. The length field counts only the 20 payload bytes, hence 0x14.
    ASSERT_EQ(encoded.size(), 1u + 52u + 23u);
    EXPECT_EQ(encoded.substr(53),
              Bytes().u8(0x01).u8(0x14).u8(0x00).u64(0x1122334455667788ull).u64(3).f32(1.5f).str());

    Message welcome = make(MessageType::Welcome);
    welcome.world_frame = 8;
    welcome.frame_epoch = 9;
    const std::string w = encode_record(welcome);
    // Welcome has no elevation, so its payload is 16 bytes (0x10) and the whole extension 19. The
    // same tag thus has two lengths, and which one applies depends on the message type.
    ASSERT_EQ(w.size(), 1u + 80u + 19u);
    EXPECT_EQ(w.substr(81), Bytes().u8(0x01).u8(0x10).u8(0x00).u64(8).u64(9).str());

    Message state = make(MessageType::ClientState);
    state.world_frame = 8;
    state.frame_epoch = 9;
    // For ClientState the elevation in the extension comes from input and not from pose. The two
    // fields get different values so that reading the wrong one would show.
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
    // The first three values go into the body. The fourth, z, has a place only in the spatial
    // extension, and since no world frame is set here the 8 is not written at all.
    m.pose = {5.0f, 6.0f, 7.0f, 8.0f};
    // On this type the relocation is the body's last integer. It needs no vehicle transform,
    // whereas on ClientState it does.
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
    // The first three values are body floats; the fourth, 2.0, appears later as the last value of
    // the spatial extension.
    m.input = {0.25f, -0.75f, 180.0f, 2.0f};
    m.world_frame = 6;
    m.frame_epoch = 7;
    m.has_vehicle_transform = true;
    // Each member has its own number because wire order differs from member order: the third and
    // fourth trade places, so the bytes read 1, 2, 4, 3, 5 and so on. Ten floats make the length
    // of 40.
    m.vehicle_transform = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Sent as tag 9 with length 0: the presence of the extension is the whole message. It is
    // accepted only because the transform is set too.
    m.relocated = 1;
    m.jump = 1;
    // The extensions come in the order 1, 5, 9, 4, which is not numeric. Sorting them by tag in
    // the encoder would change the bytes and break this comparison.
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
    // Player is an extension here, with tag 3, while in Welcome and VoiceRelay it belongs to the
    // body.
    m.player = 77;
    m.player_tag = "Rider";
    m.has_vehicle_transform = true;
    m.vehicle_transform.pitch = 1.0f;
    m.vehicle_transform.yaw_rate = 2.0f;
    m.vehicle_model_key = 0xABCD;
    // Has to accompany the model key, and both need the transform; a key without a spawn
    // generation is refused.
    m.vehicle_spawn_generation = 4;
    m.vehicle_control = 99;
    // Tags run 1, 3, 2, 5, 6, 7: the player id comes before the player tag, and the vehicle's
    // motion before its identity and control.
    const std::string expected =
        Bytes().u8(4).u64(0).u64(0).u64(0).u64(10).f32(0).f32(0).f32(0).u64(0)
            .ext(1, test::spatial(1, 2, 0.0f))
            .ext(3, Bytes().u64(77))
            .ext(2, "Rider")
            .ext(5, test::motion(1.0f, 0, 0, 0, 0, 2.0f))
            .ext(6, Bytes().u64(0xABCD).u64(4))
            .ext(7, Bytes().u64(99));
    EXPECT_EQ(encode_record(m), expected);
    // Decoding the hand-built bytes shows that the extensions land in the right fields, not merely
    // that they are written in this order.
    EXPECT_EQ(decode_record(expected), m);
}

TEST(RecordLayout, CompatibilityBeforeEntityExtensionsAndVoiceLayout) {
    Message reject = make(MessageType::Reject);
    // The reason travels as a full 8-byte integer, 3 for this one, ahead of the compatibility
    // extension.
    reject.reason = reject_reason_id(RejectReason::HostNotAdmitted);
    reject.compatibility = "missing=voice";
    EXPECT_EQ(encode_record(reject), Bytes().u8(13).u64(3).ext(8, "missing=voice").str());

    Message relay = make(MessageType::VoiceRelay);
    relay.session = 1;
    relay.player = 2;
    relay.entity = 3;
    // One bit above the 32 that the wire has room for, so the record carries just 5.
    relay.sequence = 0x1'0000'0005ull;
    relay.voice_flags = 0x80;
    relay.voice_aux_a = 0x0102;
    relay.voice_aux_b = 0x03;
    relay.voice_aux_c = 0x0405;
    // Written as a one-byte count of 2, then each frame as a two-byte length and its bytes. The
    // lengths 2 and 1 differ so that a mix-up between frames would show.
    relay.voice_frames = {"ab", "c"};
    EXPECT_EQ(encode_record(relay), Bytes().u8(21).u64(1).u64(2).u64(3).u32(5).u8(0x80).u16(0x0102)
                                        .u8(3).u16(0x0405).u8(2).u16(2).raw("ab").u16(1).raw("c").str());

    Message chunk = make(MessageType::ContentChunk);
    chunk.session = 1;
    chunk.request = 2;
    chunk.failure = 0;
    chunk.content_size = 10;
    // 4 + 3 = 7 stays within the size of 10, as the encoder requires. The data's own length
    // follows the offset as a 4-byte integer.
    chunk.content_offset = 4;
    chunk.content_data = "xyz";
    EXPECT_EQ(encode_record(chunk),
              Bytes().u8(24).u64(1).u64(2).u64(0).u32(10).u32(4).u32(3).raw("xyz").str());
}

// Every type's body from bytes laid out by hand, each field holding a value
// of its own: decoding fills exactly those fields, and encoding the expected
// message gives the same bytes, so two fields that traded places in both
// directions would still be caught.
TEST(RecordLayout, EveryTypeFromHandBuiltBytes) {
    using T = MessageType;
    const std::string hash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    struct Case {
        Bytes bytes;
        Message expected;
    };
    // Takes the lambda as a generic parameter and returns the filled message, so each table row
    // can hold its bytes and its expected fields side by side.
    const auto expect = [](T type, auto fill) {
        Message m = make(type);
        fill(m);
        return m;
    };
    // Values such as 81, 82 and 83 for type 8 begin with the type's number and count up in wire
    // order, so a failed comparison points to the field that is misplaced.
    const Case cases[] = {
        {Bytes().u8(1).u64(11).u64(12).u64(13).u64(14).u64(15),
         expect(T::Hello, [](Message& m) {
             m.protocol = 11;
             // Reserved is second on the wire and revision third; 12 and 13 would reveal a swap.
             m.reserved = 12;
             m.revision = 13;
             m.capabilities = 14;
             m.echo = 15;
         })},
        {Bytes().u8(2).u64(21).u64(22).u64(23).u64(24).u64(25).u64(26).u64(27).u64(28).u64(29)
             .u64(30),
         expect(T::Welcome, [](Message& m) {
             m.protocol = 21;
             m.revision = 22;
             m.world_epoch = 23;
             m.session = 24;
             m.player = 25;
             m.entity = 26;
             m.control = 27;
             m.tick_rate = 28;
             m.capabilities = 29;
             m.echo = 30;
         })},
        {Bytes().u8(3).u64(31), expect(T::Join, [](Message& m) { m.session = 31; })},
        {Bytes().u8(4).u64(41).u64(42).u64(43).u64(44).f32(4.5f).f32(-4.25f).f32(45.0f).u64(46),
         expect(T::EntityEnter, [](Message& m) {
             m.session = 41;
             m.entity = 42;
             m.generation = 43;
             m.tick = 44;
             // The z of 0 is not in the bytes: without a spatial extension, decoding must leave it
             // at its default.
             m.pose = {4.5f, -4.25f, 45.0f, 0.0f};
             m.relocated = 46;
         })},
        {Bytes().u8(5).u64(51).u64(52), expect(T::BaselineEnd, [](Message& m) {
             m.session = 51;
             m.tick = 52;
         })},
        {Bytes().u8(6).u64(61).u64(62), expect(T::BaselineAck, [](Message& m) {
             m.session = 61;
             m.tick = 62;
         })},
        {Bytes().u8(7).u64(71), expect(T::SessionActive, [](Message& m) { m.session = 71; })},
        {Bytes().u8(8).u64(81).u64(82).u64(83).u64(0x8400'0000'0000'0085ull).u64(86).f32(0.5f)
             .f32(-0.75f).f32(87.0f),
         expect(T::ClientState, [](Message& m) {
             m.session = 81;
             m.entity = 82;
             m.control = 83;
             // Bits are set at both ends of the 64, so cutting this sequence to 32 bits, as voice
             // records do, would lose the 0x84 at the top.
             m.sequence = 0x8400'0000'0000'0085ull;
             m.client_time_ms = 86;
             m.input = {0.5f, -0.75f, 87.0f, 0.0f};
         })},
        {Bytes().u8(9).u64(91).u64(92).u64(93).u64(94).f32(9.5f).f32(-9.25f).f32(95.0f).u64(0),
         expect(T::EntityUpdate, [](Message& m) {
             m.session = 91;
             m.entity = 92;
             m.generation = 93;
             m.tick = 94;
             m.pose = {9.5f, -9.25f, 95.0f, 0.0f};
         })},
        {Bytes().u8(10).u64(101).u64(102).u64(103), expect(T::EntityRetireA, [](Message& m) {
             m.session = 101;
             m.entity = 102;
             m.generation = 103;
         })},
        {Bytes().u8(11).u64(111).u64(112).u64(113), expect(T::EntityRetireB, [](Message& m) {
             // Same three fields in the same order as EntityRetireA; the type byte alone tells the
             // two apart.
             m.session = 111;
             m.entity = 112;
             m.generation = 113;
         })},
        {Bytes().u8(12).u64(121), expect(T::Leave, [](Message& m) { m.session = 121; })},
        {Bytes().u8(13).u64(131), expect(T::Reject, [](Message& m) { m.reason = 131; })},
        {Bytes().u8(14).u64(141).text("name pass"), expect(T::Login, [](Message& m) {
             m.session = 141;
             m.text = "name pass";
         })},
        {Bytes().u8(15).u64(151).u64(152).text("say hi"), expect(T::Command, [](Message& m) {
             m.session = 151;
             m.request = 152;
             m.text = "say hi";
         })},
        {Bytes().u8(16).u64(161).u64(162).u64(163).text(""), expect(T::Result, [](Message& m) {
             m.session = 161;
             m.request = 162;
             // The empty text still has its place in the bytes, and the expected message simply
             // keeps its empty default.
             m.failure = 163;
         })},
        {Bytes().u8(17).u64(171).text("notice"), expect(T::Notice, [](Message& m) {
             m.session = 171;
             m.text = "notice";
         })},
        {Bytes().u8(18).u64(181), expect(T::StatusQuery, [](Message& m) { m.request = 181; })},
        {Bytes().u8(19).u64(191).u64(192).u64(193).text("{}"), expect(T::StatusReply, [](Message& m) {
             // This reply has no session; the request number comes first and ties it to its query.
             m.request = 191;
             m.players = 192;
             m.capacity = 193;
             m.text = "{}";
         })},
        {Bytes().u8(20).u64(201).u32(0xC0DE'0202u).u8(0x02).u8(1).u16(3).raw("abc"),
         expect(T::VoiceCapture, [](Message& m) {
             m.session = 201;
             // The top bit of the 32 is set, so widening it as a signed number would give
             // 0xFFFFFFFFC0DE0202 and fail.
             m.sequence = 0xC0DE'0202u;
             m.voice_flags = 0x02;
             m.voice_frames = {"abc"};
         })},
        {Bytes().u8(21).u64(211).u64(212).u64(213).u32(214).u8(0x81).u16(0x0215).u8(0x16)
             .u16(0x0217).u8(2).u16(1).raw("x").u16(2).raw("yz"),
         expect(T::VoiceRelay, [](Message& m) {
             m.session = 211;
             m.player = 212;
             m.entity = 213;
             m.sequence = 214;
             m.voice_flags = 0x81;
             m.voice_aux_a = 0x0215;
             m.voice_aux_b = 0x16;
             m.voice_aux_c = 0x0217;
             m.voice_frames = {"x", "yz"};
         })},
        {Bytes().u8(22).u64(221).u64(222).u64(223).u8(0x24).u16(0x0225),
         expect(T::VoiceState, [](Message& m) {
             m.session = 221;
             m.player = 222;
             m.entity = 223;
             m.voice_flags = 0x24;
             // VoiceState carries only the last of the three aux fields, right after the flags.
             m.voice_aux_c = 0x0225;
         })},
        {Bytes().u8(23).u64(231).u64(232).u32(233).text(hash),
         expect(T::ContentRequest, [&hash](Message& m) {
             m.session = 231;
             m.request = 232;
             m.content_offset = 233;
             // It has to be a well-formed hash, since the encoder refuses other text for this
             // type.
             m.text = hash;
         })},
        {Bytes().u8(24).u64(241).u64(242).u64(243).u32(2440).u32(2439).u32(1).raw("d"),
         expect(T::ContentChunk, [](Message& m) {
             m.session = 241;
             m.request = 242;
             m.failure = 243;
             m.content_size = 2440;
             // 2439 + 1 = 2440, so the chunk ends exactly at the blob's size, which must still be
             // accepted.
             m.content_offset = 2439;
             m.content_data = "d";
         })},
    };
    // Ties the table to the types 1 to 24. Whoever adds a row for a new type has to raise this
    // count as well.
    ASSERT_EQ(std::size(cases), 24u);
    for (const Case& c : cases) {
        // Cast to int so that the failure trace shows the type as a number.
        SCOPED_TRACE(static_cast<int>(c.expected.type));
        // Guards the table itself: a row whose type byte and expected type disagree is caught
        // here, before the two codec checks.
        EXPECT_EQ(static_cast<unsigned char>(c.bytes.str()[0]), c.expected.type);
        EXPECT_EQ(decode_record(c.bytes), c.expected);
        EXPECT_EQ(encode_record(c.expected), c.bytes.str());
    }
}

TEST(RecordLayout, AppendingOverloadAppendsAndRestoresOnFailure) {
    Message join = make(MessageType::Join);
    join.session = 5;
    std::string out = "prefix";
    encode_record(join, out);
    EXPECT_EQ(out, "prefix" + encode_record(join));

    Message bad = make(MessageType::Command);
    bad.world_frame = 1; // a Command cannot carry a spatial extension
    // Reset because the buffer still holds the Join record from the successful append.
    out = "prefix";
    EXPECT_THROW(encode_record(bad, out), ProtocolError);
    EXPECT_EQ(out, "prefix");

    Message long_text = make(MessageType::Notice);
    // Here a body field is at fault instead of an extension, so the restore is checked for both
    // kinds of refusal. The buffer is reused as the previous failure left it.
    long_text.text.assign(4097, 'n');
    EXPECT_THROW(encode_record(long_text, out), ProtocolError);
    EXPECT_EQ(out, "prefix");
}

} // namespace
} // namespace ravo
