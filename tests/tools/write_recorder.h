// A console for tests that keeps each write it is given apart, as an unbuffered standard error
// hands each one to the system: text of another thread may fall between two of them, so a
// line that must stay whole has to arrive as one.
#ifndef MORVANE_TESTS_TOOLS_WRITE_RECORDER_H
#define MORVANE_TESTS_TOOLS_WRITE_RECORDER_H

#include <streambuf>
#include <string>
#include <vector>

struct WriteRecorder : std::streambuf {
    std::vector<std::string> writes;
    int overflow(int c) override {
        writes.emplace_back(1, static_cast<char>(c));
        return c;
    }
    std::streamsize xsputn(const char *text, std::streamsize count) override {
        writes.emplace_back(text, static_cast<size_t>(count));
        return count;
    }
};

#endif
