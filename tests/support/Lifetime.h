#pragma once

#include <memory>
#include <utility>

namespace hubtest {

// Counts live instances, so a test can prove that stopping destroyed an operation's frame.
struct Lifetime {
    explicit Lifetime(std::shared_ptr<int> counter) : counter_(std::move(counter)) { ++*counter_; }
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;
    ~Lifetime() { --*counter_; }

private:
    std::shared_ptr<int> counter_;
};

} // namespace hubtest
