/*
 * Checks the functions that put single values into record bytes and take them out again, and the
 * test for content hashes. The append functions add to the end of the caller's string, while a
 * RecordReader moves a position through bytes it is given. Most reader cases build their input
 * with Bytes instead of the append functions, so that an error shared by writing and reading
 * cannot hide itself. Limits are tried at the last accepted value and at the first refused one,
 * and error_of turns the refusal into a text to compare.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "shared/protocol/message/content_hash.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "shared/protocol/wire/record_reader.hpp"
#include "shared/protocol/wire/writers.hpp"
#include "tests/shared/protocol/record_bytes.hpp"
#include "tests/support/error_of.hpp"

namespace ravo {
namespace {

using test::Bytes;
using test::error_of;

TEST(Writers, AppendLittleEndianIntegersAndFloatBits) {
    // The leading "x" shows that the functions append and do not overwrite.
    std::string out = "x";
    append_u8(out, 0xAB);
    append_u16(out, 0x1234);
    append_u32(out, 0x89ABCDEFu);
    append_u64(out, 0x0102030405060708ull);
    append_f32(out, 1.0f);
    // The length of 20 is given because the bytes of 1.0f (0x3F800000, so 00 00 80 3F) hold zeros
    // that would end a plain literal. It adds up as 1 + 1 + 2 + 4 + 8 + 4.
    EXPECT_EQ(out, std::string("x\xAB\x34\x12\xEF\xCD\xAB\x89\x08\x07\x06\x05\x04\x03\x02\x01"
                               "\x00\x00\x80\x3F",
                               20));
}

TEST(Writers, TextAndBlobLimits) {
    std::string out;
    append_text(out, std::string(4096, 't'));
    EXPECT_EQ(out.size(), 2u + 4096u);
    // The prefix is 16 bits with the low byte first: 4096 is 0x1000, written as 00 10.
    EXPECT_EQ(out.substr(0, 2), std::string("\x00\x10", 2));

    out = "keep";
    EXPECT_EQ(error_of([&] { append_text(out, std::string(4097, 't')); }, true), "text too long");
    // The size is checked before anything is written, so a refused text leaves no half-written
    // prefix behind.
    EXPECT_EQ(out, "keep");

    out.clear();
    append_blob(out, std::string(60000, 'b'));
    // A blob has a four-byte length where a text has two, and its own limit of 60000 bytes.
    EXPECT_EQ(out.substr(0, 4), Bytes().u32(60000).str());
    EXPECT_EQ(out.size(), 4u + 60000u);
    EXPECT_EQ(error_of([&] { append_blob(out, std::string(60001, 'b')); }, true),
              "invalid blob size");
}

TEST(RecordReader, ReadsPrimitivesAndAdvances) {
    const std::string bytes = Bytes().u8(7).u16(0xBEEF).u32(0xDEADBEEF).u64(0x1122334455667788ull)
                                  .f32(-2.5f).text("hi");
    RecordReader r(bytes);
    EXPECT_EQ(r.read_u8(), 7u);
    EXPECT_EQ(r.read_u16(), 0xBEEFu);
    EXPECT_EQ(r.read_u32(), 0xDEADBEEFu);
    EXPECT_EQ(r.read_u64(), 0x1122334455667788ull);
    EXPECT_EQ(r.read_f32(), -2.5f);
    EXPECT_EQ(r.read_text(), "hi");
    // The reads above take every byte, 1 + 2 + 4 + 8 + 4 and then 2 + 2 for the text, so a read of
    // the wrong width would also show here.
    EXPECT_TRUE(r.at_end());
}

TEST(RecordReader, FloatBitPatternsSurvive) {
    // In order: a NaN with a payload bit, minus infinity, minus zero and the smallest subnormal
    // number. The test compares bytes because a NaN is unequal to itself and minus zero equals
    // zero.
    const std::uint32_t patterns[] = {0x7FC00001u, 0xFF800000u, 0x80000000u, 0x00000001u};
    for (const std::uint32_t bits : patterns) {
        SCOPED_TRACE(bits);
        const std::string bytes = Bytes().u32(bits);
        RecordReader r(bytes);
        const float value = r.read_f32();
        std::string out;
        append_f32(out, value);
        EXPECT_EQ(out, bytes);
    }
}

TEST(RecordReader, EveryShortReadIsTruncated) {
    struct Case {
        std::size_t available;
        // The number of bytes to read, except that 5 selects the four-byte float, since 4 already
        // stands for the integer.
        int width;
    };
    // Apart from the last, each case is one byte short of what its read needs.
    const Case cases[] = {{0, 1}, {1, 2}, {3, 4}, {7, 8}, {3, 5}, {0, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.available << " bytes for width " << c.width);
        const std::string bytes(c.available, '\0');
        RecordReader r(bytes);
        const std::string error = error_of([&] {
            switch (c.width) {
            case 1: r.read_u8(); break;
            case 2: r.read_u16(); break;
            case 4: r.read_u32(); break;
            case 5: r.read_f32(); break;
            default: r.read_u64(); break;
            }
        }, true);
        EXPECT_EQ(error, "truncated record");
        // A failed read leaves the position where it was and does not take the bytes that were
        // there.
        EXPECT_EQ(r.position(), 0u);
    }
}

TEST(RecordReader, TextRules) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    // Two errors are kept apart: a prefix that is itself cut off is a truncated record, while a
    // complete prefix naming more than 4096 bytes, or more than are left, is an invalid size. The
    // 4097 case supplies all its bytes, so the limit alone refuses it.
    const Case cases[] = {
        {"4096 bytes", Bytes().text(std::string(4096, 'x')), ""},
        {"empty", Bytes().u16(0), ""},
        {"length 4097", Bytes().u16(4097).fill(4097), "invalid text size"},
        {"length 10, 9 left", Bytes().u16(10).fill(9), "invalid text size"},
        {"one byte of prefix", Bytes().u8(1), "truncated record"},
        {"no prefix", Bytes(), "truncated record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordReader r(c.bytes);
        EXPECT_EQ(error_of([&] { r.read_text(); }, true), c.error);
    }
}

TEST(RecordReader, ContentDataRules) {
    struct Case {
        const char* name;
        std::string bytes;
        // The whole content's size and this chunk's offset in it, which the caller passes in; the
        // chunk must fit between the offset and the size.
        std::uint32_t size;
        std::uint32_t offset;
        std::string error;
    };
    // At offset 7 of 10 bytes, 3 more end exactly at the content's end and pass, while 4 would
    // reach 11 and are refused. An offset of 6 in a content of 5 is refused even for an empty
    // chunk; in unsigned arithmetic 5 - 6 would wrap round to a huge amount of room.
    const Case cases[] = {
        {"60000 bytes in room", Bytes().u32(60000).fill(60000), 60000, 0, ""},
        {"60000 bytes with more room", Bytes().u32(60000).fill(60000), 200000, 100, ""},
        {"60001 bytes", Bytes().u32(60001).fill(60001), 200000, 0, "invalid blob size"},
        {"offset above size, empty", Bytes().u32(0), 5, 6, "invalid blob size"},
        {"chunk past the content", Bytes().u32(4).fill(4), 10, 7, "invalid blob size"},
        {"chunk ends at the content end", Bytes().u32(3).fill(3), 10, 7, ""},
        {"runs past the record", Bytes().u32(5).fill(4), 100, 0, "invalid blob size"},
        {"short length", Bytes().u16(0).u8(0), 100, 0, "truncated record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordReader r(c.bytes);
        EXPECT_EQ(error_of([&] { r.read_content_data(c.size, c.offset); }, true), c.error);
    }
}

TEST(RecordReader, VoiceFrameRules) {
    struct Case {
        const char* name;
        std::string bytes;
        std::uint8_t flags;
        std::string error;
        std::size_t frames;
    };
    // A record holds up to three frames of 1 to 400 bytes each. A count of zero passes when bit 0
    // of the flags is set; 0xFE sets every bit but that one and is refused.
    const Case cases[] = {
        {"three frames", Bytes().u8(3).u16(1).fill(1).u16(400).fill(400).u16(2).fill(2), 0,
         "", 3},
        {"none with bit 0", Bytes().u8(0), 1, "", 0},
        {"none with other bits", Bytes().u8(0), 0xFE, "invalid voice frame count", 0},
        {"four frames", Bytes().u8(4).u16(1).fill(1).u16(1).fill(1).u16(1).fill(1).u16(1).fill(1),
         1, "invalid voice frame count", 0},
        {"frame of 401", Bytes().u8(1).u16(401).fill(401), 0, "invalid voice frame size", 0},
        {"frame of 0", Bytes().u8(1).u16(0), 0, "invalid voice frame size", 0},
        {"frame past the end", Bytes().u8(1).u16(5).fill(4), 0, "invalid voice frame size", 0},
        {"no count", Bytes(), 1, "truncated record", 0},
        {"short frame length", Bytes().u8(1).u8(1), 0, "truncated record", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordReader r(c.bytes);
        // The old entry shows that the read replaces the list: the accepted case without frames
        // expects a size of 0.
        std::vector<std::string> frames{"old"};
        EXPECT_EQ(error_of([&] { r.read_voice_frames(c.flags, frames); }, true), c.error);
        if (c.error == "") {
            EXPECT_EQ(frames.size(), c.frames);
            EXPECT_TRUE(r.at_end());
        }
    }
}

TEST(ContentHash, AcceptsOnlySixtyFourLowerCaseHexDigits) {
    const std::string good = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(is_content_hash(good));
    EXPECT_FALSE(is_content_hash(good.substr(0, 63)));
    EXPECT_FALSE(is_content_hash(good + "0"));
    EXPECT_FALSE(is_content_hash(""));
    // Besides upper case, space and zero, these are the neighbours of the accepted ranges: '/' and
    // ':' lie on either side of the digits, '`' and 'g' on either side of 'a' to 'f'.
    for (const char bad : {'A', 'F', 'g', ' ', '\0', '/', ':', '`'}) {
        SCOPED_TRACE(static_cast<int>(bad));
        std::string hash = good;
        hash[10] = bad;
        EXPECT_FALSE(is_content_hash(hash));
    }
}

} // namespace
} // namespace ravo
