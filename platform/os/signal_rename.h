// The rename that Env::rename_at_signal arranges and the file that Env::write_at_signal
// arranges, made from the signal handler that ends the process (the console installs it).
#pragma once

namespace platform {

// Renames the arranged file, if any: async-signal-safe (rename(2) and plain reads of buffers
// that are complete before the arrangement is armed), for the handler alone.
void rename_at_signal_now();
// Writes and renames the file that Env::write_at_signal arranged, if any, with the text for
// `sig`: async-signal-safe likewise, for the handler alone.
void write_at_signal_now(int sig);

}  // namespace platform
