// Keys read from a file descriptor: standard input of the station. The console picks the mode
// once (terminal or not) and sets the terminal's input mode; this only reads bytes.
#pragma once

#include <memory>

#include "platform/keys/keys.h"

namespace platform {

// The code a key without a character (an arrow, a function key, Alt with a letter) reads as:
// its whole escape sequence is one key press with this one code.
inline constexpr int kExtendedKey = 0xE0;

// Keys from `fd`. With `terminal`, the bytes of one escape sequence (ESC [ ... final, ESC O x,
// ESC x) are one key press, and an ESC with nothing after it within a short while is the
// Escape key (27). Without, every byte is one key press. At end of input (or on a read error)
// key_available is false and read_key returns -1 at once, ever after.
std::unique_ptr<Keys> make_fd_keys(int fd, bool terminal);

}  // namespace platform
