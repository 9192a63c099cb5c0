// The test's parameters: see parameters.h.
#include "station/parameters.h"

#include "station/text.h"

namespace station {
namespace {

// Turns the positional numbers of the command line into a consistent set of test parameters, and
// tests values of the same kind that come from a shared file. On the command line a bad number is
// corrected and reported, not refused; for values from a file the answer is only yes or no. The
// checks must run in the order time, sizes, step, because the step's limits are computed from the
// corrected sizes. No state is kept between calls.
const char kStepFault[] =
    "File step must be between (EndSize-StartSize+1)/512 and (EndSize-StartSize+1).\n";

std::string used_size(const char* format, int32_t value) {
  return cformat(format, static_cast<unsigned long>(value));
}

// The cast turns values from 2^31 up into negative ones, so 4294967295 becomes -1 and falls to the
// lower-bound checks.
int32_t as_size(std::string_view text) { return static_cast<int32_t>(convert_number(text)); }

void check_test_time(std::span<const std::string> args, TestParameters* p,
                     std::vector<Correction>* out) {
  if (args.size() < 2) return;
  // Cut to 16 bits before the comparison, so -5 becomes 65531 and passes without a correction.
  auto seconds = static_cast<uint16_t>(convert_number(args[1]));
  p->test_seconds = seconds;
  if (seconds >= 12) return;
  p->test_seconds = 12;
  out->push_back({"Test Time Seconds must be 12 or larger.\n",
                  cformat("Using minimum of %u.  Hit any key to continue...\n", 12u)});
}

void check_sizes(std::span<const std::string> args, TestParameters* p,
                 std::vector<Correction>* out) {
  if (args.size() >= 3) {
    p->start_size = as_size(args[2]);
    // A start size that is too large also becomes 1, not 65535.
    if (p->start_size < 1 || p->start_size > 65535) {
      p->start_size = 1;
      out->push_back({"Start Size must be greater than 0.\n",
                      used_size("Using %lu as Start Size.  Hit any key to continue...\n", 1)});
    }
  }
  if (args.size() >= 4) {
    p->stop_size = as_size(args[3]);
    // Below the start size now, so that the stop-size check below corrects it with its message.
    if (p->stop_size > 65535) p->stop_size = 0;
  }
  // Runs without a stop argument too: a start size of 5000 lies above the default 4096, so the
  // stop size is raised to 5000.
  if (p->stop_size < p->start_size) {
    p->stop_size = p->start_size;
    out->push_back(
        {"End Size must be greater than or equal to Start Size.\n",
         used_size("Using %lu as End Size.  Hit any key to continue...\n", p->stop_size)});
  }
}

void check_step(std::span<const std::string> args, TestParameters* p,
                std::vector<Correction>* out) {
  const int32_t range = p->stop_size - p->start_size + 1;  // 1..65535 after the size checks
  p->step_size = range / 128 == 0 ? 1 : range / 128;
  if (args.size() >= 5) p->step_size = as_size(args[4]);
  // Keeps a run to at most 1023 passes, reached at a range of 1023, where the division gives 1.
  const int32_t minimum = range / 512;
  // The second condition matters for ranges below 512, where the minimum is 0 and a step of 0
  // would otherwise pass.
  if (p->step_size < minimum || p->step_size < 1) {
    p->step_size = minimum == 0 ? 1 : minimum;
    out->push_back({kStepFault, used_size("Using minimum of %lu.  Hit any key to continue...\n",
                                          p->step_size)});
  }
  // The minimum never exceeds the range, so one call makes at most one of the two step
  // corrections.
  if (p->step_size > range) {
    p->step_size = range;
    out->push_back({kStepFault, used_size("Using maximum of %lu.  Hit any key to continue...\n",
                                          p->step_size)});
  }
}

}  // namespace

uint32_t convert_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint32_t value = 0;  // unsigned: the accumulation wraps modulo 2^32 by definition
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  }
  // Unsigned subtraction wraps: 5 becomes 4294967291, which as_size reads back as -5.
  return negative ? 0u - value : value;
}

std::vector<Correction> check_parameters(std::span<const std::string> arguments,
                                         TestParameters* params) {
  *params = TestParameters{};
  params->test_seconds = 12;
  params->start_size = 1;
  params->stop_size = 4096;
  std::vector<Correction> out;
  check_test_time(arguments, params, &out);
  check_sizes(arguments, params, &out);
  check_step(arguments, params, &out);
  return out;
}

// The seed must not be 0, since xorshift would then stay at 0 for good. A shorter span gets the
// beginning of the same pattern.
void fill_test_pattern(std::span<uint8_t> bytes) {
  uint32_t state = 0x2545F491u;  // xorshift32, fixed seed: the same file on every run
  for (uint8_t& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<uint8_t>(state >> 24);
  }
}

std::string bad_header_message(const SyncHeader& h) {
  return cformat(
      "\nTALVORIX.SYN holds values no coordinator writes, this station does not join:"
      "\nstart %d, stop %d, step %d, stations %u.",
      h.start_size, h.stop_size, h.step_size, static_cast<unsigned>(h.station_count));
}

bool valid_parameters(int32_t start_size, int32_t stop_size, int32_t step_size,
                      uint16_t station_count) {
  if (start_size < 1 || start_size > stop_size || stop_size > 65535) return false;
  // The line above has bounded both sizes, so this subtraction cannot overflow.
  if (step_size < 1 || step_size > stop_size - start_size + 1) return false;
  return station_count >= 1 && station_count < 65535;
}

bool valid_test_seconds(uint16_t test_seconds) { return test_seconds >= 12; }

std::vector<uint16_t> pass_sizes(const TestParameters& p) {
  std::vector<uint16_t> sizes;
  // Needs a step of at least 1 to end. The size is signed 32 bits so that it can drop below zero:
  // 100 by 64 gives 100 and 36, then -28 stops the loop.
  for (int32_t size = p.stop_size; p.start_size <= size && size <= 65535; size -= p.step_size) {
    sizes.push_back(static_cast<uint16_t>(size));
  }
  return sizes;
}

}  // namespace station
