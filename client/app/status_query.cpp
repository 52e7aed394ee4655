/*
 * Asks a server for its status over a connection of its own and writes the answer as one event.
 * The constructor connects and queues the query, step is repeated until a record arrives, and
 * finish checks that record against the token and merges the server's JSON members into the event.
 * finish may run only after step has returned true, since it reads the batch step stored.
 */
#include "client/app/status_query.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/session/events.hpp"
#include "shared/platform/clock.hpp"
#include "shared/platform/sleep.hpp"
#include "shared/protocol/message/message.hpp"
#include "shared/protocol/record.hpp"
#include "shared/protocol/message/reject_reason.hpp"

namespace ravo {

namespace {

// The keys the event writes itself; the server's object must not repeat them.
constexpr std::array<std::string_view, 6> event_keys = {
    "event", "players", "capacity", "ping_ms", "secure", "peer_pin"};

[[noreturn]] void fail(const char* message) {
    throw std::runtime_error(message);
}

// Walks the parsed text and refuses a top-level key that appears twice or
// belongs to the event (the DOM parser would silently keep one of them).
class TopLevelKeys final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool members() const { return !keys_.empty(); }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        ++depth_;
        return true;
    }
    bool key(string_t& key) override {
        // The outer object raises the depth to 1 before its keys arrive, so in {"a":[{"event":1}]}
        // the inner key comes at depth 3 and is let through.
        if (depth_ != 1) {
            return true;
        }
        if (std::find(event_keys.begin(), event_keys.end(), key) != event_keys.end() ||
            std::find(keys_.begin(), keys_.end(), key) != keys_.end()) {
            return false;
        }
        keys_.push_back(key);
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    int depth_ = 0;
    std::vector<std::string> keys_;
};

} // namespace

std::string_view status_members(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    // The parser would accept whitespace around the object, but cutting one byte off each end
    // below is right only if those bytes are the braces.
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') {
        fail("invalid status");
    }
    // The cast keeps UTF-8 bytes from 0x80 up, negative where char is signed, from counting as
    // control bytes.
    if (std::any_of(text.begin(), text.end(),
                    [](char byte) { return static_cast<unsigned char>(byte) < 0x20; })) {
        fail("invalid status");
    }
    TopLevelKeys keys;
    // Strict: the object must be the whole text.
    if (!nlohmann::json::sax_parse(text, &keys, nlohmann::json::input_format_t::json, true)) {
        fail("invalid status");
    }
    // An object such as { } has no key either; returning nothing keeps its bare space out of the
    // event.
    if (!keys.members()) {
        return {};
    }
    return text.substr(1, text.size() - 2);
}

StatusQuery::StatusQuery(const Options& options, net::Endpoint& endpoint, std::uint64_t start_ms)
    : endpoint_(endpoint),
      start_ms_(start_ms),
      deadline_ms_(start_ms + options.timeout_ms),
      token_(start_ms ^ status_token_mask),
      connection_(endpoint.connect(static_cast<int>(options.port))) {
    Message query;
    query.type = message_type_id(MessageType::StatusQuery);
    query.request = token_;
    connection_->send(encode_record(query));
}

bool StatusQuery::step(std::uint64_t now) {
    endpoint_.poll();
    connection_->flush();
    // Taken once, so later turns do not move the start of the round trip.
    if (!sent_ && connection_->drained()) {
        sent_ = true;
        sent_ms_ = now;
    }
    // Received before the two checks below, so a reply that arrives together with the server's
    // close, or in the turn that reaches the deadline, still counts.
    records_ = connection_->receive();
    if (!records_.empty()) {
        return true;
    }
    if (connection_->closed()) {
        fail("status query not supported");
    }
    if (now >= deadline_ms_) {
        fail("status query timed out");
    }
    return false;
}

void StatusQuery::finish(std::uint64_t now) {
    // Only the first record counts; anything after it in the batch is ignored.
    const Message reply = decode_record(records_.front());
    if (reply.type == message_type_id(MessageType::Reject)) {
        fail(reply.reason == reject_reason_id(RejectReason::RateLimited)
                 ? "status query refused: rate limited"
                 : "status query not supported");
    }
    if (reply.type != message_type_id(MessageType::StatusReply) || reply.request != token_) {
        fail("status query not supported");
    }
    // A record can come before the query was seen drained; sent_ms_ is then still 0, so the start
    // time is used. Sent at 1010 and finished at 1045 gives 35.
    const std::uint64_t ping_ms = elapsed_ms(sent_ ? sent_ms_ : start_ms_, now);
    // A view into reply.text, so reply must outlive the write below.
    const std::string_view members = status_members(reply.text);

    const bool secure = connection_->secure();
    write_status_event(standard_output_events(), reply.players, reply.capacity, ping_ms, secure,
                       secure ? connection_->peer_pin() : std::string(), members);
}

void query_status(const Options& options, net::Endpoint& endpoint) {
    StatusQuery query(options, endpoint, now_ms());
    while (!query.step(now_ms())) {
        sleep_ms(1);
    }
    query.finish(now_ms());
}

} // namespace ravo
