// The time scale's arithmetic, the same in every Env: the clock runs k times faster and pauses
// last 1/k of their time (TALVORIX_TIME_SCALE).
#pragma once

#include <cmath>
#include <cstdint>

namespace platform {

class TimeScale {
 public:
  // A factor that is not a finite number above 0 stands for 1.
  explicit TimeScale(double k) : k_(std::isfinite(k) && k > 0 ? k : 1.0) {}

  // Elapsed monotonic time as the station's clock shows it.
  int64_t elapsed_ns(int64_t elapsed) const {
    if (k_ == 1.0) return elapsed;
    const double scaled = static_cast<double>(elapsed) * k_;
    return scaled < kLimit ? static_cast<int64_t>(scaled) : static_cast<int64_t>(kLimit);
  }

  // How long a pause of `ms` lasts, rounded up to whole nanoseconds.
  int64_t pause_ns(uint32_t ms) const {
    const double ns = static_cast<double>(ms) * 1e6 / k_;
    return ns < kLimit ? static_cast<int64_t>(std::ceil(ns)) : static_cast<int64_t>(kLimit);
  }

 private:
  static constexpr double kLimit = 4e18;  // far beyond any run's length; guards the conversion
  double k_;
};

}  // namespace platform
