// Character-level token readers shared by the dating code's text readers, the number tests of
// its option reader, and the Newick reader that builds a node array.
#ifndef MORVANE_DATING_READERS_H
#define MORVANE_DATING_READERS_H

#include <istream>
#include <string>

#include "dating/records.h"

namespace lsd {

// Ends the run with the message as the program's fatal error (one "ERROR:" line, exit status
// 2, the run's lock removed), whatever part of the dating code found it.
[[noreturn]] void fatal(const std::string &message);
// The message as one line without the dating code's own "Error:" word.
std::string oneLineMessage(const std::string &message);

// A character that can stand in a label or a number: no blank, no control character.
inline bool printable(int c) { return c >= '!' && c <= '~'; }
char readChar(std::istream &in, const std::string &context);
void readBracket(std::istream &in, const std::string &context);
double readdouble(std::istream &in, const std::string &context);
int readInt(std::istream &in, const std::string &message);
std::string readSupport(std::istream &in, const std::string &context);
std::string readLabel(char first, std::istream &in);
std::string readWord(std::istream &in, const std::string &context);
std::string readWord(const std::string &text, int &pos);
char readCommaBracket(std::istream &in, const std::string &context, std::string &item);

bool isInteger(const std::string &text);
bool isReal(const std::string &text);

// Blanks, tabs, carriage returns and line feeds removed at both ends.
std::string trimmed(const std::string &text);

// Reads one tree of a Newick text into a new node array (owned by the caller); for an
// unrooted tree topChild receives the top group's first child.
Node **tree2data(std::istream &in, Pr *pr, int &topChild);

} // namespace lsd

#endif
