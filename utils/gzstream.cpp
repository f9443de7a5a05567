#include "utils/gzstream.h"

#include <cstdio>
#include <cstring>
#include <zlib.h>

// ---------------------------------------------------------------------------------------
// gzstreambuf
// ---------------------------------------------------------------------------------------

gzstreambuf::gzstreambuf()
    : zfile(nullptr), isOpen(false), openMode(std::ios_base::openmode()), compressedLength(0),
      compressedPosition(0) {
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
        measure_file(name, compressedLength);
        std::strcpy(mode, "rb");
    } else if (output) {
        std::strcpy(mode, "wb1");
    }
    zfile = gzopen(name, mode);
    if (!zfile)
        return nullptr;
    isOpen = true;
    if (output)
        gzsetparams(zfile, compression_level, Z_DEFAULT_STRATEGY);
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
    int result = gzclose(zfile);
    zfile = nullptr;
    return result == Z_OK ? this : nullptr;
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
    if (count <= 0)
        return traits_type::eof();
    compressedPosition = gzoffset(zfile);

    setg(dataBuffer + (putbackSize - putback), dataBuffer + putbackSize,
         dataBuffer + putbackSize + count);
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
