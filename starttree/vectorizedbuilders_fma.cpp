// The eight-lane row scans for processors with AVX and FMA (kernel level 8, which includes AVX
// processors with FMA3 but without AVX2). Their scan is the AVX one, compiled with the fused
// multiply-add of the level.
#include "utils/simd/vec8f.h"

#include "starttree/rowscan.h"

StartTree::RowScanTable simd_fma::row_scans() { return StartTree::row_scan_table<Vec8f, Vec8fb>(); }
