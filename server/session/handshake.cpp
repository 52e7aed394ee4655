/*
 * Decides what a client's Hello is answered with and builds the answering message, from its
 * arguments alone and without state of its own. decide_hello weighs the Hello against the policy;
 * an accepted decision carries the revision and grant that make_welcome copies, and a refused one
 * the reason and detail in the form make_reject takes.
 */
#include "server/session/handshake.hpp"

#include <algorithm>

#include "server/ops/capability.hpp"
#include "shared/protocol/message/limits.hpp"

namespace ravo::server {

std::uint64_t supported_capabilities(bool gameplay) {
    using enum Capability;
    std::uint64_t bits = capability_bits(
        {Marker, SharedWorldFrame, PlayerTags, Jumps, WorldReadiness, Vehicles});
    if (gameplay) {
        bits |= capability_bits({Gameplay, AccountLogin});
    }
    return bits;
}

HelloDecision decide_hello(const Message& hello, const HandshakePolicy& policy, bool secure,
                           std::size_t players) {
    HelloDecision decision;
    if (policy.require_tls && !secure) {
        decision.reason = RejectReason::TlsRequired;
        return decision;
    }
    // A revision newer than the server knows is no ground for refusal; it is lowered further down.
    if (hello.protocol != protocol_id || hello.revision == 0) {
        decision.reason = RejectReason::UnsupportedProtocol;
        decision.detail = "unsupported protocol";
        return decision;
    }
    // The bits required but not offered: required 0b110 and offered 0b010 leave 0b100.
    const std::uint64_t missing = policy.required & ~hello.capabilities;
    const std::string& profile = hello.compatibility;
    // With a list in force the profile must equal an entry exactly, and a client that names none
    // is refused.
    const bool admitted =
        policy.allowed_hosts.empty() ||
        (!profile.empty() &&
         std::find(policy.allowed_hosts.begin(), policy.allowed_hosts.end(), profile) !=
             policy.allowed_hosts.end());
    // Built ahead of both refusals that use it, so a client lacking capabilities learns of its
    // host profile in the same answer, as in "host=none;allowed=a,b".
    std::string host_detail;
    if (!admitted) {
        host_detail = "host=" + (profile.empty() ? std::string("none") : profile) + ";allowed=";
        for (std::size_t i = 0; i < policy.allowed_hosts.size(); ++i) {
            if (i != 0) {
                host_detail += ',';
            }
            host_detail += policy.allowed_hosts[i];
        }
    }
    if (missing != 0) {
        decision.reason = RejectReason::MissingCapabilities;
        decision.detail = "missing=" + capability_list(missing);
        if (!admitted) {
            decision.detail += ";" + host_detail;
        }
        return decision;
    }
    if (!admitted) {
        decision.reason = RejectReason::HostNotAdmitted;
        decision.detail = host_detail;
        return decision;
    }
    // With a capacity of 64, a count of 63 still admits and 64 refuses; a capacity of 0 admits
    // nobody.
    if (players >= policy.capacity) {
        decision.reason = RejectReason::ServerFull;
        decision.detail = "server full";
        return decision;
    }
    decision.accepted = true;
    decision.revision = std::min(hello.revision, highest_revision);
    decision.granted = hello.capabilities & policy.supported;
    // Tests the revision chosen, not the one offered, and must run before make_welcome, which
    // fills the frame fields by this grant bit.
    if (decision.revision < shared_world_frame_revision) {
        decision.granted &= ~capability_bit(Capability::SharedWorldFrame);
    }
    return decision;
}

Message make_welcome(const Message& hello, const HelloDecision& decision, const SessionIds& ids) {
    Message welcome;
    welcome.type = message_type_id(MessageType::Welcome);
    welcome.protocol = protocol_id;
    welcome.revision = decision.revision;
    welcome.world_epoch = ids.world_epoch;
    welcome.session = ids.session;
    welcome.player = ids.player;
    welcome.entity = ids.entity;
    welcome.control = ids.control;
    welcome.tick_rate = ids.tick_rate;
    welcome.capabilities = decision.granted;
    welcome.echo = hello.echo;
    if (has_capability(decision.granted, Capability::SharedWorldFrame)) {
        welcome.world_frame = ids.world_frame;
        welcome.frame_epoch = ids.world_epoch;
    }
    return welcome;
}

Message make_reject(RejectReason reason, std::string_view detail) {
    Message reject;
    reject.type = message_type_id(MessageType::Reject);
    reject.reason = reject_reason_id(reason);
    reject.compatibility.assign(detail.substr(0, max_compatibility_size));
    for (char& c : reject.compatibility) {
        if (c < 0x20 || c > 0x7E) {
            c = '?';
        }
    }
    return reject;
}

} // namespace ravo::server
