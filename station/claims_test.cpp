// Tests of the claims and the register: the register's text both ways, its ranges, and the
// claims on the in-memory Env.
#include "station/claims.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/os/env_fake.h"
#include "station/names.h"

namespace station {
namespace {

using Ranges = std::vector<std::pair<uint16_t, uint16_t>>;

TEST(Register, TextBothWaysAndWhatIsNoData) {
  Register r{0x00c0ffee12345678u, {{2, 40}, {42, 1295}}, 7, 41};
  const std::string text = encode_register(r);
  EXPECT_EQ(text, "TALVORIX REGISTER 2\nrun 00c0ffee12345678\nhold 7 41\nclaimed 2-40 42-1295\n");
  std::optional<Register> back = decode_register(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->run, r.run);
  EXPECT_EQ(back->claimed, r.claimed);
  EXPECT_EQ(back->hold, 7);
  EXPECT_EQ(back->base, 41);
  back = decode_register("TALVORIX REGISTER 2\nrun 00c0ffee12345678\nhold 0 1\nclaimed none\n");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->claimed.empty());

  const char* const refused[] = {
      "TALVORIX REGISTER 1\nrun 00c0ffee12345678\nclaimed none\n",          // the build before's
      "TALVORIX REGISTER 2\nrun 00c0ffee12345678\nhold 0 1\nclaimed none",  // no last LF
      "TALVORIX REGISTER 2\nrun 00C0FFEE12345678\nhold 0 1\nclaimed none\n",
      "TALVORIX REGISTER 2\nrun 00c0ffee12345678\nhold 0 1\nclaimed\n",
      "TALVORIX REGISTER 2\nrun 00c0ffee12345678\nhold 0 1\nclaimed 1-4\n",     // 1 claims nothing
      "TALVORIX REGISTER 2\nrun 00c0ffee12345678\nhold 0 1\nclaimed 2-1296\n",  // beyond the names
      "TALVORIX REGISTER 2\nrun 00c0ffee12345678\nhold 0 1\nclaimed 5-3\n",
      "TALVORIX REGISTER 2\nrun 00c0ffee12345678\nhold 0 1\nclaimed 2-5 5-7\n",  // overlapping
      "TALVORIX REGISTER 2\nrun 00c0ffee12345678\nhold 0 1\nclaimed 2-5 6-7\n",  // touching
      "TALVORIX REGISTER 2\nrun 00c0ffee12345678\nhold 0 1\nclaimed 6-7 2-3\n",
      "TALVORIX REGISTER 2\nrun 00c0ffee12345678\nhold 0 1\nclaimed 02-3\n",
      "TALVORIX REGISTER 2\nrun 00c0ffee12345678\nhold 0 1\nclaimed 2-3  5-6\n",
      "TALVORIX REGISTER 2\nrun 00c0ffee12345678\nhold 0 1\nclaimed 2-3\nmore 1\n",
      "TALVORIX REGISTER 2\r\nrun 00c0ffee12345678\r\nhold 0 1\r\nclaimed none\r\n",
      "TALVORIX REGISTER 2\nrun 00c0ffee12345678\nclaimed none\n",            // no hold
      "TALVORIX REGISTER 2\nrun 00c0ffee12345678\nhold 0 0\nclaimed none\n",  // base 0
      "TALVORIX REGISTER 2\nrun 00c0ffee12345678\nhold 0\nclaimed none\n",
      "TALVORIX REGISTER 2\nrun 00c0ffee12345678\nhold 65536 1\nclaimed none\n",
  };
  for (const char* text : refused) EXPECT_FALSE(decode_register(text)) << text;
}

TEST(Register, AddMergesAndDropForgetsWhatTheHeaderNeverCounted) {
  Register r;
  r.add(5, 7);
  r.add(2, 3);
  EXPECT_EQ(r.claimed, (Ranges{{2, 3}, {5, 7}}));
  r.add(4, 4);  // touches both
  EXPECT_EQ(r.claimed, (Ranges{{2, 7}}));
  r.add(10, 12);
  EXPECT_TRUE(r.lists(2) && r.lists(7) && r.lists(11));
  EXPECT_FALSE(r.lists(1) || r.lists(8) || r.lists(13));
  r.drop_above(10);
  EXPECT_EQ(r.claimed, (Ranges{{2, 7}, {10, 10}}));
  r.drop_above(8);
  EXPECT_EQ(r.claimed, (Ranges{{2, 7}}));
}

TEST(Claims, TakeTheFirstFreeNameAboveTheCount) {
  platform::FakeEnv env;
  EXPECT_EQ(claim_name(2), "TALVORIX.K02");
  EXPECT_EQ(claim_name(1295), "TALVORIX.KZZ");
  EXPECT_EQ(claim_name(1), "");
  EXPECT_EQ(claim_name(1296), "");

  platform::Rc rc = -1;
  env.plant_dir(claim_name(3));       // another station's claim
  env.plant_file(claim_name(4), {});  // a file of that name: no claim, and never one
  EXPECT_EQ(make_claim(env, 2, &rc), 5);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(env.calls, (std::vector<std::string>{"mkdir TALVORIX.K03", "inspect TALVORIX.K03",
                                                 "mkdir TALVORIX.K04", "mkdir TALVORIX.K05"}));

  // A create that fails where nothing stands: no name would do better.
  platform::FakeEnv refusing;
  refusing.fail("mkdir", EROFS, 5);
  EXPECT_EQ(make_claim(refusing, 1, &rc), 0);
  EXPECT_EQ(rc, EROFS);
  EXPECT_EQ(refusing.count_calls("mkdir TALVORIX.K02"), 1);
  EXPECT_EQ(refusing.calls_starting("mkdir").size(), 1u);

  // The last names: none left above 1295.
  platform::FakeEnv full;
  full.plant_dir(claim_name(1295));
  EXPECT_EQ(make_claim(full, 1294, &rc), 0);
  EXPECT_EQ(make_claim(full, 1295, &rc), 0);
}

// What a holder confirms: the claims from the count on, the first number that holds none (the
// holder's own), the claims after it. A withdrawn claim is none, and neither is a file. The
// withdrawals come from one listing, before any claim is looked at; a listing that fails leaves
// none to confirm.
TEST(Claims, AHolderFillsTheFirstGapAndConfirmsTheClaimsAroundIt) {
  struct Case {
    const char* name;
    std::vector<uint16_t> claims;
    std::vector<uint16_t> withdrawn;
    uint16_t own;
    uint16_t last;
  };
  const Case cases[] = {
      {"no claims", {}, {}, 3, 3},
      {"claims from the count on", {3, 4, 5}, {}, 6, 6},
      {"a gap, then more claims up to the next gap", {3, 5, 6, 8}, {}, 4, 6},
      {"its own withdrawn claim is the gap", {3, 4, 5}, {3}, 3, 5},
      {"a withdrawn claim of a killed holder in the middle", {3, 4, 5, 6}, {4}, 4, 6},
      {"two withdrawn: the second ends the confirmation", {3, 4, 5, 6}, {3, 5}, 3, 4},
      {"a withdrawal with no claim is no claim either", {4}, {3}, 3, 4},
  };
  for (const Case& c : cases) {
    platform::FakeEnv env;
    for (uint16_t n : c.claims) env.plant_dir(claim_name(n));
    for (uint16_t n : c.withdrawn) env.plant_file(withdrawal_name(n), {});
    const Confirmation plan = plan_confirmation(env, 2);
    EXPECT_EQ(plan.own, c.own) << c.name;
    EXPECT_EQ(plan.last, c.last) << c.name;
  }
  platform::FakeEnv env;
  env.plant_file(claim_name(3), {});
  env.plant_dir(claim_name(4));
  env.plant_dir(claim_name(6));
  env.plant_file(withdrawal_name(6), {});
  env.plant_file("TALVORIX.W", {});  // no withdrawal's name
  EXPECT_EQ(plan_confirmation(env, 2).own, 3) << "a file of a claim's name";
  EXPECT_EQ(plan_confirmation(env, 2).last, 4);
  env.calls.clear();
  EXPECT_EQ(plan_confirmation(env, 4).own, 5);
  EXPECT_EQ(env.calls, (std::vector<std::string>{"list TALVORIX.W", "inspect TALVORIX.K05"}))
      << "6 is withdrawn: no look at its claim";
  env.fail("list", EIO);
  const Confirmation blind = plan_confirmation(env, 3);
  EXPECT_EQ(blind.own, 4);
  EXPECT_EQ(blind.last, 4);
  // The last names: a holder above them takes the number after the count, as the 1.61 way.
  platform::FakeEnv full;
  full.plant_dir(claim_name(1295));
  EXPECT_EQ(plan_confirmation(full, 1294).own, 1296);
  EXPECT_EQ(plan_confirmation(full, 1294).last, 1296);
}

// A withdrawal is made once: a second one finds it in place; where the create fails on a drive
// that refuses it, the claim is not withdrawn.
TEST(Claims, Withdrawal) {
  platform::FakeEnv env;
  EXPECT_EQ(withdrawal_name(2), "TALVORIX.W02");
  EXPECT_EQ(withdrawal_name(1295), "TALVORIX.WZZ");
  EXPECT_EQ(withdraw_claim(env, 3), 0);
  EXPECT_EQ(withdraw_claim(env, 3), 0);
  EXPECT_TRUE(env.file_exists(withdrawal_name(3)));
  platform::FakeEnv refusing;
  refusing.fail("open", EROFS, 1);
  EXPECT_EQ(withdraw_claim(refusing, 3), EROFS);
}

TEST(Claims, RemovalGoesPastTheCountWhileItFindsClaims) {
  platform::FakeEnv env;
  // 4 was a 1.61 station's number; above the count of 5, claims never confirmed, with gaps.
  const auto far = static_cast<uint16_t>(9 + kClaimRemovalMisses);
  // A withdrawal whose claim went: the run of misses starts again after it.
  const auto withdrawn_only = static_cast<uint16_t>(far + kClaimRemovalMisses);
  const auto beyond = static_cast<uint16_t>(withdrawn_only + 1 + kClaimRemovalMisses);
  for (uint16_t n : std::vector<uint16_t>{2, 3, 5, 6, 7, 9, far, beyond}) {
    env.plant_dir(claim_name(n));
  }
  env.plant_file(withdrawal_name(7), {});
  env.plant_file(withdrawal_name(withdrawn_only), {});
  env.plant_file(kRegisterFileName, {'x'});
  remove_registration_files(env, 5);
  for (uint16_t n : std::vector<uint16_t>{2, 3, 5, 6, 7, 9, far}) {
    EXPECT_FALSE(env.dir_exists(claim_name(n))) << n;
  }
  EXPECT_FALSE(env.file_exists(withdrawal_name(7)));
  EXPECT_FALSE(env.file_exists(withdrawal_name(withdrawn_only)));
  EXPECT_TRUE(env.dir_exists(claim_name(beyond))) << "beyond a run of names that hold none";
  EXPECT_FALSE(env.file_exists(kRegisterFileName));
}

}  // namespace
}  // namespace station
