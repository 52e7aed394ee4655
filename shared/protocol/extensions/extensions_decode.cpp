/*
 * Turns one received extension into message fields and checks combinations that a single extension
 * cannot judge. decode_extension matches the received tag against the compile-time ones and hands
 * over to decode_value, which applies that tag's rule before and after reading the fields.
 * check_extension_consistency looks at the filled fields, so it has to run after the last
 * extension.
 */
#include "shared/protocol/extensions/extensions.hpp"

#include <cmath>

#include "shared/protocol/extensions/extension_fields.hpp"
#include "shared/protocol/extensions/extension_rules.hpp"

namespace ravo {

using namespace extension_rules;

namespace {

template <ExtensionTag Tag>
void decode_value(Message& m, std::size_t size, RecordReader& r) {
    using Rule = ExtensionRule<Tag>;
    if (Rule::skipped(m)) {
        r.take(size);
        return;
    }
    if (!Rule::takes(m, size)) raise_protocol_error(Rule::refused);
    ExtensionDecoder decoder(r, size);
    extension_fields<Tag>(decoder, m, m.type);
    // Judges the decoded values, so on a fault the message is already filled and must not be used.
    if (const char* fault = Rule::value_fault(m)) raise_protocol_error(fault);
    Rule::taken(m);
}

} // namespace

void decode_extension(Message& m, std::uint8_t tag, std::size_t size, RecordReader& r) {
    bool known = false;
    for_each_extension([&]<ExtensionTag Tag>() {
        if (tag == static_cast<std::uint8_t>(Tag)) {
            known = true;
            decode_value<Tag>(m, size, r);
        }
    });
    if (!known) r.take(size); // an unknown tag: skipped
}

void check_extension_consistency(const Message& m) {
    // Zero counts as absent: a generation and a control of 0 pass without a transform.
    if ((m.vehicle_spawn_generation != 0 || m.vehicle_control != 0) && !m.has_vehicle_transform) {
        raise_protocol_error("vehicle identity without a vehicle transform");
    }
    if (is_type(m, MessageType::ClientState) && m.relocated != 0 && !m.has_vehicle_transform) {
        raise_protocol_error("vehicle relocation without a vehicle transform");
    }
    if (is_entity_record(m) && (!std::isfinite(m.pose.x) || !std::isfinite(m.pose.y) ||
                                !std::isfinite(m.pose.heading))) {
        raise_protocol_error("invalid pose");
    }
}

} // namespace ravo
