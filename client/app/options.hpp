#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/world/make_adapter.hpp"
#include "shared/net/transport_options.hpp"

namespace ravo {

// The client's option record: filled once by the command line and the login
// steps, then read-only for the rest of the program run.
struct Options {
    std::uint32_t port = 30120;
    std::uint32_t duration_ms = 4000;
    std::uint32_t repeat = 1;
    std::uint32_t timeout_ms = 2000;  // status query limit only
    AdapterKind adapter = AdapterKind::Marker;
    bool query = false;
    bool shared_world = false;
    std::uint32_t reload_ms = 0;  // 0 = no simulated world reload
    net::TransportOptions transport_options;
    std::string login;        // empty = no gameplay login
    std::string login_file;
    std::string host_profile; // empty = "headless"
    bool vehicles = false;
    float vehicle_drive = 0.0f;  // 0 = no scripted driving
    std::vector<std::string> commands;
    bool interactive = false;
    bool login_stdin = false;
    std::uint32_t ui_overlay = 0;  // any non-zero value is refused at start
    std::string ui_host;
    std::string ui_evidence;
    bool ui_script = false;
    bool ui_keep_profiles = false;
    std::uint32_t ui_idle_ms = 120000;
    std::string chat_log;
    bool voice_requested = false;
    bool voice = false;
    std::string voice_backend = "wasapi";
    std::string voice_settings;
    std::string voice_mode;
    double voice_tone = 0.0;
    std::vector<double> voice_listen;
    bool native_hud = true;
    std::string keys_file;
    std::string content_cache;  // non-empty is refused by each session
};

} // namespace ravo
