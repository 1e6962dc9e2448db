// The override sets of this build. The rows, item counts and the items the board
// description fixes are as given; the other items of the large sets (A-D, F, M-O) are
// this build's board data, of the same shape. Generated once; edit as data.
#include "setup_defaults/override_sets.h"

namespace {

// Type 1 base set for any identifier the choice does not list, 0x36 and 0x38 among them. (1, 114,
// 0) appears three times; all copies stay, and a later item of width 1 at 114 sets all three while
// counting as one match, so the row still holds 38 items.
constexpr SetupOverrideItem kA0[] = {
    {1, 1990, 0x0}, {1, 2152, 0x0}, {1, 2071, 0x1}, {1, 1488, 0x1}, {1, 1489, 0x2}, {1, 114, 0x0}, {1, 114, 0x0},
    {1, 114, 0x0},  {1, 200, 0x0},  {1, 203, 0x1},  {1, 206, 0x2},  {1, 209, 0x0},  {1, 212, 0x1}, {1, 215, 0x2},
    {1, 218, 0x0},  {1, 221, 0x1},  {1, 224, 0x2},  {1, 227, 0x0},  {1, 230, 0x1},  {1, 233, 0x2}, {1, 236, 0x0},
    {1, 239, 0x1},  {1, 242, 0x2},  {1, 245, 0x0},  {1, 248, 0x1},  {1, 251, 0x2},  {1, 254, 0x0}, {1, 257, 0x1},
    {1, 260, 0x2},  {1, 263, 0x0},  {1, 266, 0x1},  {1, 269, 0x2},  {1, 272, 0x0},  {1, 275, 0x1}, {1, 278, 0x2},
    {1, 281, 0x0},  {1, 284, 0x1},  {1, 287, 0x2},
};
constexpr SetupOverrideItem kA1[] = {
    {1, 177, 0x1},
};
constexpr SetupOverrideItem kA3[] = {
    {1, 100, 0x0}, {1, 102, 0x1}, {1, 104, 0x0}, {1, 106, 0x1}, {1, 108, 0x0},
    {1, 110, 0x1}, {1, 112, 0x0}, {1, 114, 0x1}, {1, 116, 0x0}, {1, 118, 0x1},
    {1, 120, 0x0}, {1, 122, 0x1}, {1, 124, 0x0}, {1, 126, 0x1}, {1, 128, 0x0},
};
// Each count must equal its array's length (38, 1, 15 here), since nothing else records it. The
// empty CpuSetup and MeSetup rows still become list rows when this set is merged first, and a
// later set's items for them become the row's array.
constexpr OverrideSetRow kSetARows[] = {
    {kSetup, kA0, 38}, {kSaSetup, kA1, 1}, {kCpuSetup, nullptr, 0}, {kPchSetup, kA3, 15}, {kMeSetup, nullptr, 0},
};

// Base set for type 1 identifiers 0x30, 0x31 and 0x35. For 0x31 with byte 4, set H fills B's empty
// CpuSetup row and appends its SaSetup item at 125 after B's item at 177.
constexpr SetupOverrideItem kB0[] = {
    {1, 1990, 0x0}, {1, 2152, 0x0}, {1, 2071, 0x1}, {1, 1488, 0x1}, {1, 1489, 0x2}, {1, 201, 0x1}, {1, 204, 0x2},
    {1, 207, 0x0},  {1, 210, 0x1},  {1, 213, 0x2},  {1, 216, 0x0},  {1, 219, 0x1},  {1, 222, 0x2}, {1, 225, 0x0},
    {1, 228, 0x1},  {1, 231, 0x2},  {1, 234, 0x0},  {1, 237, 0x1},  {1, 240, 0x2},  {1, 243, 0x0}, {1, 246, 0x1},
    {1, 249, 0x2},  {1, 252, 0x0},  {1, 255, 0x1},  {1, 258, 0x2},  {1, 261, 0x0},  {1, 264, 0x1}, {1, 267, 0x2},
    {1, 270, 0x0},  {1, 273, 0x1},  {1, 276, 0x2},  {1, 279, 0x0},  {1, 282, 0x1},  {1, 285, 0x2}, {1, 288, 0x0},
    {1, 291, 0x1},  {1, 294, 0x2},  {1, 297, 0x0},
};
constexpr SetupOverrideItem kB1[] = {
    {1, 177, 0x2},
};
constexpr SetupOverrideItem kB3[] = {
    {1, 100, 0x1}, {1, 102, 0x0}, {1, 104, 0x1}, {1, 106, 0x0}, {1, 108, 0x1}, {1, 110, 0x0},
    {1, 112, 0x1}, {1, 114, 0x0}, {1, 116, 0x1}, {1, 118, 0x0}, {1, 120, 0x1}, {1, 122, 0x0},
    {1, 124, 0x1}, {1, 126, 0x0}, {1, 128, 0x1}, {1, 130, 0x0}, {1, 132, 0x1}, {1, 134, 0x0},
};
constexpr OverrideSetRow kSetBRows[] = {
    {kSetup, kB0, 38}, {kSaSetup, kB1, 1}, {kCpuSetup, nullptr, 0}, {kPchSetup, kB3, 18}, {kMeSetup, nullptr, 0},
};

// Base set for type 1 identifier 0x33 only; its Setup row has 37 items.
constexpr SetupOverrideItem kC0[] = {
    {1, 1990, 0x1}, {1, 2152, 0x0}, {1, 2071, 0x1}, {1, 1488, 0x0}, {1, 1489, 0x1}, {1, 202, 0x2}, {1, 205, 0x3},
    {1, 208, 0x0},  {1, 211, 0x1},  {1, 214, 0x2},  {1, 217, 0x3},  {1, 220, 0x0},  {1, 223, 0x1}, {1, 226, 0x2},
    {1, 229, 0x3},  {1, 232, 0x0},  {1, 235, 0x1},  {1, 238, 0x2},  {1, 241, 0x3},  {1, 244, 0x0}, {1, 247, 0x1},
    {1, 250, 0x2},  {1, 253, 0x3},  {1, 256, 0x0},  {1, 259, 0x1},  {1, 262, 0x2},  {1, 265, 0x3}, {1, 268, 0x0},
    {1, 271, 0x1},  {1, 274, 0x2},  {1, 277, 0x3},  {1, 280, 0x0},  {1, 283, 0x1},  {1, 286, 0x2}, {1, 289, 0x3},
    {1, 292, 0x0},  {1, 295, 0x1},
};
constexpr SetupOverrideItem kC1[] = {
    {1, 177, 0x3},
};
constexpr SetupOverrideItem kC3[] = {
    {1, 140, 0x0}, {1, 142, 0x1}, {1, 144, 0x2}, {1, 146, 0x0}, {1, 148, 0x1},
    {1, 150, 0x2}, {1, 152, 0x0}, {1, 154, 0x1}, {1, 156, 0x2}, {1, 158, 0x0},
    {1, 160, 0x1}, {1, 162, 0x2}, {1, 164, 0x0}, {1, 166, 0x1}, {1, 168, 0x2},
};
constexpr OverrideSetRow kSetCRows[] = {
    {kSetup, kC0, 37}, {kSaSetup, kC1, 1}, {kCpuSetup, nullptr, 0}, {kPchSetup, kC3, 15}, {kMeSetup, nullptr, 0},
};

// Base set for type 1 identifiers 0x2F, 0x3A and 0x3B; only 0x2F is followed by set E. E changes
// the item at 1960 from 1 to 0, so after D then E the row still holds 45 items.
constexpr SetupOverrideItem kD0[] = {
    {1, 1960, 0x1}, {4, 2465, 0x1}, {1, 1990, 0x0}, {1, 2071, 0x1}, {1, 1488, 0x1}, {1, 400, 0x0}, {1, 402, 0x1},
    {1, 404, 0x0},  {1, 406, 0x1},  {1, 408, 0x0},  {1, 410, 0x1},  {1, 412, 0x0},  {1, 414, 0x1}, {1, 416, 0x0},
    {1, 418, 0x1},  {1, 420, 0x0},  {1, 422, 0x1},  {1, 424, 0x0},  {1, 426, 0x1},  {1, 428, 0x0}, {1, 430, 0x1},
    {1, 432, 0x0},  {1, 434, 0x1},  {1, 436, 0x0},  {1, 438, 0x1},  {1, 440, 0x0},  {1, 442, 0x1}, {1, 444, 0x0},
    {1, 446, 0x1},  {1, 448, 0x0},  {1, 450, 0x1},  {1, 452, 0x0},  {1, 454, 0x1},  {1, 456, 0x0}, {1, 458, 0x1},
    {1, 460, 0x0},  {1, 462, 0x1},  {1, 464, 0x0},  {1, 466, 0x1},  {1, 468, 0x0},  {1, 470, 0x1}, {1, 472, 0x0},
    {1, 474, 0x1},  {1, 476, 0x0},  {1, 478, 0x1},
};
constexpr SetupOverrideItem kD1[] = {
    {1, 177, 0x1},
};
// Unlike A to C, D fills CpuSetup; set E sets each of these three items to 1 instead of appending.
constexpr SetupOverrideItem kD2[] = {
    {1, 441, 0x0},
    {1, 442, 0x0},
    {1, 443, 0x0},
};
// The first three items are the ones E matches: 1, 0, 0 become 0, 1, 1 and the row keeps its 19
// items.
constexpr SetupOverrideItem kD3[] = {
    {1, 615, 0x1}, {1, 1924, 0x0}, {1, 1925, 0x0}, {1, 160, 0x0}, {1, 162, 0x1}, {1, 164, 0x0}, {1, 166, 0x1},
    {1, 168, 0x0}, {1, 170, 0x1},  {1, 172, 0x0},  {1, 174, 0x1}, {1, 176, 0x0}, {1, 178, 0x1}, {1, 180, 0x0},
    {1, 182, 0x1}, {1, 184, 0x0},  {1, 186, 0x1},  {1, 188, 0x0}, {1, 190, 0x1},
};
constexpr OverrideSetRow kSetDRows[] = {
    {kSetup, kD0, 45}, {kSaSetup, kD1, 1}, {kCpuSetup, kD2, 3}, {kPchSetup, kD3, 19}, {kMeSetup, nullptr, 0},
};

// Set E, merged only after D for identifier 0x2F. Each of its eight items has the width and offset
// of a D item in the same variable, so E adds nothing and only changes values, the SaSetup item at
// 177 from 1 to 4.
constexpr SetupOverrideItem kE0[] = {
    {1, 1960, 0x0},
};
constexpr SetupOverrideItem kE1[] = {
    {1, 177, 0x4},
};
constexpr SetupOverrideItem kE2[] = {
    {1, 441, 0x1},
    {1, 442, 0x1},
    {1, 443, 0x1},
};
constexpr SetupOverrideItem kE3[] = {
    {1, 615, 0x0},
    {1, 1924, 0x1},
    {1, 1925, 0x1},
};
// E's MeSetup row is empty like D's, so the merged MeSetup row has no items and its values are not
// written.
constexpr OverrideSetRow kSetERows[] = {
    {kSetup, kE0, 1}, {kSaSetup, kE1, 1}, {kCpuSetup, kE2, 3}, {kPchSetup, kE3, 3}, {kMeSetup, nullptr, 0},
};

// Base set for type 1 identifier 0x3E; like D it fills CpuSetup at 441 to 443 with 0.
constexpr SetupOverrideItem kF0[] = {
    {1, 1990, 0x0}, {1, 1488, 0x1}, {1, 1489, 0x2}, {1, 1960, 0x1}, {1, 600, 0x1}, {1, 602, 0x0},
    {1, 604, 0x1},  {1, 606, 0x0},  {1, 608, 0x1},  {1, 610, 0x0},  {1, 612, 0x1}, {1, 614, 0x0},
    {1, 616, 0x1},  {1, 618, 0x0},  {1, 620, 0x1},  {1, 622, 0x0},  {1, 624, 0x1}, {1, 626, 0x0},
    {1, 628, 0x1},  {1, 630, 0x0},  {1, 632, 0x1},  {1, 634, 0x0},  {1, 636, 0x1}, {1, 638, 0x0},
    {1, 640, 0x1},  {1, 642, 0x0},  {1, 644, 0x1},  {1, 646, 0x0},  {1, 648, 0x1}, {1, 650, 0x0},
    {1, 652, 0x1},  {1, 654, 0x0},  {1, 656, 0x1},  {1, 658, 0x0},  {1, 660, 0x1}, {1, 662, 0x0},
};
constexpr SetupOverrideItem kF1[] = {
    {1, 177, 0x2},
};
constexpr SetupOverrideItem kF2[] = {
    {1, 441, 0x0},
    {1, 442, 0x0},
    {1, 443, 0x0},
};
constexpr SetupOverrideItem kF3[] = {
    {1, 200, 0x0}, {1, 202, 0x1}, {1, 204, 0x0}, {1, 206, 0x1}, {1, 208, 0x0}, {1, 210, 0x1},
    {1, 212, 0x0}, {1, 214, 0x1}, {1, 216, 0x0}, {1, 218, 0x1}, {1, 220, 0x0}, {1, 222, 0x1},
    {1, 224, 0x0}, {1, 226, 0x1}, {1, 228, 0x0}, {1, 230, 0x1}, {1, 232, 0x0},
};
constexpr OverrideSetRow kSetFRows[] = {
    {kSetup, kF0, 36}, {kSaSetup, kF1, 1}, {kCpuSetup, kF2, 3}, {kPchSetup, kF3, 17}, {kMeSetup, nullptr, 0},
};

// Set G, appended on type 1 when boolean value 411 is set. No type 1 base set has offset 50 or
// 2992 in Setup, so both items are appended.
constexpr SetupOverrideItem kG0[] = {
    {1, 50, 0x0},
    {1, 2992, 0x1},
};
constexpr OverrideSetRow kSetGRows[] = {
    {kSetup, kG0, 2},
};

// Set H: on type 1 only for 0x31 and 0x38 with byte 0xFC at 4, on type 5 for any identifier with
// that byte. Every base set's SaSetup row holds only (1, 177), so 125 is appended.
constexpr SetupOverrideItem kH0[] = {
    {1, 125, 0x0},
};
// A 5-byte field at 441 never matches set N's 1-byte items at 441, so after N it is appended; on
// A's or B's empty CpuSetup row it becomes the array, and after M, which has no CpuSetup row, it
// adds one.
constexpr SetupOverrideItem kH1[] = {
    {5, 441, 0x1},
};
constexpr OverrideSetRow kSetHRows[] = {
    {kSaSetup, kH0, 1},
    {kCpuSetup, kH1, 1},
};

constexpr SetupOverrideItem kI0[] = {
    {1, 248, 0x0},
    {1, 998, 0x0},
};
constexpr OverrideSetRow kSetIRows[] = {
    {kSaSetup, kI0, 2},
};

// Set J, type 1 only, when the package power is neither 12500 nor 15000 hundredths; set T holds
// the same item for type 5.
constexpr SetupOverrideItem kJ0[] = {
    {1, 497, 0x5},
};
constexpr OverrideSetRow kSetJRows[] = {
    {kSaSetup, kJ0, 1},
};

// Set K, after A for type 1 identifier 0x36. Its only row is SiSetup, which merges as a new row
// but is not published, so the published arrays equal A's.
constexpr SetupOverrideItem kK0[] = {
    {1, 1, 0x2},
};
constexpr OverrideSetRow kSetKRows[] = {
    {kSiSetup, kK0, 1},
};

// Set L, type 1 only, when 8-bit value 257 is 2; merged last, and no base set lists offset 1717,
// so the item is appended.
constexpr SetupOverrideItem kL0[] = {
    {1, 1717, 0x0},
};
constexpr OverrideSetRow kSetLRows[] = {
    {kSetup, kL0, 1},
};

// Base set for type 5 identifiers 0x23, 0x39 and any the choice does not list. Set S changes its
// first item to 0; set Q sets the item at 1489 to 4.
constexpr SetupOverrideItem kM0[] = {
    {1, 2145, 0x2}, {1, 1990, 0x0}, {1, 2071, 0x1}, {1, 1488, 0x1}, {1, 1489, 0x2}, {1, 700, 0x0}, {1, 703, 0x1},
    {1, 706, 0x2},  {1, 709, 0x0},  {1, 712, 0x1},  {1, 715, 0x2},  {1, 718, 0x0},  {1, 721, 0x1}, {1, 724, 0x2},
    {1, 727, 0x0},  {1, 730, 0x1},  {1, 733, 0x2},  {1, 736, 0x0},  {1, 739, 0x1},  {1, 742, 0x2}, {1, 745, 0x0},
    {1, 748, 0x1},  {1, 751, 0x2},  {1, 754, 0x0},  {1, 757, 0x1},  {1, 760, 0x2},  {1, 763, 0x0}, {1, 766, 0x1},
    {1, 769, 0x2},  {1, 772, 0x0},  {1, 775, 0x1},  {1, 778, 0x2},  {1, 781, 0x0},  {1, 784, 0x1}, {1, 787, 0x2},
    {1, 790, 0x0},  {1, 793, 0x1},  {1, 796, 0x2},
};
constexpr SetupOverrideItem kM1[] = {
    {1, 177, 0x1},
};
constexpr SetupOverrideItem kM2[] = {
    {1, 240, 0x0}, {1, 242, 0x1}, {1, 244, 0x0}, {1, 246, 0x1}, {1, 248, 0x0}, {1, 250, 0x1}, {1, 252, 0x0},
    {1, 254, 0x1}, {1, 256, 0x0}, {1, 258, 0x1}, {1, 260, 0x0}, {1, 262, 0x1}, {1, 264, 0x0},
};
// No CpuSetup row: a list started from M holds Setup, SaSetup, PchSetup and MeSetup in that order,
// and a later new variable is appended after MeSetup.
constexpr OverrideSetRow kSetMRows[] = {
    {kSetup, kM0, 38},
    {kSaSetup, kM1, 1},
    {kPchSetup, kM2, 13},
    {kMeSetup, nullptr, 0},
};

// Base set for type 5 identifiers 0x21, 0x2D and 0x3D. P or R then match its items at 1488 and
// 1489; their 1491 and 1960 are not here and are appended.
constexpr SetupOverrideItem kN0[] = {
    {2, 1970, 0x2E1}, {2, 1978, 0x4A0}, {2, 1972, 0x2E1}, {2, 1980, 0x4A0}, {4, 2465, 0x1}, {1, 1488, 0x1},
    {1, 1489, 0x1},   {1, 800, 0x0},    {1, 802, 0x1},    {1, 804, 0x2},    {1, 806, 0x3},  {1, 808, 0x0},
    {1, 810, 0x1},    {1, 812, 0x2},    {1, 814, 0x3},    {1, 816, 0x0},    {1, 818, 0x1},  {1, 820, 0x2},
    {1, 822, 0x3},    {1, 824, 0x0},    {1, 826, 0x1},    {1, 828, 0x2},    {1, 830, 0x3},  {1, 832, 0x0},
    {1, 834, 0x1},    {1, 836, 0x2},    {1, 838, 0x3},    {1, 840, 0x0},    {1, 842, 0x1},  {1, 844, 0x2},
    {1, 846, 0x3},    {1, 848, 0x0},    {1, 850, 0x1},    {1, 852, 0x2},    {1, 854, 0x3},  {1, 856, 0x0},
    {1, 858, 0x1},    {1, 860, 0x2},    {1, 862, 0x3},    {1, 864, 0x0},    {1, 866, 0x1},  {1, 868, 0x2},
    {1, 870, 0x3},    {1, 872, 0x0},    {1, 874, 0x1},    {1, 876, 0x2},    {1, 878, 0x3},  {1, 880, 0x0},
    {1, 882, 0x1},    {1, 884, 0x2},    {1, 886, 0x3},    {1, 888, 0x0},    {1, 890, 0x1},  {1, 892, 0x2},
    {1, 894, 0x3},    {1, 896, 0x0},    {1, 898, 0x1},
};
constexpr SetupOverrideItem kN1[] = {
    {1, 177, 0x3},
};
constexpr SetupOverrideItem kN2[] = {
    {1, 441, 0x0},
    {1, 442, 0x0},
    {1, 443, 0x0},
};
// The first four items are exactly those P and R change, so this row keeps its 21 items.
constexpr SetupOverrideItem kN3[] = {
    {1, 599, 0x1}, {1, 615, 0x1}, {1, 611, 0x0}, {1, 723, 0x1}, {1, 260, 0x0}, {1, 262, 0x1}, {1, 264, 0x0},
    {1, 266, 0x1}, {1, 268, 0x0}, {1, 270, 0x1}, {1, 272, 0x0}, {1, 274, 0x1}, {1, 276, 0x0}, {1, 278, 0x1},
    {1, 280, 0x0}, {1, 282, 0x1}, {1, 284, 0x0}, {1, 286, 0x1}, {1, 288, 0x0}, {1, 290, 0x1}, {1, 292, 0x0},
};
// N has no MeSetup row, so a list started from N holds four rows.
constexpr OverrideSetRow kSetNRows[] = {
    {kSetup, kN0, 57},
    {kSaSetup, kN1, 1},
    {kCpuSetup, kN2, 3},
    {kPchSetup, kN3, 21},
};

// Base set for type 5 identifier 0x2A only; no CpuSetup row.
constexpr SetupOverrideItem kO0[] = {
    {1, 1990, 0x0}, {1, 1488, 0x1}, {1, 1000, 0x0}, {1, 1004, 0x1}, {1, 1008, 0x0}, {1, 1012, 0x1}, {1, 1016, 0x0},
    {1, 1020, 0x1}, {1, 1024, 0x0}, {1, 1028, 0x1}, {1, 1032, 0x0}, {1, 1036, 0x1}, {1, 1040, 0x0}, {1, 1044, 0x1},
    {1, 1048, 0x0}, {1, 1052, 0x1}, {1, 1056, 0x0}, {1, 1060, 0x1}, {1, 1064, 0x0},
};
constexpr SetupOverrideItem kO1[] = {
    {1, 177, 0x2},
};
constexpr SetupOverrideItem kO2[] = {
    {1, 300, 0x0}, {1, 302, 0x1}, {1, 304, 0x0}, {1, 306, 0x1},
    {1, 308, 0x0}, {1, 310, 0x1}, {1, 312, 0x0}, {1, 314, 0x1},
};
constexpr OverrideSetRow kSetORows[] = {
    {kSetup, kO0, 19},
    {kSaSetup, kO1, 1},
    {kPchSetup, kO2, 8},
    {kMeSetup, nullptr, 0},
};

// Set P, after N for type 5 identifier 0x21. It differs from R only at 1488: 0 here clears N's 1,
// while R keeps it.
constexpr SetupOverrideItem kP0[] = {
    {1, 1488, 0x0},
    {1, 1489, 0x0},
    {1, 1491, 0x0},
    {1, 1960, 0x0},
};
// Each item flips N's value for that field: 599 and 615 from 1 to 0, 611 from 0 to 1, 723 from 1
// to 0.
constexpr SetupOverrideItem kP1[] = {
    {1, 599, 0x0},
    {1, 615, 0x0},
    {1, 611, 0x1},
    {1, 723, 0x0},
};
constexpr OverrideSetRow kSetPRows[] = {
    {kSetup, kP0, 4},
    {kPchSetup, kP1, 4},
};

// Set Q, after M for type 5 identifier 0x23. 1489 matches M's (1, 1489, 2) and sets it to 4; 2957
// and 1490 are not in M's row and are appended.
constexpr SetupOverrideItem kQ0[] = {
    {1, 2957, 0x1},
    {1, 1489, 0x4},
    {1, 1490, 0x2},
};
constexpr OverrideSetRow kSetQRows[] = {
    {kSetup, kQ0, 3},
};

// Set R, after N for type 5 identifier 0x2D.
constexpr SetupOverrideItem kR0[] = {
    {1, 1488, 0x1},
    {1, 1489, 0x0},
    {1, 1491, 0x0},
    {1, 1960, 0x0},
};
constexpr SetupOverrideItem kR1[] = {
    {1, 599, 0x0},
    {1, 615, 0x0},
    {1, 611, 0x1},
    {1, 723, 0x0},
};
constexpr OverrideSetRow kSetRRows[] = {
    {kSetup, kR0, 4},
    {kPchSetup, kR1, 4},
};

// Set S, after M for type 5 identifier 0x39. The first item sets M's field at 2145 to 0; the other
// eleven are new and appended in order, taking the row from 38 to 49 items.
constexpr SetupOverrideItem kS0[] = {
    {1, 2145, 0x0},  {1, 1946, 0x1},   {1, 1792, 0x1},  {1, 2462, 0x1},   {1, 1959, 0x1},  {1, 1966, 0x2},
    {1, 1968, 0x6A}, {2, 1970, 0x2E1}, {1, 1976, 0x1A}, {2, 1978, 0x4A0}, {1, 1982, 0x1C}, {4, 2465, 0x1},
};
// Neither offset is in M's PchSetup row, so both are appended: 13 items become 15.
constexpr SetupOverrideItem kS1[] = {
    {1, 711, 0x0},
    {1, 599, 0x1},
};
constexpr OverrideSetRow kSetSRows[] = {
    {kSetup, kS0, 12},
    {kPchSetup, kS1, 2},
};

// Set T: the type 5 counterpart of J, chosen by the same power test.
constexpr SetupOverrideItem kT0[] = {
    {1, 497, 0x5},
};
constexpr OverrideSetRow kSetTRows[] = {
    {kSaSetup, kT0, 1},
};

// Set U, after M for type 5 identifier 0x37. Its SiSetup row is appended but not published.
constexpr SetupOverrideItem kU0[] = {
    {1, 1, 0x2},
};
// New to M's PchSetup row, so it is appended and is the only change the published PchSetup array
// shows.
constexpr SetupOverrideItem kU1[] = {
    {1, 1729, 0x0},
};
constexpr OverrideSetRow kSetURows[] = {
    {kSiSetup, kU0, 1},
    {kPchSetup, kU1, 1},
};

}  // namespace

// Each count is the number of rows in its row array; the choice hands these sets to the merge in
// its own order, so a set's effect depends on the sets merged before it.
const OverrideSet kOverrideSetA = {kSetARows, 5};
const OverrideSet kOverrideSetB = {kSetBRows, 5};
const OverrideSet kOverrideSetC = {kSetCRows, 5};
const OverrideSet kOverrideSetD = {kSetDRows, 5};
const OverrideSet kOverrideSetE = {kSetERows, 5};
const OverrideSet kOverrideSetF = {kSetFRows, 5};
const OverrideSet kOverrideSetG = {kSetGRows, 1};
const OverrideSet kOverrideSetH = {kSetHRows, 2};
const OverrideSet kOverrideSetI = {kSetIRows, 1};
const OverrideSet kOverrideSetJ = {kSetJRows, 1};
const OverrideSet kOverrideSetK = {kSetKRows, 1};
const OverrideSet kOverrideSetL = {kSetLRows, 1};
const OverrideSet kOverrideSetM = {kSetMRows, 4};
const OverrideSet kOverrideSetN = {kSetNRows, 4};
const OverrideSet kOverrideSetO = {kSetORows, 4};
const OverrideSet kOverrideSetP = {kSetPRows, 2};
const OverrideSet kOverrideSetQ = {kSetQRows, 1};
const OverrideSet kOverrideSetR = {kSetRRows, 2};
const OverrideSet kOverrideSetS = {kSetSRows, 2};
const OverrideSet kOverrideSetT = {kSetTRows, 1};
const OverrideSet kOverrideSetU = {kSetURows, 2};
