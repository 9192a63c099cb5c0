// Page-aligned memory for the transfer buffer (O_DIRECT needs it).
#include <cstdlib>

#include "platform/os/env.h"

namespace platform {

void PageBuffer::Free::operator()(uint8_t* p) const { std::free(p); }

}  // namespace platform
