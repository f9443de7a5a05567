// Newton-Raphson optimisation of branch values in the library's likelihood mode.
#include "ell/ell.h"
#include "ell/ell_internal.h"

void ell_newton_job(ellInstance *, partitionList *, int, bool, double *) { ELL_ASSERT("ell/newton", 0); }
