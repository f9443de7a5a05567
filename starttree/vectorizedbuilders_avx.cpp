// The eight-lane (AVX) row scans. Only the scans are compiled here; the matrices and their
// builders are baseline code (starttree/vectorizedmatrix.h), which runs the scans through the
// table this unit hands over.
#include "utils/simd/vec8f.h"

#include "starttree/rowscan.h"

StartTree::RowScanTable simd_avx::row_scans() { return StartTree::row_scan_table<Vec8f, Vec8fb>(); }
