// The eight-lane scans as compiled for AVX (lanes combined bitwise).
#include "utils/banner.h"

#define EIGHT_LANE_SCAN EightLaneScanAVX
#define EIGHT_LANE_LEVEL_MISSING (instrset_detect() < 7)
#include "tests/starttree/eight_lane_scan_cases.h"
