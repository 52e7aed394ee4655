// The records sent most (entity records, ClientState) in the layout their
// senders give them, against the same records and messages just outside it:
// the codec answers both alike, byte for byte and message for message.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "shared/protocol/message/protocol_error.hpp"
#include "shared/protocol/entity_record.hpp"
#include "shared/protocol/record.hpp"
#include "tests/shared/protocol/record_bytes.hpp"

namespace ravo {
namespace {

using test::Bytes;
using test::client_state_record;
using test::entity_record;
using test::spatial;
using T = MessageType;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Turns the outcome into a string, so that success and each error can be compared in one line.
// Only ProtocolError is caught; another exception escapes and fails the test.
std::string decode_error(const std::string& bytes) {
    try {
        decode_record(bytes);
    } catch (const ProtocolError& e) {
        return e.what();
    }
    return "decoded";
}

// Encodes after a prefix; returns the error (the buffer must then be the
// prefix alone) or "encoded".
std::string encode_error(const Message& m) {
    std::string out = "prefix";
    try {
        encode_record(m, out);
    } catch (const ProtocolError& e) {
        EXPECT_EQ(out, "prefix");
        return e.what();
    }
    EXPECT_EQ(out.compare(0, 6, "prefix"), 0);
    return "encoded";
}

// An EntityUpdate whose fields match the bytes that entity_record writes by default, plus the
// spatial, tag player and player tag extensions. The two have to change together, since tests
// compare the encoded message with that record. Tick 10 is also the bound for the jump values used
// below.
Message entity_update() {
    Message m;
    m.type = message_type_id(T::EntityUpdate);
    m.session = 1;
    m.entity = 2;
    m.generation = 3;
    m.tick = 10;
    m.pose = {1.0f, 2.0f, 90.0f, 4.5f};
    m.world_frame = 7;
    m.frame_epoch = 11;
    m.player = 501;
    m.player_tag = "Tag";
    return m;
}

// The ClientState counterpart, matching client_state_record with a spatial extension. Its
// elevation, 3.0, is input.z, where an entity message uses pose.z.
Message client_state() {
    Message m;
    m.type = message_type_id(T::ClientState);
    m.session = 1;
    m.entity = 2;
    m.control = 3;
    m.sequence = 4;
    m.client_time_ms = 5;
    m.input = {0.5f, -0.5f, 45.0f, 3.0f};
    m.world_frame = 7;
    m.frame_epoch = 11;
    return m;
}

// The usual order of the extension tags is 1, 3, 2, 4: spatial, tag player, player tag, jump. Any
// other order, or unknown tags in between, has to give the same message.
TEST(UsualLayout, ExtensionsInAnotherOrderDecodeAlike) {
    const Bytes tag_player = Bytes().u64(501);
    const Bytes jump = Bytes().u64(9);
    const Message usual = decode_record(entity_record(T::EntityUpdate)
                                            .ext(1, spatial(7, 11, 4.5f))
                                            .ext(3, tag_player)
                                            .ext(2, "Tag")
                                            .ext(4, jump));
    // These pin the actual values; the comparisons below alone would also pass if every order were
    // decoded wrongly in the same way.
    EXPECT_EQ(usual.player_tag, "Tag");
    EXPECT_EQ(usual.player, 501u);
    EXPECT_EQ(usual.jump, 9u);
    EXPECT_EQ(usual.pose.z, 4.5f);
    const std::vector<std::string> others = {
        entity_record(T::EntityUpdate).ext(4, jump).ext(2, "Tag").ext(3, tag_player).ext(1, spatial(7, 11, 4.5f)),
        entity_record(T::EntityUpdate).ext(3, tag_player).ext(1, spatial(7, 11, 4.5f)).ext(4, jump).ext(2, "Tag"),
        // An unknown tag and a relocation tag are skipped on an entity record.
        entity_record(T::EntityUpdate)
            .ext(1, spatial(7, 11, 4.5f))
            .ext(3, tag_player)
            .ext(200, "x")
            .ext(2, "Tag")
            .ext(9, "")
            .ext(4, jump),
    };
    for (const std::string& other : others) EXPECT_EQ(decode_record(other), usual);

    // In a ClientState the jump is 0 or 1, not a tick as in an entity record.
    const Message state = decode_record(client_state_record().ext(1, spatial(7, 11, 3.0f)).ext(4, Bytes().u64(1)));
    EXPECT_EQ(decode_record(client_state_record().ext(4, Bytes().u64(1)).ext(1, spatial(7, 11, 3.0f))), state);
    EXPECT_EQ(state.jump, 1u);
    EXPECT_EQ(state.input.z, 3.0f);
}

// Records just outside the usual layout, each with the error it raises.
std::vector<std::pair<std::string, const char*>> records_just_outside() {
    // The expected text also fixes which check answers: a tag of 33 characters fails as an
    // extension, while one with a leading space fails as a tag. The entity records have tick 10,
    // so a jump of 11 is too late, 0 is refused when sent, and EntityEnter refuses even 5. The
    // records that end in raw u8 and u16 calls are cut short: one announces 4 bytes and holds the
    // 3 of "Tag", another announces 8 and holds none.
    return {
        {entity_record(T::EntityUpdate).ext(1, spatial(7, 11, 0)).ext(1, spatial(7, 11, 0)),
         "invalid spatial extension"},
        {entity_record(T::EntityUpdate).ext(1, spatial(0, 11, 0)), "invalid world identity"},
        {entity_record(T::EntityUpdate).ext(1, spatial(7, 0, 0)), "invalid world identity"},
        {entity_record(T::EntityUpdate).ext(1, spatial(7, 11, nan)), "invalid elevation"},
        {entity_record(T::EntityUpdate).ext(1, spatial(7, 11)), "invalid spatial extension"},
        {entity_record(T::EntityUpdate).ext(3, Bytes().u64(0)), "zero tag player ID"},
        {entity_record(T::EntityUpdate).ext(3, Bytes().u64(5)).ext(3, Bytes().u64(5)), "invalid tag player ID"},
        {entity_record(T::EntityUpdate).ext(2, ""), "invalid player tag"},
        {entity_record(T::EntityUpdate).ext(2, " Tag"), "invalid player tag"},
        {entity_record(T::EntityUpdate).ext(2, "Tag\x7F"), "invalid player tag"},
        {entity_record(T::EntityUpdate).ext(2, std::string(33, 'a')), "invalid player tag extension"},
        {entity_record(T::EntityUpdate).ext(2, "Tag").ext(2, "Tag"), "invalid player tag extension"},
        {entity_record(T::EntityUpdate).u8(2).u16(4).raw("Tag"), "invalid extension size"},
        {entity_record(T::EntityUpdate).ext(4, Bytes().u64(11)), "invalid jump event"},
        {entity_record(T::EntityUpdate).ext(4, Bytes().u64(0)), "invalid jump event"},
        {entity_record(T::EntityUpdate).ext(4, Bytes().u64(5)).ext(4, Bytes().u64(5)),
         "invalid jump size or duplicate"},
        {entity_record(T::EntityEnter).ext(4, Bytes().u64(5)), "invalid jump event"},
        {entity_record(T::EntityUpdate, 10, nan), "invalid pose"},
        {entity_record(T::EntityUpdate, 10, 90.0f, std::numeric_limits<float>::infinity()), "invalid pose"},
        {entity_record(T::EntityUpdate).u8(1), "truncated extension"},
        {client_state_record().ext(4, Bytes().u64(2)), "invalid jump event"},
        {client_state_record().ext(1, spatial(7, 11, nan)), "invalid elevation"},
        {client_state_record().ext(2, "Tag"), "invalid player tag extension"},
        {client_state_record().ext(9, ""), "vehicle relocation without a vehicle transform"},
        {client_state_record().u8(4).u16(8), "invalid extension size"},
    };
}

TEST(UsualLayout, RecordsJustOutsideItKeepTheirErrors) {
    const std::vector<std::pair<std::string, const char*>> cases = records_just_outside();
    for (const auto& [bytes, error] : cases) {
        SCOPED_TRACE(error);
        EXPECT_EQ(decode_error(bytes), error);
    }
}

// What the session does with a record through the entry point that
// decodes an entity record straight into its fields: that, or (when it
// declines) decode_record. Gives "decoded" or decode_record's error, and
// for a record taken straight, checks that decode_record gives the same
// fields and every other at its default.
std::string straight_or_general(const std::string& bytes) {
    // Its player_tag is a view into bytes, so bytes has to outlive it.
    EntityRecord straight;
    if (!decode_usual_entity(bytes, straight)) return decode_error(bytes);
    // Not wrapped in a try: if decode_record refused a record that the straight decoder took, the
    // exception would fail the test.
    const Message general = decode_record(bytes);
    // Only the fields of EntityRecord are copied, the rest keep their defaults. The comparison
    // therefore also fails if decode_record found something in the record that EntityRecord has no
    // place for. A field added to EntityRecord has to be copied here as well.
    Message same;
    same.type = straight.type;
    same.session = straight.session;
    same.entity = straight.entity;
    same.generation = straight.generation;
    same.tick = straight.tick;
    same.relocated = straight.relocated;
    same.world_frame = straight.world_frame;
    same.frame_epoch = straight.frame_epoch;
    same.player = straight.player;
    same.jump = straight.jump;
    same.pose = straight.pose;
    same.player_tag = straight.player_tag;
    EXPECT_EQ(general, same);
    return "decoded";
}

// The same records give the same errors through both entry points, and the
// straight one takes only what decode_record takes, with the same fields.
TEST(UsualLayout, EntityRecordsDecodeStraightAlike) {
    for (const auto& [bytes, error] : records_just_outside()) {
        SCOPED_TRACE(error);
        EntityRecord straight;
        // The straight decoder reports no error of its own: it returns false, and the error comes
        // from decode_record.
        EXPECT_FALSE(decode_usual_entity(bytes, straight));
        EXPECT_EQ(straight_or_general(bytes), error);
    }
    const Bytes tag_player = Bytes().u64(501);
    // Only the entries at index 0 and 2 are required below to be taken straight, so their places
    // matter. The straight decoder may decline the others, as long as the outcome stays that of
    // decode_record.
    const std::vector<std::pair<std::string, const char*>> taken = {
        {entity_record(T::EntityUpdate).ext(1, spatial(7, 11, 4.5f)).ext(3, tag_player).ext(2, "Tag").ext(4, Bytes().u64(10)),
         "every extension"},
        {entity_record(T::EntityEnter).ext(1, spatial(7, 11, 4.5f)).ext(2, std::string(32, 'x')), "a long tag"},
        {entity_record(T::EntityUpdate), "no extension"},
        {entity_record(T::EntityUpdate).ext(2, "Tag").ext(3, tag_player), "another order"},
        {entity_record(T::EntityUpdate).ext(7, "").ext(1, spatial(7, 11, 4.5f)), "an unknown tag"},
        {client_state_record().ext(1, spatial(7, 11, 3.0f)), "another type"},
        {"", "empty"},
        {std::string(1, '\x09'), "truncated"},
    };
    for (const auto& [bytes, what] : taken) {
        SCOPED_TRACE(what);
        // For a record taken straight, this needs decode_record to accept it too, on top of the
        // comparison of fields inside the helper.
        EXPECT_EQ(straight_or_general(bytes), decode_error(bytes));
    }
    // A view into the record: a tag taken straight, then none.
    EntityRecord straight;
    // The strings in taken stay alive to the end of the test, so the view in straight remains
    // valid.
    ASSERT_TRUE(decode_usual_entity(taken[0].first, straight));
    EXPECT_EQ(straight.player_tag, "Tag");
    // Decodes into the same object on purpose: the tag, player 501 and world frame 7 of the first
    // record have to be cleared by a record that has no extensions.
    ASSERT_TRUE(decode_usual_entity(taken[2].first, straight));
    EXPECT_TRUE(straight.player_tag.empty());
    EXPECT_EQ(straight.player, 0u);
    EXPECT_EQ(straight.world_frame, 0u);
}

TEST(UsualLayout, EncodesTheBytesOfTheRecordLayout) {
    Message m = entity_update();
    // Equal to the tick, the latest jump allowed.
    m.jump = 10;
    const std::string expected = entity_record(T::EntityUpdate)
                                     .ext(1, spatial(7, 11, 4.5f))
                                     .ext(3, Bytes().u64(501))
                                     .ext(2, "Tag")
                                     .ext(4, Bytes().u64(10));
    EXPECT_EQ(encode_record(m), expected);
    // Encodes behind existing content as well, which has to stay in front of the same bytes.
    std::string out = "before";
    encode_record(m, out);
    EXPECT_EQ(out, "before" + expected);

    Message state = client_state();
    state.jump = 1;
    state.player = 9;  // not carried by a ClientState
    EXPECT_EQ(encode_record(state),
              std::string(client_state_record().ext(1, spatial(7, 11, 3.0f)).ext(4, Bytes().u64(1))));
    // A zero world_frame drops the whole spatial extension, although frame_epoch is still 11 and
    // input.z still 3; a zero jump drops the jump extension. What remains is the bare record.
    state.world_frame = 0;
    state.jump = 0;
    EXPECT_EQ(encode_record(state), std::string(client_state_record()));
}

TEST(UsualLayout, EveryPlayerTagLengthRoundTrips) {
    for (std::size_t size = 1; size <= 32; ++size) {
        Message m = entity_update();
        m.player_tag.clear();
        // Neighbouring letters differ, and the alphabet starts again only at the 27th, so a piece
        // copied to the wrong place or twice changes the tag.
        for (std::size_t i = 0; i < size; ++i) m.player_tag.push_back(static_cast<char>('A' + i % 26));
        const std::string bytes = encode_record(m);
        EXPECT_EQ(bytes, std::string(entity_record(T::EntityUpdate)
                                         .ext(1, spatial(7, 11, 4.5f))
                                         .ext(3, Bytes().u64(501))
                                         .ext(2, m.player_tag)));
        EXPECT_EQ(decode_record(bytes), m);
    }
}

// Every byte of a tag of every length is tested, wherever it lies in the
// words the encoder copies: a byte outside 0x20 to 0x7E anywhere, and a
// space at either end, are refused; a space inside and the printable
// bounds are taken.
TEST(UsualLayout, EveryPlayerTagLengthIsTestedAtEveryByte) {
    // Includes both neighbours of the printable range, 0x1F and 0x7F, and bytes with the top bit
    // set, which are negative where char is signed and could slip past a signed comparison.
    const unsigned char refused[] = {0x00, 0x1F, 0x7F, 0x80, 0x9F, 0xE0, 0xFF};
    for (std::size_t size = 1; size <= 32; ++size) {
        SCOPED_TRACE(size);
        Message m = entity_update();
        m.player_tag.assign(size, 'a');
        for (std::size_t at = 0; at < size; ++at) {
            SCOPED_TRACE(at);
            // A new copy for each position, so only the byte at that position differs from 'a'.
            Message bad = m;
            for (const unsigned char byte : refused) {
                bad.player_tag[at] = static_cast<char>(byte);
                EXPECT_EQ(encode_error(bad), "invalid player tag");
            }
            bad.player_tag[at] = ' ';
            // In a tag of one character, position 0 is both ends, so the lone space is refused.
            const bool at_an_end = at == 0 || at == size - 1;
            EXPECT_EQ(encode_error(bad), at_an_end ? "invalid player tag" : "encoded");
            // '!' is the lowest character allowed at an end, as the space below it is only taken
            // inside; '~' is the highest anywhere.
            for (const char edge : {'!', '~'}) {
                bad.player_tag[at] = edge;
                EXPECT_EQ(encode_error(bad), "encoded");
            }
        }
    }
}

// The record is appended alike whatever room the buffer has, and a buffer
// with room for it is not reallocated (even when it lacks room for the
// largest record of its type).
TEST(UsualLayout, AppendsAlikeWhateverTheRoom) {
    // The longest tag, the latest jump and the spatial and tag player extensions together.
    Message largest = entity_update();
    largest.jump = 10;
    largest.player_tag.assign(32, 'T');
    Message bare = entity_update();
    // With these at zero and the tag empty, no extension is written, which gives the shortest
    // entity record.
    bare.world_frame = bare.frame_epoch = bare.player = 0;
    bare.player_tag.clear();
    const Message messages[] = {entity_update(), largest, bare, client_state()};
    for (const Message& m : messages) {
        const std::string record = encode_record(m);
        SCOPED_TRACE(record.size());
        // 15 and 16 lie on either side of the capacity that common standard libraries keep inside
        // the string object, so both inline and heap buffers are tried.
        for (const std::size_t prefix : {0u, 1u, 7u, 15u, 16u, 100u}) {
            for (std::size_t room = 0; room <= 140; ++room) {
                std::string out(prefix, 'p');
                out.reserve(prefix + room);
                // reserve may give more than was asked for, so the check below goes by the real
                // capacity and not by room.
                const std::size_t capacity = out.capacity();
                const char* const before = out.data();
                encode_record(m, out);
                // Stops at the first mismatch, because the loops run through 3384 combinations.
                ASSERT_EQ(out, std::string(prefix, 'p') + record) << "room " << room;
                // Only here is before sure to be usable: without enough capacity the string may
                // have moved, and the old address would mean nothing.
                if (capacity >= prefix + record.size()) {
                    EXPECT_EQ(out.data(), before) << "room " << room;
                    EXPECT_EQ(out.capacity(), capacity) << "room " << room;
                }
            }
        }
    }
}

TEST(UsualLayout, MessagesJustOutsideItKeepTheirErrors) {
    // Takes the message by value, so each case below changes its own copy and differs from a valid
    // message only by the change shown.
    const auto with = [](Message m, auto change) {
        change(m);
        return m;
    };
    // One past tick 10.
    EXPECT_EQ(encode_error(with(entity_update(), [](Message& m) { m.jump = 11; })), "invalid jump extension");
    // A jump of 5 is earlier than the tick, so it is the type that rules it out: EntityEnter
    // carries no jump.
    EXPECT_EQ(encode_error(with(entity_update(), [](Message& m) {
                  m.type = message_type_id(T::EntityEnter);
                  m.jump = 5;
              })),
              "invalid jump extension");
    EXPECT_EQ(encode_error(with(entity_update(), [](Message& m) { m.player_tag = "Tag "; })), "invalid player tag");
    // The encoder reports a tag of 33 characters as an invalid tag, where the decoder calls it an
    // invalid extension.
    EXPECT_EQ(encode_error(with(entity_update(), [](Message& m) { m.player_tag = std::string(33, 'a'); })),
              "invalid player tag");
    EXPECT_EQ(encode_error(with(entity_update(), [](Message& m) { m.compatibility = "x"; })),
              "invalid compatibility extension");
    // Vehicle control and, in the next case, the spawn generation are refused here because the
    // message has no vehicle transform to go with them.
    EXPECT_EQ(encode_error(with(entity_update(), [](Message& m) { m.vehicle_control = 1; })),
              "invalid vehicle control");
    EXPECT_EQ(encode_error(with(entity_update(), [](Message& m) { m.vehicle_spawn_generation = 1; })),
              "invalid vehicle identity");
    EXPECT_EQ(encode_error(with(client_state(), [](Message& m) { m.jump = 2; })), "invalid jump extension");
    EXPECT_EQ(encode_error(with(client_state(), [](Message& m) { m.player_tag = "Tag"; })), "invalid player tag");
    EXPECT_EQ(encode_error(with(client_state(), [](Message& m) { m.relocated = 1; })), "invalid vehicle relocation");
    EXPECT_EQ(encode_error(with(client_state(), [](Message& m) { m.compatibility = "x"; })),
              "invalid compatibility extension");
    // The unchanged messages have to encode, which ties each error above to its one change.
    EXPECT_EQ(encode_error(entity_update()), "encoded");
    EXPECT_EQ(encode_error(client_state()), "encoded");
}

} // namespace
} // namespace ravo
