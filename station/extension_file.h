// What the files beside the sync file share (the run file, each station's own file): the
// parsing of their strict text lines, and their whole-file read and write through the Env.
// docs/protocol.md ("Beside the 1.61 layout") gives the rules these serve.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/env.h"

namespace station {

// Decimal digits only, no sign and no leading zero, at most `max`; *out is set only on success.
bool parse_decimal(std::string_view text, uint64_t max, uint64_t* out);
// As parse_decimal, with a '-' allowed before digits other than a lone 0; |value| <= INT64_MAX.
bool parse_signed(std::string_view text, int64_t* out);
// A run's identity: exactly 16 lower-case hex digits.
bool parse_identity(std::string_view text, uint64_t* out);

// The text's lines, each without its LF; nothing when the text does not end with one.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text);
// Exactly `count` words, each non-empty, one blank between two; nothing otherwise.
std::optional<std::vector<std::string_view>> split_words(std::string_view text, size_t count);
// The value of `line` when it is `key`, one blank, and a value.
std::optional<std::string_view> value_of(std::string_view line, std::string_view key);

// Reads the file `name` whole, its cached copy bypassed so that a reader sees its writer's
// latest rename: nothing when it is absent, cannot be read or holds more than `max_bytes`.
// Never writes; the handle is closed before it returns.
std::optional<std::string> read_extension_file(platform::Env& env, const std::string& name,
                                               size_t max_bytes);
// Writes `text` under the name `temp`, flushed and closed, then renamed over `name`, so that a
// reader finds either the old file or the new one. Returns 0, or the code of the step that
// failed; the temporary file is removed then and the old file stays.
platform::Rc write_extension_file(platform::Env& env, const std::string& temp,
                                  const std::string& name, std::string_view text);

}  // namespace station
