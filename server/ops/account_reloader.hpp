#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "server/ops/account_store.hpp"

namespace ravo::server {

// Reads the accounts and tokens on a thread of its own, so that a big data
// directory does not stop the game loop, and frees a store that is no
// longer in use there too. Everything but the worker's own loop is called
// from one thread (the game loop), which takes a finished store at a tick
// boundary and keeps the old one in use until then.
//
// A request while a reload runs is not lost and does not queue up: however
// many come, one more reload starts once the running one has been taken, so
// the last change of the files is always read.
class AccountReloader {
public:
    // What a reload yields: the new store, or the error that stopped it
    // (the loader's own exception, rethrown by the caller as it sees fit).
    struct Outcome {
        std::optional<AccountStore> store;
        std::exception_ptr error;
    };

    // `loader` runs on the worker thread, which starts with the first
    // request.
    explicit AccountReloader(std::function<AccountStore()> loader);
    // Waits for a reload that is running to end, then stops the worker.
    ~AccountReloader();
    AccountReloader(const AccountReloader&) = delete;
    AccountReloader& operator=(const AccountReloader&) = delete;

    // Starts a reload, or when one is running, asks for one more after it.
    void request();
    // The outcome of a reload that has ended since the last call, if any
    // (starting the one asked for meanwhile). Does not wait.
    std::optional<Outcome> take_finished();
    // Frees `store` on the worker thread.
    void retire(AccountStore store);

    // Whether a reload has been started and not yet taken.
    bool busy() const { return running_; }
    // Waits up to `limit` for the running reload to end; whether it has.
    // For a caller that must have the outcome now (tests, above all).
    bool wait_finished(std::chrono::milliseconds limit);

private:
    void start_load();
    void work();

    std::function<AccountStore()> loader_;
    // The game loop's own state.
    bool running_ = false;  // a load was started and its outcome not yet taken
    bool again_ = false;    // one more load is wanted after it

    // Shared with the worker, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;      // work for the worker
    std::condition_variable finished_;  // an outcome is ready
    bool load_wanted_ = false;
    bool stopping_ = false;
    std::optional<Outcome> outcome_;
    std::vector<AccountStore> retired_;
    std::thread worker_;
};

} // namespace ravo::server
