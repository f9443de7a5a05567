// The eight-lane scans of the AVX unit (lanes combined bitwise), as the builders of level 7 run
// them.
#include "utils/banner.h"

#define EIGHT_LANE_SCAN EightLaneScanAVX
#define EIGHT_LANE_LEVEL_MISSING (instrset_detect() < 7)
#define EIGHT_LANE_SCANS AVXRowScans
#include "tests/starttree/eight_lane_scan_cases.h"
