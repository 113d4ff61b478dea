#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace testsupport {

// The text of the std::runtime_error the action throws, "" when it throws none; another
// exception is reported as such.
inline std::string runtimeErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not a runtime_error: ") + e.what();
    }
    return "";
}

// runtimeErrorOf on a thread of its own, waited for at most ten seconds: an open that blocks
// fails the test instead of hanging it. Nothing can free a thread blocked on a FIFO without a
// writer, so the process then ends at once with a failure.
inline std::string runtimeErrorWithin(const std::function<void()>& action) {
    auto task = std::make_shared<std::packaged_task<std::string()>>(
        [action] { return runtimeErrorOf(action); });
    std::future<std::string> result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the action blocked";
        std::fprintf(stderr, "the action blocked: giving up\n");
        std::_Exit(1);
    }
    return result.get();
}

} // namespace testsupport
