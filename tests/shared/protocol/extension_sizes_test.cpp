// The value size of every extension on the wire, per carrying record type,
// as the one value layout gives it to decoding and encoding alike.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "shared/protocol/extensions/extension_fields.hpp"
#include "shared/protocol/extensions/extension_rules.hpp"

namespace ravo {
namespace {

using enum MessageType;
using extension_rules::value_size_of;

// The size depends on the tag and on the record type together: Spatial takes 16 bytes in Welcome
// but 20 in ClientState, and VehicleTransform takes 40 in ClientState but 24 in the two entity
// records. The inner parentheses keep the comma between the template arguments from splitting the
// macro's arguments.
TEST(ExtensionSizes, FixedValuesHaveTheirWireSizes) {
    EXPECT_EQ((value_size_of<ExtensionTag::Spatial, Welcome>), 16u);
    EXPECT_EQ((value_size_of<ExtensionTag::Spatial, ClientState>), 20u);
    EXPECT_EQ((value_size_of<ExtensionTag::Spatial, EntityEnter>), 20u);
    EXPECT_EQ((value_size_of<ExtensionTag::Spatial, EntityUpdate>), 20u);
    EXPECT_EQ((value_size_of<ExtensionTag::TagPlayer, EntityUpdate>), 8u);
    EXPECT_EQ((value_size_of<ExtensionTag::Jump, ClientState>), 8u);
    EXPECT_EQ((value_size_of<ExtensionTag::VehicleTransform, ClientState>), 40u);
    EXPECT_EQ((value_size_of<ExtensionTag::VehicleTransform, EntityEnter>), 24u);
    EXPECT_EQ((value_size_of<ExtensionTag::VehicleTransform, EntityUpdate>), 24u);
    EXPECT_EQ((value_size_of<ExtensionTag::VehicleIdentity, EntityEnter>), 16u);
    EXPECT_EQ((value_size_of<ExtensionTag::VehicleControl, EntityUpdate>), 8u);
    // With a value of no bytes, the extension says all it has to say by being present.
    EXPECT_EQ((value_size_of<ExtensionTag::VehicleRelocation, ClientState>), 0u);
}

TEST(ExtensionSizes, TextValuesAreAsLongAsTheirText) {
    // These two have no size known from tag and record type alone, so the size has to be asked for
    // with a filled message.
    EXPECT_FALSE(extension_value_fixed<ExtensionTag::PlayerTag>);
    EXPECT_FALSE(extension_value_fixed<ExtensionTag::Compatibility>);
    Message m;
    m.player_tag = "Player_Fifteen";
    m.compatibility = "compat 1.0";
    // "Player_Fifteen" has 14 characters and "compat 1.0" has 10. The sizes count the value alone,
    // without the extension's tag and length bytes.
    EXPECT_EQ(extension_value_size<ExtensionTag::PlayerTag>(m, message_type_id(EntityUpdate)), 14u);
    EXPECT_EQ(extension_value_size<ExtensionTag::Compatibility>(m, message_type_id(Hello)), 10u);
}

} // namespace
} // namespace ravo
