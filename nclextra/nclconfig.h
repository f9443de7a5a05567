// Includes the NEXUS Class Library as the installed library was built: with its const member
// functions. Include this instead of "ncl/ncl.h".
#ifndef MORVANE_NCLEXTRA_NCLCONFIG_H
#define MORVANE_NCLEXTRA_NCLCONFIG_H

#ifndef NCL_CONST_FUNCS
#define NCL_CONST_FUNCS 1
#endif
#include "ncl/ncl.h"

#endif
