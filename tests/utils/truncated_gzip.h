// Gzip files cut off exactly where the data of a complete record end: the compressed bytes
// up to a flush point inflate to exactly the head text, so a reader that takes the end of the
// data for the end of the file would find a shorter but well-formed input. Only the gzip
// stream's check when it is closed can tell.
#ifndef MORVANE_TESTS_UTILS_TRUNCATED_GZIP_H
#define MORVANE_TESTS_UTILS_TRUNCATED_GZIP_H

#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>

// Writes head + tail gzip-compressed to file_name, then cuts the file after the compressed
// bytes of head (no trailer). Returns false when the file could not be written.
inline bool write_gzip_cut_after(const std::string &file_name, const std::string &head, const std::string &tail) {
    gzFile file = gzopen(file_name.c_str(), "wb");
    if (!file)
        return false;
    gzwrite(file, head.data(), static_cast<unsigned>(head.size()));
    gzflush(file, Z_SYNC_FLUSH);
    struct stat status;
    const bool measured = ::stat(file_name.c_str(), &status) == 0;
    gzwrite(file, tail.data(), static_cast<unsigned>(tail.size()));
    if (gzclose(file) != Z_OK || !measured)
        return false;
    std::string bytes;
    {
        std::ifstream in(file_name, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ofstream out(file_name, std::ios::binary | std::ios::trunc);
    out << bytes.substr(0, static_cast<size_t>(status.st_size));
    return static_cast<bool>(out);
}

#endif
