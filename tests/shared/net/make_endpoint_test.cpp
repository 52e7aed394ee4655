/*
 * Fixes which transport options make_endpoint accepts and which message it throws when several are
 * wrong together. The host is checked first, then the transport name, then the pin and token file,
 * so the first failing check decides the text. Each table row gives one set of options and its
 * expected result.
 */
#include "shared/net/endpoint.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ravo::net {
namespace {

struct SelectionCase {
    const char* name;
    TransportOptions options;
    const char* message;  // null: an endpoint is made
};

// Starts from default options, which are valid, so a row states only what it changes.
TransportOptions with(const std::function<void(TransportOptions&)>& change) {
    TransportOptions options;
    change(options);
    return options;
}

TEST(MakeEndpoint, SelectionChecksInOrder) {
    // Rows with two faults fix the order: "tarn" with a token file must give the transport
    // message, not the one about security options.
    const SelectionCase cases[] = {
        {"defaults", {}, nullptr},
        {"empty host comes first, even for tarn",
         with([](TransportOptions& o) { o.host.clear(); o.transport = "tarn"; o.pin = "p"; }),
         "address cannot be empty"},
        {"empty host with tcp", with([](TransportOptions& o) { o.host.clear(); }),
         "address cannot be empty"},
        {"tarn is not built", with([](TransportOptions& o) { o.transport = "tarn"; }),
         "unavailable transport: tarn"},
        {"names are case-sensitive", with([](TransportOptions& o) { o.transport = "TCP"; }),
         "unavailable transport: TCP"},
        {"empty transport name", with([](TransportOptions& o) { o.transport.clear(); }),
         "unavailable transport: "},
        {"transport message before the security options",
         with([](TransportOptions& o) { o.transport = "tarn"; o.token_file = "t"; }),
         "unavailable transport: tarn"},
        {"pin with tcp", with([](TransportOptions& o) { o.pin = "x"; }),
         "security options require Tarn"},
        {"token file with tcp", with([](TransportOptions& o) { o.token_file = "x"; }),
         "security options require Tarn"},
        {"a host name is only refused when connecting",
         with([](TransportOptions& o) { o.host = "localhost"; }), nullptr},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.message == nullptr) {
            std::unique_ptr<Endpoint> endpoint = make_endpoint(c.options);
            ASSERT_NE(endpoint, nullptr);
            EXPECT_EQ(endpoint->server_pin(), "");
            // An endpoint that neither listens nor connects must still accept a poll and a
            // shutdown.
            endpoint->poll();
            endpoint->shutdown();
            continue;
        }
        try {
            make_endpoint(c.options);
            // A nonfatal failure, so the remaining rows still run.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

} // namespace
} // namespace ravo::net
