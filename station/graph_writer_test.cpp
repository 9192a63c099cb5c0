/*
 * Checks the graph file's contents in memory, without any file I/O. The expected numbers are
 * written out, so a changed size formula, scale or layout limit shows up here. Headers are built
 * in the order a run uses: provisional_header first, then final_header on its result, then
 * file_image. Where the stored form matters, the test encodes the header or points and decodes
 * them again instead of trusting the struct.
 */
#include "station/graph_writer.h"

#include <gtest/gtest.h>

namespace station {
namespace {

TEST(GraphWriter, StationLabel) {
  EXPECT_EQ(station_label(1), "1 Station");
  EXPECT_EQ(station_label(2), "2 Stations");
  EXPECT_EQ(station_label(3), "3 Stations");
}

// The quotient drops its fraction: 1600 / 300 gives 5 and 146 + 40 = 186, while 10 / 3 gives 3 and
// 146 + 24 = 170.
TEST(GraphWriter, InitialSize) {
  EXPECT_EQ(initial_graph_size(1600, 300), 186u);
  EXPECT_EQ(initial_graph_size(10, 3), 170u);
  EXPECT_EQ(initial_graph_size(2048, 1024), 162u);
  EXPECT_EQ(initial_graph_size(4096, 1), 32914u);
  EXPECT_EQ(initial_graph_size(4096, 32), 1170u);
}

TEST(GraphWriter, ProvisionalHeaderIsRefusedByEveryVersionCheck) {
  graph::GraphHeader h = provisional_header("LAB2", 2, 1024);
  std::vector<uint8_t> bytes(graph::kV161HeaderSize);
  graph::encode_header(h, graph::Layout::kV161, bytes);
  graph::Layout layout;
  // Reads the version pair back from the encoded bytes, as a viewer would, so the encoder is
  // covered along with the header's fields.
  EXPECT_FALSE(graph::layout_for_version(graph::decode_version_major(bytes),
                                         graph::decode_version_minor(bytes), &layout));
  EXPECT_EQ(h.station_label, "2 Stations");
  EXPECT_EQ(h.step_size, 1024u);
  EXPECT_EQ(h.y_axis_label, "Kilobytes per Second");
}

// Takes the last value that fits and the first that does not, for the peak and for a point
// separately, so that either limit alone is seen to force the wide layout.
TEST(GraphWriter, LayoutChoiceAtTheV161Limits) {
  const std::vector<graph::GraphPoint> fits = {{4096, 2'147'483'647}};
  const std::vector<graph::GraphPoint> too_big = {{4096, 2'147'483'648LL}};
  EXPECT_EQ(choose_layout(27272, fits), graph::Layout::kV161);
  EXPECT_EQ(choose_layout(27273, fits), graph::Layout::kWide);
  EXPECT_EQ(choose_layout(0, too_big), graph::Layout::kWide);
  EXPECT_EQ(choose_layout(0, {}), graph::Layout::kV161);
}

TEST(GraphWriter, FinalHeaderInBothLayouts) {
  graph::GraphHeader base = provisional_header("FAST", 1, 1);
  graph::GraphHeader v161 = final_header(base, 12, 3, 310, graph::Layout::kV161);
  EXPECT_EQ(v161.version_major, 1);
  EXPECT_EQ(v161.version_minor, 61);
  EXPECT_EQ(v161.y_max, 400);
  EXPECT_EQ(v161.point_count, 3);
  EXPECT_EQ(v161.test_seconds, 12);

  // The same base serves all three headers, which works because final_header copies it. 40,000
  // KB/s is about 39.1 MiB/s, below the top of 45, and 9 divisions of 5 make that 45.
  graph::GraphHeader mid = final_header(base, 12, 1, 40'000, graph::Layout::kWide);
  EXPECT_EQ(mid.version_major, graph::kWideMajor);
  EXPECT_EQ(mid.y_max, 45 * 1024);  // 45 MiB/s in steps of 5
  EXPECT_EQ(mid.y_divisions, 9);
  EXPECT_EQ(mid.y_axis_label, "Kilobytes per Second");

  // 1,100,000 / 1024 is about 1074, so the scale ends at 1200 MiB/s; y_max is still stored in
  // kilobytes, in line with the axis label.
  graph::GraphHeader big = final_header(base, 12, 1, 1'100'000, graph::Layout::kWide);
  EXPECT_EQ(big.y_max, 1200 * 1024);
  EXPECT_EQ(big.y_axis_label, "Kilobytes per Second");
  EXPECT_EQ(big.station_label, "1 Station");
}

TEST(GraphWriter, WideImageRoundTrips) {
  graph::GraphHeader h =
      final_header(provisional_header("FAST", 3, 16384), 12, 2, 3'500'000, graph::Layout::kWide);
  // 3,500,000,123 is beyond the signed 32-bit limit of 2,147,483,647, so it survives only if the
  // wide point keeps more bits.
  const std::vector<graph::GraphPoint> points = {{65535, 3'500'000'123LL}, {49151, 7}};
  std::vector<uint8_t> image = file_image(h, points, graph::Layout::kWide);
  ASSERT_EQ(image.size(), graph::kWideHeaderSize + 2 * graph::kWidePointSize);
  graph::GraphHeader back = graph::decode_header(image, graph::Layout::kWide);
  EXPECT_EQ(back.version_major, 2);
  EXPECT_EQ(back.version_minor, 0);
  EXPECT_EQ(back.y_max, 4000 * 1024);
  EXPECT_EQ(back.y_step, 500 * 1024);
  EXPECT_EQ(back.y_divisions, 8);
  EXPECT_EQ(back.point_count, 2);
  EXPECT_EQ(back.station_label, "3 Stations");
  auto point = [&](size_t i) {
    return graph::decode_point(
        std::span(image).subspan(graph::point_offset(graph::Layout::kWide, i),
                                 graph::kWidePointSize),
        graph::Layout::kWide);
  };
  EXPECT_EQ(point(0).kbps_milli, 3'500'000'123LL);
  EXPECT_EQ(point(1).file_size, 49151u);
}

TEST(GraphWriter, V161PointSaturatesInsteadOfWrapping) {
  // Cut to its low 32 bits, 5,000,000,000 would become 705,032,704, a believable but wrong speed.
  EXPECT_EQ(v161_point({1, 5'000'000'000LL}).kbps_milli, 2'147'483'647);
  EXPECT_EQ(v161_point({1, 310'250}).kbps_milli, 310'250);
}

}  // namespace
}  // namespace station
