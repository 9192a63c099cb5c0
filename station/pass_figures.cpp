// The figures of a pass beyond its aggregate: see pass_figures.h.
#include "station/pass_figures.h"

#include <algorithm>
#include <cmath>

namespace station {
namespace {

// Arithmetic on the times in double: they come from other stations' files, so no sum of them may
// overflow, and nanoseconds of any real run are far below 2^53, where double is exact.
struct Span {
  double start;
  double end;
};

// The span of station `i`'s own time line in which station `j` certainly read, whatever moment
// within their error bars each of them saw the go signal at: j may have started as late as its
// bar allows, and i's instant may lie as late as its own bar allows.
Span certain_reading(const ReadingTimes& i, const ReadingTimes& j) {
  return {static_cast<double>(j.reading_start_ns) + static_cast<double>(j.go_late_ns),
          static_cast<double>(j.reading_end_ns) - static_cast<double>(i.go_late_ns)};
}

// Tenths of a percent of station `index`'s window inside every other station's certain reading,
// rounded down, so that only a window covered in full gives 1000.
int64_t share_tenths(const std::vector<ReadingTimes>& all, size_t index) {
  const ReadingTimes& own = all[index];
  Span covered{static_cast<double>(own.window_start_ns), static_cast<double>(own.window_end_ns)};
  const double length = covered.end - covered.start;
  for (size_t j = 0; j < all.size(); ++j) {
    if (j == index) continue;
    const Span other = certain_reading(own, all[j]);
    covered.start = std::max(covered.start, other.start);
    covered.end = std::min(covered.end, other.end);
  }
  const double inside = covered.end - covered.start;
  if (inside >= length) return 1000;  // also an empty window that lies inside
  if (inside <= 0) return 0;
  return std::clamp<int64_t>(static_cast<int64_t>(std::floor(inside * 1000 / length)), 0, 999);
}

}  // namespace

Spread spread_of(const std::vector<std::optional<int64_t>>& slots_milli) {
  Spread s;
  double sum = 0, sum_of_squares = 0;
  int n = 0;
  for (const std::optional<int64_t>& slot : slots_milli) {
    if (!slot) continue;
    s.min_milli = std::min(s.min_milli.value_or(*slot), *slot);
    s.max_milli = std::max(s.max_milli.value_or(*slot), *slot);
    const double x = static_cast<double>(*slot);
    sum += x;
    sum_of_squares += x * x;
    ++n;
  }
  if (sum_of_squares > 0) s.jain = sum * sum / (n * sum_of_squares);
  return s;
}

std::optional<CommonWindow> common_window(const std::vector<std::optional<ReadingTimes>>& times) {
  std::vector<ReadingTimes> all;
  for (const std::optional<ReadingTimes>& t : times) {
    if (!t) return std::nullopt;
    all.push_back(*t);
  }
  CommonWindow w;
  for (size_t i = 0; i < all.size(); ++i) {
    w.share_tenths.push_back(share_tenths(all, i));
    w.percent_tenths = std::min(w.percent_tenths, w.share_tenths.back());
    if (w.share_tenths.back() < 1000) w.outside.push_back(static_cast<uint16_t>(i + 1));
  }
  return w;
}

}  // namespace station
