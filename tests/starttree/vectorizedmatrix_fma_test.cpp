// The eight-lane scans as compiled for AVX2 and FMA (lanes blended).
#include "utils/banner.h"

#define EIGHT_LANE_SCAN EightLaneScanFMA
#define EIGHT_LANE_LEVEL_MISSING (instrset_detect() < 8 || !hasFMA3())
#include "tests/starttree/eight_lane_scan_cases.h"
