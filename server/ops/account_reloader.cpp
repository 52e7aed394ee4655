/*
 * Loads account stores and destroys retired ones on a single worker thread. request() goes through
 * start_load(), which raises load_wanted_ and wakes work(); the worker runs the loader unlocked
 * and leaves an outcome that take_finished() swaps out. running_ and again_ are read and written
 * without mutex_, so the methods that use them must stay on one thread.
 */
#include "server/ops/account_reloader.hpp"

#include <utility>

namespace ravo::server {

AccountReloader::AccountReloader(std::function<AccountStore()> loader) : loader_(std::move(loader)) {}

AccountReloader::~AccountReloader() {
    {
        // Set under the lock so that the worker cannot test its wait condition, miss the change
        // and then sleep through the notification.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void AccountReloader::request() {
    if (running_) {
        again_ = true;
        return;
    }
    start_load();
}

void AccountReloader::start_load() {
    running_ = true;
    again_ = false;
    {
        const std::lock_guard lock(mutex_);
        load_wanted_ = true;
    }
    if (!worker_.joinable()) {
        worker_ = std::thread([this] { work(); });
    }
    wake_.notify_one();
}

std::optional<AccountReloader::Outcome> AccountReloader::take_finished() {
    if (!running_) {
        return std::nullopt;
    }
    std::optional<Outcome> outcome;
    {
        const std::lock_guard lock(mutex_);
        if (!outcome_) {
            return std::nullopt;
        }
        outcome.swap(outcome_);
    }
    running_ = false;
    // running_ is cleared first because start_load() sets it again: with a request pending, busy()
    // stays true after this call.
    if (again_) {
        start_load();
    }
    return outcome;
}

void AccountReloader::retire(AccountStore store) {
    {
        const std::lock_guard lock(mutex_);
        retired_.push_back(std::move(store));
    }
    if (!worker_.joinable()) {
        worker_ = std::thread([this] { work(); });
    }
    wake_.notify_one();
}

bool AccountReloader::wait_finished(std::chrono::milliseconds limit) {
    if (!running_) {
        return false;
    }
    std::unique_lock lock(mutex_);
    return finished_.wait_for(lock, limit, [this] { return outcome_.has_value(); });
}

void AccountReloader::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || load_wanted_ || !retired_.empty(); });
        // Comes before the stop test, so stores retired before destruction are still freed here,
        // and ahead of a wanted load, whose flag survives the continue.
        if (!retired_.empty()) {
            std::vector<AccountStore> retired = std::move(retired_);
            retired_.clear();
            lock.unlock();
            retired.clear();  // a few big blocks, each unmapped at once (main.cpp)
            lock.lock();
            continue;
        }
        if (stopping_) {
            return;
        }
        load_wanted_ = false;
        lock.unlock();
        Outcome outcome;
        try {
            outcome.store = loader_();
        } catch (...) {
            // Carried to the game loop, which reports it or lets it end
            // the program as it did when it read the files itself.
            outcome.error = std::current_exception();
        }
        lock.lock();
        outcome_ = std::move(outcome);
        finished_.notify_all();
    }
}

} // namespace ravo::server
