// The worked examples of docs/protocol.md, checked against the codec.
//
// The document holds its examples in fenced blocks:
//   ```hex record=NAME [decode-only]   the bytes of one whole record
//   ```hex frame record=NAME           the bytes of one whole frame
//   ```hex refused="MESSAGE"           bytes a receiver refuses
//   ```fields                          after a record or frame: its fields
// Hex blocks hold pairs of hex digits; "#" starts a note to the end of the
// line. A fields block lists "name = value" lines: every field it does not
// list is the field's default (0, empty, false).

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shared/net/framing.hpp"
#include "shared/protocol/body.hpp"
#include "shared/protocol/body_sizes.hpp"
#include "shared/protocol/message/message.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "shared/protocol/record.hpp"

#ifndef RAVO_PROTOCOL_DOC
// The build can name another document by defining the macro itself. RAVO_SOURCE_DIR has to be a
// string literal, because the two are joined as adjacent literals.
#define RAVO_PROTOCOL_DOC RAVO_SOURCE_DIR "/docs/protocol.md"
#endif

namespace ravo {
namespace {

// The index of a name is its record type's id, so the order must follow the codec's ids. The empty
// first entry keeps 0 free to mean "no such type".
constexpr std::string_view type_names[] = {
    "",              "Hello",         "Welcome",       "Join",         "EntityEnter",
    "BaselineEnd",   "BaselineAck",   "SessionActive", "ClientState",  "EntityUpdate",
    "EntityRetireA", "EntityRetireB", "Leave",         "Reject",       "Login",
    "Command",       "Result",        "Notice",        "StatusQuery",  "StatusReply",
    "VoiceCapture",  "VoiceRelay",    "VoiceState",    "ContentRequest", "ContentChunk",
};

int type_id(std::string_view name) {
    // Starting at 1 makes an empty name give 0 as well, instead of matching the placeholder.
    for (std::size_t id = 1; id < std::size(type_names); ++id) {
        if (type_names[id] == name) return static_cast<int>(id);
    }
    return 0;
}

// ---- values as the fields blocks write them ----

std::string quote_bytes(std::string_view bytes) {
    // Writes what parse_quoted reads back: the three bytes a, line feed and 0xFF become "a\n\xff"
    // with the quotes around it.
    std::string out = "\"";
    for (const char c : bytes) {
        // Without the cast a byte such as 0xFF could be a negative char and print as ffffffff.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte >= 0x20 && byte <= 0x7E) {
            out += c;
        } else {
            // Backslash, x, two digits and the closing zero.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        }
    }
    return out + '"';
}

// A quoted text from the start of `text`; advances `text` past it.
bool parse_quoted(std::string_view& text, std::string& out) {
    // On failure `text` stays where it was, but `out` may already hold part of the value.
    if (text.empty() || text.front() != '"') return false;
    std::size_t i = 1;
    out.clear();
    while (i < text.size() && text[i] != '"') {
        if (text[i] != '\\') {
            out += text[i++];
            continue;
        }
        // A backslash at the very end has no character to escape.
        if (i + 1 >= text.size()) return false;
        const char e = text[i + 1];
        if (e == 'n') {
            out += '\n';
            i += 2;
        } else if (e == '"' || e == '\\') {
            out += e;
            i += 2;
        } else if (e == 'x' && i + 3 < text.size()) {
            // Exactly two hex digits must follow: in \x4g the conversion stops at the g, short of
            // the expected end, and the text is refused.
            unsigned value = 0;
            const auto [end, error] = std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16);
            if (error != std::errc{} || end != text.data() + i + 4) return false;
            out += static_cast<char>(value);
            i += 4;
        } else {
            return false;
        }
    }
    // The loop ran off the end without meeting the closing quote.
    if (i >= text.size()) return false;
    // i stands on the closing quote, so one more is dropped and `text` begins with whatever
    // follows it.
    text.remove_prefix(i + 1);
    return true;
}

bool parse_unsigned(std::string_view text, std::uint64_t& value) {
    int base = 10;
    // std::from_chars does not accept the prefix, so it is cut off and selects the base here.
    if (text.starts_with("0x")) {
        text.remove_prefix(2);
        base = 16;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be used, so "12a" fails, as does a bare "0x", which is empty by now.
    // Numbers beyond 64 bits fail through the error code.
    return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

// One member of Message: how a fields block sets it and how it is shown.
struct Field {
    // The name as written before " = " in a fields block. `set` returns false when the value does
    // not parse; `show` gives a text that serves both to compare two messages and to report a
    // difference. `show` takes a non-const message because the access functions return plain
    // references.
    std::string_view name;
    std::function<bool(Message&, std::string_view)> set;
    std::function<std::string(Message&)> show;
};

// `access` returns a reference to one member, from which the member's type T and so its range are
// taken.
template <typename Access>
Field integer(std::string_view name, Access access) {
    using T = std::remove_reference_t<decltype(access(std::declval<Message&>()))>;
    return Field{
        name,
        [access](Message& m, std::string_view text) {
            std::uint64_t value = 0;
            // Without the range check the cast would quietly cut the value: 300 for an 8-bit
            // member would become 44.
            if (!parse_unsigned(text, value) || value > std::numeric_limits<T>::max()) return false;
            access(m) = static_cast<T>(value);
            return true;
        },
        [access](Message& m) { return std::to_string(access(m)); },
    };
}

// Floats are compared by their bit patterns.
template <typename Access>
Field real(std::string_view name, Access access) {
    return Field{
        name,
        [access](Message& m, std::string_view text) {
            float value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return false;
            access(m) = value;
            return true;
        },
        [access](Message& m) {
            char shown[48];
            // The decimal form is for the reader, the bits make the comparison exact: zero and
            // minus zero differ here although they compare equal as floats.
            std::snprintf(shown, sizeof shown, "%g (0x%08x)", static_cast<double>(access(m)),
                          static_cast<unsigned>(std::bit_cast<std::uint32_t>(access(m))));
            return std::string(shown);
        },
    };
}

template <typename Access>
Field bytes(std::string_view name, Access access) {
    return Field{
        name,
        [access](Message& m, std::string_view text) {
            // parse_quoted moves `text` past the closing quote, so anything left over, as in "a"
            // b, makes the value invalid.
            return parse_quoted(text, access(m)) && text.empty();
        },
        [access](Message& m) { return quote_bytes(access(m)); },
    };
}

// Takes a pointer to the member instead of an access function, since each flag lies directly in
// Message.
Field flag(std::string_view name, bool Message::*member) {
    return Field{
        name,
        [member](Message& m, std::string_view text) {
            if (text != "true" && text != "false") return false;
            m.*member = text == "true";
            return true;
        },
        [member](Message& m) { return std::string(m.*member ? "true" : "false"); },
    };
}

// ["...", "..."]
Field frame_list(std::string_view name) {
    return Field{
        name,
        [](Message& m, std::string_view text) {
            if (!text.starts_with("[") || !text.ends_with("]")) return false;
            // One character cannot be both brackets, so the text has at least two here and the
            // subtraction cannot wrap.
            text = text.substr(1, text.size() - 2);
            m.voice_frames.clear();
            while (!text.empty()) {
                std::string frame;
                if (!parse_quoted(text, frame)) return false;
                m.voice_frames.push_back(frame);
                // After a frame there must be a comma and one space, or the end of the list; "[]"
                // skips the loop and gives no frames.
                if (text.starts_with(", ")) text.remove_prefix(2);
                else if (!text.empty()) return false;
            }
            return true;
        },
        [](Message& m) {
            std::string out = "[";
            for (const std::string& frame : m.voice_frames) {
                // `out` begins with the bracket, so a size above 1 means that a frame has already
                // been written.
                if (out.size() > 1) out += ", ";
                out += quote_bytes(frame);
            }
            return out + "]";
        },
    };
}

// The return type auto& lets the same function read and assign the member; with plain auto, `set`
// could not write through it. The path may reach into a nested struct, as in pose.x.
#define RAVO_MEMBER(path) [](Message& m) -> auto& { return m.path; }

// Every member of Message but `type`, which the example's record names.
const std::vector<Field>& fields() {
    // A member added to Message needs a row here, or examples cannot set it and a difference in it
    // is reported without its name.
    static const std::vector<Field> all = {
        integer("protocol", RAVO_MEMBER(protocol)),
        integer("revision", RAVO_MEMBER(revision)),
        integer("reserved", RAVO_MEMBER(reserved)),
        integer("capabilities", RAVO_MEMBER(capabilities)),
        integer("echo", RAVO_MEMBER(echo)),
        integer("world_epoch", RAVO_MEMBER(world_epoch)),
        integer("session", RAVO_MEMBER(session)),
        integer("player", RAVO_MEMBER(player)),
        integer("entity", RAVO_MEMBER(entity)),
        integer("control", RAVO_MEMBER(control)),
        integer("tick", RAVO_MEMBER(tick)),
        integer("tick_rate", RAVO_MEMBER(tick_rate)),
        integer("generation", RAVO_MEMBER(generation)),
        integer("sequence", RAVO_MEMBER(sequence)),
        integer("client_time_ms", RAVO_MEMBER(client_time_ms)),
        integer("reason", RAVO_MEMBER(reason)),
        integer("relocated", RAVO_MEMBER(relocated)),
        integer("request", RAVO_MEMBER(request)),
        integer("failure", RAVO_MEMBER(failure)),
        integer("players", RAVO_MEMBER(players)),
        integer("capacity", RAVO_MEMBER(capacity)),
        integer("world_frame", RAVO_MEMBER(world_frame)),
        integer("frame_epoch", RAVO_MEMBER(frame_epoch)),
        integer("jump", RAVO_MEMBER(jump)),
        flag("has_vehicle_transform", &Message::has_vehicle_transform),
        real("vehicle_transform.x", RAVO_MEMBER(vehicle_transform.x)),
        real("vehicle_transform.y", RAVO_MEMBER(vehicle_transform.y)),
        real("vehicle_transform.heading", RAVO_MEMBER(vehicle_transform.heading)),
        real("vehicle_transform.z", RAVO_MEMBER(vehicle_transform.z)),
        real("vehicle_transform.pitch", RAVO_MEMBER(vehicle_transform.pitch)),
        real("vehicle_transform.roll", RAVO_MEMBER(vehicle_transform.roll)),
        real("vehicle_transform.vx", RAVO_MEMBER(vehicle_transform.vx)),
        real("vehicle_transform.vy", RAVO_MEMBER(vehicle_transform.vy)),
        real("vehicle_transform.vz", RAVO_MEMBER(vehicle_transform.vz)),
        real("vehicle_transform.yaw_rate", RAVO_MEMBER(vehicle_transform.yaw_rate)),
        integer("vehicle_model_key", RAVO_MEMBER(vehicle_model_key)),
        integer("vehicle_spawn_generation", RAVO_MEMBER(vehicle_spawn_generation)),
        integer("vehicle_control", RAVO_MEMBER(vehicle_control)),
        bytes("text", RAVO_MEMBER(text)),
        bytes("player_tag", RAVO_MEMBER(player_tag)),
        bytes("compatibility", RAVO_MEMBER(compatibility)),
        real("pose.x", RAVO_MEMBER(pose.x)),
        real("pose.y", RAVO_MEMBER(pose.y)),
        real("pose.heading", RAVO_MEMBER(pose.heading)),
        real("pose.z", RAVO_MEMBER(pose.z)),
        real("input.move_x", RAVO_MEMBER(input.move_x)),
        real("input.move_y", RAVO_MEMBER(input.move_y)),
        real("input.heading", RAVO_MEMBER(input.heading)),
        real("input.z", RAVO_MEMBER(input.z)),
        frame_list("voice_frames"),
        integer("voice_flags", RAVO_MEMBER(voice_flags)),
        integer("voice_aux_a", RAVO_MEMBER(voice_aux_a)),
        integer("voice_aux_b", RAVO_MEMBER(voice_aux_b)),
        integer("voice_aux_c", RAVO_MEMBER(voice_aux_c)),
        integer("content_offset", RAVO_MEMBER(content_offset)),
        integer("content_size", RAVO_MEMBER(content_size)),
        bytes("content_data", RAVO_MEMBER(content_data)),
    };
    return all;
}

#undef RAVO_MEMBER

const Field* find_field(std::string_view name) {
    for (const Field& field : fields()) {
        // The pointer stays good because the table is static and is not changed after it has been
        // built.
        if (field.name == name) return &field;
    }
    return nullptr;
}

// ---- the document ----

struct Example {
    std::size_t line = 0;        // of the opening fence, for messages
    std::string record;          // record= (empty for a refused example)
    bool frame = false;          // the bytes are a whole frame
    bool decode_only = false;    // re-encoding gives other (canonical) bytes
    std::string refused;         // refused=: the decoder's message
    std::string bytes;
    Message message;             // the type and the fields block
};

// One fenced block as it stands in the document, before its contents are given a meaning. `line`
// is the line of the opening fence, so content line i lies at line + 1 + i.
struct Fence {
    std::size_t line = 0;
    std::string language;
    std::map<std::string, std::string> attributes;
    std::vector<std::string> lines;
};

// The info string "hex frame record=Join refused="a b"": its first word and
// its attributes (a bare word has an empty value).
void parse_info(std::string_view info, Fence& fence) {
    // For hex frame record=Join the passes give the language "hex", then "frame" with an empty
    // value, then "record" with "Join".
    bool first = true;
    while (true) {
        while (info.starts_with(' ')) info.remove_prefix(1);
        if (info.empty()) return;
        std::size_t end = 0;
        while (end < info.size() && info[end] != ' ' && info[end] != '=') ++end;
        const std::string key(info.substr(0, end));
        info.remove_prefix(end);
        std::string value;
        if (info.starts_with('=')) {
            info.remove_prefix(1);
            // The quoted form is needed for values with spaces, such as the message of a refused
            // example; it uses the same escapes as the fields blocks.
            if (info.starts_with('"')) {
                if (!parse_quoted(info, value)) {
                    ADD_FAILURE() << "line " << fence.line << ": bad quoted attribute";
                    // The rest of the line cannot be split reliably after this; the words already
                    // read are kept.
                    return;
                }
            } else {
                std::size_t stop = info.find(' ');
                // The value is the last thing on the line.
                if (stop == std::string_view::npos) stop = info.size();
                value = info.substr(0, stop);
                info.remove_prefix(stop);
            }
        }
        if (first) {
            fence.language = key;
            first = false;
        } else {
            fence.attributes[key] = value;
        }
    }
}

std::vector<Fence> read_fences(const std::string& path) {
    std::ifstream in(path);
    // A missing document does not stop here: the list comes back empty and the tests' minimum
    // counts fail as well.
    EXPECT_TRUE(in) << "cannot read " << path;
    std::vector<Fence> fences;
    std::string line;
    std::size_t number = 0;
    // Points at the newest element of `fences`. Adding an element can move the others, but that
    // happens only while no block is open, so the pointer does not dangle.
    Fence* open = nullptr;
    while (std::getline(in, line)) {
        ++number;
        if (!line.starts_with("```")) {
            if (open != nullptr) open->lines.push_back(line);
            continue;
        }
        // Inside a block a line beginning with three backticks closes it, whatever follows them.
        if (open != nullptr) {
            open = nullptr;
            continue;
        }
        Fence& fence = fences.emplace_back();
        fence.line = number;
        parse_info(std::string_view(line).substr(3), fence);
        open = &fence;
    }
    // An odd number of fences would turn the prose after one block into the contents of another.
    EXPECT_EQ(open, nullptr) << "unclosed fence in " << path;
    return fences;
}

std::string hex_bytes(const Fence& fence) {
    std::string out;
    for (std::size_t i = 0; i < fence.lines.size(); ++i) {
        std::string_view line = fence.lines[i];
        // Without a "#", find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words{std::string(line)};
        std::string word;
        while (words >> word) {
            unsigned value = 0;
            const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
            // The size check is needed next to the conversion, because a single digit or three
            // digits would also convert as hex. So "5" and "123" are reported and "05" is taken.
            if (word.size() != 2 || error != std::errc{} || end != word.data() + 2) {
                ADD_FAILURE() << "line " << fence.line + 1 + i << ": not a byte: " << word;
                // The bad word adds no byte, and reading goes on so that one run shows all
                // mistakes in the block.
                continue;
            }
            out += static_cast<char>(value);
        }
    }
    return out;
}

void fill_fields(const Fence& fence, Message& message) {
    std::set<std::string> seen;
    for (std::size_t i = 0; i < fence.lines.size(); ++i) {
        const std::string& line = fence.lines[i];
        const std::size_t at = fence.line + 1 + i;
        // The search stops at the first " = ", so a quoted value may contain the same characters.
        // A blank line has none and is reported.
        const std::size_t equals = line.find(" = ");
        if (equals == std::string::npos) {
            ADD_FAILURE() << "line " << at << ": expected NAME = VALUE";
            continue;
        }
        const std::string name = line.substr(0, equals);
        const Field* field = find_field(name);
        if (field == nullptr) {
            ADD_FAILURE() << "line " << at << ": no field " << name;
            continue;
        }
        // A repeated name is reported, but its value is still applied, so the later one stays in
        // the message.
        EXPECT_TRUE(seen.insert(name).second) << "line " << at << ": " << name << " twice";
        EXPECT_TRUE(field->set(message, std::string_view(line).substr(equals + 3)))
            << "line " << at << ": bad value for " << name;
    }
}

const std::vector<Example>& examples() {
    // The document is parsed once, on the first call. Mistakes in it are therefore reported under
    // whichever test asks for the examples first.
    static const std::vector<Example> all = [] {
        std::vector<Example> out;
        const std::vector<Fence> fences = read_fences(RAVO_PROTOCOL_DOC);
        for (std::size_t i = 0; i < fences.size(); ++i) {
            const Fence& fence = fences[i];
            if (fence.language == "fields") {
                // A hex block takes the fields block that follows it along with itself, so one met
                // here belongs to no example.
                ADD_FAILURE() << "line " << fence.line << ": fields without a hex block before them";
                continue;
            }
            if (fence.language != "hex") continue;
            // The reference is good for the rest of this pass, since nothing else is added to
            // `out` until the next one.
            Example& example = out.emplace_back();
            example.line = fence.line;
            example.bytes = hex_bytes(fence);
            const auto attribute = [&](const char* key) { return fence.attributes.find(key); };
            if (attribute("refused") != fence.attributes.end()) {
                example.refused = attribute("refused")->second;
                // `record` stays empty, which is how the tests tell a refused example from one to
                // be decoded. No fields block is expected after it.
                continue;
            }
            example.frame = attribute("frame") != fence.attributes.end();
            example.decode_only = attribute("decode-only") != fence.attributes.end();
            if (attribute("record") == fence.attributes.end()) {
                ADD_FAILURE() << "line " << fence.line << ": hex block names no record";
                // Both `record` and `refused` stay empty, so the tests pass over this entry; the
                // failure has been reported.
                continue;
            }
            example.record = attribute("record")->second;
            const int type = type_id(example.record);
            EXPECT_NE(type, 0) << "line " << fence.line << ": no record type " << example.record;
            example.message.type = static_cast<std::uint8_t>(type);
            // The next fence has to be the fields block. Prose between the two does not matter, as
            // read_fences keeps nothing outside the blocks.
            if (i + 1 >= fences.size() || fences[i + 1].language != "fields") {
                ADD_FAILURE() << "line " << fence.line << ": no fields block after the bytes";
                continue;
            }
            // Moving i on here keeps the loop from meeting the fields block as a stray one.
            fill_fields(fences[++i], example.message);
        }
        return out;
    }();
    return all;
}

// The record inside an example: the frame's payload, or the bytes.
std::string record_of(const Example& example) {
    if (!example.frame) return example.bytes;
    std::vector<std::string> payloads;
    // cut_frames returns how many bytes it used up, so equality means that no part of a further
    // frame follows the first.
    EXPECT_EQ(net::cut_frames(example.bytes, payloads), example.bytes.size());
    EXPECT_EQ(payloads.size(), 1u);
    // With no payload the failures above are recorded, and an empty record is returned instead of
    // reading the front of an empty vector.
    return payloads.empty() ? std::string() : payloads.front();
}

// The messages are taken by value because the fields' access functions need objects they could
// change.
void expect_same_fields(Message decoded, Message expected) {
    EXPECT_EQ(decoded.type, expected.type);
    for (const Field& field : fields()) {
        EXPECT_EQ(field.show(decoded), field.show(expected)) << field.name;
    }
    // The loop names the member that differs; this comparison catches what the table does not
    // list.
    EXPECT_TRUE(decoded == expected) << "a member outside the test's field table differs";
}

TEST(ProtocolDoc, EveryRecordExampleDecodesToItsFieldsAndEncodesToItsBytes) {
    std::size_t checked = 0;
    for (const Example& example : examples()) {
        if (example.record.empty()) continue;
        SCOPED_TRACE("docs/protocol.md line " + std::to_string(example.line) + ", " + example.record);
        const std::string record = record_of(example);
        Message decoded;
        try {
            decoded = decode_record(record);
        } catch (const ProtocolError& error) {
            // One refused example is reported and the rest are still checked.
            ADD_FAILURE() << "refused: " << error.what();
            continue;
        }
        expect_same_fields(decoded, example.message);
        // Encoding starts from the message built out of the fields block and not from the decoded
        // one, so an error made in both directions cannot cancel out.
        const std::string encoded = encode_record(example.message);
        if (example.decode_only) {
            // The bytes must really differ from the canonical ones, or the mark in the document is
            // out of place. The canonical bytes still have to decode to the same message.
            EXPECT_NE(encoded, record);
            EXPECT_TRUE(decode_record(encoded) == example.message);
        } else {
            EXPECT_EQ(encoded, record);
        }
        if (example.frame) {
            // The frame is built around the newly encoded record, which checks the frame's own
            // bytes as well as its payload.
            EXPECT_EQ(net::make_frame(encoded), example.bytes);
        }
        ++checked;
    }
    // Guards against passing with few or no examples found; there are 24 record types and each
    // needs at least one.
    EXPECT_GE(checked, 24u);
}

// Walks the extensions after the body and returns their tags.
std::vector<int> extension_tags(const Example& example) {
    const std::string record = record_of(example);
    // The extensions begin after the type byte and the body, whose size is worked out from the
    // fields block.
    std::size_t at = 1 + body_size(example.message);
    std::vector<int> tags;
    while (at + 3 <= record.size()) {
        tags.push_back(static_cast<unsigned char>(record[at]));
        // The length is two bytes with the low one first: 14 00 (hex) gives 20, so the next tag
        // lies 3 + 20 bytes further on. The casts keep bytes from 0x80 up from turning negative.
        const std::size_t size = static_cast<unsigned char>(record[at + 1]) |
                                 static_cast<std::size_t>(static_cast<unsigned char>(record[at + 2])) << 8;
        at += 3 + size;
    }
    // Fails both when one or two bytes are left over and when the last length points past the end.
    EXPECT_EQ(at, record.size()) << "line " << example.line;
    return tags;
}

TEST(ProtocolDoc, EveryRecordTypeAndEveryExtensionHasAnExample) {
    std::set<int> types;
    std::set<int> tags;
    std::size_t frames = 0;
    for (const Example& example : examples()) {
        if (example.record.empty()) continue;
        types.insert(example.message.type);
        frames += example.frame ? 1 : 0;
        // A decode-only example counts for its record type, but not for the extensions it holds.
        if (example.decode_only) continue;
        for (const int tag : extension_tags(example)) tags.insert(tag);
    }
    // The bounds here and for the tags are written out, so a new record type or extension has to
    // raise them before its missing example is noticed.
    for (int type = 1; type <= 24; ++type) {
        EXPECT_TRUE(types.count(type)) << "no example of " << type_names[type];
    }
    for (int tag = 1; tag <= 9; ++tag) {
        EXPECT_TRUE(tags.count(tag)) << "no example of extension " << tag;
    }
    EXPECT_GE(frames, 1u) << "no example of a frame";
}

TEST(ProtocolDoc, RefusedExamplesRaiseTheirMessage) {
    std::size_t checked = 0;
    for (const Example& example : examples()) {
        if (example.refused.empty()) continue;
        SCOPED_TRACE("docs/protocol.md line " + std::to_string(example.line));
        try {
            (void)decode_record(example.bytes);
            ADD_FAILURE() << "decoded, expected \"" << example.refused << "\"";
        } catch (const ProtocolError& error) {
            // Compares the characters; what() gives a pointer, and comparing pointers would say
            // nothing about the text.
            EXPECT_STREQ(error.what(), example.refused.c_str());
        }
        ++checked;
    }
    EXPECT_GE(checked, 1u);
}

// The table of record types: "| ID | `NAME` | SENDER | FIXED | VARIABLE |".
TEST(ProtocolDoc, TypeTableHasTheCodecsIdsAndFixedBodySizes) {
    std::ifstream in(RAVO_PROTOCOL_DOC);
    std::string line;
    std::set<int> rows;
    // Reads the document line by line for itself, since the table stands outside the fenced
    // blocks.
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        std::string cell;
        // A table row begins with "|", so the first cell is empty and the id is cell 1. The final
        // "|" adds no cell after it, which makes six for five columns.
        while (std::getline(row, cell, '|')) {
            const std::size_t begin = cell.find_first_not_of(' ');
            const std::size_t end = cell.find_last_not_of(' ');
            // A cell of nothing but spaces has no first character to start from and becomes empty.
            cells.push_back(begin == std::string::npos ? "" : cell.substr(begin, end - begin + 1));
        }
        // Passes over prose and tables of another shape: the name column must hold a backtick and
        // at least two more characters.
        if (cells.size() != 6 || !cells[0].empty() || cells[2].size() < 3 || cells[2].front() != '`') {
            continue;
        }
        std::uint64_t id = 0;
        std::uint64_t fixed = 0;
        // The heading and the ruled line under it have no numbers in these columns and are left
        // out here.
        if (!parse_unsigned(cells[1], id) || !parse_unsigned(cells[4], fixed)) continue;
        SCOPED_TRACE(line);
        // This has to stop the test, because the id is used as an index into type_names on the
        // next line.
        ASSERT_TRUE(id >= 1 && id <= 24);
        EXPECT_EQ(cells[2], "`" + std::string(type_names[id]) + "`");
        EXPECT_EQ(fixed, fixed_body_size(static_cast<std::uint8_t>(id)));
        // insert reports false for an id already present, so a repeated row fails.
        EXPECT_TRUE(rows.insert(static_cast<int>(id)).second);
    }
    // The ids are distinct and within 1 to 24, so 24 rows mean that each type has its own.
    EXPECT_EQ(rows.size(), 24u);
}

} // namespace
} // namespace ravo
