#pragma once

namespace dornave::platform {

// Has every block of 256 KiB and more mapped from the kernel on its own and
// unmapped when freed, for the rest of the process. By default malloc raises
// that size to the largest such block freed so far (up to 32 MiB): once a
// scan's growing lists have been freed a few times, the lists of positions
// and records made after them come from the arenas, whose freed space the
// paths allocated beside them keep resident. Called once at start-up.
void mapLargeBlocksApart();

} // namespace dornave::platform
