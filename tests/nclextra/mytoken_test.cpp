/*
 * Checks that GetNextContiguousToken() takes everything up to a stop character as one token,
 * trimmed at both ends, and leaves the stop character for the next GetNextToken(). The tests first
 * read the key and the equals sign as ordinary tokens, because the verbatim read starts from
 * wherever the tokenizer stands. For positions, a plain NxsToken run over the same text serves as
 * the reference.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "nclextra/mytoken.h"

namespace {

// A snapshot after a token was read: line, column and file position tell where the reader stands
// behind the token, not where the token began.
struct Position {
    std::string token;
    long line;
    long column;
    long long file_position;
};

Position position_of(NxsToken &token) {
    return {token.GetToken(), token.GetFileLine(), token.GetFileColumn(),
            static_cast<long long>(std::streamoff(token.GetFilePosition()))};
}

// The tokens after the stop character, with their positions.
std::vector<Position> remaining(NxsToken &token) {
    std::vector<Position> out;
    for (;;) {
        token.GetNextToken();
        // The last token can arrive together with the end-of-file flag, so the loop ends on an
        // empty token only.
        if (token.AtEOF() && token.GetTokenLength() == 0)
            break;
        out.push_back(position_of(token));
    }
    return out;
}

struct ContiguousCase {
    const char *text; // read "key =" first, then the rest up to ';'
    const char *expected;
};

TEST(MyTokenTest, TakesTheRestOfACommandVerbatim) {
    const ContiguousCase cases[] = {
        {"key =  1-100\\3 ;", "1-100\\3"},
        {"key=1-10;", "1-10"},
        {"key = aln.phy: DNA, 1-300\\3 ;", "aln.phy: DNA, 1-300\\3"},
        // comments, quotes, underscores and case are kept
        {"key = LG+G4 [a comment] 'Quoted_Name' x_y ;", "LG+G4 [a comment] 'Quoted_Name' x_y"},
        // line ends inside the text stay; CR LF and lone CR become one line feed
        {"key =\n\t0.1 0.2\r\n0.3\r0.4 \n;", "0.1 0.2\n0.3\n0.4"},
        {"key = ;", ""},
    };
    for (const ContiguousCase &c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        MyToken token(in);
        token.GetNextToken();
        token.GetNextToken();
        // If the reader stood elsewhere, the verbatim text would start at the wrong place and the
        // checks below would mean nothing.
        ASSERT_EQ(token.GetToken(), "=");
        token.GetNextContiguousToken(';');
        EXPECT_EQ(token.GetToken(), c.expected);
        // The stop character was not consumed, even where the text before it is empty.
        token.GetNextToken();
        EXPECT_EQ(token.GetToken(), ";");
    }
}

// Without a stop character the read ends at the end of the input and still delivers the trimmed
// text, with no error.
TEST(MyTokenTest, StopsAtTheEndOfTheInput) {
    std::istringstream in("key = rest of it  \n");
    MyToken token(in);
    token.GetNextToken();
    token.GetNextToken();
    token.GetNextContiguousToken(';');
    EXPECT_EQ(token.GetToken(), "rest of it");
    EXPECT_TRUE(token.AtEOF());
}

// After the verbatim text, line, column and file position must be where NCL's own tokenizer
// puts them when it reads the same text token by token.
TEST(MyTokenTest, KeepsPositionsInStepWithTheTokenizer) {
    const char *texts[] = {
        "key = a b;\nnext token;",
        "key =\r\n  first\r\n second ;\r\n  next\r\n;",
        "key = x\ry\rz;\rnext;",
        "key = 'odd' \"quotes\" ;  next\n\n  more;",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        std::istringstream plain_in(text);
        NxsToken plain(plain_in);
        // Each text needs a ';', as this loop has no other way out.
        do
            plain.GetNextToken();
        while (!plain.Equals(";"));
        // Has to be taken before remaining() moves the tokenizer on.
        Position plain_stop = position_of(plain);
        std::vector<Position> plain_rest = remaining(plain);

        std::istringstream in(text);
        MyToken token(in);
        token.GetNextToken();
        token.GetNextToken();
        token.GetNextContiguousToken(';');
        // Takes the ';' as well, so that both tokenizers stand right behind it when they are
        // compared.
        token.GetNextToken();
        Position stop = position_of(token);
        std::vector<Position> rest = remaining(token);

        EXPECT_EQ(stop.token, ";");
        EXPECT_EQ(stop.line, plain_stop.line);
        EXPECT_EQ(stop.column, plain_stop.column);
        EXPECT_EQ(stop.file_position, plain_stop.file_position);
        ASSERT_EQ(rest.size(), plain_rest.size());
        for (size_t i = 0; i < rest.size(); i++) {
            EXPECT_EQ(rest[i].token, plain_rest[i].token);
            EXPECT_EQ(rest[i].line, plain_rest[i].line);
            EXPECT_EQ(rest[i].column, plain_rest[i].column);
            EXPECT_EQ(rest[i].file_position, plain_rest[i].file_position);
        }
    }
}

TEST(MyTokenTest, WorksThroughTheBaseTokenType) {
    std::istringstream in("k = v w ;");
    MyToken token(in);
    NxsToken &base = token;
    base.GetNextToken();
    base.GetNextToken();
    // The free function gets a NxsToken reference but must still do the verbatim read; an ordinary
    // token would end after "v".
    GetNextContiguousToken(base, ';');
    EXPECT_EQ(base.GetToken(), "v w");
}

} // namespace
