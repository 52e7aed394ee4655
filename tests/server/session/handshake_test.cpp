/*
 * Checks the decision taken on a client's Hello and the two replies built from it. decide_hello
 * weighs the message against a HandshakePolicy, whether the link is secure and how many players
 * are present, and yields either a grant with a protocol revision or a reason with its detail
 * text. An accepted decision goes on to make_welcome together with the session's ids, while a
 * refusal is written by make_reject. Both replies are encoded and decoded again, so the checks
 * cover what a client would read.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/ops/capability.hpp"
#include "server/session/handshake.hpp"
#include "shared/protocol/record.hpp"
#include "shared/protocol/message/reject_reason.hpp"
#include "tests/support/hello.hpp"

namespace ravo::server {
namespace {

using test::make_hello;

constexpr std::uint64_t marker = capability_bit(Capability::Marker);

// Baseline policy with four places and no TLS, host or capability demands. Tests copy it and
// tighten one field or several, so a refusal can be traced to what was changed.
HandshakePolicy policy(bool gameplay = true) {
    HandshakePolicy p;
    p.supported = supported_capabilities(gameplay);
    p.capacity = 4;
    return p;
}

constexpr std::uint64_t client_with_login = capability_bits(
    {Capability::Marker, Capability::Gameplay, Capability::SharedWorldFrame, Capability::PlayerTags,
     Capability::WorldReadiness, Capability::Vehicles, Capability::AccountLogin});

TEST(Handshake, GrantsWhatIsOfferedAndSupported) {
    const HelloDecision d =
        decide_hello(make_hello(client_with_login | capability_bit(Capability::Voice)), policy(),
                     false, 0);
    ASSERT_TRUE(d.accepted);
    // Equality, not a subset test: the grant must drop Voice and still keep every other offered
    // bit.
    EXPECT_EQ(d.granted, client_with_login);  // voice is never granted
    EXPECT_EQ(d.revision, 2u);
}

// Without gameplay support the login bit has to vanish along with the gameplay bit, while Vehicles
// stays granted because it does not depend on that data.
TEST(Handshake, GameplayOnlyWithData) {
    const HelloDecision d = decide_hello(make_hello(client_with_login), policy(false), false, 0);
    ASSERT_TRUE(d.accepted);
    EXPECT_EQ(d.granted & capability_bits({Capability::Gameplay, Capability::AccountLogin}), 0u);
    EXPECT_NE(d.granted & capability_bit(Capability::Vehicles), 0u);
}

// The answered revision is the lower of the client's and the server's 2: a client at 1 gets 1, a
// client at 7 gets 2. At revision 1 the shared frame is withheld although it is both offered and
// supported.
TEST(Handshake, SharedWorldFrameNeedsRevisionTwo) {
    Message h = make_hello(capability_bits({Capability::SharedWorldFrame, Capability::Marker}));
    h.revision = 1;
    const HelloDecision d = decide_hello(h, policy(), false, 0);
    ASSERT_TRUE(d.accepted);
    EXPECT_EQ(d.revision, 1u);
    EXPECT_EQ(d.granted, capability_bit(Capability::Marker));
    h.revision = 7;  // a newer client: the server answers with its own highest
    EXPECT_EQ(decide_hello(h, policy(), false, 0).revision, 2u);
}

// Each row names the first check expected to fail. Several rows break more than one rule on
// purpose, which pins the order of the checks and not just their existence.
TEST(Handshake, RejectionsInOrder) {
    struct Case {
        const char* name;
        Message hello;
        HandshakePolicy policy;
        bool secure;
        std::size_t players;
        RejectReason reason;
        std::string detail;
    };
    // Breaks three rules at once for a plain marker Hello: no TLS, a host that is not listed and a
    // missing capability. TlsRequired with an empty detail shows that the TLS check comes before
    // the others and tells the client nothing more.
    HandshakePolicy tls = policy();
    tls.require_tls = true;
    tls.allowed_hosts = {"arena"};
    tls.required = capability_bit(Capability::Voice);
    HandshakePolicy hosts = policy();
    hosts.allowed_hosts = {"arena", "studio"};
    // With both faults present the reason is MissingCapabilities, but the detail lists the
    // capabilities first and then the host, joined by a semicolon, so a client learns of both in
    // one attempt.
    HandshakePolicy both = hosts;
    both.required = capability_bit(Capability::Voice) | capability_bit(Capability::Jumps);
    HandshakePolicy needs = policy();
    needs.required = capability_bit(Capability::Voice);
    Message wrong_protocol = make_hello(marker);
    wrong_protocol.protocol = 2;
    Message revision_zero = make_hello(marker);
    revision_zero.revision = 0;
    using enum RejectReason;
    // The detail strings are compared exactly. A Hello without a profile is reported as host=none,
    // and four players against a capacity of four already count as full.
    const Case cases[] = {
        {"tls first", make_hello(marker), tls, false, 0, TlsRequired, ""},
        {"protocol", wrong_protocol, policy(), false, 0, UnsupportedProtocol, "unsupported protocol"},
        {"revision 0", revision_zero, policy(), false, 0, UnsupportedProtocol, "unsupported protocol"},
        {"host", make_hello(marker), hosts, false, 0, HostNotAdmitted,
         "host=headless;allowed=arena,studio"},
        {"no profile", make_hello(marker, ""), hosts, false, 0, HostNotAdmitted,
         "host=none;allowed=arena,studio"},
        {"missing", make_hello(marker), needs, false, 0, MissingCapabilities, "missing=voice"},
        {"missing and host", make_hello(marker), both, false, 0, MissingCapabilities,
         "missing=jumps,voice;host=headless;allowed=arena,studio"},
        {"full", make_hello(marker), policy(), false, 4, ServerFull, "server full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HelloDecision d = decide_hello(c.hello, c.policy, c.secure, c.players);
        EXPECT_FALSE(d.accepted);
        EXPECT_EQ(d.reason, c.reason);
        EXPECT_EQ(d.detail, c.detail);
    }
    // Over TLS the same policy goes on to the next test.
    EXPECT_EQ(decide_hello(make_hello(marker, "arena"), tls, true, 0).reason,
              RejectReason::MissingCapabilities);
    // Voice is required here yet never granted, so acceptance shows that required capabilities are
    // compared with what the client offers, not with what it is given.
    const Message voice_hello =
        make_hello(capability_bits({Capability::Marker, Capability::Voice}), "arena");
    EXPECT_TRUE(decide_hello(voice_hello, tls, true, 0).accepted);
    // Three players of four leave one place, the other side of the boundary from the "full" row.
    EXPECT_TRUE(decide_hello(make_hello(marker, "studio"), hosts, false, 3).accepted);
}

TEST(Handshake, WelcomeSatisfiesTheClientChecks) {
    Message h = make_hello(client_with_login);
    h.echo = 77;
    const HelloDecision d = decide_hello(h, policy(), true, 0);
    // Filled by position, so the values differ from one another: two swapped ids would show up in
    // the checks below.
    SessionIds ids{11, 12, 13, 14, 0xABCDEF, 1, 20};
    const Message welcome = decode_record(encode_record(make_welcome(h, d, ids)));
    EXPECT_EQ(welcome.type, message_type_id(MessageType::Welcome));
    EXPECT_EQ(welcome.protocol, 1u);
    EXPECT_EQ(welcome.revision, 2u);
    EXPECT_EQ(welcome.session, 11u);
    EXPECT_EQ(welcome.player, 12u);
    EXPECT_EQ(welcome.entity, 13u);
    EXPECT_EQ(welcome.control, 14u);
    EXPECT_EQ(welcome.tick_rate, 20u);
    EXPECT_EQ(welcome.echo, 77u);
    // No bit may be set that the client did not offer.
    EXPECT_EQ(welcome.capabilities & ~h.capabilities, 0u);
    EXPECT_EQ(welcome.world_frame, 1u);
    EXPECT_EQ(welcome.frame_epoch, welcome.world_epoch);
    EXPECT_EQ(welcome.world_epoch, 0xABCDEFu);

    // Without the shared world frame there is no spatial extension.
    const Message plain_hello = make_hello(capability_bit(Capability::Marker));
    // The same ids are passed again, so the zero frame fields must come from the missing
    // capability and not from empty input.
    const Message plain = decode_record(
        encode_record(make_welcome(plain_hello, decide_hello(plain_hello, policy(), false, 0), ids)));
    EXPECT_EQ(plain.world_frame, 0u);
    EXPECT_EQ(plain.frame_epoch, 0u);
}

// The input is 5 + 300 = 305 bytes and is cut to 256. The bytes 0x01 and 0xff each become one
// question mark, so replacing them does not change the length, and the cleaned text must survive
// encoding unchanged.
TEST(Handshake, RejectDetailIsPrintableAndBounded) {
    const Message reject = make_reject(RejectReason::ProtocolViolation, std::string("bad\x01\xff") + std::string(300, 'x'));
    EXPECT_EQ(reject.compatibility.size(), 256u);
    EXPECT_EQ(reject.compatibility.substr(0, 5), "bad??");
    const Message decoded = decode_record(encode_record(reject));
    EXPECT_EQ(decoded.reason, reject_reason_id(RejectReason::ProtocolViolation));
    EXPECT_EQ(decoded.compatibility, reject.compatibility);
    EXPECT_TRUE(decode_record(encode_record(make_reject(RejectReason::TlsRequired, ""))).compatibility.empty());
}

} // namespace
} // namespace ravo::server
