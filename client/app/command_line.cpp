#include "client/app/command_line.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "client/app/login_inputs.hpp"
#include "client/app/parse_number.hpp"

namespace ravo {
namespace {

bool parse_flag(std::string_view text) {
    return parse_number(text, 0, 1) == 1;
}

// Removes a UTF-8 byte order mark from the front and '\r' and spaces from
// the end of a line.
void trim_line(std::string& line) {
    if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
}

} // namespace

void append_commands(std::string_view text, std::vector<std::string>& commands) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(';', start);
        std::string_view piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::size_t first = piece.find_first_not_of(' ');
        if (first != std::string_view::npos) commands.emplace_back(piece.substr(first));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

void append_commands_file(const std::string& path, std::vector<std::string>& commands) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    // A directory opens on this platform but is not a readable file.
    if (!in || std::filesystem::is_directory(path, ec)) {
        throw std::runtime_error("cannot read commands file");
    }
    std::string line;
    while (std::getline(in, line)) {
        trim_line(line);
        if (line.empty() || line.front() == '#') continue;
        commands.push_back(line);
    }
    if (in.bad()) throw std::runtime_error("cannot read commands file");
}

void check_host_profile(std::string_view profile) {
    auto refuse = [] { throw std::runtime_error("--host-profile: 1..64 of a-z 0-9 . _ / -"); };
    if (profile.empty() || profile.size() > 64) refuse();
    for (char c : profile) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                       c == '/' || c == '-';
        if (!allowed) refuse();
    }
    char first = profile.front();
    if (first == '.' || first == '-' || first == '/' || first == '_') refuse();
}

Options parse_command_line(const std::vector<std::string>& arguments) {
    Options options;
    net::TransportOptions& transport = options.transport_options;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        if (i + 1 >= arguments.size()) throw std::runtime_error("missing value");
        const std::string& name = arguments[i];
        const std::string& value = arguments[i + 1];
        if (name == "--port") {
            options.port = parse_number(value, 1, 65535);
        } else if (name == "--vehicles") {
            options.vehicles = parse_flag(value);
        } else if (name == "--host-profile") {
            check_host_profile(value);
            options.host_profile = value;
        } else if (name == "--vehicle-drive") {
            options.vehicle_drive = static_cast<float>(parse_number(value, 0, 80));
        } else if (name == "--duration-ms") {
            options.duration_ms = parse_number(value, 0, 3600000);
        } else if (name == "--repeat") {
            options.repeat = parse_number(value, 1, 1000);
        } else if (name == "--reload-ms") {
            options.reload_ms = parse_number(value, 1, 3600000);
        } else if (name == "--shared-world") {
            options.shared_world = parse_flag(value);
        } else if (name == "--host") {
            transport.host = value;
        } else if (name == "--transport") {
            transport.transport = value;
        } else if (name == "--pin") {
            transport.pin = value;
        } else if (name == "--token-file") {
            transport.token_file = value;
        } else if (name == "--query") {
            options.query = parse_flag(value);
        } else if (name == "--timeout-ms") {
            options.timeout_ms = parse_number(value, 100, 30000);
        } else if (name == "--login-stdin") {
            options.login_stdin = parse_flag(value);
        } else if (name == "--login") {
            options.login = value;
            check_login_option(options.login);
        } else if (name == "--login-file") {
            options.login_file = value;
        } else if (name == "--tls") {
            transport.tls = parse_flag(value);
        } else if (name == "--tls-pin") {
            transport.tls_pin = value;
            transport.tls = true;
        } else if (name == "--tls-ca") {
            transport.tls_ca = value;
            transport.tls = true;
        } else if (name == "--commands") {
            append_commands(value, options.commands);
        } else if (name == "--commands-file") {
            append_commands_file(value, options.commands);
        } else if (name == "--interactive") {
            options.interactive = parse_flag(value);
        } else if (name == "--voice") {
            options.voice_requested = true;
            options.voice = parse_flag(value);
        } else if (name == "--voice-backend") {
            if (value != "wasapi" && value != "mock") {
                throw std::runtime_error("--voice-backend: wasapi or mock");
            }
            options.voice_backend = value;
        } else if (name == "--voice-mode") {
            if (value != "off" && value != "open" && value != "ptt") {
                throw std::runtime_error("--voice-mode: off, open or ptt");
            }
            options.voice_mode = value;
        } else if (name == "--voice-settings") {
            options.voice_settings = value;
        } else if (name == "--native-hud") {
            options.native_hud = parse_flag(value);
        } else if (name == "--keys-file") {
            options.keys_file = value;
        } else if (name == "--content-cache") {
            options.content_cache = value;
        } else if (name == "--voice-tone") {
            options.voice_tone = static_cast<double>(parse_number(value, 0, 20000));
        } else if (name == "--voice-listen") {
            options.voice_listen.push_back(static_cast<double>(parse_number(value, 1, 20000)));
        } else if (name == "--ui-overlay") {
            options.ui_overlay = parse_number(value, 1, 4294967295u);
        } else if (name == "--ui-host") {
            options.ui_host = value;
        } else if (name == "--ui-script") {
            options.ui_script = parse_flag(value);
        } else if (name == "--ui-evidence") {
            options.ui_evidence = value;
        } else if (name == "--ui-idle-ms") {
            options.ui_idle_ms = parse_number(value, 0, 86400000);
        } else if (name == "--chat-log") {
            options.chat_log = value;
        } else if (name == "--ui-keep-profiles") {
            options.ui_keep_profiles = parse_flag(value);
        } else if (name == "--adapter") {
            const std::optional<AdapterKind> kind = adapter_kind_named(value);
            if (!kind) {
                throw std::runtime_error("unknown adapter");
            }
            options.adapter = *kind;
        } else {
            throw std::runtime_error("unknown client option");
        }
    }
    return options;
}

} // namespace ravo
