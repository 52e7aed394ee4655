/*
 * Handles the options that are accepted but have no feature behind them, driven by one table.
 * Parsing looks a name up and lets its row check and store the value; later the same table is
 * searched for values that refuse the run. The two passes are apart because some refusals belong
 * before the login steps and others inside each session. A new placeholder needs a row here and a
 * field in the option record.
 */
#include "client/app/placeholder_options.hpp"

#include <array>
#include <stdexcept>

#include "shared/text/parse_number.hpp"

namespace ravo {
namespace {

bool parse_flag(std::string_view text) {
    return parse_number(text, 0, 1) == 1;
}

// What becomes of a placeholder's value once it is read.
enum class Fate {
    ignored,
    refused_at_start,     // PlaceholderRefusal::at_start
    refused_per_session,  // PlaceholderRefusal::per_session
};

struct PlaceholderOption {
    std::string_view name;
    // Stores the value and throws if it is not acceptable, so a bad value is reported even for an
    // option that is otherwise ignored.
    void (*read)(Options& options, const std::string& value);
    Fate fate;
    // For a refused option: whether the value read refuses the run, and the
    // message it is refused with.
    bool (*refuses)(const Options& options);
    std::string_view refusal;
};

// An option read and then ignored.
constexpr PlaceholderOption ignored(std::string_view name,
                                    void (*read)(Options& options, const std::string& value)) {
    // The null test is never called, because refuse_placeholders looks at the fate first.
    return {name, read, Fate::ignored, nullptr, {}};
}

// The size has to match the rows. One row too many does not compile, while one too few would leave
// a blank row whose null `read` an empty option name would reach.
constexpr std::array<PlaceholderOption, 16> placeholder_options{{
    {"--voice",
     [](Options& o, const std::string& v) {
         // "--voice 0" is accepted and harmless to the run; only "--voice 1" makes the session
         // refuse.
         o.voice_requested = true;
         o.voice = parse_flag(v);
     },
     Fate::refused_per_session, [](const Options& o) { return o.voice_requested && o.voice; },
     "This client build does not include voice (RAVO_WITH_VOICE)"},
    ignored("--voice-backend",
     [](Options& o, const std::string& v) {
         if (v != "wasapi" && v != "mock") {
             throw std::runtime_error("--voice-backend: wasapi or mock");
         }
         o.voice_backend = v;
     }),
    ignored("--voice-mode",
     [](Options& o, const std::string& v) {
         if (v != "off" && v != "open" && v != "ptt") {
             throw std::runtime_error("--voice-mode: off, open or ptt");
         }
         o.voice_mode = v;
     }),
    ignored("--voice-settings", [](Options& o, const std::string& v) { o.voice_settings = v; }),
    ignored("--voice-tone",
     [](Options& o, const std::string& v) {
         o.voice_tone = static_cast<double>(parse_number(v, 0, 20000));
     }),
    ignored("--voice-listen",
     [](Options& o, const std::string& v) {
         // Adds to a list, so repeating this option collects values where the others replace the
         // earlier one.
         o.voice_listen.push_back(static_cast<double>(parse_number(v, 1, 20000)));
     }),
    ignored("--native-hud", [](Options& o, const std::string& v) { o.native_hud = parse_flag(v); }),
    ignored("--keys-file", [](Options& o, const std::string& v) { o.keys_file = v; }),
    {"--content-cache", [](Options& o, const std::string& v) { o.content_cache = v; },
     Fate::refused_per_session, [](const Options& o) { return !o.content_cache.empty(); },
     "--content-cache: this client build cannot download server content"},
    {"--ui-overlay",
     [](Options& o, const std::string& v) { o.ui_overlay = parse_number(v, 1, 4294967295u); },
     Fate::refused_at_start, [](const Options& o) { return o.ui_overlay != 0; },
     "This client build does not include CEF overlay support"},
    ignored("--ui-host", [](Options& o, const std::string& v) { o.ui_host = v; }),
    ignored("--ui-script", [](Options& o, const std::string& v) { o.ui_script = parse_flag(v); }),
    ignored("--ui-evidence", [](Options& o, const std::string& v) { o.ui_evidence = v; }),
    ignored("--ui-idle-ms",
     [](Options& o, const std::string& v) { o.ui_idle_ms = parse_number(v, 0, 86400000); }),
    ignored("--ui-keep-profiles",
     [](Options& o, const std::string& v) { o.ui_keep_profiles = parse_flag(v); }),
    ignored("--chat-log", [](Options& o, const std::string& v) { o.chat_log = v; }),
}};

} // namespace

bool read_placeholder_option(std::string_view name, const std::string& value, Options& options) {
    for (const PlaceholderOption& option : placeholder_options) {
        if (option.name == name) {
            // An exception from here leaves the lookup at once, so true means that the value was
            // accepted and stored.
            option.read(options, value);
            return true;
        }
    }
    return false;
}

void refuse_placeholders(const Options& options, PlaceholderRefusal when) {
    const Fate refused_then = when == PlaceholderRefusal::at_start ? Fate::refused_at_start
                                                                  : Fate::refused_per_session;
    for (const PlaceholderOption& option : placeholder_options) {
        // The fate must be tested first: ignored rows have no function to call. Rows are tried in
        // table order, so with both "--voice 1" and a content cache set, the voice message is the
        // one raised.
        if (option.fate == refused_then && option.refuses(options)) {
            throw std::runtime_error(std::string(option.refusal));
        }
    }
}

} // namespace ravo
