#include "store/ScanLibrary.h"

namespace dornave {

ScanLibrary::ScanLibrary() {
    // One thread, jobs in arrival order: the pool's queue is first in, first out.
    pool_.setMaxThreadCount(1);
}

ScanLibrary::~ScanLibrary() {
    pool_.waitForDone();
}

void ScanLibrary::run(std::function<void()> job) {
    pool_.start(std::move(job));
}

void ScanLibrary::waitForDone() {
    pool_.waitForDone();
}

} // namespace dornave
