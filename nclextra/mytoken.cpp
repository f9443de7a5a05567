#include "nclextra/mytoken.h"

#include <string>

#include "utils/tools.h"

namespace {

// NCL keeps its reading state (look-ahead character, pending punctuation, counters) private
// and offers no way to take raw text. An explicit template instantiation may name private
// members, so these tags give pointers to exactly the members the verbatim reader must keep
// in step; a change of their types in NCL stops the build here rather than misbehaving.
template <typename Tag, typename Tag::type Member> struct MemberAccess {
    friend typename Tag::type member_of(Tag) { return Member; }
};

#define MORVANE_NCL_TOKEN_MEMBER(TAG, TYPE, MEMBER)                                                                    \
    struct TAG {                                                                                                       \
        typedef TYPE NxsToken::*type;                                                                                  \
        friend type member_of(TAG);                                                                                    \
    };                                                                                                                 \
    template struct MemberAccess<TAG, &NxsToken::MEMBER>;

// the character NCL has taken from the stream but not yet handed out
MORVANE_NCL_TOKEN_MEMBER(LookaheadTag, signed char, nextCharInStream)
// offset between the stream position and the tokenizer's file position
MORVANE_NCL_TOKEN_MEMBER(PosOffsetTag, file_pos, posOffBy)
MORVANE_NCL_TOKEN_MEMBER(UsualPosOffsetTag, file_pos, usualPosOffBy)
MORVANE_NCL_TOKEN_MEMBER(LineTag, long, fileLine)
MORVANE_NCL_TOKEN_MEMBER(ColumnTag, long, fileColumn)
// a punctuation character read as the end of the previous token, returned next
MORVANE_NCL_TOKEN_MEMBER(SavedTag, signed char, saved)
MORVANE_NCL_TOKEN_MEMBER(AtEofTag, bool, atEOF)

#undef MORVANE_NCL_TOKEN_MEMBER

const int END_OF_INPUT = std::char_traits<char>::eof();

} // namespace

MyToken::MyToken(std::istream &is) : NxsToken(is), input(is) {}

void MyToken::OutputComment(const NxsString &) {}

void MyToken::advanceLookahead() {
    signed char &lookahead = this->*member_of(LookaheadTag());
    file_pos &offset = this->*member_of(PosOffsetTag());
    const file_pos usual = this->*member_of(UsualPosOffsetTag());
    std::streambuf *buf = input.rdbuf();
    int c = buf->sbumpc();
    offset = usual - std::streamoff(1);
    if (c == END_OF_INPUT) {
        lookahead = static_cast<signed char>(END_OF_INPUT);
        return;
    }
    if (c == '\r') {
        // a carriage return, alone or followed by a line feed, is one line end
        if (buf->sgetc() == '\n') {
            buf->sbumpc();
            offset = usual - std::streamoff(2);
        }
        c = '\n';
    }
    lookahead = static_cast<signed char>(c);
}

char MyToken::readChar() {
    signed char ch = this->*member_of(LookaheadTag());
    advanceLookahead();
    if (ch == static_cast<signed char>(END_OF_INPUT)) {
        this->*member_of(AtEofTag()) = true;
        return '\0';
    }
    if (ch == '\n') {
        this->*member_of(LineTag()) += 1;
        this->*member_of(ColumnTag()) = 1;
    } else {
        this->*member_of(ColumnTag()) += 1;
    }
    return static_cast<char>(ch);
}

void MyToken::GetNextContiguousToken(char stop_char) {
    ResetToken();
    signed char &saved = this->*member_of(SavedTag());
    const bool &at_eof = this->*member_of(AtEofTag());
    char ch = static_cast<char>(saved);
    saved = '\0';
    if (ch == '\0' || IsWhitespace(ch)) {
        do {
            ch = readChar();
        } while (!at_eof && IsWhitespace(ch));
    }
    std::string text;
    while (!at_eof) {
        if (ch == stop_char) {
            saved = static_cast<signed char>(ch);
            break;
        }
        text.push_back(ch);
        ch = readChar();
    }
    size_t end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    ReplaceToken(NxsString(text.c_str()));
}

void GetNextContiguousToken(NxsToken &token, char stop_char) {
    MyToken *my_token = dynamic_cast<MyToken *>(&token);
    ASSERT(my_token != nullptr);
    my_token->GetNextContiguousToken(stop_char);
}

void throw_nexus_error(const NxsToken &token, const std::string &message) { throw NxsException(message, token); }

void skip_command(NxsToken &token) {
    do {
        token.GetNextToken();
    } while (!token.AtEOF() && !token.Equals(";"));
    if (!token.Equals(";"))
        throw_nexus_error(token, "Unexpected end of file encountered");
}

void read_block_commands(NxsToken &token, const std::string &after_name,
                         const std::function<bool(NxsToken &)> &command,
                         const std::function<void(const NxsString &)> &skipping) {
    // the commands meet the end of the file themselves
    token.SetEOFAllowed(true);
    demand_next_token(token, ";", after_name);
    for (;;) {
        token.GetNextToken();
        if (token.Equals("END") || token.Equals("ENDBLOCK")) {
            demand_next_token(token, ";", "Expecting ';' to terminate the ENDBLOCK command, but found ");
            return;
        }
        if (!command(token)) {
            skipping(token.GetToken());
            skip_command(token);
        }
    }
}

void demand_next_token(NxsToken &token, const char *expected, const std::string &found_what) {
    token.GetNextToken();
    if (!token.Equals(expected))
        throw_nexus_error(token, found_what + token.GetToken() + " instead");
}

std::string next_name_token(NxsToken &token, bool keep_hyphens) {
    token.SetLabileFlagBit(NxsToken::preserveUnderscores);
    if (keep_hyphens)
        token.SetLabileFlagBit(NxsToken::hyphenNotPunctuation);
    token.GetNextToken();
    return token.GetToken();
}
