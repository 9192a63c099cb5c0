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
  Register r{0x00c0ffee12345678u, {{2, 40}, {42, 1295}}};
  const std::string text = encode_register(r);
  EXPECT_EQ(text, "TALVORIX REGISTER 1\nrun 00c0ffee12345678\nclaimed 2-40 42-1295\n");
  std::optional<Register> back = decode_register(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->run, r.run);
  EXPECT_EQ(back->claimed, r.claimed);
  back = decode_register("TALVORIX REGISTER 1\nrun 00c0ffee12345678\nclaimed none\n");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->claimed.empty());

  const char* const refused[] = {
      "TALVORIX REGISTER 2\nrun 00c0ffee12345678\nclaimed none\n",
      "TALVORIX REGISTER 1\nrun 00c0ffee12345678\nclaimed none",  // no last LF
      "TALVORIX REGISTER 1\nrun 00C0FFEE12345678\nclaimed none\n",
      "TALVORIX REGISTER 1\nrun 00c0ffee12345678\nclaimed\n",
      "TALVORIX REGISTER 1\nrun 00c0ffee12345678\nclaimed 1-4\n",     // station 1 claims nothing
      "TALVORIX REGISTER 1\nrun 00c0ffee12345678\nclaimed 2-1296\n",  // beyond the names
      "TALVORIX REGISTER 1\nrun 00c0ffee12345678\nclaimed 5-3\n",
      "TALVORIX REGISTER 1\nrun 00c0ffee12345678\nclaimed 2-5 5-7\n",  // overlapping
      "TALVORIX REGISTER 1\nrun 00c0ffee12345678\nclaimed 2-5 6-7\n",  // touching: one range
      "TALVORIX REGISTER 1\nrun 00c0ffee12345678\nclaimed 6-7 2-3\n",
      "TALVORIX REGISTER 1\nrun 00c0ffee12345678\nclaimed 02-3\n",
      "TALVORIX REGISTER 1\nrun 00c0ffee12345678\nclaimed 2-3  5-6\n",
      "TALVORIX REGISTER 1\nrun 00c0ffee12345678\nclaimed 2-3\nmore 1\n",
      "TALVORIX REGISTER 1\r\nrun 00c0ffee12345678\r\nclaimed none\r\n",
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
  // The claims one after another from the count on end at the first name that is none.
  EXPECT_EQ(claims_after(env, 2), 1);
  EXPECT_EQ(claims_after(env, 4), 1);
  EXPECT_EQ(claims_after(env, 5), 0);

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

TEST(Claims, RemovalGoesPastTheCountWhileItFindsClaims) {
  platform::FakeEnv env;
  // 4 was a 1.61 station's number; above the count of 5, claims never confirmed, with gaps.
  const auto far = static_cast<uint16_t>(9 + kClaimRemovalMisses);
  const auto beyond = static_cast<uint16_t>(far + 1 + kClaimRemovalMisses);
  for (uint16_t n : std::vector<uint16_t>{2, 3, 5, 6, 7, 9, far, beyond}) {
    env.plant_dir(claim_name(n));
  }
  env.plant_file(kRegisterFileName, {'x'});
  remove_registration_files(env, 5);
  for (uint16_t n : std::vector<uint16_t>{2, 3, 5, 6, 7, 9, far}) {
    EXPECT_FALSE(env.dir_exists(claim_name(n))) << n;
  }
  EXPECT_TRUE(env.dir_exists(claim_name(beyond))) << "beyond a run of names that hold none";
  EXPECT_FALSE(env.file_exists(kRegisterFileName));
}

}  // namespace
}  // namespace station
