// The program's NEXUS tokenizer: NCL's tokenizer without echo of output comments, with one
// operation NCL lacks, the rest of a command taken verbatim.
#ifndef MORVANE_NCLEXTRA_MYTOKEN_H
#define MORVANE_NCLEXTRA_MYTOKEN_H

#include <functional>
#include <istream>
#include <string>

#include "nclextra/nclconfig.h"

class MyToken : public NxsToken {
public:
    explicit MyToken(std::istream &is);

    // Comments of the file are never echoed.
    void OutputComment(const NxsString &msg) override;

    // The input the tokens are read from.
    std::istream &stream() { return input; }

    // Makes the current token the raw text up to (not including) stop_char, with leading and
    // trailing whitespace removed; comments, quotes, underscores and case are kept as written.
    // The stop character stays pending, so the next GetNextToken() returns it. File position,
    // line and column advance over every character read.
    void GetNextContiguousToken(char stop_char);

private:
    // Reads one character the way NCL's tokenizer does (a carriage return, alone or before a
    // line feed, becomes one '\n'); '\0' at the end of the input.
    char readChar();
    // Moves NCL's one-character look-ahead to the next character of the stream.
    void advanceLookahead();

    std::istream &input;
};

// The rest of a command verbatim, for block readers that are handed NCL's token type: every
// NEXUS input of the program is tokenised by a MyToken, anything else is an internal error.
void GetNextContiguousToken(NxsToken &token, char stop_char);

// True once the tokenizer has nothing more to give: NCL flags the end of the input already on
// the last token when the input ends right after it.
inline bool at_end_of_input(NxsToken &token) { return token.AtEOF() && token.GetTokenLength() == 0; }

// Reads the next token, which must equal `expected` (case is not respected); otherwise the
// error is the text found_what + the token + " instead".
void demand_next_token(NxsToken &token, const char *expected, const std::string &found_what);

// Reads one name token with underscores kept (and hyphens kept inside it when asked).
std::string next_name_token(NxsToken &token, bool keep_hyphens);

// Drops tokens up to the ';' that ends the current command; the end of the input first is the
// error "Unexpected end of file encountered".
void skip_command(NxsToken &token);

// The body of a block whose unknown commands are skipped: the ';' after the block name (else
// the error after_name + the token + " instead"), then one command after another up to END or
// ENDBLOCK and its ';'. `command` reads the command whose name is the current token and
// returns false for a name it does not know; such a command is announced to `skipping` and
// dropped.
void read_block_commands(NxsToken &token, const std::string &after_name,
                         const std::function<bool(NxsToken &)> &command,
                         const std::function<void(const NxsString &)> &skipping);

// Raises NCL's exception with the message at the token's file position, line and column; the
// reader's NexusError reports it.
[[noreturn]] void throw_nexus_error(const NxsToken &token, const std::string &message);

#endif
