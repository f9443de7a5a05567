// The channel through which the dating code reads all of its input texts and writes its
// report and dated trees: in memory, or over the files named in the parameter record.
#ifndef MORVANE_DATING_INPUTOUTPUTSTREAM_H
#define MORVANE_DATING_INPUTOUTPUTSTREAM_H

#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>

#include "dating/records.h"

namespace lsd {

class InputOutputStream {
public:
    std::istream *treeInput = nullptr;
    std::istream *outgroupInput = nullptr;
    std::istream *dateInput = nullptr;
    std::istream *partitionInput = nullptr;
    std::istream *bootstrapInput = nullptr;
    std::istream *rateInput = nullptr;
    std::ostream *reportOutput = nullptr;
    std::ostream *nexusTreeOutput = nullptr;
    std::ostream *newickTreeOutput = nullptr;

    InputOutputStream() = default;
    InputOutputStream(const std::string &tree, const std::string &outgroup,
                      const std::string &date, const std::string &rate,
                      const std::string &partition, const std::string &bootstrap);
    virtual ~InputOutputStream();
    InputOutputStream(const InputOutputStream &) = delete;
    InputOutputStream &operator=(const InputOutputStream &) = delete;

    virtual void setTree(const std::string &text);
    virtual void setOutgroup(const std::string &text);
    virtual void setDate(const std::string &text);
    virtual void setPartition(const std::string &text);
    virtual void setBootstrapTree(const std::string &text);
    virtual void setRate(const std::string &text);

protected:
    static void replace(std::istream *&input, const std::string &text);
};

// The channel over the files named in the record (plain or gzip-compressed, each read whole);
// stops the program when one cannot be opened or read.
class InputOutputFile : public InputOutputStream {
public:
    bool treeInputIsFile = true;
    bool bootstrapInputIsFile = true;

    explicit InputOutputFile(const Pr *pr);
    ~InputOutputFile() override;

    void setTree(const std::string &text) override;
    void setBootstrapTree(const std::string &text) override;
};

// Text written so far to an output of the in-memory channel (empty for other streams).
std::string outputText(const std::ostream *output);

// Number of lines from the stream's read position to its end; the position is kept.
int getLineNumber(std::istream &in);

// Pre-scans the first tree of the input tree file: rooted flag and node counts.
void checkRooted(Pr *&pr);

} // namespace lsd

#endif
