#include "utils/tools.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <omp.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

const char ERR_NO_MEMORY[] = "Not enough memory!";

void outError(const char *error, bool quit) {
    if (std::strcmp(error, ERR_NO_MEMORY) == 0 && omp_get_thread_num() == 0)
        print_stacktrace(std::cerr);
    std::cerr << error << std::endl;
    if (quit)
        std::exit(2);
}

void outError(const std::string &error, bool quit) { outError(error.c_str(), quit); }

void outError(const char *error, const char *msg, bool quit) {
    std::string text = std::string(error) + msg;
    outError(text.c_str(), quit);
}

void outError(const char *error, const std::string &msg, bool quit) { outError(error, msg.c_str(), quit); }

void outWarning(const char *warn) { std::cout << "WARNING: " << warn << std::endl; }

void outWarning(const std::string &warn) { outWarning(warn.c_str()); }

void _my_assert(const char *expression, const char *func, const char *file, int line) {
    const char *slash = std::strrchr(file, '/');
    const char *base = slash ? slash + 1 : file;
    std::cerr << base << ":" << line << ": " << func << ": Assertion `" << expression << "' failed."
              << std::endl;
    std::abort();
}

void print_stacktrace(std::ostream &out, unsigned int max_frames) {
    if (omp_get_thread_num() != 0)
        return;
    out << "STACK TRACE FOR DEBUGGING:" << std::endl;

    void **addresses = new void *[max_frames + 1];
    int count = backtrace(addresses, static_cast<int>(max_frames + 1));
    char **symbols = backtrace_symbols(addresses, count);
    if (!symbols) {
        delete[] addresses;
        return;
    }
    size_t name_size = 256;
    char *name_buffer = static_cast<char *>(std::malloc(name_size));

    // Frame 0 is this routine itself.
    for (int i = 1; i < count; i++) {
        // A symbol line reads module(function+offset) [address]: find the first ")" that
        // follows a "+", the last "(" and the last "+" before it.
        char *begin_name = nullptr, *begin_offset = nullptr, *end_offset = nullptr;
        for (char *p = symbols[i]; *p; ++p) {
            if (*p == '(')
                begin_name = p;
            else if (*p == '+')
                begin_offset = p;
            else if (*p == ')' && begin_offset) {
                end_offset = p;
                break;
            }
        }
        if (!begin_name || !begin_offset || !end_offset || begin_name > begin_offset)
            continue;
        std::string mangled(begin_name + 1, begin_offset);
        int status = 0;
        char *demangled = abi::__cxa_demangle(mangled.c_str(), name_buffer, &name_size, &status);
        if (status == 0 && demangled) {
            name_buffer = demangled; // the demangler may have grown the buffer
            out << i << "   " << demangled << std::endl;
        } else {
            out << i << "   " << mangled << "()" << std::endl;
        }
    }
    std::free(name_buffer);
    std::free(symbols);
    delete[] addresses;
}
