// A station's own file: its names, its text round trip, a table of damaged texts that must read
// as no data, and the whole-file write, read and removal on the in-memory Env.
#include "station/station_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/os/env_fake.h"

namespace station {
namespace {

// A version 3 text with a detail and no leaving line, the base of the exact encoding check and of
// the table of damaged texts. Several values sit right on a limit, so a small change makes the
// text undecodable: 36000 reads of 4096 bytes carry exactly 147456000 bytes, and the request
// equals the size. The window, 8 s to 20 s, lies inside the reading, which ends at 24 s. An edit
// here has to be repeated in example() and in the strings the damage table searches for.
const char kExample[] =
    "TALVORIX STATION 3\n"
    "run 00c0ffee12345678\n"
    "station 37\n"
    "host pc-07\n"
    "os Linux-6.1.0-18-amd64\n"
    "fs fuse.sshfs\n"
    "local elsewhere\n"
    "pass 3 4096\n"
    "kbps_milli 5000000123\n"
    "window 36000 147456000\n"
    "bypass 1\n"
    "request 4096\n"
    "latency_ns 80000 310000 420000 900000 2100000 5000000\n"
    "go_late_ns 111000000\n"
    "reading_ns 120000 24000000000\n"
    "window_ns 8000000000 20000000000\n"
    "overrun_ns 310000\n"
    "phase finishing 3 0\n";

// The same detail as a station of the build before writes it, without the lines it lacks.
const char kExampleV2[] =
    "TALVORIX STATION 2\n"
    "run 00c0ffee12345678\n"
    "station 37\n"
    "host pc-07\n"
    "os Linux-6.1.0-18-amd64\n"
    "fs fuse.sshfs\n"
    "pass 3 4096\n"
    "kbps_milli 5000000123\n"
    "window 36000 147456000\n"
    "bypass 1\n"
    "latency_ns 80000 310000 420000 900000 2100000 5000000\n"
    "go_late_ns 111000000\n"
    "reading_ns 120000 24000000000\n"
    "window_ns 8000000000 20000000000\n"
    "phase finishing 3 0\n";

// Builds the detail that kExample spells out, field by field, so that encoding can be compared
// byte for byte and decoding with operator==. Tests take a copy and change the fields they are
// about. The phase line is not part of it: finishing_file adds that from the pass and the expected
// seconds.
StationDetail example() {
  StationDetail d;
  // The text carries the identity as 16 lower-case hex digits, so the two leading zeros have to
  // survive; the damage table shows 15 digits being refused.
  d.run = 0x00c0ffee12345678u;
  d.station = 37;
  d.host = "pc-07";
  d.os = "Linux-6.1.0-18-amd64";
  d.fs = "fuse.sshfs";
  d.locality = platform::Locality::kElsewhere;
  d.pass = 3;
  d.size = 4096;
  d.kbps_milli = 5000000123;  // past 32 bits: the spare bytes' share is kept
  d.reads = 36000;
  // Exactly what 36000 reads of 4096 bytes carry, 147456000, which is the highest count the
  // decoder takes for them.
  d.bytes = uint64_t{36000} * 4096;
  d.bypass = true;
  d.request = 4096;
  d.latency_ns = std::array<uint64_t, 6>{80000, 310000, 420000, 900000, 2100000, 5000000};
  d.go_late_ns = 111000000;
  d.reading_start_ns = 120000;
  d.reading_end_ns = 24000000000;
  d.window_start_ns = 8000000000;
  d.window_end_ns = 20000000000;
  d.overrun_ns = 310000;
  return d;
}

TEST(StationFile, NamesCarryTheStationNumberInTwoBase36Digits) {
  struct Case {
    uint16_t station;
    std::string file, temp;
  };
  // The number is split as tens * 36 + units, with A to Z standing for 10 to 35: 35 is 0Z, 36 is 1
  // * 36 + 0 and so 10, and 1295 is 35 * 36 + 35 and so ZZ. 1296 would need a third digit, so it
  // gets an empty name just as 0 does.
  const Case cases[] = {
      {1, "TALVORIX.S01", "TALVORIX.T01"},
      {10, "TALVORIX.S0A", "TALVORIX.T0A"},
      {35, "TALVORIX.S0Z", "TALVORIX.T0Z"},
      {36, "TALVORIX.S10", "TALVORIX.T10"},
      {1295, "TALVORIX.SZZ", "TALVORIX.TZZ"},
      {0, "", ""},
      {1296, "", ""},
      {65535, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(station_file_name(c.station), c.file) << c.station;
    EXPECT_EQ(station_temp_file_name(c.station), c.temp) << c.station;
  }
}

TEST(StationFile, EncodesTheLayoutAndDecodesItBack) {
  EXPECT_EQ(encode_station_file(finishing_file(example(), 0)), kExample);
  EXPECT_EQ(decode_station_file(kExample), finishing_file(example(), 0));
  // A station without a run identity, a window without reads, times before the go signal.
  StationDetail none = example();
  none.run.reset();
  // Reads, bytes and latencies are cleared together because the decoder ties them: latencies
  // without reads are refused, and so are bytes beyond what the reads carry.
  none.reads = 0;
  none.bytes = 0;
  none.latency_ns.reset();
  none.bypass = false;
  none.kbps_milli = 0;
  // Both starts move to -5 ns: negative times are legal, since they count from the go signal, and
  // a window may begin at the very moment the reading does.
  none.reading_start_ns = -5;
  none.window_start_ns = -5;
  const std::string text = encode_station_file(finishing_file(none, 0));
  EXPECT_NE(text.find("\nrun none\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nlatency_ns none\n"), std::string::npos) << text;
  EXPECT_EQ(decode_station_file(text), finishing_file(none, 0)) << text;
  // A version 2 file: the same detail, nothing known of what it lacks.
  StationDetail v2 = example();
  // These three fields have no line in version 2, so decoding must leave them empty rather than
  // fill in a default.
  v2.locality.reset();
  v2.request.reset();
  v2.overrun_ns.reset();
  EXPECT_EQ(decode_station_file(kExampleV2), finishing_file(v2, 0));
  // Encoding writes version 3 whatever the detail was read from, so the three unknown fields now
  // appear as "none" and must decode to empty again.
  const std::string unknown = encode_station_file(finishing_file(v2, 0));
  EXPECT_NE(unknown.find("\nlocal none\n"), std::string::npos) << unknown;
  EXPECT_EQ(decode_station_file(unknown), finishing_file(v2, 0)) << unknown;
  // The third locality, kElsewhere, is already covered by example().
  for (platform::Locality l : {platform::Locality::kMemory, platform::Locality::kDisk}) {
    StationDetail here = example();
    here.locality = l;
    EXPECT_EQ(decode_station_file(encode_station_file(finishing_file(here, 0))),
              finishing_file(here, 0));
  }
}

// Every phase and every leaving word round trip, with and without a detail; the signal
// handler's text (the file up to its leaving word) completed with a word reads as that word.
TEST(StationFile, CarriesThePhaseAndTheLeavingWord) {
  // A default file with just a station number is valid: registered, pass 0, no run and no detail.
  StationFile registered;
  registered.station = 2;
  const StationFile finishing = finishing_file(example(), 31);
  // While measuring, the word is one pass ahead of the detail: pass 4 is under way and the file
  // still holds the detail of pass 3. The damage table shows the limits of this rule, where
  // measuring pass 5 with that same detail is refused, as is finishing pass 5.
  StationFile measuring = finishing;
  measuring.word.phase = StationPhase::kMeasuring;
  measuring.word.pass = 4;  // the next pass, with the last one's detail
  // The loop works on copies, so the leaving words set below do not reach the registered file that
  // is encoded again after it.
  for (StationFile f : {registered, finishing, measuring}) {
    EXPECT_EQ(decode_station_file(encode_station_file(f)), f) << encode_station_file(f);
    for (Leaving why :
         {Leaving::kInterrupt, Leaving::kTerminate, Leaving::kHangup, Leaving::kFailure}) {
      f.word.leaving = why;
      EXPECT_EQ(decode_station_file(encode_station_file(f)), f) << encode_station_file(f);
      // The word has already been set in f, so this also checks that encode_until_leaving stops
      // before it; otherwise the appended word would stand there twice and the texts would differ.
      const std::string by_handler =
          encode_until_leaving(f) + std::string(leaving_word(why)) + "\n";
      EXPECT_EQ(by_handler, encode_station_file(f));
    }
    f.word.leaving = Leaving::kAfter;
    // The highest station that has a file; the damage table refuses 0 and 1296 here.
    f.word.after = 1295;
    EXPECT_EQ(decode_station_file(encode_station_file(f)), f) << encode_station_file(f);
    EXPECT_NE(encode_station_file(f).find("\nleaving after 1295\n"), std::string::npos);
  }
  // Without a detail the text shrinks to the first line, run, station and phase, and a station
  // that has not left gets no leaving line.
  EXPECT_EQ(encode_station_file(registered),
            "TALVORIX STATION 3\nrun none\nstation 2\nphase registered 0 0\n");
  EXPECT_EQ(leaving_reason(Leaving::kInterrupt), "interrupted (Ctrl-C)");
}

TEST(StationFile, TokensAreMadeFitToCarry) {
  struct Case {
    std::string in, out;
  };
  // Replacement goes byte by byte, not character by character: the two UTF-8 bytes c3 a9 become
  // two question marks, and the tab becomes a third. The cut at 64 bytes is shown with 70.
  const Case cases[] = {
      {"pc-07", "pc-07"},
      {"my host", "my?host"},
      {"t\xc3\xa9st\t", "t??st?"},
      {"", "unknown"},
      {std::string(70, 'h'), std::string(64, 'h')},
  };
  for (const Case& c : cases) EXPECT_EQ(detail_token(c.in), c.out) << c.in;
  // Cleaning happens on encoding, so this detail does not come back equal to what went in; the
  // test therefore compares the two changed fields instead of the whole file.
  StationDetail odd = example();
  odd.host = "my host";
  odd.fs = "";
  std::optional<StationFile> file =
      decode_station_file(encode_station_file(finishing_file(odd, 0)));
  ASSERT_TRUE(file && file->detail);
  const std::optional<StationDetail>& back = file->detail;
  EXPECT_EQ(back->host, "my?host");
  EXPECT_EQ(back->fs, "unknown");
}

TEST(StationFile, AnythingButTheLayoutReadsAsNoData) {
  struct Case {
    const char* fault;
    std::string from, to;
  };
  // Each entry replaces one piece of kExample. Where a rule has a numeric limit, the new value is
  // often just past it: 4095 for a request of at least 4096, 65537 for at most 65536, 1296 for a
  // station up to 1295, 86401 for an expected end within a day of 86400 seconds.
  const Case cases[] = {
      {"another version", "STATION 3\n", "STATION 4\n"},
      {"version 2 with the lines of 3", "STATION 3\n", "STATION 2\n"},
      {"an unknown locality", "local elsewhere", "local remote"},
      {"a request below the size", "request 4096", "request 4095"},
      {"a request beyond a page past the largest size", "request 4096", "request 65537"},
      {"an overrun with a sign", "overrun_ns 310000", "overrun_ns -1"},
      {"upper-case identity", "00c0ffee12345678", "00C0FFEE12345678"},
      {"identity of 15 digits", "00c0ffee12345678", "0c0ffee12345678"},
      {"station 0", "station 37", "station 0"},
      {"station beyond two base-36 digits", "station 37", "station 1296"},
      {"station with a leading zero", "station 37", "station 037"},
      {"empty host", "host pc-07", "host "},
      {"host with a blank", "host pc-07", "host pc 07"},
      {"host not ASCII", "host pc-07", "host pc-\xc3\xa9"},
      {"host of 65 bytes", "host pc-07", "host " + std::string(65, 'h')},
      {"pass 0", "pass 3 4096", "pass 0 4096"},
      {"size 0", "pass 3 4096", "pass 3 0"},
      {"size beyond 65535", "pass 3 4096", "pass 3 65536"},
      {"pass without a size", "pass 3 4096", "pass 3"},
      {"kbps with a plus", "kbps_milli 5000000123", "kbps_milli +5000000123"},
      {"kbps negative", "kbps_milli 5000000123", "kbps_milli -1"},
      {"kbps beyond 63 bits", "kbps_milli 5000000123", "kbps_milli 9223372036854775808"},
      {"more bytes than the reads carry", "window 36000 147456000", "window 36000 147456001"},
      {"reads without latencies", "latency_ns 80000 310000 420000 900000 2100000 5000000",
       "latency_ns none"},
      {"latencies without reads", "window 36000 147456000", "window 0 0"},
      {"five latencies", "latency_ns 80000 310000 420000 900000 2100000 5000000",
       "latency_ns 80000 310000 420000 900000 2100000"},
      {"a falling percentile", "900000 2100000", "900000 800000"},
      {"bypass 2", "bypass 1", "bypass 2"},
      {"negative zero", "reading_ns 120000", "reading_ns -0"},
      {"reading that ends before it starts", "reading_ns 120000 24000000000",
       "reading_ns 120000 100000"},
      {"window before the reading", "window_ns 8000000000", "window_ns 100000"},
      {"window after the reading", "20000000000\n", "25000000000\n"},
      {"the detail without its host line", "host pc-07\n", ""},
      {"two blanks between times", "window_ns 8000000000 ", "window_ns 8000000000  "},
      {"keys out of order", "host pc-07\nos Linux-6.1.0-18-amd64\n",
       "os Linux-6.1.0-18-amd64\nhost pc-07\n"},
      {"a key missing", "go_late_ns 111000000\n", ""},
      {"a key added", "bypass 1\n", "bypass 1\nphase measuring\n"},
      {"no phase", "phase finishing 3 0\n", ""},
      {"an unknown phase", "phase finishing", "phase resting"},
      {"a detail of another pass", "phase finishing 3", "phase finishing 5"},
      {"a detail two passes back", "phase finishing 3", "phase measuring 5"},
      {"registered with a pass", "phase finishing 3", "phase registered 3"},
      {"measuring pass 0", "phase finishing 3", "phase measuring 0"},
      {"an expected end beyond a day", "finishing 3 0", "finishing 3 86401"},
      {"an unknown leaving word", "3 0\n", "3 0\nleaving bored\n"},
      {"leaving without a word", "3 0\n", "3 0\nleaving \n"},
      {"a line after leaving", "3 0\n", "3 0\nleaving failure\nleaving failure\n"},
      {"after without a station", "3 0\n", "3 0\nleaving after\n"},
      {"after station 0", "3 0\n", "3 0\nleaving after 0\n"},
      {"after a station without a file", "3 0\n", "3 0\nleaving after 1296\n"},
      {"a station after another word", "3 0\n", "3 0\nleaving failure 3\n"},
      {"no final line end", "3 0\n", "3 0"},
      {"CR LF line ends", "bypass 1\n", "bypass 1\r\n"},
  };
  for (const Case& c : cases) {
    std::string text = kExample;
    // The first match is the one replaced, so a search string must first occur at the place meant.
    // "3 0\n", for instance, occurs just at the end of the phase line.
    const size_t at = text.find(c.from);
    // A search string that no longer occurs in kExample ends the test here, before replace() would
    // throw on npos.
    ASSERT_NE(at, std::string::npos) << c.fault;
    text.replace(at, c.from.size(), c.to);
    EXPECT_FALSE(decode_station_file(text)) << c.fault << ":\n" << text;
  }
  EXPECT_FALSE(decode_station_file("")) << "empty";
  // The appended part alone is over the limit of 1024 bytes, so the text is too long however
  // kExample grows or shrinks.
  EXPECT_FALSE(decode_station_file(std::string(kExample) + std::string(1025, 'x'))) << "oversized";
}

TEST(StationFile, IsWrittenWholeReadBackAndRemoved) {
  platform::FakeEnv env;
  EXPECT_FALSE(read_station_file(env, 37)) << "absent";
  ASSERT_EQ(write_station_file(env, example()), 0);
  // Station 37 is 1 * 36 + 1, hence the digits 11.
  EXPECT_EQ(env.listing(), std::vector<std::string>{"TALVORIX.S11"}) << "no temporary left";
  EXPECT_EQ(env.calls_starting("rename"),
            std::vector<std::string>{"rename TALVORIX.T11 TALVORIX.S11"});
  EXPECT_EQ(env.count_calls("flush TALVORIX.T11"), 1);
  EXPECT_EQ(read_station_file(env, 37), example());
  EXPECT_EQ(env.open_handle_count(), 0);
  EXPECT_EQ(remove_station_file(env, 37), 0);
  EXPECT_TRUE(env.listing().empty());
  // Removing is repeatable: a file that is already gone counts as success.
  EXPECT_EQ(remove_station_file(env, 37), 0) << "nothing left to remove";
  StationDetail beyond = example();
  beyond.station = 1296;
  EXPECT_EQ(write_station_file(env, beyond), platform::kRcRefused);
  // A station without a file name is refused without leaving anything behind, under either name.
  EXPECT_TRUE(env.listing().empty());
}

TEST(StationFile, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  // These are the steps of a write in order. A fresh environment for each one means that every
  // failure meets the same start, a complete file of pass 3.
  for (const char* call : {"open TALVORIX.T11", "write TALVORIX.T11", "flush", "rename"}) {
    platform::FakeEnv env;
    ASSERT_EQ(write_station_file(env, example()), 0);
    StationDetail next = example();
    next.pass = 4;
    // Set after the first write, so the failure hits the second one, that of pass 4.
    env.fail(call, ENOSPC);
    EXPECT_EQ(write_station_file(env, next), ENOSPC) << call;
    EXPECT_EQ(env.listing(), std::vector<std::string>{"TALVORIX.S11"}) << call;
    std::optional<StationDetail> kept = read_station_file(env, 37);
    ASSERT_TRUE(kept) << call;
    // Pass 3 proves that the content is the old one; the listing above shows just the name.
    EXPECT_EQ(kept->pass, 3u) << call;
    EXPECT_EQ(env.open_handle_count(), 0) << call;
  }
}

TEST(StationFile, WhatIsNoFileOfThatStationReadsAsNoData) {
  platform::FakeEnv env;
  // The -1 drops the terminating NUL of the literal. With it the text would be refused for a stray
  // byte after the last line end, and the mismatch of stations, 37 inside and 38 (1 * 36 + 2) in
  // the name, would go untested.
  env.plant_file("TALVORIX.S12", std::vector<uint8_t>(kExample, kExample + sizeof kExample - 1));
  EXPECT_FALSE(read_station_file(env, 38)) << "station 37's detail under station 38's name";
  env.plant_file("TALVORIX.S13", std::vector<uint8_t>(1100, 'x'));
  EXPECT_FALSE(read_station_file(env, 39)) << "oversized";
  env.plant_dir("TALVORIX.S14");
  EXPECT_FALSE(read_station_file(env, 40)) << "a directory";
  // Station 37 gets a good file first, so the empty result below comes from the failing read and
  // not from a missing file.
  ASSERT_EQ(write_station_file(env, example()), 0);
  env.fail("read TALVORIX.S11", EIO);
  EXPECT_FALSE(read_station_file(env, 37)) << "unreadable";
  EXPECT_FALSE(read_station_file(env, 0)) << "no station 0";
  // The reads that failed above must have closed what they opened, too.
  EXPECT_EQ(env.open_handle_count(), 0);
}

}  // namespace
}  // namespace station
