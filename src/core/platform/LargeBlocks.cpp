#include "platform/LargeBlocks.h"

#include <malloc.h>

namespace dornave::platform {

void mapLargeBlocksApart() {
#ifdef __GLIBC__
    constexpr int kMappedBytes = 256 * 1024;
    // Fixing the size also keeps malloc from raising it; a failure leaves
    // malloc as it was, which works, only with a higher peak.
    ::mallopt(M_MMAP_THRESHOLD, kMappedBytes);
#endif
}

} // namespace dornave::platform
