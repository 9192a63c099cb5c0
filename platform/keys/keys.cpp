// Key input: see keys.h.
#include "platform/keys/keys.h"
