// The one way a stage gives up: see station.h.
#include "station/station.h"

namespace station {

Ending fail(Station& station, std::string_view message) {
  say_leaving(station, Leaving::kFailure);  // first: the others need not wait for the key
  station.screen.print(message);
  return await_stop_key(station, Ending{kExitFailure, std::string(message)});
}

Ending await_stop_key(Station& station, Ending end) {
  if (station.at_stop) {
    // Once only: a stop inside the hook's own work must not call it again.
    const std::function<void(const Ending&)> at_stop = std::move(station.at_stop);
    station.at_stop = nullptr;
    at_stop(end);
  }
  station.keys.read_key();
  return end;
}

}  // namespace station
