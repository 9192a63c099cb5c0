// Report and CSV texts, and the range-checked conversions that keep their numbers right.
#include "station/report.h"

#include <cmath>
#include <limits>

#include "station/text.h"

namespace station::report {

std::string size_text(int32_t size) {
  // Going through uint32_t first keeps a negative size from sign-extending where unsigned long has
  // 64 bits: -1 prints as 4294967295.
  return cformat("  %4lu bytes.", static_cast<unsigned long>(static_cast<uint32_t>(size)));
}

std::string kbps_text(float kbps) { return cformat("  %6.2f KBps.", static_cast<double>(kbps)); }

std::string aggregate_text(float aggregate) {
  return cformat("  %6.2f Aggregate KBps.", static_cast<double>(aggregate));
}

std::string pass_line(int32_t size, float kbps, float aggregate) {
  return size_text(size) + kbps_text(kbps) + aggregate_text(aggregate) + "\r\n";
}

std::string summary_text(float maximum, float average) {
  // The width 4 is only a minimum, which 0.00 just fills; larger values widen the line.
  return cformat("  %#4.2f Maximum KBps.    %#4.2f Average KBps.", static_cast<double>(maximum),
                 static_cast<double>(average));
}

std::string closing_line(float maximum, float average) {
  return summary_text(maximum, average) + cformat("%c%c", 13, 10);
}

float add_slot(float aggregate, int64_t slot_value) {
  // The sum is rounded to float after each slot, so the order of the slots can change its last
  // digits.
  return static_cast<float>(static_cast<double>(aggregate) +
                            static_cast<double>(slot_value) / 1000.0);
}

int64_t truncate_to_i64(double value) {
  // NaN compares false with both limits below, so without this test it would reach the cast.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; every double below it converts without overflow.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  // Strictly less, since -2^63 itself fits in int64_t, while +2^63 is one past the maximum.
  if (value < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

int64_t kbps_milli(float aggregate) {
  // A float times 1000 is exact in double, so only the truncation drops anything: 250.4f, held as
  // 250.39999..., gives 250399.
  return truncate_to_i64(static_cast<double>(aggregate) * 1000.0);
}

std::string csv_header(uint16_t stations) {
  std::string row = "size";
  // The counter is wider than uint16_t, so the loop also ends at 65535 stations.
  for (unsigned i = 1; i <= stations; ++i) row += cformat(",station %u", i);
  return row + ",aggregate\r\n";
}

std::string csv_row(int32_t size, const std::vector<std::optional<int64_t>>& slot_values,
                    std::optional<float> aggregate) {
  std::string row = cformat("%lu", static_cast<unsigned long>(static_cast<uint32_t>(size)));
  for (const std::optional<int64_t>& value : slot_values) {
    // The comma comes before the test for a value, so a missing slot still keeps its column.
    row += ',';
    if (value) row += cformat("%.2f", static_cast<double>(*value) / 1000.0);
  }
  if (!aggregate) return row + ",\r\n";
  return row + cformat(",%.2f\r\n", static_cast<double>(*aggregate));
}

}  // namespace station::report
