// Registration by claims: a joining station takes a station number by creating its claim, a
// directory TALVORIX.Knn (an exclusive create on every drive the lock works on), and whoever
// holds the lock next confirms every claim that follows the header's count at once, in the
// register TALVORIX.REG and then in the header. So stations started together queue on no lock,
// while the header's station_count stays the number of stations registered, dense and unique,
// as a 1.61 station reads it. docs/protocol.md ("Registration by claims") has the long form and
// why it is safe beside a 1.61 station.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/env.h"

namespace station {

inline constexpr size_t kRegisterMaxBytes = 2048;
// Claims carry two base-36 digits, as the station files do: station numbers 2 to 1295. Beyond
// that a station registers under the lock alone.
inline constexpr uint16_t kHighestClaim = 1295;

// "TALVORIX.Knn", nn the station number in two upper-case base-36 digits; "" outside 2 to 1295.
std::string claim_name(uint16_t station_number);

// The register: the run it belongs to, and the station numbers that a holder of the lock
// confirmed through claims, as ascending ranges that neither overlap nor touch. Any number up
// to the header's count that it does not list was taken under the lock the 1.61 way (or is the
// coordinator's, 1).
struct Register {
  uint64_t run = 0;
  std::vector<std::pair<uint16_t, uint16_t>> claimed;  // first, last

  bool lists(uint16_t station_number) const;
  // Adds first to last (first <= last), merged with the ranges it touches.
  void add(uint16_t first, uint16_t last);
  // Forgets every number above `count`: a confirmation whose header write never happened.
  void drop_above(uint16_t count);
};

// Three LF-ended lines: "TALVORIX REGISTER 1", "run <16 hex>", "claimed <a-b> ..." (or
// "claimed none").
std::string encode_register(const Register& r);
// Nothing for anything but exactly that layout: ranges out of order, overlapping or touching,
// numbers outside 2 to 1295, a leading zero, over kRegisterMaxBytes.
std::optional<Register> decode_register(std::string_view text);
std::optional<Register> read_register(platform::Env& env);
// Whole, under the temporary name and renamed over the register (see write_extension_file).
platform::Rc write_register(platform::Env& env, const Register& r);

// Claims the first free station number above `count` (the header's station count as the
// station read it): tries the claims one after another until a create succeeds, which only one
// station can. Returns the number, or 0 when none could be had: the names ran out, or a create
// failed for another reason than an existing name (*rc is then its code).
uint16_t make_claim(platform::Env& env, uint16_t count, platform::Rc* rc);

// How many claims stand one after another from station number count + 1 (at most up to 1295).
uint16_t claims_after(platform::Env& env, uint16_t count);

// Removes the claims from station number 2 up to `through`, and on past it until
// kClaimRemovalMisses names in a row hold none: the claims that were never confirmed (stations
// refused at the start key, or killed) lie above the count, with gaps where others gave theirs
// back.
inline constexpr uint32_t kClaimRemovalMisses = 32;
void remove_claims(platform::Env& env, uint16_t through);
// The end of a complete run: the claims as above, and the register.
void remove_registration_files(platform::Env& env, uint16_t through);

}  // namespace station
