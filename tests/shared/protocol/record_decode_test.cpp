// Decoding: malformed records against their exact messages, and records
// that must be accepted.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "shared/protocol/body_sizes.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "shared/protocol/record.hpp"
#include "tests/shared/protocol/record_bytes.hpp"
#include "tests/shared/protocol/representative_messages.hpp"

namespace ravo {
namespace {

using test::Bytes;
using test::client_state_record;
using test::client_transform;
using test::entity_record;
using test::motion;
using test::record;
using test::spatial;
using T = MessageType;

// Feeds the rows that probe finiteness checks. A NaN fails both "less than" and "greater than"
// comparisons, so a range check written as two rejections would let it through; the NaN rows catch
// that.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// Used with both signs: positive for elevation and velocity, negative for the x of an EntityUpdate
// pose.
constexpr float inf = std::numeric_limits<float>::infinity();

// Sixteen hex digits repeated four times, giving 64 lower-case characters. The ContentRequest rows
// derive bad variants from it: substr(1) drops the leading 0 and leaves 63 characters, and putting
// "A" in front of that restores the length but breaks the lower-case rule. Changing the length
// here changes what those rows test.
const std::string hash64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One row of a rejection table. The name goes into the failure trace, and the error is the full
// text that decoding must raise, not a fragment of it.
struct Malformed {
    const char* name;
    std::string bytes;
    // Compared against a std::string, so the match is on characters and not on pointer values.
    const char* error;
};

// Turns the outcome of decode_record into a string, so that accepted and refused records can be
// checked with the same comparison. The literal "decoded" stands for success, so no protocol error
// may use that text. Only ProtocolError is caught; an exception of another type escapes and makes
// the running test fail.
std::string decode_error(const std::string& bytes) {
    try {
        // The decoded message is dropped because callers care only whether decoding throws. Field
        // values are checked by the tests that call decode_record directly.
        decode_record(bytes);
    } catch (const ProtocolError& e) {
        return e.what();
    }
    return "decoded";
}

// Rows for faults in the type byte or the body, before extensions come into play. A missing fixed
// field or an incomplete length prefix gives "truncated record", while a complete prefix that
// promises too much gives a size error: a Notice with one prefix byte is truncated, but a prefix
// of 10 followed by 9 bytes is an "invalid text size".
std::vector<Malformed> body_cases() {
    // The ContentChunk rows end in total size, offset and length. With 10, 8 and 3 the bytes are
    // present, but 8 + 3 = 11 runs past the total of 10. With 10, 0 and 3 the range fits, but only
    // 2 bytes follow. Both are needed, since they break separate limits under the same message.
    // Likewise a 63-character hash with an honest prefix fails as a hash, while a prefix of 64
    // over 63 characters fails as a text.
    return {
        {"type 0", Bytes().u8(0).u64(5), "unknown message type"},
        {"type 25", Bytes().u8(25).u64(5), "unknown message type"},
        {"type 255", Bytes().u8(255), "unknown message type"},
        {"Join without session", record(T::Join), "truncated record"},
        {"Join with 7 session bytes", record(T::Join).fill(7, '\0'), "truncated record"},
        {"Hello missing echo", record(T::Hello).u64(1).u64(0).u64(2).u64(1), "truncated record"},
        {"EntityUpdate missing relocated",
         record(T::EntityUpdate).u64(1).u64(2).u64(3).u64(4).f32(0).f32(0).f32(0), "truncated record"},
        {"EntityUpdate short float", record(T::EntityUpdate).u64(1).u64(2).u64(3).u64(4).u16(0),
         "truncated record"},
        {"Notice without text", record(T::Notice).u64(1), "truncated record"},
        {"Notice with one byte of prefix", record(T::Notice).u64(1).u8(0), "truncated record"},
        {"Notice text 10 with 9 left", record(T::Notice).u64(1).u16(10).fill(9), "invalid text size"},
        {"Result text 4097", record(T::Result).u64(1).u64(2).u64(0).u16(4097).fill(4097),
         "invalid text size"},
        {"VoiceCapture without flags", record(T::VoiceCapture).u64(1).u32(2), "truncated record"},
        {"VoiceCapture without count", record(T::VoiceCapture).u64(1).u32(2).u8(1), "truncated record"},
        {"VoiceCapture empty without bit 0", record(T::VoiceCapture).u64(1).u32(2).u8(2).u8(0),
         "invalid voice frame count"},
        {"VoiceRelay without aux a", record(T::VoiceRelay).u64(1).u64(2).u64(3).u32(4).u8(1).u8(0),
         "truncated record"},
        {"VoiceRelay without aux b",
         record(T::VoiceRelay).u64(1).u64(2).u64(3).u32(4).u8(1).u16(0), "truncated record"},
        {"VoiceRelay without aux c",
         record(T::VoiceRelay).u64(1).u64(2).u64(3).u32(4).u8(1).u16(0).u8(0).u8(0),
         "truncated record"},
        {"VoiceRelay four frames",
         record(T::VoiceRelay).u64(1).u64(2).u64(3).u32(4).u8(1).u16(0).u8(0).u16(0).u8(4)
             .u16(1).fill(1).u16(1).fill(1).u16(1).fill(1).u16(1).fill(1),
         "invalid voice frame count"},
        {"VoiceRelay frame of 401",
         record(T::VoiceRelay).u64(1).u64(2).u64(3).u32(4).u8(0).u16(0).u8(0).u16(0).u8(1)
             .u16(401).fill(401),
         "invalid voice frame size"},
        {"VoiceRelay frame of 0",
         record(T::VoiceRelay).u64(1).u64(2).u64(3).u32(4).u8(0).u16(0).u8(0).u16(0).u8(1).u16(0),
         "invalid voice frame size"},
        {"VoiceRelay frame past the end",
         record(T::VoiceRelay).u64(1).u64(2).u64(3).u32(4).u8(0).u16(0).u8(0).u16(0).u8(1)
             .u16(3).fill(2),
         "invalid voice frame size"},
        {"VoiceState without aux c", record(T::VoiceState).u64(1).u64(2).u64(3).u8(0).u8(0),
         "truncated record"},
        {"VoiceState without flags", record(T::VoiceState).u64(1).u64(2).u64(3), "truncated record"},
        {"ContentRequest upper-case hash",
         record(T::ContentRequest).u64(1).u64(2).u32(0).text("A" + hash64.substr(1)),
         "invalid content hash"},
        {"ContentRequest 63-character hash",
         record(T::ContentRequest).u64(1).u64(2).u32(0).text(hash64.substr(1)), "invalid content hash"},
        {"ContentRequest text past the end",
         record(T::ContentRequest).u64(1).u64(2).u32(0).u16(64).raw(hash64.substr(1)),
         "invalid text size"},
        {"ContentChunk 60001 bytes",
         record(T::ContentChunk).u64(1).u64(2).u64(0).u32(100000).u32(0).u32(60001).fill(60001),
         "invalid blob size"},
        {"ContentChunk offset above size",
         record(T::ContentChunk).u64(1).u64(2).u64(0).u32(5).u32(6).u32(0), "invalid blob size"},
        {"ContentChunk outside the content",
         record(T::ContentChunk).u64(1).u64(2).u64(0).u32(10).u32(8).u32(3).fill(3),
         "invalid blob size"},
        {"ContentChunk past the record",
         record(T::ContentChunk).u64(1).u64(2).u64(0).u32(10).u32(0).u32(3).fill(2),
         "invalid blob size"},
        {"ContentChunk short length",
         record(T::ContentChunk).u64(1).u64(2).u64(0).u32(10).u32(0).u16(0), "truncated record"},
    };
}

// Rows for faults in the extensions and in the checks that span them. Most start from a body that
// decodes by itself, so the message can be blamed on what was appended. Where two rules could
// apply, the expected text also pins the order of the checks, so reordering the decoder can break
// rows even if the same records are still refused.
std::vector<Malformed> extension_cases() {
    // Has tick 10, so the duplicate-jump row can use jump 3 without tripping the rule that a jump
    // may not exceed the tick.
    const Bytes update = entity_record(T::EntityUpdate);
    const Bytes enter = entity_record(T::EntityEnter);
    const Bytes state = client_state_record();
    // Nine bytes long, one for the type and eight for the session. The oversized row relies on
    // this: 9 + 3 bytes of extension header + 65525 bytes of value = 65537.
    const Bytes join = record(T::Join).u64(5);
    // ext() appends in place and returns a reference to the same object, so rows must extend a
    // copy. The shared bases are const and stay unchanged from row to row.
    const auto with = [](const Bytes& base) { return Bytes(base); };
    // Several rows fix precedence. A 4-byte jump on Join reports its size, while an 8-byte one
    // reports the event, so size is checked first. A NaN heading together with a control lacking a
    // transform reports the missing transform, so the pose is checked after the extensions. The
    // velocity limit applies to the vector's length: 600 and 800 give exactly 1000, so 800.001
    // exceeds it although no component does. Literals such as "a\x1F" "b" are split because b is a
    // hex digit and would otherwise join the escape.
    return {
        {"empty record", Bytes(), "invalid record size"},
        {"65537 bytes", with(join).ext(200, std::string(65537 - 9 - 3, 'u')), "invalid record size"},
        {"one byte after the body", with(join).u8(200), "truncated extension"},
        {"two bytes after the body", with(join).u8(200).u8(0), "truncated extension"},
        {"two bytes after an extension", with(join).ext(200, "").u8(1).u8(0), "truncated extension"},
        {"unknown tag runs past the end", with(join).u8(200).u16(5).fill(4), "invalid extension size"},
        {"known tag runs past the end", with(update).u8(1).u16(20).fill(19), "invalid extension size"},

        {"second spatial", with(update).ext(1, spatial(1, 2, 0)).ext(1, spatial(1, 2, 0)),
         "invalid spatial extension"},
        {"spatial on Join", with(join).ext(1, spatial(1, 2, 0)), "invalid spatial extension"},
        {"spatial on Hello", test::hello_record().ext(1, spatial(1, 2)), "invalid spatial extension"},
        {"Welcome spatial of 20", test::welcome_record().ext(1, spatial(1, 2, 0)),
         "invalid spatial extension"},
        {"EntityUpdate spatial of 16", with(update).ext(1, spatial(1, 2)), "invalid spatial extension"},
        {"spatial frame 0", with(update).ext(1, spatial(0, 2, 0)), "invalid world identity"},
        {"spatial epoch 0", with(update).ext(1, spatial(1, 0, 0)), "invalid world identity"},
        {"Welcome epoch 0", test::welcome_record().ext(1, spatial(1, 0)), "invalid world identity"},
        {"infinite elevation", with(update).ext(1, spatial(1, 2, inf)), "invalid elevation"},
        {"NaN ClientState elevation", with(state).ext(1, spatial(1, 2, nan)), "invalid elevation"},

        {"player tag on ClientState", with(state).ext(2, "ab"), "invalid player tag extension"},
        {"second player tag", with(update).ext(2, "ab").ext(2, "cd"), "invalid player tag extension"},
        {"player tag of 33", with(update).ext(2, std::string(33, 'p')), "invalid player tag extension"},
        {"empty player tag", with(update).ext(2, ""), "invalid player tag"},
        {"leading space", with(update).ext(2, " ab"), "invalid player tag"},
        {"trailing space", with(update).ext(2, "ab "), "invalid player tag"},
        {"byte 0x7F", with(enter).ext(2, "a\x7F"), "invalid player tag"},
        {"byte 0x1F", with(enter).ext(2, "a\x1F" "b"), "invalid player tag"},
        {"byte 0x80", with(enter).ext(2, "a\x80" "b"), "invalid player tag"},

        {"tag player on ClientState", with(state).ext(3, Bytes().u64(4)), "invalid tag player ID"},
        {"second tag player", with(update).ext(3, Bytes().u64(4)).ext(3, Bytes().u64(5)),
         "invalid tag player ID"},
        {"tag player of 4 bytes", with(update).ext(3, Bytes().u32(4)), "invalid tag player ID"},
        {"tag player 0", with(update).ext(3, Bytes().u64(0)), "zero tag player ID"},

        {"second jump", with(update).ext(4, Bytes().u64(3)).ext(4, Bytes().u64(3)),
         "invalid jump size or duplicate"},
        {"jump of 4 bytes on Join", with(join).ext(4, Bytes().u32(1)), "invalid jump size or duplicate"},
        {"jump 0", with(update).ext(4, Bytes().u64(0)), "invalid jump event"},
        {"jump above tick", entity_record(T::EntityUpdate, 4).ext(4, Bytes().u64(5)),
         "invalid jump event"},
        {"jump on EntityEnter", with(enter).ext(4, Bytes().u64(1)), "invalid jump event"},
        {"jump on Join", with(join).ext(4, Bytes().u64(1)), "invalid jump event"},
        {"ClientState jump 2", with(state).ext(4, Bytes().u64(2)), "invalid jump event"},

        {"second transform", with(update).ext(5, motion()).ext(5, motion()), "invalid vehicle extension"},
        {"transform on Welcome", test::welcome_record().ext(5, motion()), "invalid vehicle extension"},
        {"EntityUpdate transform of 40", with(update).ext(5, client_transform()),
         "invalid vehicle extension"},
        {"ClientState transform of 24", with(state).ext(5, motion()), "invalid vehicle extension"},
        {"pitch above 180", with(update).ext(5, motion(180.0001f)), "invalid vehicle transform"},
        {"roll below -180", with(update).ext(5, motion(0, -181.0f)), "invalid vehicle transform"},
        {"NaN roll", with(update).ext(5, motion(0, nan)), "invalid vehicle transform"},
        {"infinite vz", with(update).ext(5, motion(0, 0, 0, 0, inf)), "invalid vehicle transform"},
        {"velocity above 1000", with(update).ext(5, motion(0, 0, 600, 800.001f, 0)),
         "invalid vehicle transform"},
        {"yaw rate above 720", with(update).ext(5, motion(0, 0, 0, 0, 0, -720.001f)),
         "invalid vehicle transform"},
        {"ClientState x of 10000000", with(state).ext(5, client_transform(10000000.0f)),
         "invalid vehicle transform"},
        {"ClientState heading above 360", with(state).ext(5, client_transform(0, 0, 0, 360.001f)),
         "invalid vehicle transform"},
        {"ClientState NaN z", with(state).ext(5, client_transform(0, 0, nan)),
         "invalid vehicle transform"},

        {"identity on EntityUpdate", with(update).ext(5, motion()).ext(6, Bytes().u64(1).u64(1)),
         "invalid vehicle identity"},
        {"second identity",
         with(enter).ext(5, motion()).ext(6, Bytes().u64(1).u64(1)).ext(6, Bytes().u64(1).u64(1)),
         "invalid vehicle identity"},
        {"identity of 8 bytes", with(enter).ext(5, motion()).ext(6, Bytes().u64(1)),
         "invalid vehicle identity"},
        {"spawn generation 0", with(enter).ext(5, motion()).ext(6, Bytes().u64(1).u64(0)),
         "zero vehicle spawn generation"},

        {"control on ClientState", with(state).ext(7, Bytes().u64(1)), "invalid vehicle control"},
        {"second control", with(update).ext(5, motion()).ext(7, Bytes().u64(1)).ext(7, Bytes().u64(2)),
         "invalid vehicle control"},
        {"control of 4 bytes", with(update).ext(5, motion()).ext(7, Bytes().u32(1)),
         "invalid vehicle control"},
        {"control 0", with(update).ext(5, motion()).ext(7, Bytes().u64(0)), "zero vehicle control"},

        {"compatibility on Welcome", test::welcome_record().ext(8, "x"),
         "invalid compatibility extension"},
        {"second compatibility", test::hello_record().ext(8, "a").ext(8, "b"),
         "invalid compatibility extension"},
        {"empty compatibility", test::hello_record().ext(8, ""), "invalid compatibility extension"},
        {"compatibility of 257", test::hello_record().ext(8, std::string(257, 'c')),
         "invalid compatibility extension"},
        {"compatibility with 0x7F", record(T::Reject).u64(1).ext(8, "ab\x7F"),
         "invalid compatibility text"},
        {"compatibility with a line feed", test::hello_record().ext(8, "a\nb"),
         "invalid compatibility text"},

        {"second relocation", with(state).ext(5, client_transform()).ext(9, "").ext(9, ""),
         "invalid vehicle relocation"},
        {"relocation with a value", with(state).ext(5, client_transform()).ext(9, "x"),
         "invalid vehicle relocation"},

        {"identity without transform", with(enter).ext(6, Bytes().u64(1).u64(1)),
         "vehicle identity without a vehicle transform"},
        {"control without transform", with(update).ext(7, Bytes().u64(1)),
         "vehicle identity without a vehicle transform"},
        {"relocation without transform", with(state).ext(9, ""),
         "vehicle relocation without a vehicle transform"},
        {"control then identity without transform",
         with(enter).ext(7, Bytes().u64(1)).ext(6, Bytes().u64(1).u64(1)),
         "vehicle identity without a vehicle transform"},

        {"NaN heading on EntityEnter", entity_record(T::EntityEnter, 10, nan), "invalid pose"},
        {"infinite x on EntityUpdate", entity_record(T::EntityUpdate, 10, 0, -inf), "invalid pose"},
        {"bad pose is checked after the extensions",
         entity_record(T::EntityEnter, 10, nan).ext(7, Bytes().u64(1)),
         "vehicle identity without a vehicle transform"},
    };
}

// Compares full messages, so a record refused for the wrong reason fails too.
TEST(DecodeRecord, MalformedBodiesRaiseTheirMessage) {
    for (const Malformed& c : body_cases()) {
        // Adds the row's name to a failure, since the line number is the same for the whole table.
        SCOPED_TRACE(c.name);
        // EXPECT rather than ASSERT, so one bad row doesn't hide the rows after it.
        EXPECT_EQ(decode_error(c.bytes), c.error);
    }
}

// Kept apart from the body table so that a failure shows which half of decoding is affected.
TEST(DecodeRecord, MalformedExtensionsRaiseTheirMessage) {
    for (const Malformed& c : extension_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_error(c.bytes), c.error);
    }
}

// Cuts one record at every shorter length, including zero. The record is 53 bytes of type and
// body, followed by extensions of 23, 6, 27 and 19 bytes, 128 in total.
TEST(DecodeRecord, EveryTruncationOfAValidRecordFails) {
    // Cutting a record inside its body or inside an extension never yields a
    // message.
    const std::string full = entity_record(T::EntityEnter)
                                 .ext(1, spatial(1, 2, 3.0f))
                                 .ext(2, "Tag")
                                 .ext(5, motion(1, 2, 3, 4, 5, 6))
                                 .ext(6, Bytes().u64(7).u64(8));
    // Without this the loop would prove nothing: if the full record were already refused, its cuts
    // could fail for that same reason.
    ASSERT_EQ(decode_error(full), "decoded");
    // Stops one short of the full size, because the complete record is expected to decode.
    for (std::size_t size = 0; size < full.size(); ++size) {
        SCOPED_TRACE(size);
        const std::string cut = full.substr(0, size);
        // The four cuts that leave whole extensions are 53, 76, 82 and 109. Each addend is a
        // 3-byte header plus the value: 20 for spatial, 3 for "Tag" and 24 for the motion.
        // Changing the record above means updating these sums.
        const bool at_extension_boundary =
            size == 53 || size == 53 + 23 || size == 53 + 23 + 6 || size == 53 + 23 + 6 + 27;
        // Such a cut looks like a complete record with fewer extensions, so the decoder can't call
        // it truncated. The transform is placed ahead of the identity, so no cut here leaves an
        // identity whose transform is gone.
        if (at_extension_boundary) {
            // Whole extensions only: the consistency checks decide.
            const std::string error = decode_error(cut);
            // Accepts either outcome of the consistency checks; a size or truncation message at a
            // boundary would mean the lengths were read wrongly.
            EXPECT_TRUE(error == "decoded" || error == "vehicle identity without a vehicle transform")
                << error;
        } else {
            // Checks only that decoding fails, because the message varies with where the cut
            // falls: in the body, in an extension header or in its value.
            EXPECT_NE(decode_error(cut), "decoded");
        }
    }
}

// Ties fixed_body_size to both the encoder and the decoder. The types covered are those that
// representative_messages() supplies.
TEST(DecodeRecord, ABodyShorterThanItsFixedPartIsTruncated) {
    // The fixed size of every type, checked before the body is read, agrees
    // with the encoding: the record of each representative message is at
    // least that long, and every shorter body is refused as truncated.
    for (const Message& message : test::representative_messages()) {
        // The cast makes the trace show the type as a plain number.
        SCOPED_TRACE(static_cast<int>(message.type));
        const std::string full = encode_record(message);
        const std::size_t fixed = fixed_body_size(message.type);
        // A size of zero would make the inner loop run no times and pass without testing anything.
        ASSERT_GT(fixed, 0u);
        // The 1 is the type byte, which the fixed size leaves out. This also ensures that each
        // substr below really shortens the record; substr would otherwise clamp to the full length
        // and hand over an uncut record.
        ASSERT_GE(full.size(), 1 + fixed);
        // Runs from the type byte alone up to one byte less than the fixed part. A longer cut may
        // fail with another message, for example once a text prefix is complete, so it isn't
        // tested here.
        for (std::size_t body = 0; body < fixed; ++body) {
            EXPECT_EQ(decode_error(full.substr(0, 1 + body)), "truncated record") << body;
        }
    }
}

// The counterpart of the rejection tables. Many rows sit just inside a limit whose other side is
// refused there, such as a player tag of 32 against 33 or a compatibility text of 256 against 257,
// so together they fix the exact boundary.
TEST(DecodeRecord, AcceptsTheseRecords) {
    struct Accepted {
        const char* name;
        // Holds its own copy of the bytes, so a row outlives the temporary Bytes it was built
        // from.
        std::string bytes;
    };
    // The first row spells out tag 200 with a zero length, and passes the count 3 because the
    // literal contains zero bytes that would otherwise end the string. Other rows show what the
    // decoder tolerates: extensions may come in any order, so an identity may precede its
    // transform; unknown tags are skipped; tag 9 is skipped outside ClientState, even with a value
    // or when repeated; and a NaN input heading passes on ClientState, although a NaN elevation
    // doesn't.
    const Accepted cases[] = {
        {"Join with an empty unknown tag", record(T::Join).u64(5).raw(std::string("\xC8\x00\x00", 3))},
        {"unknown tag of 5 bytes", record(T::Join).u64(5).ext(77, "12345")},
        {"tag 0 is unknown", record(T::Join).u64(5).ext(0, "zz")},
        {"Welcome spatial of 16", test::welcome_record().ext(1, spatial(1, 2))},
        {"player tag ab", entity_record(T::EntityUpdate).ext(2, "ab")},
        {"player tag of 32", entity_record(T::EntityUpdate).ext(2, std::string(32, 'p'))},
        {"player tag with inner space and tilde", entity_record(T::EntityEnter).ext(2, "a ~b")},
        {"jump equal to tick", entity_record(T::EntityUpdate, 5).ext(4, Bytes().u64(5))},
        {"ClientState jump 1", client_state_record().ext(4, Bytes().u64(1))},
        {"pitch 180", entity_record(T::EntityUpdate).ext(5, motion(180.0f, -180.0f))},
        {"velocity 1000", entity_record(T::EntityUpdate).ext(5, motion(0, 0, 600, 800, 0))},
        {"yaw rate 720", entity_record(T::EntityUpdate).ext(5, motion(0, 0, 0, 0, 0, -720))},
        {"ClientState x just below 10000000",
         client_state_record().ext(5, client_transform(9999999.0f, -9999999.0f, 9999999.0f, -360))},
        {"ClientState NaN input heading", client_state_record(nan)},
        {"compatibility of 256", test::hello_record().ext(8, std::string(256, '~'))},
        {"compatibility with spaces", record(T::Reject).u64(2).ext(8, " missing=a; b ")},
        {"identity before its transform",
         entity_record(T::EntityEnter).ext(6, Bytes().u64(0).u64(1)).ext(5, motion())},
        {"extensions in any order",
         entity_record(T::EntityUpdate)
             .ext(7, Bytes().u64(9)).ext(4, Bytes().u64(3)).ext(2, "x").ext(5, motion())
             .ext(3, Bytes().u64(1)).ext(1, spatial(1, 2, 0))},
        {"relocation after transform", client_state_record().ext(9, "").ext(5, client_transform())},
        {"tag 9 with a value on EntityUpdate is skipped", entity_record(T::EntityUpdate).ext(9, "abc")},
        {"tag 9 twice on Join is skipped", record(T::Join).u64(1).ext(9, "").ext(9, "")},
        {"ContentChunk of 60000", record(T::ContentChunk).u64(1).u64(2).u64(0).u32(60000).u32(0)
                                      .u32(60000).fill(60000)},
        {"empty ContentChunk at the end", record(T::ContentChunk).u64(1).u64(2).u64(0).u32(7).u32(7)
                                              .u32(0)},
        {"ContentRequest hash", record(T::ContentRequest).u64(1).u64(2).u32(3).text(hash64)},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.name);
        // On failure the actual value is the protocol error text, which shows the rule that
        // refused the record.
        EXPECT_EQ(decode_error(c.bytes), "decoded");
    }
}

// Checks where extension values end up, using mostly distinct numbers so that swapped fields show.
// The tags are deliberately out of numeric order.
TEST(DecodeRecord, FillsExtensionFields) {
    // Tick 9 and jump 9 are equal, the highest jump this tick allows.
    const Message m = decode_record(entity_record(T::EntityUpdate, 9)
                                        .ext(9, "")
                                        .ext(1, spatial(11, 12, -3.5f))
                                        .ext(3, Bytes().u64(13))
                                        .ext(2, "Ann")
                                        .ext(4, Bytes().u64(9))
                                        .ext(5, motion(1, 2, 3, 4, 5, 6))
                                        .ext(7, Bytes().u64(14)));
    EXPECT_EQ(m.type, message_type_id(T::EntityUpdate));
    EXPECT_EQ(m.tick, 9u);
    EXPECT_EQ(m.relocated, 0u) << "tag 9 is skipped on entity records";
    EXPECT_EQ(m.world_frame, 11u);
    EXPECT_EQ(m.frame_epoch, 12u);
    // The first three values come from the body and the fourth from the spatial extension, so
    // elevation completes the pose. The extra parentheses keep the macro from splitting its
    // arguments at the commas inside the braces.
    EXPECT_EQ(m.pose, (Pose{1.0f, 2.0f, 90.0f, -3.5f}));
    // An entity's elevation must not leak into the input, which stays at its defaults.
    EXPECT_EQ(m.input, MotionInput{});
    EXPECT_EQ(m.player, 13u);
    EXPECT_EQ(m.player_tag, "Ann");
    EXPECT_EQ(m.jump, 9u);
    EXPECT_TRUE(m.has_vehicle_transform);
    // An entity transform carries only the six motion values, so the four leading members stay
    // zero; its position is in the pose.
    EXPECT_EQ(m.vehicle_transform, (VehicleState{0, 0, 0, 0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(m.vehicle_control, 14u);

    // ClientState routes the same extensions differently: elevation goes to the input, and the
    // transform brings its own position and heading.
    const Message s = decode_record(client_state_record()
                                        .ext(1, spatial(1, 2, 7.0f))
                                        .ext(5, client_transform(1, 2, 3, 4, motion(5, 6, 7, 8, 9, 10)))
                                        .ext(9, ""));
    EXPECT_EQ(s.input.z, 7.0f);
    EXPECT_EQ(s.pose, Pose{});
    // The wire order is x, y, z, heading, but the struct holds heading before z, so wire values 1,
    // 2, 3, 4 are expected as 1, 2, 4, 3.
    EXPECT_EQ(s.vehicle_transform, (VehicleState{1, 2, 4, 3, 5, 6, 7, 8, 9, 10}));
    // Tag 9 has no value; its presence alone sets the flag to 1.
    EXPECT_EQ(s.relocated, 1u);

    // A Welcome spatial is 16 bytes, frame and epoch without an elevation, so both z fields must
    // stay zero.
    const Message w = decode_record(test::welcome_record().ext(1, spatial(3, 4)));
    EXPECT_EQ(w.world_frame, 3u);
    EXPECT_EQ(w.frame_epoch, 4u);
    EXPECT_EQ(w.pose.z, 0.0f);
    EXPECT_EQ(w.input.z, 0.0f);
    // Comes from the body, as no tag 3 extension is present.
    EXPECT_EQ(w.player, 2u);
}

// Pins the largest accepted record on both sides of the limit.
TEST(DecodeRecord, RecordSizeBoundary) {
    // A ContentChunk of 60000 bytes padded with an unknown extension to
    // exactly 65536 bytes.
    const Bytes chunk =
        record(T::ContentChunk).u64(1).u64(2).u64(0).u32(60000).u32(0).u32(60000).fill(60000);
    // The chunk takes 1 + 24 + 12 + 60000 = 60037 bytes, and 3 more go to the extension's tag and
    // length, which leaves 65536 - 60037 - 3 = 5496 bytes of value.
    const std::size_t padding = 65536 - chunk.str().size() - 3;
    // Extends a copy, because the same chunk is padded again below.
    const std::string exact = Bytes(chunk).ext(250, std::string(padding, 'p'));
    // Guards the arithmetic, so that a change to the chunk fails here and not as a puzzling decode
    // result.
    ASSERT_EQ(exact.size(), 65536u);
    const Message m = decode_record(exact);
    EXPECT_EQ(m.content_data.size(), 60000u);

    // One more value byte, with a matching length prefix. The extension itself stays well formed,
    // so the total size is the only rule broken.
    const std::string over = Bytes(chunk).ext(250, std::string(padding + 1, 'p'));
    ASSERT_EQ(over.size(), 65537u);
    EXPECT_EQ(decode_error(over), "invalid record size");
}

// Covers body fields that the truncation and rejection rows don't read back.
TEST(DecodeRecord, VoiceAndContentFields) {
    const Message v = decode_record(record(T::VoiceCapture).u64(1).u32(0xFFFFFFFFu).u8(3).u8(2)
                                        .u16(1).raw("a").u16(2).raw("bc"));
    // The 32-bit wire value must widen without sign extension, hence the largest value as input.
    EXPECT_EQ(v.sequence, 0xFFFFFFFFull);
    EXPECT_EQ(v.voice_flags, 3u);
    // Frames of different lengths show that each prefix is applied to its own frame and that order
    // is kept.
    EXPECT_EQ(v.voice_frames, (std::vector<std::string>{"a", "bc"}));

    // Zero frames are accepted here with flags 1, whereas the VoiceCapture row with flags 2 and no
    // frames is refused. The values 5, 6 and 7 have widths of 2, 1 and 2 bytes, so a wrong width
    // would shift the later ones.
    const Message empty =
        decode_record(record(T::VoiceRelay).u64(1).u64(2).u64(3).u32(4).u8(1).u16(5).u8(6).u16(7).u8(0));
    EXPECT_TRUE(empty.voice_frames.empty());
    EXPECT_EQ(empty.voice_aux_a, 5u);
    EXPECT_EQ(empty.voice_aux_b, 6u);
    EXPECT_EQ(empty.voice_aux_c, 7u);

    // The longest text shown to be accepted; one byte more is refused in the Result row of
    // body_cases.
    const Message text = decode_record(record(T::Notice).u64(1).text(std::string(4096, 'n')));
    EXPECT_EQ(text.text.size(), 4096u);
}

} // namespace
} // namespace ravo
