/*
 * Draws the stick's idle face frames from a table of looks, and holds the step list that sequences
 * them. Each Look picks an eye shape for each side, an eye offset, a mouth and a bit set of
 * extras. draw turns one Look into a FaceFrame by OR-ing cells in through set, block and outline,
 * which clip anything that falls off the grid. stick_face_frames draws every look once, on first
 * use, and keeps the result. stick_face_steps names frames by their index into that array.
 */
#include "app/accessory/screen/StickFace.h"

namespace vvx::accessory {
namespace {

enum class Eye { open, half, closed, happy, wide, squint };
enum class Mouth { flat, small, smile, smallO, bigO, laugh };
// The values are distinct powers of two, so extras combine with |. Frame 13, for example, uses
// kBrows | kStartle, and draw tests each bit separately.
enum Extra : unsigned {
    kNone = 0,
    kThought = 1,
    kBigThought = 2,
    kStars = 4,
    kBigStars = 8,
    kDoze = 16,
    kDeepDoze = 32,
    kBrows = 64,
    kStartle = 128,
};

// dx and dy move both eyes together. A positive dy also drops the mouth by one row, while a
// negative dy leaves the mouth where it is.
struct Look {
    Eye left;
    Eye right;
    int dx;
    int dy;
    Mouth mouth;
    unsigned extras;
};

// One entry per frame, in frame order.
constexpr std::array<Look, kFaceFrameCount> kLooks = {{
    {Eye::open, Eye::open, 0, 0, Mouth::flat, kNone},             // 0 neutral
    {Eye::half, Eye::half, 0, 0, Mouth::flat, kNone},             // 1 blink, half
    {Eye::closed, Eye::closed, 0, 0, Mouth::flat, kNone},         // 2 blink, shut
    {Eye::open, Eye::open, -2, 0, Mouth::flat, kNone},            // 3 glance aside
    {Eye::open, Eye::open, 0, -2, Mouth::small, kThought},        // 4 look up, thinking
    {Eye::open, Eye::open, 2, -2, Mouth::small, kBigThought},     // 5 look up, thinking harder
    {Eye::open, Eye::open, 1, -1, Mouth::flat, kNone},            // 6 back from thought
    {Eye::happy, Eye::happy, 0, 0, Mouth::smile, kNone},          // 7 smile
    {Eye::open, Eye::open, 0, 0, Mouth::smile, kNone},            // 8 smile, eyes open
    {Eye::wide, Eye::wide, 0, 0, Mouth::flat, kNone},             // 9 wide eyes
    {Eye::wide, Eye::wide, 0, 0, Mouth::smallO, kNone},           // 10 wide eyes, small O
    {Eye::wide, Eye::wide, 0, 0, Mouth::bigO, kNone},             // 11 wide eyes, O
    {Eye::wide, Eye::wide, 0, 0, Mouth::bigO, kBrows},            // 12 brows up
    {Eye::wide, Eye::wide, 0, 0, Mouth::bigO, kBrows | kStartle}, // 13 startled
    {Eye::open, Eye::open, 0, 0, Mouth::smallO, kNone},           // 14 calming down
    {Eye::open, Eye::open, 0, 0, Mouth::smile, kBrows},           // 15 relieved
    {Eye::happy, Eye::happy, 0, 0, Mouth::smile, kNone},          // 16 smile again
    {Eye::happy, Eye::happy, 0, 0, Mouth::laugh, kNone},          // 17 laugh starts
    {Eye::happy, Eye::happy, 0, -1, Mouth::laugh, kNone},         // 18 laugh
    {Eye::squint, Eye::squint, 0, 0, Mouth::laugh, kStars},       // 19 laugh with stars
    {Eye::happy, Eye::happy, 0, 0, Mouth::laugh, kStars},         // 20
    {Eye::happy, Eye::happy, 0, -1, Mouth::laugh, kBigStars},     // 21
    {Eye::squint, Eye::squint, 0, 0, Mouth::laugh, kBigStars},    // 22
    {Eye::squint, Eye::squint, 0, -1, Mouth::laugh, kStars},      // 23
    {Eye::happy, Eye::happy, 0, 0, Mouth::smile, kStars},         // 24 laugh fades
    {Eye::happy, Eye::happy, 0, 0, Mouth::laugh, kNone},          // 25
    {Eye::half, Eye::half, 0, 1, Mouth::small, kNone},            // 26 drowsy
    {Eye::closed, Eye::closed, 0, 1, Mouth::small, kNone},        // 27 dozing
    {Eye::closed, Eye::closed, 0, 1, Mouth::small, kDoze},        // 28 z
    {Eye::closed, Eye::closed, 0, 1, Mouth::smallO, kDeepDoze},   // 29 z z
    {Eye::open, Eye::happy, 0, 0, Mouth::smile, kNone},           // 30 wink
    {Eye::open, Eye::half, 0, 0, Mouth::smile, kNone},            // 31 wink opens
    {Eye::open, Eye::closed, 0, 0, Mouth::smile, kNone},          // 32 wink shuts
    {Eye::open, Eye::happy, 0, 0, Mouth::laugh, kNone},           // 33 wink, grin
}};

// Cells outside the 34 × 28 grid are ignored, so a shape near an edge is clipped rather than
// wrapped. Column 0 maps to bit 33 and column 33 to bit 0, which matches stick_face_cell.
void set(FaceFrame& frame, int column, int row) {
    if (column < 0 || column >= kFaceColumns || row < 0 || row >= kFaceRows) return;
    // The cell is OR-ed in and never cleared, so later shapes only add cells. Drawing over a cell
    // that is already set is harmless.
    frame[static_cast<std::size_t>(row)] |= std::uint64_t{1} << (kFaceColumns - 1 - column);
}

// A width or height of zero or less draws nothing.
void block(FaceFrame& frame, int column, int row, int width, int height) {
    for (int r = row; r < row + height; ++r)
        for (int c = column; c < column + width; ++c)
            set(frame, c, r);
}

// The four one-cell edges share their corner cells. Because set only ORs bits in, the corners are
// drawn twice with no effect.
void outline(FaceFrame& frame, int column, int row, int width, int height) {
    block(frame, column, row, width, 1);
    block(frame, column, row + height - 1, width, 1);
    block(frame, column, row, 1, height);
    block(frame, column + width - 1, row, 1, height);
}

// The eye whose neutral block spans columns x...x+2 and rows 9-13.
void eye(FaceFrame& frame, Eye kind, int x, int dy, bool mirrored) {
    // Eye rows start at 9 and move with dy. For example, the drowsy frames use dy 1 and start at
    // row 10.
    const int y = 9 + dy;
    switch (kind) {
    case Eye::open:
        block(frame, x, y, 3, 5);
        return;
    case Eye::half:
        block(frame, x, y + 2, 3, 3);
        return;
    // The closed line is two columns wider than the open eye, x-1 to x+3, and sits on its fourth
    // row.
    case Eye::closed:
        block(frame, x - 1, y + 3, 5, 1);
        return;
    // An inverted V over columns x-1 to x+3, with its apex at x+1 on the second row.
    case Eye::happy:
        set(frame, x - 1, y + 3);
        set(frame, x, y + 2);
        set(frame, x + 1, y + 1);
        set(frame, x + 2, y + 2);
        set(frame, x + 3, y + 3);
        return;
    case Eye::wide:
        // The ring runs one cell beyond the neutral block on every side, columns x-1 to x+3 and
        // rows y-1 to y+5. The pupil is a three-cell bar in column x+1.
        outline(frame, x - 1, y - 1, 5, 7);
        block(frame, x + 1, y + 1, 1, 3);
        return;
    case Eye::squint: {
        // The tip sits at x+2 for the left eye and at x for the mirrored right eye, so both
        // chevrons point toward the middle of the face. The middle cells fall at (tip + back) / 2,
        // which is x+1 either way.
        const int tip = mirrored ? x : x + 2;
        const int back = mirrored ? x + 2 : x;
        set(frame, back, y);
        set(frame, (tip + back) / 2, y + 1);
        set(frame, tip, y + 2);
        set(frame, (tip + back) / 2, y + 3);
        set(frame, back, y + 4);
        return;
    }
    }
}

void mouth(FaceFrame& frame, Mouth kind, int dy) {
    // Mouth rows start at 21. draw passes 1 only for a dozing look, moving the mouth down with the
    // eyes.
    const int y = 21 + dy;
    switch (kind) {
    case Mouth::flat:
        block(frame, 11, y, 11, 2);
        return;
    case Mouth::small:
        block(frame, 14, y, 5, 2);
        return;
    // The corners at columns 10 and 22 rise one row above the ends at 11 and 21, and the base bar
    // spans columns 12 to 20 one row lower.
    case Mouth::smile:
        set(frame, 10, y - 1);
        set(frame, 22, y - 1);
        set(frame, 11, y);
        set(frame, 21, y);
        block(frame, 12, y + 1, 9, 1);
        return;
    case Mouth::smallO:
        outline(frame, 15, y - 1, 3, 3);
        return;
    case Mouth::bigO:
        outline(frame, 14, y - 2, 5, 5);
        return;
    case Mouth::laugh:
        // Four bars narrow downward, 13, 11, 7 and 3 cells wide, and each one is centred on column
        // 16.
        block(frame, 10, y - 1, 13, 1);
        block(frame, 11, y, 11, 1);
        block(frame, 13, y + 1, 7, 1);
        block(frame, 15, y + 2, 3, 1);
        return;
    }
}

void star(FaceFrame& frame, int column, int row, int arm) {
    // A plus sign with arms of arm cells. arm 1 gives five cells in a 3 × 3 area, and arm 2 gives
    // nine cells in a 5 × 5 area.
    block(frame, column - arm, row, 2 * arm + 1, 1);
    block(frame, column, row - arm, 1, 2 * arm + 1);
}

void zee(FaceFrame& frame, int column, int row, int size) {
    // Top and bottom bars of size cells, joined by a diagonal that runs from the top-right to the
    // bottom-left. With size 3 the diagonal is the single cell at column+1, row+1.
    block(frame, column, row, size, 1);
    for (int k = 1; k < size - 1; ++k)
        set(frame, column + size - 1 - k, row + k);
    block(frame, column, row + size - 1, size, 1);
}

FaceFrame draw(const Look& look) {
    // The frame starts empty. Eyes and mouth are drawn first, then each extra whose bit is set.
    // Because every step ORs cells in, overlapping shapes merge and never erase one another.
    FaceFrame frame{};
    eye(frame, look.left, 7 + look.dx, look.dy, false);
    eye(frame, look.right, 23 + look.dx, look.dy, true);
    mouth(frame, look.mouth, look.dy > 0 ? 1 : 0);
    if (look.extras & kThought) {
        outline(frame, 28, 1, 3, 3);
        set(frame, 26, 5);
    }
    if (look.extras & kBigThought) {
        outline(frame, 28, 0, 5, 5);
        set(frame, 30, 6);
    }
    if (look.extras & kStars) {
        star(frame, 2, 4, 1);
        star(frame, 31, 6, 1);
    }
    if (look.extras & kBigStars) {
        star(frame, 3, 3, 2);
        star(frame, 30, 5, 2);
    }
    if (look.extras & kDoze) zee(frame, 28, 3, 3);
    if (look.extras & kDeepDoze) {
        zee(frame, 26, 5, 3);
        zee(frame, 30, 0, 4);
    }
    if (look.extras & kBrows) {
        block(frame, 6, 5, 5, 1);
        block(frame, 22, 5, 5, 1);
    }
    if (look.extras & kStartle) {
        // A four-cell bar in rows 0 to 3 and a single cell at row 5, leaving row 4 empty.
        block(frame, 31, 0, 1, 4);
        set(frame, 31, 5);
    }
    return frame;
}

} // namespace

const std::array<FaceFrame, kFaceFrameCount>& stick_face_frames() {
    // The lambda runs once, on the first call. It draws frame i from kLooks[i], so reordering
    // kLooks renumbers the frames that the step table refers to.
    static const std::array<FaceFrame, kFaceFrameCount> frames = [] {
        std::array<FaceFrame, kFaceFrameCount> all{};
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = draw(kLooks[i]);
        return all;
    }();
    return frames;
}

// Each entry holds a duration in milliseconds and the index of the frame to show. Every index must
// stay below kFaceFrameCount. Repeated entries for the same frame simply extend that frame's hold.
// The table both starts and ends on frame 0, so the loop wraps back to the neutral face.
const std::array<FaceStep, kFaceStepCount> stick_face_steps = {{
    {1600, 0}, {65, 1},   {95, 2},    {65, 1},   {900, 0},  {180, 1},  {850, 3},  {1000, 4},
    {120, 2},  {950, 5},  {240, 6},   {900, 7},  {45, 7},   {45, 7},   {45, 8},   {45, 0},
    {2020, 0}, {65, 1},   {95, 2},    {65, 1},   {900, 0},  {45, 0},   {45, 8},   {45, 7},
    {45, 7},   {420, 7},  {140, 9},   {180, 10}, {240, 11}, {140, 10}, {320, 11}, {550, 12},
    {450, 13}, {45, 11},  {45, 14},   {45, 15},  {45, 7},   {820, 7},  {45, 7},   {45, 7},
    {45, 8},   {45, 0},   {2420, 0},  {65, 1},   {95, 2},   {65, 1},   {900, 0},  {45, 8},
    {45, 16},  {45, 17},  {45, 18},   {920, 18}, {45, 18},  {45, 18},  {45, 19},  {45, 19},
    {620, 19}, {180, 20}, {1000, 21}, {45, 21},  {45, 22},  {45, 23},  {45, 20},  {170, 20},
    {45, 20},  {45, 24},  {45, 25},   {45, 25},  {320, 25}, {45, 25},  {45, 25},  {45, 24},
    {45, 20},  {570, 20}, {750, 26},  {750, 27}, {650, 28}, {300, 29}, {65, 1},   {95, 2},
    {65, 1},   {150, 0},  {65, 1},    {95, 2},   {65, 1},   {1000, 7}, {45, 7},   {45, 7},
    {45, 8},   {45, 0},   {2020, 0},  {65, 1},   {95, 2},   {65, 1},   {900, 0},  {45, 0},
    {45, 8},   {45, 7},   {45, 7},    {520, 7},  {160, 30}, {130, 7},  {450, 30}, {45, 30},
    {45, 31},  {45, 32},  {45, 33},   {1020, 7}, {45, 7},   {45, 7},   {45, 8},   {45, 0},
    {3020, 0}, {65, 1},   {95, 2},    {65, 1},   {900, 0},
}};

} // namespace vvx::accessory
