// Shared by the death tests: a message as a regular expression that matches it literally.
#ifndef MORVANE_TESTS_UTILS_REGEX_LITERAL_H
#define MORVANE_TESTS_UTILS_REGEX_LITERAL_H

#include <string>

inline std::string literal(const std::string &text) {
    std::string quoted;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

#endif
