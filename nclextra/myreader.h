// The program's NEXUS reader: every NEXUS input (alignments, partition files, split networks,
// model definitions, taxon sets) is read by registering blocks with one (NCL's Add) and
// running NCL's Execute with a MyToken on its stream `inf`. Input may be plain or gzip.
#ifndef MORVANE_NCLEXTRA_MYREADER_H
#define MORVANE_NCLEXTRA_MYREADER_H

#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "nclextra/mytoken.h"
#include "nclextra/nclconfig.h"
#include "utils/gzstream.h"

// Input buffer over a plain or gzip file that knows how many characters it has handed out,
// so that the tokenizer's error reports carry a true file position (the gzip stream itself
// cannot tell its position).
class NexusFileBuffer : public std::streambuf {
public:
    NexusFileBuffer();
    // False when the file cannot be opened.
    bool open(const char *name);
    // False when the compressed data were damaged or cut off (the gzip stream tells this only
    // when it is closed) or the file could not be closed; closing twice is harmless.
    bool close();
    // The most characters the file can deliver, -1 when not known.
    int64_t maximumDataLength() { return file.is_open() ? file.rdbuf()->getMaximumDataLength() : -1; }

protected:
    int_type underflow() override;
    // Answers only "where am I" (offset 0 from the current position); anything else fails.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;

private:
    igzstream file;
    std::vector<char> buffer;
    // Decompressed characters before the start of the buffer.
    std::streamoff buffer_start;
};

// The most characters that the input of a NEXUS stream can deliver: -1 unless the stream reads
// a file through a NexusFileBuffer that knows it.
int64_t nexus_input_limit(std::istream &in);

class MyReader : public NxsReader {
public:
    // Opens the file for reading; a file that cannot be opened is the fatal error
    // "File not found or incorrect input, pls check it again.".
    explicit MyReader(const char *infname);
    ~MyReader() override;

    // NCL's Execute; a NEXUS exception that NCL lets escape (an end of file met while it skips
    // an unknown block) is reported like every other syntax error instead of ending the
    // process uncaught; so is memory exhausted by a block (its DIMENSIONS). A gzip file found
    // cut off or damaged once NCL has read it to its end is a read error, so that blocks lost
    // with the missing data do not pass unnoticed.
    void Execute(NxsToken &token, bool notifyStartStop = true) override;
    void ExecuteStarting() override;
    void ExecuteStopping() override;
    // Announces the block at verbosity 2 or more; every block is read.
    bool EnteringBlock(NxsString blockName) override;
    void OutputComment(const NxsString &comment) override;
    // Reports a NEXUS syntax error with its line, column and file position, on one line, and
    // ends the run.
    void NexusError(NxsString msg, file_pos pos, long line, long col) override;
    // NCL's, except that input whose first token is not #NEXUS is a syntax error (NCL merely
    // warns and reads on, finding nothing).
    void NexusWarn(const std::string &msg, NxsWarnLevel warnLevel, file_pos pos, long line, long col) override;
    void SkippingBlock(NxsString blockName) override;
    // NCL's progress notes ("storing read block ...") are not shown.
    void statusMessage(const std::string &msg) const override;

private:
    NexusFileBuffer buffer;
    // The block being read, for the report of exhausted memory.
    std::string current_block;

public:
    // The input to hand to MyToken.
    std::istream inf;
};

#endif
