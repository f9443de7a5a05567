// Output files that are written completely or not at all.
#ifndef MORVANE_UTILS_OUTPUTFILE_H
#define MORVANE_UTILS_OUTPUTFILE_H

#include <functional>
#include <ostream>
#include <string>

// Lets body write the file `name`. The text goes to a temporary file beside it, which takes
// the file's place only once all of it was written and closed, so that an error or a crash
// never leaves an empty or half-written file under the real name (and an old file stays as it
// was). With `append` the text is added to the end of the file instead, and the file is cut
// back to its old length when the writing fails. A failure to open, write, close or rename
// is the fatal error "Cannot write to file " followed by the name. A temporary file that is
// still open when the process exits is removed.
void write_output_file(const std::string &name, const std::function<void(std::ostream &)> &body,
                       bool append = false);

#endif
