// Console: see console.h.
#include "platform/screen/console.h"
