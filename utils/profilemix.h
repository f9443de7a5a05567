// Rewriting of a profile-mixture model ("+F" followed by a class count) into an explicit
// mixture of classes with optimised frequencies.
#ifndef MORVANE_UTILS_PROFILEMIX_H
#define MORVANE_UTILS_PROFILEMIX_H

#include <string>

class Params;

// Rewrites, in upper case, "<model>+F<n><rest>" into "MIX{<model>+FO,...(n times)}<rest>"
// ("<model>+FO<rest>" for n = 1); inside "MIX{...}" only the braced text is kept. Returns
// whether the string was rewritten. A "MIX{" without a closing brace after it is fatal.
bool parseProfileMixModelStr(std::string &model_str);

// Rewrites the model string and the joint model string of the partitions; when either
// changes, the exchange rates are linked across the mixture classes.
void parseProfileMix(Params &params);

#endif
