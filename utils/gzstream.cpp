#include "utils/gzstream.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <sys/stat.h>
#include <zlib.h>

#include "utils/inputfiles.h"
#include "utils/tools.h"

namespace {

// Deflate cannot expand data by more than this factor (258 bytes from one code of a few
// bits), so a compressed file of n bytes never inflates to more than this times n.
const int64_t MAX_INFLATE_FACTOR = 1032;

const unsigned char UTF8_BYTE_ORDER_MARK[3] = {0xef, 0xbb, 0xbf};

} // namespace

// ---------------------------------------------------------------------------------------
// gzstreambuf
// ---------------------------------------------------------------------------------------

gzstreambuf::gzstreambuf()
    : zfile(nullptr), isOpen(false), openMode(std::ios_base::openmode()), compressedLength(0),
      compressedPosition(0), maximumDataLength(-1), atDataStart(false), readFailed(false) {
    setp(dataBuffer, dataBuffer + (bufferSize - 1));
    setg(dataBuffer + putbackSize, dataBuffer + putbackSize, dataBuffer + putbackSize);
}

gzstreambuf::~gzstreambuf() { close(); }

// On-disk size of the file in bytes; keeps the previous value when the file cannot be read.
static void measure_file(const char *name, int64_t &length) {
    FILE *file = std::fopen(name, "rb");
    if (!file)
        return;
    if (fseeko(file, 0, SEEK_END) == 0)
        length = ftello(file);
    std::fclose(file);
}

gzstreambuf *gzstreambuf::open(const char *name, std::ios_base::openmode open_mode,
                               int compression_level) {
    if (is_open())
        return nullptr;
    openMode = open_mode;
    if ((open_mode & std::ios_base::ate) || (open_mode & std::ios_base::app))
        return nullptr;
    bool input = (open_mode & std::ios_base::in) != 0;
    bool output = (open_mode & std::ios_base::out) != 0;
    if (input && output)
        return nullptr;
    // Neither input nor output gives an empty mode string, which zlib refuses.
    char mode[4] = {0, 0, 0, 0};
    if (input) {
        // every reader of a gzip or plain input opens it here
        record_input_file(name);
        measure_file(name, compressedLength);
        std::strcpy(mode, "rb");
    } else if (output) {
        std::strcpy(mode, "wb1");
    }
    zfile = gzopen(name, mode);
    if (!zfile)
        return nullptr;
    isOpen = true;
    readFailed = false;
    atDataStart = input;
    maximumDataLength = -1;
    inputName = input ? name : "";
    inputPosition = TextPosition();
    if (output) {
        gzsetparams(zfile, compression_level, Z_DEFAULT_STRATEGY);
        record_own_file(name);
    }
    struct stat status;
    if (input && ::stat(name, &status) == 0 && S_ISREG(status.st_mode))
        maximumDataLength = gzdirect(zfile) ? static_cast<int64_t>(status.st_size)
                                            : static_cast<int64_t>(status.st_size) * MAX_INFLATE_FACTOR;
    // A fresh get area, so that nothing of an earlier file is read again.
    setg(dataBuffer + putbackSize, dataBuffer + putbackSize, dataBuffer + putbackSize);
    setp(dataBuffer, dataBuffer + (bufferSize - 1));
    return this;
}

gzstreambuf *gzstreambuf::close() {
    if (!is_open())
        return nullptr;
    sync();
    isOpen = false;
    // A cut-off file leaves Z_BUF_ERROR, which gzclose reports; damaged data leave
    // Z_DATA_ERROR, which only gzerror tells.
    bool damaged = false;
    if (openMode & std::ios_base::in) {
        int error = Z_OK;
        gzerror(zfile, &error);
        damaged = readFailed || error != Z_OK;
    }
    int result = gzclose(zfile);
    zfile = nullptr;
    return result == Z_OK && !damaged ? this : nullptr;
}

int gzstreambuf::underflow() {
    if (gptr() && gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (!(openMode & std::ios_base::in) || !isOpen)
        return traits_type::eof();
    // Keep up to putbackSize characters already read for unget and putback.
    int putback = static_cast<int>(gptr() - eback());
    if (putback > putbackSize)
        putback = putbackSize;
    std::memmove(dataBuffer + (putbackSize - putback), gptr() - putback, putback);

    int count = gzread(zfile, dataBuffer + putbackSize, bufferSize - putbackSize);
    if (count < 0)
        readFailed = true;
    if (count <= 0)
        return traits_type::eof();
    compressedPosition = gzoffset(zfile);

    int skipped = 0;
    if (atDataStart) {
        atDataStart = false;
        if (count >= 3 && std::memcmp(dataBuffer + putbackSize, UTF8_BYTE_ORDER_MARK, 3) == 0)
            skipped = 3;
        if (skipped == count)
            return underflow();
    }
    // Nothing was read before the mark, so nothing is put back over it.
    char *start = dataBuffer + putbackSize + skipped;
    char *end = dataBuffer + putbackSize + count;
    if (inputPosition.advance(start, static_cast<size_t>(end - start)) >= 0)
        outError(nul_byte_report(inputName, inputPosition.line(), inputPosition.column()));
    setg(start - putback, start, end);
    return traits_type::to_int_type(*gptr());
}

int gzstreambuf::flush_buffer() {
    int count = static_cast<int>(pptr() - pbase());
    if (gzwrite(zfile, pbase(), count) != count)
        return traits_type::eof();
    pbump(-count);
    return count;
}

int gzstreambuf::overflow(int c) {
    if (!(openMode & std::ios_base::out) || !isOpen)
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        // The put area ends one character before the buffer's end, so this always fits.
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    if (flush_buffer() == traits_type::eof()) {
        // Take the character back, so that the put position never runs past the buffer.
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            pbump(-1);
        return traits_type::eof();
    }
    return c;
}

int gzstreambuf::sync() {
    if (pptr() && pptr() > pbase()) {
        if (flush_buffer() == traits_type::eof())
            return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// gzstreambase
// ---------------------------------------------------------------------------------------

gzstreambase::gzstreambase() { init(&buf); }

gzstreambase::gzstreambase(const char *name, std::ios_base::openmode open_mode) {
    init(&buf);
    open(name, open_mode);
}

gzstreambase::~gzstreambase() { buf.close(); }

void gzstreambase::open(const char *name, std::ios_base::openmode open_mode) {
    if (!buf.open(name, open_mode, 1))
        setstate(std::ios_base::badbit);
}

void gzstreambase::close() {
    if (buf.is_open() && !buf.close())
        setstate(std::ios_base::badbit);
}

bool finish_reading(igzstream &in) {
    bool sound = !in.bad();
    if (sound && in.is_open()) {
        in.clear();
        in.ignore(std::numeric_limits<std::streamsize>::max());
        sound = !in.bad();
    }
    in.close();
    return sound && !in.bad();
}

bool read_whole_file(const std::string &name, std::string &text, bool *opened) {
    text.clear();
    igzstream in(name.c_str());
    if (opened)
        *opened = in.is_open();
    if (!in.is_open())
        return false;
    std::ostringstream content;
    // (inserting an empty buffer would mark the target as failed)
    if (in.peek() != std::char_traits<char>::eof())
        content << in.rdbuf();
    text = content.str();
    return finish_reading(in);
}
