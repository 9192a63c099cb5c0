// Scripted key presses: see keys_fake.h.
#include "platform/keys/keys_fake.h"

namespace platform {

void ScriptedKeys::push(std::string_view keys) {
  // The cast keeps bytes from 0x80 up positive: where char is signed, '\xff' would otherwise queue
  // as -1, the end-of-input code.
  for (char ch : keys) queue_.push_back(static_cast<unsigned char>(ch));
}

bool ScriptedKeys::key_available() {
  ++peeks;
  return !queue_.empty();
}

int ScriptedKeys::read_key() {
  ++reads;
  if (queue_.empty()) return -1;
  const int code = queue_.front();
  queue_.pop_front();
  return code;
}

}  // namespace platform
