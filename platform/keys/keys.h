// Single key presses: a test whether a key press waits, and a key read.
#pragma once

namespace platform {

class Keys {
 public:
  virtual ~Keys() = default;
  // True while a key press waits; consumes nothing. False at end of input.
  virtual bool key_available() = 0;
  // Waits for one key press and returns its code. On a terminal the bytes of one escape
  // sequence are one key press, with the one code 0xE0 (no second code follows, so one press
  // answers one key wait); from a pipe every byte is one. At end of input it returns -1
  // at once, so that no run can hang on a prompt that nobody can answer.
  virtual int read_key() = 0;
};

}  // namespace platform
