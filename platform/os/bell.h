// The audible part of a beep. There is no PC speaker to drive, so the POSIX Env's beep keeps
// the tone's length as a pause and rings this bell once at the start of each tune. The console
// installs the bell in terminal mode; without one (plain mode, tests) a beep is silent.
#pragma once

namespace platform {

using BellFn = void (*)();

// Installs `bell` (null: silent). Called once at start-up, before any beep.
void set_bell(BellFn bell);
// Rings the installed bell, if any.
void ring_bell();

}  // namespace platform
