// The hand-over of a reload: the store read on the worker thread reaches the
// game loop only when whole, an error comes back as the loader raised it,
// and requests made while a reload runs become exactly one more reload.
// The worker's loads are held at a gate the test opens, one load per permit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <stdexcept>
#include <string>

#include "server/ops/account_reloader.hpp"

namespace ravo::server {
namespace {

using namespace std::chrono_literals;

// A loader whose Nth load yields N open accounts ("a1" ... "aN"), each load
// telling that it has begun and then waiting for a permit.
struct GatedLoader {
    std::counting_semaphore<16> permits{0};
    std::counting_semaphore<16> begun{0};
    std::atomic<int> loads{0};

    AccountStore load() {
        const int number = ++loads;
        begun.release();
        permits.acquire();
        std::string text;
        for (int i = 1; i <= number; ++i) {
            text += "a" + std::to_string(i) + " open\n";
        }
        return AccountStore::parse(text, "");
    }
};

TEST(AccountReloader, TheNewStoreComesOnlyWhenWhole) {
    GatedLoader loader;
    AccountReloader reloader([&] { return loader.load(); });
    EXPECT_FALSE(reloader.take_finished());
    EXPECT_FALSE(reloader.wait_finished(0ms));  // nothing asked for

    reloader.request();
    EXPECT_TRUE(reloader.busy());
    EXPECT_FALSE(reloader.take_finished());  // held at the gate: the old store stays
    EXPECT_FALSE(reloader.wait_finished(0ms));

    loader.permits.release();
    ASSERT_TRUE(reloader.wait_finished(10s));
    auto outcome = reloader.take_finished();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error);
    ASSERT_TRUE(outcome->store);
    EXPECT_EQ(outcome->store->account_count(), 1u);
    EXPECT_EQ(outcome->store->check("a1", false).failure, 0u);
    EXPECT_FALSE(reloader.busy());
    EXPECT_FALSE(reloader.take_finished());  // handed over once
    EXPECT_EQ(loader.loads, 1);
    reloader.retire(std::move(*outcome->store));
}

TEST(AccountReloader, AnErrorComesBackAsTheLoaderRaisedIt) {
    AccountReloader reloader([]() -> AccountStore {
        throw std::runtime_error("DIR/accounts line 2: expected NAME LOGIN");
    });
    reloader.request();
    ASSERT_TRUE(reloader.wait_finished(10s));
    auto outcome = reloader.take_finished();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->store);
    ASSERT_TRUE(outcome->error);
    try {
        std::rethrow_exception(outcome->error);
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "DIR/accounts line 2: expected NAME LOGIN");
    }
    EXPECT_FALSE(reloader.busy());
}

// However many requests come while a reload runs (or waits to be taken),
// one more reload follows it, started when it is taken.
TEST(AccountReloader, RequestsDuringAReloadBecomeOneMore) {
    for (const int extra : {1, 3}) {
        SCOPED_TRACE(extra);
        GatedLoader loader;
        AccountReloader reloader([&] { return loader.load(); });
        reloader.request();
        for (int i = 0; i < extra; ++i) {
            reloader.request();
        }
        loader.permits.release();
        ASSERT_TRUE(reloader.wait_finished(10s));
        reloader.request();  // finished but not yet taken: still the same one more
        auto first = reloader.take_finished();
        ASSERT_TRUE(first && first->store);
        EXPECT_EQ(first->store->account_count(), 1u);
        reloader.retire(std::move(*first->store));  // freed while the next one loads

        EXPECT_TRUE(reloader.busy());
        EXPECT_FALSE(reloader.take_finished());
        loader.permits.release();
        ASSERT_TRUE(reloader.wait_finished(10s));
        auto second = reloader.take_finished();
        ASSERT_TRUE(second && second->store);
        EXPECT_EQ(second->store->account_count(), 2u);
        EXPECT_FALSE(reloader.busy());
        EXPECT_FALSE(reloader.take_finished());
        EXPECT_EQ(loader.loads, 2);
    }
}

// A reloader that goes while its worker is still loading waits for the load
// to end; one never asked for has no thread to stop.
TEST(AccountReloader, GoesAwayDuringALoad) {
    GatedLoader loader;
    {
        AccountReloader reloader([&] { return loader.load(); });
        reloader.request();
        loader.begun.acquire();
        loader.permits.release();
    }
    EXPECT_EQ(loader.loads, 1);
    { AccountReloader unused([&] { return loader.load(); }); }
    EXPECT_EQ(loader.loads, 1);
}

} // namespace
} // namespace ravo::server
