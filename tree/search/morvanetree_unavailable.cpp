// Operations of the search tree not part of this build yet. Each ends the run with a fatal
// error naming what is missing; none returns a made-up result. The owner of each group
// deletes its block when the real code lands.
#include "tree/search/morvanetree.h"

#include <cstdlib>

#include "utils/mpihelper.h"
#include "utils/tools.h"

namespace {
[[noreturn]] void unavailable(const char *what) {
    outError(std::string(what) + " is not available in this build");
    std::abort();
}
} // namespace

