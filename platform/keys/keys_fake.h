// Scripted key presses for tests: a queue that the code under test drains. Built into the
// test-only library platform_keys_testing, so that no program holds it.
#pragma once

#include <cstddef>
#include <deque>
#include <string_view>

#include "platform/keys/keys.h"

namespace platform {

class ScriptedKeys : public Keys {
 public:
  ScriptedKeys() = default;
  // Each character of `keys` is one key press.
  explicit ScriptedKeys(std::string_view keys) { push(keys); }

  void push(int code) { queue_.push_back(code); }
  void push(std::string_view keys);

  // True while the queue holds a press; consumes nothing.
  bool key_available() override;
  // The next press; -1 at once when the script is used up (end of input).
  int read_key() override;

  size_t remaining() const { return queue_.size(); }
  int peeks = 0;  // key_available calls so far
  int reads = 0;  // read_key calls so far, the ones at end of input included

 private:
  std::deque<int> queue_;
};

}  // namespace platform
