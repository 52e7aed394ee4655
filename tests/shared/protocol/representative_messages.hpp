/*
 * Builds the filled messages that the record tests encode, decode and compare. A local helper
 * appends a message with its type set and returns a reference, through which each block fills in
 * the fields. The values have to pass the codec's checks and come back equal, so they respect
 * rules that tie fields together, such as a jump no later than the tick. The order of the list
 * matters too: the reuse tests pick EntityUpdate at index 8 and VoiceRelay at index 20, so a new
 * message belongs at the end.
 */
#pragma once

// One representative message of each of the 24 types, with every field the
// type carries set to a distinctive value.

#include <string>
#include <vector>

#include "shared/protocol/message/message.hpp"
#include "shared/protocol/message/reject_reason.hpp"

namespace ravo::test {

// Each call builds a new list and returns it by value, so a caller may change its copy.
inline std::vector<Message> representative_messages() {
    using T = MessageType;
    std::vector<Message> all;
    // The returned reference lasts only until the next call, since emplace_back may move the
    // elements. That is why each block finishes with its message before the next one is added.
    const auto add = [&all](T type) -> Message& {
        Message& m = all.emplace_back();
        m.type = message_type_id(type);
        return m;
    };
    {
        Message& m = add(T::Hello);
        m.protocol = 1;
        m.revision = 2;
        m.reserved = 0;
        m.capabilities = 0x5A5;
        m.echo = 0;
        m.compatibility = "headless";
    }
    {
        Message& m = add(T::Welcome);
        m.protocol = 1;
        m.revision = 2;
        m.world_epoch = 17;
        // Has both the top and the bottom bit set, so a session cut to 32 bits would not compare
        // equal.
        m.session = 0x8000'0000'0000'0001ull;
        m.player = 42;
        m.entity = 4242;
        m.control = 99;
        m.tick_rate = 30;
        m.capabilities = 0x5A5;
        m.echo = 0xFEED;
        m.world_frame = 3;
        m.frame_epoch = 17;
    }
    add(T::Join).session = 5;
    {
        Message& m = add(T::EntityEnter);
        m.session = 5;
        m.entity = 100;
        m.generation = 2;
        m.tick = 1000;
        m.pose = {12.5f, -7.25f, 270.0f, 3.5f};
        m.relocated = 1;
        m.world_frame = 3;
        m.frame_epoch = 17;
        m.player = 43;
        m.player_tag = "Rider One";
        m.has_vehicle_transform = true;
        // The ten values are x, y, heading, z, pitch, roll, the velocity's three components and
        // yaw rate. Only the motion is set here: pitch 5, roll -2, velocity (10, 20, -1) and yaw
        // rate 45.
        m.vehicle_transform = {0, 0, 0, 0, 5.0f, -2.0f, 10.0f, 20.0f, -1.0f, 45.0f};
        m.vehicle_model_key = 0xC0FFEE;
        m.vehicle_spawn_generation = 3;
        m.vehicle_control = 777;
    }
    {
        Message& m = add(T::BaselineEnd);
        m.session = 5;
        m.tick = 1000;
    }
    {
        Message& m = add(T::BaselineAck);
        m.session = 5;
        m.tick = 1000;
    }
    add(T::SessionActive).session = 5;
    {
        Message& m = add(T::ClientState);
        m.session = 5;
        m.entity = 4242;
        m.control = 99;
        // One more than 2 to the 32nd: cut to 32 bits it would come back as 1.
        m.sequence = 0x1'0000'0001ull;
        m.client_time_ms = 123456;
        m.input = {0.5f, -1.0f, 90.0f, 1.25f};
        // Has to be nonzero: with world_frame 0 the encoder leaves out the spatial extension,
        // which also carries input.z, and the 1.25 above would be lost.
        m.world_frame = 3;
        m.frame_epoch = 17;
        m.jump = 1;
        m.has_vehicle_transform = true;
        m.vehicle_transform = {100, -200, 4, 359, 1, 2, 3, 4, 5, 6};
        // Accepted only beside a vehicle transform; without one the encoder refuses the message.
        m.relocated = 1;
    }
    {
        Message& m = add(T::EntityUpdate);
        m.session = 5;
        m.entity = 100;
        m.generation = 2;
        m.tick = 1001;
        m.pose = {13.0f, -7.0f, -90.0f, 3.5f};
        m.world_frame = 3;
        m.frame_epoch = 17;
        m.player = 43;
        m.player_tag = "Rider One";
        // Equal to the tick, the highest jump that an EntityUpdate may carry.
        m.jump = 1001;
        m.has_vehicle_transform = true;
        // Sits on two limits: velocity (600, 800, 0) has length 1000, and the yaw rate is 720.
        m.vehicle_transform = {0, 0, 0, 0, 0, 0, 600, 800, 0, 720};
        m.vehicle_control = 777;
    }
    {
        Message& m = add(T::EntityRetireA);
        m.session = 5;
        m.entity = 100;
        m.generation = 2;
    }
    {
        Message& m = add(T::EntityRetireB);
        m.session = 5;
        m.entity = 101;
        m.generation = 9;
    }
    add(T::Leave).session = 5;
    {
        Message& m = add(T::Reject);
        m.reason = reject_reason_id(RejectReason::MissingCapabilities);
        m.compatibility = "missing=voice;host=headless;allowed=full";
    }
    {
        Message& m = add(T::Login);
        m.session = 5;
        m.text = "ravo:token-value";
    }
    {
        Message& m = add(T::Command);
        m.session = 5;
        m.request = 7;
        m.text = "say hello world";
    }
    {
        Message& m = add(T::Result);
        m.session = 5;
        m.request = 7;
        m.failure = 1;
        // The length is given because the text holds a zero byte; built from the literal alone,
        // the string would stop after 10 characters.
        m.text = std::string("multi\nline\0text", 15);
    }
    {
        Message& m = add(T::Notice);
        m.session = 5;
        m.text = "server restarts in 5 minutes";
    }
    add(T::StatusQuery).request = 0xABCDEF;
    {
        Message& m = add(T::StatusReply);
        m.request = 0xABCDEF;
        m.players = 3;
        m.capacity = 64;
        m.text = "{\"name\":\"test\"}";
    }
    {
        Message& m = add(T::VoiceCapture);
        m.session = 5;
        m.sequence = 77;
        m.voice_flags = 0x02;
        // The first frame is longer than one byte can count, and the second is a single zero byte,
        // so neither a one-byte length nor a search for a terminator would bring them back.
        m.voice_frames = {std::string(400, '\x01'), std::string(1, '\0')};
    }
    {
        Message& m = add(T::VoiceRelay);
        m.session = 5;
        m.player = 44;
        m.entity = 102;
        m.sequence = 0xFFFF'FFFFull;
        m.voice_flags = 0x01;
        m.voice_aux_a = 0xFFFF;
        m.voice_aux_b = 0x80;
        m.voice_aux_c = 0x1234;
        m.voice_frames = {"a", "bb", "ccc"};
    }
    {
        Message& m = add(T::VoiceState);
        m.session = 5;
        m.player = 44;
        m.entity = 102;
        m.voice_flags = 0xF0;
        m.voice_aux_c = 0x4321;
    }
    {
        Message& m = add(T::ContentRequest);
        m.session = 5;
        m.request = 8;
        m.content_offset = 60000;
        // The content hash, 64 hexadecimal digits.
        m.text = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    }
    {
        Message& m = add(T::ContentChunk);
        m.session = 5;
        m.request = 8;
        m.failure = 0;
        // Too large for 16 bits, where it would turn into 4464. The chunk's 11 bytes at offset
        // 60000 end at 60011, inside this size.
        m.content_size = 70000;
        m.content_offset = 60000;
        m.content_data = std::string("chunk\0bytes", 11);
    }
    return all;
}

} // namespace ravo::test
