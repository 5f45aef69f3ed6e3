#pragma once

// The store's one serial executor: the writes of saved scans run on it one at
// a time, in the order they were handed over, off the main thread.

#include <QThreadPool>

#include <functional>

namespace dornave {

class ScanLibrary {
public:
    ScanLibrary();
    // Waits for the jobs already handed over.
    ~ScanLibrary();
    ScanLibrary(const ScanLibrary&) = delete;
    ScanLibrary& operator=(const ScanLibrary&) = delete;

    void run(std::function<void()> job);
    // Blocks until every job handed over so far has run.
    void waitForDone();

private:
    QThreadPool pool_;
};

} // namespace dornave
