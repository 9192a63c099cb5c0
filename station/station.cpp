// The one way a stage gives up: see station.h.
#include "station/station.h"

namespace station {

Ending fail(Station& station, std::string_view message) {
  say_leaving(station, Leaving::kFailure);  // first: the others need not wait for the key
  station.screen.print(message);
  station.keys.read_key();
  return Ending{kExitFailure, std::string(message)};
}

}  // namespace station
