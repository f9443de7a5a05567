/*
 * Feeds a NEXUS file to NCL through a stream buffer of its own and turns NCL's errors into the
 * program's one-line messages. NexusFileBuffer reads the file in blocks and counts the bytes
 * before the current block, so that a position can be reported at any time. MyReader opens the
 * buffer when constructed, and Execute catches what the parsing throws and closes the file once
 * the end is reached.
 */
#include "nclextra/myreader.h"

#include <cstring>
#include <iostream>
#include <new>

#include "utils/tools.h"

namespace {
const size_t NEXUS_BUFFER_SIZE = 1 << 16;
// how NCL's warning about a missing "#NEXUS" header begins
const std::string NOT_NEXUS_WARNING = "Expecting #NEXUS to be the first token";
} // namespace

NexusFileBuffer::NexusFileBuffer() : buffer(NEXUS_BUFFER_SIZE), buffer_start(0) { setg(nullptr, nullptr, nullptr); }

bool NexusFileBuffer::open(const char *name) {
    // Binary mode leaves line ends untranslated, so positions count the bytes of the file.
    file.open(name, std::ios_base::in | std::ios_base::binary);
    buffer_start = 0;
    // An empty get area makes the first read go through underflow.
    setg(buffer.data(), buffer.data(), buffer.data());
    return file.is_open() && !file.fail();
}

bool NexusFileBuffer::close() {
    bool ok = true;
    if (file.is_open()) {
        file.close();
        // Reading up to the end leaves failbit set, so bad() is asked instead, which stands for a
        // real read error.
        ok = !file.bad();
    }
    // Without a get area, a later read reaches underflow, finds the file closed and gets end of
    // file.
    setg(nullptr, nullptr, nullptr);
    return ok;
}

NexusFileBuffer::int_type NexusFileBuffer::underflow() {
    if (gptr() && gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (!file.is_open())
        return traits_type::eof();
    // Must run before setg replaces the area, whose length it adds. For a file of 100000 bytes it
    // goes from 0 to 65536 and then, at the end, to 100000.
    buffer_start += egptr() - eback();
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize count = file.gcount();
    setg(buffer.data(), buffer.data(), buffer.data() + count);
    if (count <= 0)
        return traits_type::eof();
    return traits_type::to_int_type(*gptr());
}

NexusFileBuffer::pos_type NexusFileBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode which) {
    // Only the query for the current read position is supported, as tellg makes it; real seeks
    // fail.
    if (off != 0 || dir != std::ios_base::cur || !(which & std::ios_base::in))
        return pos_type(off_type(-1));
    return pos_type(buffer_start + (gptr() - eback()));
}

int64_t nexus_input_limit(std::istream &in) {
    NexusFileBuffer *file = dynamic_cast<NexusFileBuffer *>(in.rdbuf());
    // Streams with any other kind of buffer give -1, which refuse_matrix_beyond_input takes as no
    // limit.
    return file ? file->maximumDataLength() : -1;
}

MyReader::MyReader(const char *infname) : NxsReader(), inf(&buffer) {
    if (!buffer.open(infname))
        outError(file_read_error(infname));
}

MyReader::~MyReader() { buffer.close(); }

void MyReader::Execute(NxsToken &token, bool notifyStartStop) {
    try {
        NxsReader::Execute(token, notifyStartStop);
    } catch (const NxsException &e) {
        NexusError(e.msg, e.pos, e.line, e.col);
    } catch (const std::bad_alloc &) {
        // current_block is the block last entered, and is empty if memory ran out before the first
        // one.
        const std::string what = current_block.empty() ? "NEXUS input" : current_block + " block";
        NexusError(NxsString(("Not enough memory for the " + what + " (bad_alloc)").c_str()), token.GetFilePosition(),
                   token.GetFileLine(), token.GetFileColumn());
    }
    // The destructor closes the buffer again, which does nothing further to a closed file and
    // covers a reading that stopped early.
    if (token.AtEOF() && !buffer.close())
        NexusError("Unknown error reading data file (check to make sure file exists)", token.GetFilePosition(),
                   token.GetFileLine(), token.GetFileColumn());
}

void MyReader::ExecuteStarting() {}

void MyReader::ExecuteStopping() {}

bool MyReader::EnteringBlock(NxsString blockName) {
    current_block = blockName;
    if (verbose_mode >= 2)
        std::cout << "Reading \"" << blockName << "\" block..." << std::endl;
    return true;
}

void MyReader::OutputComment(const NxsString &) {}

void MyReader::NexusError(NxsString msg, file_pos pos, long line, long col) {
    // NCL breaks some of its messages into lines; the report stays one line.
    std::string text = msg;
    // Trailing breaks are removed first so that they do not turn into blanks: "a\nb\n" becomes "a
    // b".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    for (char &ch : text)
        if (ch == '\n' || ch == '\r')
            ch = ' ';
    outError("Error found at line " + std::to_string(line) + ", column " + std::to_string(col) + " (file position " +
             std::to_string(static_cast<long long>(std::streamoff(pos))) + "): " + text);
}

void MyReader::NexusWarn(const std::string &msg, NxsWarnLevel warnLevel, file_pos pos, long line, long col) {
    // Only the start of the message is compared, so what follows it may vary. A missing header
    // thus becomes an error, while other warnings go on to NCL.
    if (msg.compare(0, NOT_NEXUS_WARNING.size(), NOT_NEXUS_WARNING) == 0)
        NexusError(NxsString(msg.c_str()), pos, line, col);
    NxsReader::NexusWarn(msg, warnLevel, pos, line, col);
}

void MyReader::SkippingBlock(NxsString blockName) {
    std::cout << "Skipping unknown block (" << blockName << ")..." << std::endl;
}

// Empty, so status messages passed here are dropped.
void MyReader::statusMessage(const std::string &) const {}
