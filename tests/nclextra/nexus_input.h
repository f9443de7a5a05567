// Reading NEXUS texts in tests: the text goes to a scratch file (plain or gzip) and is read
// by a MyReader into the given blocks, as the program reads its NEXUS inputs.
#ifndef MORVANE_TESTS_NCLEXTRA_NEXUS_INPUT_H
#define MORVANE_TESTS_NCLEXTRA_NEXUS_INPUT_H

#include <initializer_list>
#include <string>

#include "nclextra/myreader.h"
#include "tests/utils/scratch_folder.h"
#include "utils/gzstream.h"
#include "tests/utils/regex_literal.h"

inline void read_nexus_file(const std::string &file, std::initializer_list<NxsBlock *> blocks) {
    MyReader reader(file.c_str());
    for (NxsBlock *block : blocks)
        reader.Add(block);
    MyToken token(reader.inf);
    reader.Execute(token);
}


// The report of a NEXUS syntax error, with any position: one line.
inline std::string nexus_error(const std::string &message) {
    return "Error found at line [0-9]+, column [0-9]+ \\(file position [0-9]+\\): " + literal(message);
}

class NexusInputTest : public ScratchFolderTest {
protected:
    std::string write(const std::string &text, const std::string &name = "input.nex") {
        std::string file = path(name);
        write_raw(file, text);
        return file;
    }
    std::string writeGzip(const std::string &text, const std::string &name = "input.nex.gz") {
        std::string file = path(name);
        ogzstream out(file.c_str());
        out << text;
        out.close();
        return file;
    }
    void read(const std::string &text, std::initializer_list<NxsBlock *> blocks) {
        read_nexus_file(write(text), blocks);
    }
    // Reading the text stops with exit code 2 and the syntax-error report of the message.
    void expectSyntaxError(const std::string &text, std::initializer_list<NxsBlock *> blocks,
                           const std::string &message, const std::string &name = "input.nex") {
        std::string file = write(text, name);
        EXPECT_EXIT(read_nexus_file(file, blocks), ::testing::ExitedWithCode(2), nexus_error(message) + "\n");
    }
};

#endif
