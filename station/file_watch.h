// The other stations' own files as one station sees them: one listing of the directory per look,
// and a read of only the files that it shows new or changed (a station file is replaced whole by
// a rename, so its identity, time or size moves at every write). The watch on departures and the
// file barrier look through it, so that a look at N stations costs one listing and the files
// written since the last look, not N reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/os/env.h"
#include "station/station_file.h"

namespace station {

// The number of station file `name` ("TALVORIX.S0A" gives 10), or 0 for any other name.
uint16_t station_number_of(std::string_view name);

class FileWatch {
 public:
  // Every this many looks each file is read again whatever the listing says: a listing without
  // file identities (Windows) that shows a replaced file with the size and time of the one
  // before can only delay what the look sees.
  static constexpr uint32_t kFullLookEvery = 8;

  // One look at the files of stations 1 to `count`: the listing, then a read of each listed
  // file whose entry differs from the last look's, the reads at once (Env::for_each_at_once).
  // A name the listing no longer shows has no file. Where the listing fails, every file is
  // read, as a look without one would.
  void look(platform::Env& env, uint16_t count);
  // A look at the files of stations `numbers` alone, read at once, without a listing: for a
  // wait that knows which files it still waits for. The next look through the listing reads
  // them again.
  void read_now(platform::Env& env, const std::vector<uint16_t>& numbers);
  // Station `number`'s file as the last look found it; nothing when it had none or no data.
  const std::optional<StationFile>& file(uint16_t number) const;

  // For the measurements: the files read and the listings made so far.
  uint64_t reads() const { return reads_; }
  uint64_t listings() const { return listings_; }

 private:
  // Reads the files of `numbers` (each with its entry in seen_) at once.
  void read_listed(platform::Env& env, const std::vector<uint16_t>& numbers);

  struct Seen {
    bool listed = false;
    platform::DirEntry entry;
    std::optional<StationFile> file;
  };
  std::vector<Seen> seen_;  // by station number - 1
  uint32_t looks_ = 0;
  uint64_t reads_ = 0, listings_ = 0;
  std::vector<platform::DirEntry> entries_;  // the listing, kept to reuse its memory
  std::vector<uint16_t> to_read_;            // the numbers whose files a look reads
};

}  // namespace station
