// Reading back the text files and console output of the report and the side files.
#ifndef MORVANE_TESTS_MAIN_REPORT_TEXT_SUPPORT_H
#define MORVANE_TESTS_MAIN_REPORT_TEXT_SUPPORT_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace report_test {

inline std::string readFile(const std::string &name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> result;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line))
        result.push_back(line);
    return result;
}

} // namespace report_test

#endif
