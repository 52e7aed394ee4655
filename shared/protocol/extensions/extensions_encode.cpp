/*
 * Produces the extensions in two passes over the same tag order. extensions_size checks and
 * measures, then write_extensions writes without checking again. Both use the same presence rule
 * and value size, so the message must not change between the two calls.
 */
#include "shared/protocol/extensions/extensions.hpp"

#include <cmath>

#include "shared/protocol/extensions/extension_fields.hpp"
#include "shared/protocol/extensions/extension_rules.hpp"

namespace ravo {

using namespace extension_rules;

std::size_t extensions_size(const Message& m) {
    std::size_t size = 0;
    for_each_extension([&]<ExtensionTag Tag>() {
        using Rule = ExtensionRule<Tag>;
        if (!Rule::present(m)) return;
        if (const char* fault = Rule::send_fault(m)) raise_protocol_error(fault);
        // The header is the tag byte and the 16-bit value size that write_extensions puts before
        // each value.
        size += header_size + extension_value_size<Tag>(m, m.type);
    });
    // A receiver refuses an entity whose place or heading is not a number.
    if (is_entity_record(m) &&
        (!std::isfinite(m.pose.x) || !std::isfinite(m.pose.y) || !std::isfinite(m.pose.heading))) {
        raise_protocol_error("invalid pose");
    }
    return size;
}

RecordWriter write_extensions(const Message& m, RecordWriter w) noexcept {
    for_each_extension([&]<ExtensionTag Tag>() {
        if (!ExtensionRule<Tag>::present(m)) return;
        w.put_u8(static_cast<std::uint8_t>(Tag));
        w.put_u16(static_cast<std::uint16_t>(extension_value_size<Tag>(m, m.type)));
        ExtensionEncoder encoder(w);
        extension_fields<Tag>(encoder, m, m.type);
    });
    // The writer came in by value, so the caller continues from this returned one.
    return w;
}

} // namespace ravo
