#pragma once

// How much of the machine this process may use, and how background work
// makes room for the window.

#include <optional>
#include <string_view>

namespace dornave::platform {

// The processors this process may run on: those of its affinity mask
// (taskset, a container's cpuset), fewer when its cgroup's CPU quota allows
// less (cpu.max, or cpu.cfs_quota_us on the older hierarchy), at least 1.
// std::thread::hardware_concurrency() counts the machine's processors
// however few of them the process may use.
unsigned usableProcessors();

// The processors a cgroup's cpu.max allows ("max 100000" allows any
// number, "150000 100000" two: a part of one counts as one); none when
// there is no limit or the text is not a limit.
std::optional<unsigned> cpuMaxProcessors(std::string_view cpuMax);

// Puts the calling thread below the window's: the kernel runs it only when
// threads of normal priority have what they need. Failure leaves the thread
// as it is.
void lowerThreadPriority();

} // namespace dornave::platform
