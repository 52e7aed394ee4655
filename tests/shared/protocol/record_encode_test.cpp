// Encoding: messages the receiver would refuse, and the limits at their
// boundary in both directions.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "shared/protocol/body.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "shared/protocol/record.hpp"

namespace ravo {
namespace {

using T = MessageType;

// NaN compares unequal to itself, and range tests against it are false, so a check must reject it
// explicitly. It also means a message holding it can't be compared after a round trip, so the
// cases that use it only look at error text.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// 64 lower-case hex digits, the form a ContentRequest's text must have. The upper-case case swaps
// only the first digit for 'A', so the length stays right and the letter case alone is at fault.
const std::string hash64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The type is set before fill runs, so a fill may replace it, as the cases for types 0 and 25 do.
// An empty fill is skipped because calling an empty std::function throws.
Message make(T type, const std::function<void(Message&)>& fill = {}) {
    Message m;
    m.type = message_type_id(type);
    if (fill) fill(m);
    return m;
}

// Turns the outcome into a string so a table can compare success and failure in one way. Only
// ProtocolError is caught; another exception escapes and fails the test. The text is copied into
// the returned string before the exception object goes away.
std::string encode_error(const Message& m) {
    try {
        encode_record(m);
    } catch (const ProtocolError& e) {
        return e.what();
    }
    return "encoded";
}

// The decoding counterpart of encode_error: the error's text, or "decoded" when the bytes are
// accepted.
std::string decode_error(const std::string& bytes) {
    try {
        decode_record(bytes);
    } catch (const ProtocolError& e) {
        return e.what();
    }
    return "decoded";
}

TEST(EncodeRecord, RefusedMessagesRaiseTheirMessage) {
    struct Case {
        const char* name;
        Message message;
        const char* error;
    };
    // Where a message could break two rules, the extra fields keep the intended one in view. The
    // chunk of 60001 declares a size of 100000, so it fits its blob and only the chunk limit is
    // broken. "Without room" has offset 8 plus 3 bytes, which is 11 in a blob of 10. For the
    // 4097-character hash, the expected text fixes the order of the checks: length first, hash
    // form second.
    const Case cases[] = {
        {"type 0", make(T::Join, [](Message& m) { m.type = 0; }), "unknown message type"},
        {"type 25", make(T::Join, [](Message& m) { m.type = 25; }), "unknown message type"},
        {"Command text of 4097", make(T::Command, [](Message& m) { m.text.assign(4097, 'c'); }),
         "text too long"},
        {"ContentRequest text of 4097 is too long before it is a bad hash",
         make(T::ContentRequest, [](Message& m) { m.text.assign(4097, 'a'); }), "text too long"},
        {"ContentRequest upper-case hash",
         make(T::ContentRequest, [](Message& m) { m.text = hash64; m.text[0] = 'A'; }),
         "invalid content hash"},
        {"ContentRequest empty hash", make(T::ContentRequest), "invalid content hash"},
        {"ContentChunk of 60001",
         make(T::ContentChunk, [](Message& m) { m.content_size = 100000; m.content_data.assign(60001, 'd'); }),
         "invalid blob size"},
        {"ContentChunk offset above size",
         make(T::ContentChunk, [](Message& m) { m.content_size = 1; m.content_offset = 2; }),
         "invalid blob size"},
        {"ContentChunk without room",
         make(T::ContentChunk, [](Message& m) { m.content_size = 10; m.content_offset = 8; m.content_data = "abc"; }),
         "invalid blob size"},
        {"VoiceCapture without frames or bit 0", make(T::VoiceCapture), "invalid voice frame count"},
        {"VoiceRelay with four frames",
         make(T::VoiceRelay, [](Message& m) { m.voice_frames.assign(4, "f"); }),
         "invalid voice frame count"},
        {"VoiceRelay frame of 401",
         make(T::VoiceRelay, [](Message& m) { m.voice_frames = {"a", std::string(401, 'f')}; }),
         "invalid voice frame size"},
        {"VoiceCapture empty frame",
         make(T::VoiceCapture, [](Message& m) { m.voice_frames = {""}; }), "invalid voice frame size"},

        {"spatial on Command", make(T::Command, [](Message& m) { m.world_frame = 1; }),
         "unexpected spatial extension"},
        {"spatial on Hello", make(T::Hello, [](Message& m) { m.world_frame = 1; }),
         "unexpected spatial extension"},
        {"compatibility on Welcome", make(T::Welcome, [](Message& m) { m.compatibility = "x"; }),
         "invalid compatibility extension"},
        {"compatibility of 257", make(T::Hello, [](Message& m) { m.compatibility.assign(257, 'c'); }),
         "invalid compatibility extension"},
        {"compatibility with a tab", make(T::Reject, [](Message& m) { m.compatibility = "a\tb"; }),
         "invalid compatibility extension"},
        {"player tag on Welcome", make(T::Welcome, [](Message& m) { m.player_tag = "ab"; }),
         "invalid player tag"},
        {"player tag of 33", make(T::EntityUpdate, [](Message& m) { m.player_tag.assign(33, 'p'); }),
         "invalid player tag"},
        {"player tag with leading space", make(T::EntityEnter, [](Message& m) { m.player_tag = " a"; }),
         "invalid player tag"},
        {"player tag with trailing space", make(T::EntityEnter, [](Message& m) { m.player_tag = "a "; }),
         "invalid player tag"},
        {"player tag with 0x7F", make(T::EntityEnter, [](Message& m) { m.player_tag = "a\x7F"; }),
         "invalid player tag"},
        {"transform on Welcome", make(T::Welcome, [](Message& m) { m.has_vehicle_transform = true; }),
         "unexpected vehicle extension"},
        {"transform out of range",
         make(T::ClientState, [](Message& m) {
             m.has_vehicle_transform = true;
             // The bound is exclusive: this exact value is refused, and the next float below it is
             // accepted in the Limits test.
             m.vehicle_transform.x = 10000000.0f;
         }),
         "invalid vehicle transform"},
        {"entity transform with a NaN pitch",
         make(T::EntityUpdate, [](Message& m) {
             m.has_vehicle_transform = true;
             m.vehicle_transform.pitch = nan;
         }),
         "invalid vehicle transform"},
        {"identity on EntityUpdate",
         make(T::EntityUpdate, [](Message& m) {
             // The transform is present, so the message type is the only reason left for refusing
             // the identity. EntityEnter is the type that carries one.
             m.has_vehicle_transform = true;
             m.vehicle_spawn_generation = 1;
         }),
         "invalid vehicle identity"},
        {"identity without transform",
         make(T::EntityEnter, [](Message& m) { m.vehicle_spawn_generation = 1; }), "invalid vehicle identity"},
        {"model key without spawn generation",
         make(T::EntityEnter, [](Message& m) {
             // With the transform in place, the key fails only because the spawn generation was
             // left unset; the two travel as a pair.
             m.has_vehicle_transform = true;
             m.vehicle_model_key = 5;
         }),
         "invalid vehicle identity"},
        {"control on ClientState",
         make(T::ClientState, [](Message& m) {
             // Rules out "control without transform", the next case, as the cause: ClientState may
             // not carry a control even with a vehicle.
             m.has_vehicle_transform = true;
             m.vehicle_control = 1;
         }),
         "invalid vehicle control"},
        {"control without transform", make(T::EntityUpdate, [](Message& m) { m.vehicle_control = 1; }),
         "invalid vehicle control"},
        {"relocation without transform", make(T::ClientState, [](Message& m) { m.relocated = 1; }),
         "invalid vehicle relocation"},
        {"relocation of 2",
         make(T::ClientState, [](Message& m) {
             m.has_vehicle_transform = true;
             // The transform that a relocation needs is there, so the value itself is refused. On
             // ClientState the field is a flag, and 1 is the accepted setting.
             m.relocated = 2;
         }),
         "invalid vehicle relocation"},
        {"ClientState jump 2", make(T::ClientState, [](Message& m) { m.jump = 2; }),
         "invalid jump extension"},
        {"EntityUpdate jump above tick",
         make(T::EntityUpdate, [](Message& m) { m.tick = 4; m.jump = 5; }), "invalid jump extension"},
        {"jump on EntityEnter", make(T::EntityEnter, [](Message& m) { m.tick = 9; m.jump = 1; }),
         "invalid jump extension"},
        {"jump on Join", make(T::Join, [](Message& m) { m.jump = 1; }), "invalid jump extension"},
        {"NaN x on EntityUpdate", make(T::EntityUpdate, [](Message& m) { m.pose.x = nan; }), "invalid pose"},
        {"infinite heading on EntityEnter",
         make(T::EntityEnter, [](Message& m) { m.pose.heading = -std::numeric_limits<float>::infinity(); }),
         "invalid pose"},
        {"NaN y on an EntityUpdate with a vehicle",
         make(T::EntityUpdate, [](Message& m) {
             // Having a valid vehicle transform does not excuse the pose from its own check.
             m.has_vehicle_transform = true;
             m.pose.y = nan;
         }),
         "invalid pose"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_error(c.message), c.error);
        // Appending to a caller's buffer: a refused message leaves it as it was.
        std::string out = "kept";
        // encode_error used the overload that returns a string, so this second call covers the
        // appending one. Starting from non-empty contents shows both a leftover partial record and
        // a buffer that was wrongly cleared.
        EXPECT_THROW(encode_record(c.message, out), ProtocolError);
        EXPECT_EQ(out, "kept");
    }
}

// A sender can therefore produce a record that the receiver refuses: encoding without an exception
// does not prove that a message is acceptable.
TEST(EncodeRecord, IsMoreLenientThanTheDecoderForWorldIdentityAndElevation) {
    const Message m = make(T::EntityUpdate, [](Message& m) {
        // A frame of 1 with an epoch of 0 is the pair the decoder objects to. The NaN elevation is
        // set as well, yet the identity error is the one reported.
        m.world_frame = 1;
        m.frame_epoch = 0;
        m.pose.z = nan;
    });
    const std::string bytes = encode_record(m);
    EXPECT_EQ(decode_error(bytes), "invalid world identity");
}

TEST(EncodeRecord, FieldsOtherTypesCarryAreNotWritten) {
    // `player` is a body field of Welcome and not an extension; `relocated`
    // is only an extension on ClientState.
    const Message welcome = make(T::Welcome, [](Message& m) { m.player = 3; });
    // One type byte and ten 8-byte fields give 81. A player extension would add a 3-byte header
    // and 8 bytes, making 92.
    EXPECT_EQ(encode_record(welcome).size(), 81u);
    const Message update = make(T::EntityUpdate, [](Message& m) { m.relocated = 7; });
    // 1 type byte, 4 integers of 8, 3 floats of 4 and a last integer of 8 make 53. An empty
    // relocation extension would add 3 bytes and show up as 56.
    EXPECT_EQ(encode_record(update).size(), 53u);
    const Message join = make(T::Join, [](Message& m) { m.text = "ignored"; m.pose.x = 1; });
    // Type byte plus session. Stray text and pose values on a Join are dropped silently, unlike a
    // stray jump, which is refused.
    EXPECT_EQ(encode_record(join).size(), 9u);
}

TEST(EncodeBody, UnknownTypeWritesNothing) {
    std::string out = "keep";
    Message m;
    m.type = 0;
    EXPECT_THROW(encode_body(m, out), ProtocolError);
    EXPECT_EQ(out, "keep");
    // Built by count because a literal of zero bytes would end at its first NUL.
    const std::string bytes(9, '\0');
    // Reading starts at 1, just past the type byte, so decode_body has to go by m.type. The
    // position must still be 1 after the throw, which shows that the type is rejected before any
    // field is consumed.
    RecordReader reader(bytes, 1);
    EXPECT_THROW(decode_body(m, reader), ProtocolError);
    EXPECT_EQ(reader.position(), 1u);
}

TEST(EncodeBody, VoiceSequenceKeepsItsLowBits) {
    Message m = make(T::VoiceCapture, [](Message& m) {
        // The field has 64 bits in Message but 32 in a voice record, so the upper half 0x12345678
        // is lost and the decoded message differs from m.
        m.sequence = 0x1234'5678'9ABC'DEF0ull;
        // Bit 0 lets a VoiceCapture go without frames; without it this message would be refused
        // for its frame count.
        m.voice_flags = 1;
    });
    const Message decoded = decode_record(encode_record(m));
    EXPECT_EQ(decoded.sequence, 0x9ABC'DEF0ull);
}

// Each limit just inside and just outside, encoded and decoded.
TEST(Limits, BoundariesInBothDirections) {
    struct Case {
        const char* name;
        Message message;
        // Either "encoded" or the expected error text, matching what encode_error returns.
        const char* encode_result;
    };
    const Case cases[] = {
        {"text 4096", make(T::Notice, [](Message& m) { m.text.assign(4096, 't'); }), "encoded"},
        {"text 4097", make(T::Notice, [](Message& m) { m.text.assign(4097, 't'); }), "text too long"},
        {"blob 60000",
         make(T::ContentChunk, [](Message& m) { m.content_size = 60000; m.content_data.assign(60000, 'b'); }),
         "encoded"},
        {"blob 60001",
         make(T::ContentChunk, [](Message& m) { m.content_size = 70000; m.content_data.assign(60001, 'b'); }),
         "invalid blob size"},
        {"player tag 32", make(T::EntityEnter, [](Message& m) { m.player_tag.assign(32, 'p'); }), "encoded"},
        {"player tag 33", make(T::EntityEnter, [](Message& m) { m.player_tag.assign(33, 'p'); }),
         "invalid player tag"},
        {"compatibility 256", make(T::Hello, [](Message& m) { m.compatibility.assign(256, 'c'); }),
         "encoded"},
        {"compatibility 257", make(T::Hello, [](Message& m) { m.compatibility.assign(257, 'c'); }),
         "invalid compatibility extension"},
        {"pitch 180",
         make(T::EntityUpdate, [](Message& m) {
             m.has_vehicle_transform = true;
             // The pitch limit is inclusive, unlike the one on x.
             m.vehicle_transform.pitch = 180.0f;
         }),
         "encoded"},
        {"pitch above 180",
         make(T::EntityUpdate, [](Message& m) {
             m.has_vehicle_transform = true;
             // The very next float after 180, about 0.000015 higher, so even a slightly loose
             // comparison would fail the case.
             m.vehicle_transform.pitch = std::nextafter(180.0f, 200.0f);
         }),
         "invalid vehicle transform"},
        {"velocity 1000",
         make(T::ClientState, [](Message& m) {
             m.has_vehicle_transform = true;
             // 600² + 800² = 360000 + 640000 = 1000², so the speed is exactly at the limit. Both
             // components are far below 1000, which shows that the limit applies to the vector's
             // length.
             m.vehicle_transform.vx = 600;
             m.vehicle_transform.vy = 800;
         }),
         "encoded"},
        {"velocity above 1000",
         make(T::ClientState, [](Message& m) {
             m.has_vehicle_transform = true;
             m.vehicle_transform.vx = 600;
             // One float step on a single component, about 0.00006, is enough to push the length
             // over 1000.
             m.vehicle_transform.vy = std::nextafter(800.0f, 900.0f);
         }),
         "invalid vehicle transform"},
        {"x below 10000000",
         make(T::ClientState, [](Message& m) {
             m.has_vehicle_transform = true;
             // Floats of this size are 1 apart, so this is 9999999, the largest accepted x.
             m.vehicle_transform.x = std::nextafter(10000000.0f, 0.0f);
         }),
         "encoded"},
        {"x of 10000000",
         make(T::ClientState, [](Message& m) {
             m.has_vehicle_transform = true;
             m.vehicle_transform.x = 10000000.0f;
         }),
         "invalid vehicle transform"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_error(c.message), c.encode_result);
        // Converted to std::string so that the characters are compared and not two pointers.
        if (std::string(c.encode_result) == "encoded") {
            // Only accepted messages have bytes to decode. A decoder with a tighter limit than the
            // encoder would throw here, and a lossy field would break the equality.
            EXPECT_EQ(decode_record(encode_record(c.message)), c.message);
        }
    }
}

} // namespace
} // namespace ravo
