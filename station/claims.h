// Registration by claims: a joining station takes a station number by creating its claim, a
// directory TALVORIX.Knn (an exclusive create on every drive the lock works on), and whoever
// holds the lock next confirms every claim that follows the header's count at once, in the
// register TALVORIX.REG and then in the header. So stations started together queue on no lock,
// while the header's station_count stays the number of stations registered, dense and unique,
// as a 1.61 station reads it. A claimant withdraws its claim (the file TALVORIX.Wnn beside
// it) before it tries for the lock itself, so that no holder of the lock has a claim that a later
// holder could confirm: one killed in its hold is never counted. docs/protocol.md
// ("Registration by claims") has the long form and why it is safe beside a 1.61 station.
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
// "TALVORIX.Wnn": the mark of a withdrawn claim, an empty file made by the claim's owner alone.
// The claim's name stays taken, so that no other station can claim that number while its owner
// may still find it confirmed; no holder that lists the mark confirms the claim.
std::string withdrawal_name(uint16_t station_number);

// The register: the run it belongs to, and the station numbers that a holder of the lock
// confirmed through claims, as ascending ranges that neither overlap nor touch. Any number up
// to the header's count that it does not list was taken under the lock the 1.61 way (or is the
// coordinator's, 1).
struct Register {
  uint64_t run = 0;
  std::vector<std::pair<uint16_t, uint16_t>> claimed;  // first, last
  // The hold that wrote it: its mark, which the same hold's header write puts into the header's
  // start_countdown (unused until the first go signal, and kept by every registration that
  // rewrites the header), and the count that hold read. A register whose mark the header does
  // not show is one whose header write never happened: nothing it lists above `base` counts.
  uint16_t hold = 0;
  uint16_t base = 1;

  bool lists(uint16_t station_number) const;
  // Adds first to last (first <= last), merged with the ranges it touches.
  void add(uint16_t first, uint16_t last);
  // Forgets every number above `count`: a confirmation whose header write never happened.
  void drop_above(uint16_t count);
};

// Four LF-ended lines: "TALVORIX REGISTER 2", "run <16 hex>", "hold <mark> <base>", "claimed
// <a-b> ..." (or "claimed none").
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

// Withdraws the claim of `station_number`: 0 (also where it was withdrawn before), or the code
// of the create that failed.
platform::Rc withdraw_claim(platform::Env& env, uint16_t station_number);

// What a holder of the lock confirms, where the header's count is `count`: the claims that
// stand one after another from count + 1, then the first number that holds none (`own`: the
// holder's number, a gap that it fills), then the claims after that up to `last` (own when there
// are none). A claim is an empty directory TALVORIX.Knn whose withdrawal the one listing of the
// withdrawals does not show.
struct Confirmation {
  uint16_t own = 0;
  uint16_t last = 0;
};
Confirmation plan_confirmation(platform::Env& env, uint16_t count);

// Removes the claims and their withdrawals from station number 2 up to `through`, and on past
// it until kClaimRemovalMisses numbers in a row hold neither: the claims that were never
// confirmed (stations refused at the start key, withdrawn ones, killed ones) lie above the
// count, with gaps where holders took the numbers.
inline constexpr uint32_t kClaimRemovalMisses = 32;
void remove_claims(platform::Env& env, uint16_t through);
// The end of a complete run: the claims as above, and the register.
void remove_registration_files(platform::Env& env, uint16_t through);

}  // namespace station
