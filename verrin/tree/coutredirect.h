// Sends std::cout to another buffer for its lifetime, so that the library's messages follow
// the caller's stream and the old buffer comes back on every exit path.
#ifndef MORVANE_VERRIN_TREE_COUTREDIRECT_H
#define MORVANE_VERRIN_TREE_COUTREDIRECT_H

#include <iostream>

namespace verrin {

class CoutRedirect {
public:
    explicit CoutRedirect(std::ostream &target) : saved_(std::cout.rdbuf(target.rdbuf())) {}
    ~CoutRedirect() { std::cout.rdbuf(saved_); }
    CoutRedirect(const CoutRedirect &) = delete;
    CoutRedirect &operator=(const CoutRedirect &) = delete;

private:
    std::streambuf *saved_;
};

} // namespace verrin

#endif
