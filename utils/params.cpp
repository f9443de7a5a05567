#include "utils/params.h"

Params &Params::getInstance() {
    static Params instance;
    return instance;
}
