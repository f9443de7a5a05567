#include "alignment/charset.h"
