// The canvas: the fallible factory gives the same black canvas as the constructor, and a canvas
// whose pixels moved away is an empty one that still answers safely.
#include "platform/gfx/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace gfx {
namespace {

TEST(Canvas, MadeBlackAndMovedSafely) {
  std::unique_ptr<Canvas> made = Canvas::make(7, 3);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->width(), 7);
  EXPECT_EQ(made->height(), 3);
  EXPECT_EQ(made->pixels().size(), 21u);
  EXPECT_TRUE(std::ranges::all_of(made->pixels(), [](uint8_t p) { return p == kBlack; }));
  made->set(6, 2, kWhite);
  Canvas moved(std::move(*made));
  EXPECT_EQ(moved.at(6, 2), kWhite);
  EXPECT_EQ(made->width(), 0);
  EXPECT_EQ(made->pixels().size(), 0u);
  EXPECT_EQ(made->at(6, 2), kBlack);  // outside an empty canvas, not a read of freed pixels
  made->set(0, 0, kWhite);
  made->clear(kBlue);
  EXPECT_EQ(Canvas::make(-4, 5)->pixels().size(), 0u) << "a negative size is empty";
}

}  // namespace
}  // namespace gfx
