// The eight-lane scans of the AVX-with-FMA unit (lanes blended), as the builders of level 8 and
// above run them.
#include "utils/banner.h"

#define EIGHT_LANE_SCAN EightLaneScanFMA
#define EIGHT_LANE_LEVEL_MISSING (instrset_detect() < 8 || !hasFMA3())
#define EIGHT_LANE_SCANS FMARowScans
#include "tests/starttree/eight_lane_scan_cases.h"
