#pragma once

// What the event stream says about the world, as the map shows it: the
// remote players, the vehicles, the local avatar, the session's state and
// the panel's figures. Fed one parsed line at a time; knows nothing of
// terminals.

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "view/input/view_event.hpp"

namespace ravo::view {

struct Extent {
    double min_x = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();

    bool empty() const { return min_x > max_x; }
    // Takes a position whose coordinates are usable (usable_coordinate).
    void add(double x, double y);
};

// Where a remote or a vehicle was last reported.
struct MapMark {
    double x = 0;
    double y = 0;
    double heading = 0;
    std::uint64_t round = 0;  // report round in which it was last seen
};

struct RemoteMark : MapMark {
    std::string name;
};

struct VehicleMark : MapMark {
    double speed = 0;
    bool controlled = false;
};

struct LocalMark {
    double x = 0;
    double y = 0;
    double heading = 0;
};

class WorldMap {
public:
    // How many results and notices the panel keeps.
    static constexpr std::size_t kept_messages = 6;
    // A remote or vehicle missing from this many report rounds in a row has
    // left the world (the client reports every one of them each 100 ms).
    static constexpr std::uint64_t rounds_to_forget = 3;

    // Takes one line of the stream (without its line feed).
    void take_line(std::string_view line, bool overlong = false);
    // Takes one parsed event.
    void apply(const ViewEvent& event);

    const std::map<std::uint64_t, RemoteMark>& remotes() const { return remotes_; }
    const std::map<std::uint64_t, VehicleMark>& vehicles() const { return vehicles_; }
    const std::optional<LocalMark>& local() const { return local_; }
    std::uint64_t local_entity() const { return local_entity_; }
    // Every position seen since the start.
    const Extent& extent() const { return extent_; }

    // "waiting", "joining", "active", "leaving", "stopped" or "rejected".
    const std::string& state() const { return state_; }
    // Why the session left ("duration", "signal", "quit") or was rejected.
    const std::string& state_detail() const { return state_detail_; }
    std::optional<double> rtt_ms() const { return rtt_ms_; }
    std::optional<double> smoothed_rtt_ms() const { return smoothed_rtt_ms_; }
    std::uint64_t rtt_lost() const { return rtt_lost_; }
    // From a status query's "status" event.
    std::optional<std::uint64_t> status_players() const { return status_players_; }
    std::uint64_t status_capacity() const { return status_capacity_; }
    // Newest last.
    const std::deque<std::string>& messages() const { return messages_; }

    std::uint64_t lines() const { return lines_; }
    std::uint64_t not_json() const { return not_json_; }
    std::uint64_t unknown() const { return unknown_; }
    // Changes whenever something shown may have changed.
    std::uint64_t version() const { return version_; }

private:
    void next_round();
    // Starts a new report round when `entity` does not follow the last one
    // of its kind in this round (or `force`), then records it as the last.
    void follow_round(std::optional<std::uint64_t>& last, std::uint64_t entity, bool force);
    void place(MapMark& mark, const ViewEvent& event);
    void remember(std::string text);
    void new_session();

    ViewEvent event_;
    std::map<std::uint64_t, RemoteMark> remotes_;
    std::map<std::uint64_t, VehicleMark> vehicles_;
    std::optional<LocalMark> local_;
    std::uint64_t local_entity_ = 0;
    Extent extent_;

    // Report rounds: a round is one local_pose, the remotes in ascending
    // order, then the vehicles in ascending order.
    std::uint64_t round_ = 1;
    std::optional<std::uint64_t> last_remote_;
    std::optional<std::uint64_t> last_vehicle_;

    std::string state_ = "waiting";
    std::string state_detail_;
    std::optional<double> rtt_ms_;
    std::optional<double> smoothed_rtt_ms_;
    std::uint64_t rtt_lost_ = 0;
    std::optional<std::uint64_t> status_players_;
    std::uint64_t status_capacity_ = 0;
    std::deque<std::string> messages_;
    std::string last_kind_;      // the leading words of the newest message
    std::uint64_t repeats_ = 0;  // how many messages it stands for
    std::map<std::uint64_t, std::string> sent_;  // command texts by request id, until answered

    std::uint64_t lines_ = 0;
    std::uint64_t not_json_ = 0;
    std::uint64_t unknown_ = 0;
    std::uint64_t version_ = 0;
};

} // namespace ravo::view
