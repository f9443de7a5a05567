// The character lexer shared by the library's PHYLIP, FASTA, partition and Newick readers.
// Its text, position and class table belong to the calling thread: parses on one thread must
// not overlap, while threads that each load an instance of their own parse side by side.
#include "ell/ell.h"

#include <cstdlib>
#include <cstring>

namespace {

// The text is borrowed, not copied: lexemes handed out by get_token point into it, so it must
// outlive them.
thread_local const char *lex_text = nullptr;
thread_local long lex_length = 0;
thread_local long lex_position = 0;

// Maps the 128 ASCII codes to symbol classes. The whole table is first set to unknown, so a
// character without a line of its own below stays unknown.
struct lex_classes {
    int v[128];
    constexpr lex_classes() : v() {
        for (int c = 0; c < 128; c++)
            v[c] = ELL_SYMBOL_UNKNOWN;
        v['\n'] = ELL_SYMBOL_LF;
        v['\r'] = ELL_SYMBOL_CR;
        for (int c = '0'; c <= '9'; c++)
            v[c] = ELL_SYMBOL_DIGIT;
        for (int c = 'A'; c <= 'Z'; c++)
            v[c] = ELL_SYMBOL_CHAR;
        for (int c = 'a'; c <= 'z'; c++)
            v[c] = ELL_SYMBOL_CHAR;
        v['?'] = ELL_SYMBOL_CHAR;
        v['_'] = ELL_SYMBOL_CHAR;
        v['|'] = ELL_SYMBOL_CHAR;
        v[' '] = ELL_SYMBOL_SPACE;
        v['\t'] = ELL_SYMBOL_TAB;
        v['.'] = ELL_SYMBOL_DOT;
        v[':'] = ELL_SYMBOL_COLON;
        v['('] = ELL_SYMBOL_OPENPAR;
        v[')'] = ELL_SYMBOL_CLOSEPAR;
        v[','] = ELL_SYMBOL_COMMA;
        v[';'] = ELL_SYMBOL_SEMICOLON;
        v['='] = ELL_SYMBOL_EQUAL;
        v['-'] = ELL_SYMBOL_DASH;
        v['/'] = ELL_SYMBOL_SLASH;
        v['+'] = ELL_SYMBOL_PLUS;
    }
};

// Amended by the PHYLIP and FASTA readers for the length of a parse.
thread_local lex_classes lex_table;

// Class of the byte at position i without consuming it; ELL_SYMBOL_EOF past the end. A
// carriage return followed by a line feed is one symbol.
int peek_symbol(long i) {
    if (i >= lex_length)
        return ELL_SYMBOL_EOF;
    const unsigned char c = static_cast<unsigned char>(lex_text[i]);
    if (c == '\r' && i + 1 < lex_length && lex_text[i + 1] == '\n')
        return ELL_SYMBOL_LFCR;
    return ell_symbol_class(c);
}

// Bytes taken by the symbol at i: 2 for a carriage return and line feed pair, otherwise 1. It also
// gives 1 past the end, so callers test for the end first.
long symbol_width(long i) { return peek_symbol(i) == ELL_SYMBOL_LFCR ? 2 : 1; }

char peek_char(long i) { return i < lex_length ? lex_text[i] : '\0'; }

bool is_letter_symbol(int s) { return s == ELL_SYMBOL_CHAR; }

// Letters, digits and "." (the continuation of a string that began as a number).
void take_number_string_tail(long &i) {
    for (;;) {
        const int s = peek_symbol(i);
        if (s == ELL_SYMBOL_CHAR || s == ELL_SYMBOL_DIGIT || s == ELL_SYMBOL_DOT) {
            // With the PHYLIP or FASTA table "-" counts as a letter, yet it must still end this
            // kind of string: "12A-C" gives "12A", and "-C" is left for the next token.
            if (s == ELL_SYMBOL_CHAR && peek_char(i) == '-')
                break;
            i++;
        } else {
            break;
        }
    }
}

void take_digits(long &i) {
    while (peek_symbol(i) == ELL_SYMBOL_DIGIT)
        i++;
}

} // namespace

int ell_symbol_class(unsigned char c) {
    if (c >= 128)
        return ELL_SYMBOL_UNKNOWN;
    return lex_table.v[c];
}

// Starts a parse at the first byte. The class table is left as it is, so an amendment made earlier
// stays in force until lex_table_restore.
void init_lexan(const char *text, long n) {
    lex_text = text;
    lex_length = n;
    lex_position = 0;
}

// Steps over one symbol of whatever class, unknown ones included, whereas get_token does not move
// past an unknown byte. At the end the position stays put, so repeated calls keep returning
// ELL_SYMBOL_EOF.
int get_next_symbol() {
    const int s = peek_symbol(lex_position);
    if (s != ELL_SYMBOL_EOF)
        lex_position += symbol_width(lex_position);
    return s;
}

// Makes "-" and "." letters so that sequence data containing them is read as one string. As a side
// effect "3.14" becomes a string token instead of a float, so the amendment must not outlast the
// parse.
void lex_table_amend_phylip() {
    lex_table.v['-'] = ELL_SYMBOL_CHAR;
    lex_table.v['.'] = ELL_SYMBOL_CHAR;
}

void lex_table_amend_fasta() {
    lex_table.v['-'] = ELL_SYMBOL_CHAR;
    lex_table.v['.'] = ELL_SYMBOL_CHAR;
    lex_table.v['>'] = ELL_SYMBOL_CHAR;
}

// Undoes both amendments, whichever was made, by putting back the classes the constructor gave.
void lex_table_restore() {
    lex_table.v['>'] = ELL_SYMBOL_UNKNOWN;
    lex_table.v['-'] = ELL_SYMBOL_DASH;
    lex_table.v['.'] = ELL_SYMBOL_DOT;
}

// Reads the longest token at the position and moves behind it. The local i runs ahead while
// lex_position keeps the start, so the length is their difference at the end. At the end of the
// text the token has length 0.
int get_token(lexToken *token) {
    long i = lex_position;
    token->lexeme = lex_text + i;
    const int s = peek_symbol(i);
    switch (s) {
    case ELL_SYMBOL_EOF:
        token->tokenType = ELL_TOKEN_EOF;
        break;
    case ELL_SYMBOL_DIGIT: {
        take_digits(i);
        token->tokenType = ELL_TOKEN_NUMBER;
        if (peek_symbol(i) == ELL_SYMBOL_DOT) {
            token->tokenType = ELL_TOKEN_FLOAT;
            i++;
            take_digits(i);
        }
        // A letter straight after the digits makes the token an exponent or a string. "1e5" and
        // "2.5E-3" are floats, "1e5x" and "12ab" are strings, since a name may begin with digits.
        if (is_letter_symbol(peek_symbol(i))) {
            const char e = peek_char(i);
            const char after = peek_char(i + 1);
            const bool sign = (after == '+' || after == '-');
            const bool digit = (peek_symbol(i + 1) == ELL_SYMBOL_DIGIT);
            if ((e == 'e' || e == 'E') && (sign || digit)) {
                i += sign ? 2 : 1;
                take_digits(i);
                if (is_letter_symbol(peek_symbol(i))) {
                    token->tokenType = ELL_TOKEN_STRING;
                    take_number_string_tail(i);
                } else {
                    token->tokenType = ELL_TOKEN_FLOAT;
                }
            } else if ((e == 'e' || e == 'E') && !is_letter_symbol(peek_symbol(i + 1))) {
                // An "e" followed by neither a sign, a digit nor a letter ends the string at once:
                // "1e)" gives "1e" and leaves the parenthesis.
                token->tokenType = ELL_TOKEN_STRING;
                i++;
            } else {
                token->tokenType = ELL_TOKEN_STRING;
                take_number_string_tail(i);
            }
        }
        break;
    }
    case ELL_SYMBOL_CHAR:
        token->tokenType = ELL_TOKEN_STRING;
        for (;;) {
            const int t = peek_symbol(i);
            if (t == ELL_SYMBOL_CHAR || t == ELL_SYMBOL_DIGIT || t == ELL_SYMBOL_DASH || t == ELL_SYMBOL_DOT)
                i++;
            else
                break;
        }
        break;
    case ELL_SYMBOL_SPACE:
    case ELL_SYMBOL_TAB:
        token->tokenType = ELL_TOKEN_WHITESPACE;
        while (peek_symbol(i) == ELL_SYMBOL_SPACE || peek_symbol(i) == ELL_SYMBOL_TAB)
            i++;
        break;
    case ELL_SYMBOL_LF:
    case ELL_SYMBOL_CR:
    case ELL_SYMBOL_LFCR:
        token->tokenType = ELL_TOKEN_NEWLINE;
        // A run of line ends becomes one token, so blank lines without spaces in them produce no
        // extra newline tokens.
        for (;;) {
            const int t = peek_symbol(i);
            if (t == ELL_SYMBOL_LF || t == ELL_SYMBOL_CR || t == ELL_SYMBOL_LFCR)
                i += symbol_width(i);
            else
                break;
        }
        break;
    case ELL_SYMBOL_COLON:
        token->tokenType = ELL_TOKEN_COLON;
        i++;
        break;
    case ELL_SYMBOL_OPENPAR:
        token->tokenType = ELL_TOKEN_OPENPAR;
        i++;
        break;
    case ELL_SYMBOL_CLOSEPAR:
        token->tokenType = ELL_TOKEN_CLOSEPAR;
        i++;
        break;
    case ELL_SYMBOL_COMMA:
        token->tokenType = ELL_TOKEN_COMMA;
        i++;
        break;
    case ELL_SYMBOL_SEMICOLON:
        token->tokenType = ELL_TOKEN_SEMICOLON;
        i++;
        break;
    case ELL_SYMBOL_EQUAL:
        token->tokenType = ELL_TOKEN_EQUAL;
        i++;
        break;
    case ELL_SYMBOL_DASH:
        token->tokenType = ELL_TOKEN_DASH;
        i++;
        break;
    case ELL_SYMBOL_SLASH:
        token->tokenType = ELL_TOKEN_SLASH;
        i++;
        break;
    // With the default table a leading "." or "+" ends up here too, as neither has a case. A
    // caller that simply asks again gets the same token, so it must stop or use get_next_symbol to
    // get past it.
    default:
        // Any other byte: the lexer stays on it.
        token->tokenType = ELL_TOKEN_UNKNOWN;
        token->len = 1;
        return ELL_TOKEN_UNKNOWN;
    }
    token->len = i - lex_position;
    lex_position = i;
    return token->tokenType;
}

// The token must already hold a result of get_token. On return it holds the first token that is
// not skipped, which has been consumed from the text.
void ell_skip_tokens(lexToken *token, bool newlines) {
    while (token->tokenType == ELL_TOKEN_WHITESPACE || (newlines && token->tokenType == ELL_TOKEN_NEWLINE))
        get_token(token);
}

int ell_token_to_int(const lexToken *token) {
    // The lexeme is not null-terminated, as it points into the text, so at most 31 characters are
    // copied and terminated for atoi. Reading stops at the first character that does not fit an
    // integer: "3.7" gives 3 and "abc" gives 0.
    char buffer[32];
    const long n = token->len < 31 ? token->len : 31;
    memcpy(buffer, token->lexeme, n);
    buffer[n] = '\0';
    return atoi(buffer);
}
