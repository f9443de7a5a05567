// The dating code's user-facing texts: the help page, the settings summary, and the
// interactive settings menu.
#ifndef MORVANE_DATING_INTERFACE_H
#define MORVANE_DATING_INTERFACE_H

#include <ostream>
#include <string>

#include "dating/records.h"

namespace lsd {

extern const char *const VERSION;

void printHelp();
void printInterface(std::ostream &out, Pr *pr);
Pr *getInterface();
void setOptionsWithLetter(Pr *pr, char letter);
bool isOptionActivate(Pr *pr, char letter);

std::string getInputString(const std::string &prompt);
std::string getInputFileName(const std::string &prompt);
std::string getOutgroupFileName(const std::string &prompt);
double getInputReal(const std::string &prompt);
double getInputPositiveReal(const std::string &prompt);
double getInputNonNegativeReal(const std::string &prompt);
double getInputNonNegativeRealOrE(const std::string &prompt);
int getInputInteger(const std::string &prompt);
int getPositiveInputInteger(const std::string &prompt);

} // namespace lsd

#endif
