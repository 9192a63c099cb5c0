// Where the station's texts stand on the 80 x 25 screen: the title, the start wait, the note
// row, the heading and the pass table that scrolls under it, and the end of the run. One home,
// so that the stages that write the rows cannot disagree about them.
#pragma once

#include "platform/screen/screen.h"

namespace station::layout {

// Row 1: the title, centred on column 40.
inline constexpr int kTitleRow = 1;
inline constexpr int kTitleCentreCol = 40;

// Rows 2 and 3, on the coordinator before the start key: the prompt and the station count.
inline constexpr int kPromptRow = 2;
inline constexpr int kCountRow = 3;
inline constexpr int kStartWaitCol = 2;

// Row 4, column 2: the one line of notes that the layout leaves free (cache bypass, failed
// reads). Printed at the cursor, a note would scroll every fixed row.
inline constexpr int kNoteRow = 4;
inline constexpr int kNoteCol = 2;

// Row 5: the heading of the pass table, one column heading per column of it.
inline constexpr int kHeadingRow = 5;
inline constexpr int kSizeHeadingCol = 2;
inline constexpr int kStationHeadingCol = 27;
inline constexpr int kCombinedHeadingCol = 52;

// Rows 6 to 24: the pass table. Each pass scrolls it up one row and writes its line on row 23;
// the end of the run scrolls it twice per line of its summary.
inline constexpr int kTableTop = 6;
inline constexpr int kNewestRow = 23;
inline constexpr int kSizeCol = 0;
inline constexpr int kStationKbpsCol = 25;
inline constexpr int kAggregateCol = 50;
inline constexpr int kSummaryScroll = 2;

// The cursor: on the last row during start-up, so that messages print at the bottom. The pass
// loop sets it one row below the screen, which the screen ignores (the cursor stays where it
// was). The end of the run puts it on the last row before its final line feed.
inline constexpr int kStartCursorRow = 24;
inline constexpr int kPassCursorRow = platform::kScreenRows;
inline constexpr int kEndCursorRow = 24;
inline constexpr int kEndCursorCol = 24;

// Blank cells that a scroll leaves behind.
inline constexpr platform::Cell kBlank{' ', platform::kAttrNormal};

}  // namespace station::layout
