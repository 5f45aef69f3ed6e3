#pragma once

// One piece of work split into parts that run at once, the first on the calling thread.

#include <exception>
#include <thread>
#include <vector>

namespace dornave {

// Runs work(0) ... work(parts - 1) at once, work(0) on this thread and the
// others on a thread each, and returns once all have ended. An exception on
// any of them (memory running out) reaches the caller then: the one of the
// lowest part.
template <class Work>
void inParts(unsigned parts, const Work& work) {
    std::vector<std::exception_ptr> failures(parts);
    {
        std::vector<std::jthread> threads;
        for (unsigned part = 1; part < parts; ++part) {
            threads.emplace_back([&work, &failures, part] {
                try {
                    work(part);
                } catch (...) {
                    failures[part] = std::current_exception();
                }
            });
        }
        try {
            work(0);
        } catch (...) {
            failures[0] = std::current_exception();
        }
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

} // namespace dornave
