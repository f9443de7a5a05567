// Where a reader stands in a text input, counted as the characters pass, so that a fault found
// in a block of characters can be named by its line and column. The one check of this kind is
// for the NUL byte: no text input of the programs holds one, and a reader that dropped it (as
// the C string and stream routines do) would shift the names, states or numbers after it
// without a word.
#ifndef MORVANE_UTILS_TEXTPOSITION_H
#define MORVANE_UTILS_TEXTPOSITION_H

#include <cstddef>
#include <string>

class TextPosition {
public:
    // Moves over `count` characters. Returns the index of the first NUL byte among them and
    // stops there (line() and column() then name it), or returns -1 having passed them all.
    // A line ends at LF, CR or CR LF.
    std::ptrdiff_t advance(const char *text, size_t count);

    long line() const { return current_line; }
    long column() const { return current_column; }

private:
    long current_line = 1, current_column = 1;
    bool after_carriage_return = false;
};

// The refusal of a NUL byte at that place of the file:
// "FILE, line L, column C: a NUL byte (character code 0), which no text input holds".
std::string nul_byte_report(const std::string &file, long line, long column);

// The refusal of the first NUL byte of a line already cut from its file, or an empty text
// when the line holds none; the column counts from 1.
std::string nul_byte_in_line(const std::string &file, long line, const std::string &text);

// The refusal of the first NUL byte among the bytes of a file as they are stored (for readers
// of plain text that read it in their own way); empty when there is none or the file cannot
// be read, which the reader then reports itself.
std::string nul_byte_in_file(const std::string &file);

#endif
