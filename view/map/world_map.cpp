/*
 * Turns the event stream into the current state of the world. take_line parses a line and apply
 * updates marks, session state, round trip figures and messages; either way version_ rises, so a
 * reader can tell when to redraw. Remotes and vehicles are not removed one by one by an event:
 * each is stamped with the round it was seen in, and next_round drops those too far behind. Rounds
 * are inferred from the order of events, so they must be applied in stream order.
 */
#include "view/map/world_map.hpp"

#include <algorithm>
#include <cmath>

namespace ravo::view {

namespace {

// Command texts kept for the results still outstanding; the client has at
// most one request outstanding, so this is only a bound against odd input.
constexpr std::size_t kept_requests = 16;

// With a limit of 3, a mark last seen in round 5 stays through round 8 and goes when round 9
// starts. The unsigned difference cannot wrap, because marks are stamped with the current round
// and rounds only go up.
template <typename Marks>
void forget_missing(Marks& marks, std::uint64_t round, std::uint64_t limit) {
    std::erase_if(marks, [&](const auto& entry) { return round - entry.second.round > limit; });
}

// The first two words of a panel message ("ok vehicle-damage"), or nothing
// for a message of one word or two.
std::string_view leading_words(std::string_view text) {
    const std::size_t first = text.find(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t second = text.find(' ', first + 1);
    return second == std::string_view::npos ? std::string_view{} : text.substr(0, second);
}

} // namespace

void Extent::add(double x, double y) {
    if (!usable_coordinate(x) || !usable_coordinate(y)) {
        return;
    }
    // The starting bounds are infinite and reversed, so the first point becomes both minimum and
    // maximum.
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
}

void WorldMap::take_line(std::string_view line, bool overlong) {
    ++lines_;
    if (overlong) {
        ++not_json_;
        ++version_;
        return;
    }
    switch (parse_event_line(line, event_)) {
    case LineStatus::event:
        apply(event_);
        // apply has raised version_ itself, so this returns before the increment below.
        return;
    case LineStatus::not_json:
        ++not_json_;
        break;
    case LineStatus::unknown_event:
    case LineStatus::incomplete:
        ++unknown_;
        break;
    }
    ++version_;
}

void WorldMap::apply(const ViewEvent& e) {
    ++version_;
    switch (e.kind) {
    case EventKind::status:
        status_players_ = e.players;
        status_capacity_ = e.capacity;
        rtt_ms_ = e.ms;
        break;
    case EventKind::adapter:
        new_session();
        state_ = "joining";
        break;
    case EventKind::rejected:
        state_ = "rejected";
        state_detail_ = e.text;
        remember("rejected: " + e.text);
        break;
    case EventKind::active:
        state_ = "active";
        state_detail_.clear();
        local_entity_ = e.entity;
        break;
    case EventKind::sent:
        // The map is sorted by request id, so the lowest id is dropped, whichever was stored
        // first.
        if (sent_.size() >= kept_requests) {
            sent_.erase(sent_.begin());
        }
        sent_[e.request] = e.text;
        break;
    case EventKind::login:
        sent_.erase(e.request);
        remember(std::string(e.ok ? "login ok: " : "login failed: ") + e.text);
        break;
    case EventKind::result: {
        std::string line = e.ok ? "ok " : "FAILED ";
        if (const auto it = sent_.find(e.request); it != sent_.end()) {
            line += it->second;
            sent_.erase(it);
        } else {
            line += "#" + std::to_string(e.request);
        }
        remember(line + ": " + e.text);
        break;
    }
    case EventKind::notice:
        remember("notice: " + e.text);
        break;
    case EventKind::rtt:
        rtt_ms_ = e.ms;
        smoothed_rtt_ms_ = e.smoothed_ms;
        // A lower figure in an rtt event does not reduce the count; an rtt_lost event sets it
        // outright.
        rtt_lost_ = std::max(rtt_lost_, e.lost);
        break;
    case EventKind::rtt_lost:
        rtt_lost_ = e.lost;
        break;
    case EventKind::world_lost:
        remember("world lost");
        break;
    case EventKind::world_ready:
        remember("world ready");
        break;
    case EventKind::local_pose:
        next_round();
        local_ = LocalMark{e.x, e.y, e.heading};
        extent_.add(e.x, e.y);
        break;
    case EventKind::remote: {
        // Remotes come before the vehicles of a round.
        follow_round(last_remote_, e.entity, last_vehicle_.has_value());
        // The own entity is skipped only after follow_round has seen it, so its id still counts
        // towards the order of the round.
        if (e.entity == local_entity_ && local_entity_ != 0) {
            break;
        }
        RemoteMark& mark = remotes_[e.entity];
        mark.name = e.name;
        place(mark, e);
        break;
    }
    case EventKind::vehicle: {
        follow_round(last_vehicle_, e.entity, false);
        VehicleMark& mark = vehicles_[e.entity];
        mark.speed = e.speed;
        mark.controlled = e.controlled;
        place(mark, e);
        break;
    }
    case EventKind::leaving:
        state_ = "leaving";
        state_detail_ = e.text;
        break;
    case EventKind::stopped:
        state_ = "stopped";
        break;
    case EventKind::tls:
        break;
    }
}

void WorldMap::follow_round(std::optional<std::uint64_t>& last, std::uint64_t entity, bool force) {
    // When ids 3, 7 and 3 of one kind arrive, the second 3 opens a new round, so rounds are found
    // even without a local_pose. `last` is set after next_round because that call clears it.
    if (force || (last && entity <= *last)) {
        next_round();
    }
    last = entity;
}

void WorldMap::place(MapMark& mark, const ViewEvent& e) {
    mark.x = e.x;
    mark.y = e.y;
    mark.heading = e.heading;
    mark.round = round_;
    extent_.add(e.x, e.y);
}

void WorldMap::next_round() {
    ++round_;
    last_remote_.reset();
    last_vehicle_.reset();
    forget_missing(remotes_, round_, rounds_to_forget);
    forget_missing(vehicles_, round_, rounds_to_forget);
}

void WorldMap::remember(std::string text) {
    // A run of results of the same command (the client's own vehicle
    // reports, a repeated ping) takes one line with a count in front, so that it
    // does not push every other result out of the panel.
    const bool result = text.starts_with("ok ") || text.starts_with("FAILED ");
    const std::string_view kind = result ? leading_words(text) : std::string_view{};
    // Messages other than results have an empty kind: they are not merged, and by emptying
    // last_kind_ they end a run.
    if (!messages_.empty() && !kind.empty() && kind == last_kind_) {
        ++repeats_;
        messages_.back() = std::to_string(repeats_) + "x " + text;
        return;
    }
    // `kind` is a view into `text`, so it is copied before `text` is moved away.
    last_kind_ = std::string(kind);
    repeats_ = 1;
    messages_.push_back(std::move(text));
    while (messages_.size() > kept_messages) {
        messages_.pop_front();
    }
}

// The round number, extent, messages and counters carry on across sessions. The last ids are
// cleared so that the first entities of the new session are not compared with those of the old
// one.
void WorldMap::new_session() {
    remotes_.clear();
    vehicles_.clear();
    local_.reset();
    local_entity_ = 0;
    sent_.clear();
    state_detail_.clear();
    last_remote_.reset();
    last_vehicle_.reset();
}

} // namespace ravo::view
