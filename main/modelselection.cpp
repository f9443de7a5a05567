// Model selection as the pipeline calls it, while the selection itself is not in this build.
#include "main/modelselection.h"

#include "utils/params.h"
#include "utils/tools.h"

bool model_selection_ran = false;

namespace {
bool begins_with(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }
} // namespace

bool model_string_asks_selection(const std::string &model_name) {
    if (model_name.find("+T") != std::string::npos)
        return false; // a tree-mixture model string never starts selection
    return begins_with(model_name, "TEST") || begins_with(model_name, "OX");
}

void runOstrel(Params &params, MorvaneTree &, ModelCheckpoint &, std::string &, std::string &,
               std::map<std::string, std::vector<std::string>> &, bool) {
    // An empty -m is not selection here: the model factory takes the data type's default
    // model and warns that it may under-fit.
    if (model_string_asks_selection(params.model_name))
        outError("Model selection is not available in this build");
}

void optimiseQMixModel(Params &params, MorvaneTree *&, ModelCheckpoint &) {
    if (begins_with(params.model_name, "MIX+OX"))
        outError("Model selection is not available in this build");
}
