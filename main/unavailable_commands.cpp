// Stand-ins for the commands whose code is not part of this build yet. Each ends the run
// with a fatal error that names the missing analysis, so that no request ever ends with a
// silent default.
#include "main/commands.h"

#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void not_available(const char *what) {
    outError(std::string(what) + " is not available in this build");
    std::abort();  // outError does not return
}

} // namespace

void doParsMultiState(Params &) { not_available("Multi-state parsimony (-vesk)"); }

void printAllNNITrees(Params &) { not_available("Generating all NNI trees (-gen_all_nni)"); }

