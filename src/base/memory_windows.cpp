// The Windows form of the allocator set-up: nothing to set. The system's heap maps blocks of
// half a mebibyte or more one by one and unmaps them when they are freed.
#if defined(_WIN32)
#include "base/memory.h"

namespace zarvek::base {

void SetUpAllocator() {}

}  // namespace zarvek::base
#endif
