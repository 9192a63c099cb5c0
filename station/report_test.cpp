// Tests of the report's and the CSV's texts and of the conversions behind their numbers.
#include "station/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace station::report {
namespace {

TEST(ReportTexts, FieldWidths) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {size_text(512), "   512 bytes."},
      {size_text(4096), "  4096 bytes."},
      {size_text(65535), "  65535 bytes."},
      {kbps_text(95.5f), "   95.50 KBps."},
      {kbps_text(160.0f), "  160.00 KBps."},
      {aggregate_text(0.0f), "    0.00 Aggregate KBps."},
      {aggregate_text(310.25f), "  310.25 Aggregate KBps."},
      // today's speeds: the field grows, nothing wraps at 16 or 32 bits
      {aggregate_text(1'100'000.5f), "  1100000.50 Aggregate KBps."},
      {aggregate_text(40'000.0f), "  40000.00 Aggregate KBps."},
      // the report's line: the pass table's three texts in their order, then CR LF
      {pass_line(2048, 160.0f, 310.25f), "  2048 bytes.  160.00 KBps.  310.25 Aggregate KBps.\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ReportTexts, ClosingLineAndSummary) {
  EXPECT_EQ(closing_line(310.25f, 280.5f), "  310.25 Maximum KBps.    280.50 Average KBps.\r\n");
  EXPECT_EQ(summary_text(0.0f, 0.0f), "  0.00 Maximum KBps.    0.00 Average KBps.");
  EXPECT_EQ(summary_text(3'000'000.0f, 2'500'000.0f),
            "  3000000.00 Maximum KBps.    2500000.00 Average KBps.");
}

TEST(ReportNumbers, SlotsAddInDoubleAndStoreSingle) {
  float a = add_slot(add_slot(0.0f, 160'000), 150'250);
  EXPECT_EQ(a, 310.25f);
  // A slot above 32 bits (spare bytes in use) adds its whole value.
  EXPECT_EQ(add_slot(0.0f, 5'000'000'000LL), 5'000'000.0f);
  EXPECT_EQ(add_slot(0.0f, 250'400), 250.4f);
}

TEST(ReportNumbers, TruncationTowardZeroRangeChecked) {
  EXPECT_EQ(kbps_milli(250.4f), 250'399);  // 250.399993... as a float
  EXPECT_EQ(kbps_milli(310.25f), 310'250);
  EXPECT_EQ(kbps_milli(3'000'000.0f), 3'000'000'000LL);
  EXPECT_EQ(truncate_to_i64(-0.9), 0);
  EXPECT_EQ(truncate_to_i64(std::nan("")), 0);
  EXPECT_EQ(truncate_to_i64(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(truncate_to_i64(-1e300), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(kbps_milli(std::numeric_limits<float>::infinity()),
            std::numeric_limits<int64_t>::max());
}

TEST(CsvTexts, HeaderAndRows) {
  EXPECT_EQ(csv_header(1), "size,station 1,aggregate\r\n");
  EXPECT_EQ(csv_header(3), "size,station 1,station 2,station 3,aggregate\r\n");
  EXPECT_EQ(csv_row(2048, {160'000, 150'250}, 310.25f), "2048,160.00,150.25,310.25\r\n");
  // A slot that could not be read is an empty field; the aggregate counted it as 0.
  EXPECT_EQ(csv_row(512, {1'500, std::nullopt, 5'000'000'000LL}, 5'000'001.0f),
            "512,1.50,,5000000.00,5000001.00\r\n");
}

}  // namespace
}  // namespace station::report
