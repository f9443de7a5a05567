/*
 * Finds the first NUL byte in a text and words the message that names its place. A file is read
 * block by block through one position object, which carries line, column and a pending CR from
 * block to block. A line already in memory needs just a search.
 */
#include "utils/textposition.h"
#include "utils/inputfiles.h"

#include <cstring>
#include <fstream>
#include <vector>

std::ptrdiff_t TextPosition::advance(const char *text, size_t count) {
    // the common case, a block without a NUL, only counts its line ends
    const void *nul = std::memchr(text, '\0', count);
    const size_t end = nul ? static_cast<size_t>(static_cast<const char *>(nul) - text) : count;
    for (size_t i = 0; i < end; i++) {
        const char c = text[i];
        // This LF completes a CR already counted as a line end, perhaps in the previous block, so
        // it moves nothing.
        if (c == '\n' && after_carriage_return) {
            after_carriage_return = false;
            continue;
        }
        after_carriage_return = c == '\r';
        if (c == '\n' || c == '\r') {
            current_line++;
            current_column = 1;
        } else {
            current_column++;
        }
    }
    return nul ? static_cast<std::ptrdiff_t>(end) : -1;
}

std::string nul_byte_report(const std::string &file, long line, long column) {
    return file + ", line " + std::to_string(line) + ", column " + std::to_string(column) +
           ": a NUL byte (character code 0), which no text input holds";
}

std::string nul_byte_in_line(const std::string &file, long line, const std::string &text) {
    const size_t at = text.find('\0');
    return at == std::string::npos ? std::string() : nul_byte_report(file, line, static_cast<long>(at) + 1);
}

std::string nul_byte_in_file(const std::string &file) {
    std::ifstream in;
    open_input_stream(in, file, std::ios::binary);
    TextPosition position;
    std::vector<char> block(1 << 16);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // A short last read puts the stream in a failed state but still delivers bytes, so the
        // count decides, not the stream.
        const std::streamsize count = in.gcount();
        if (count <= 0)
            break;
        if (position.advance(block.data(), static_cast<size_t>(count)) >= 0)
            return nul_byte_report(file, position.line(), position.column());
    }
    return "";
}
