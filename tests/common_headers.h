// Headers that most unit-test files parse: compiled once per build tree into a precompiled
// header and given to every unit-test executable (see MORVANE_TEST_PCH in CMakeLists.txt).
// Parsing them took about a third of each test file's compile time. Only headers that a
// test file may include anyway belong here: nothing is defined or changed by this file.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tree/search/morvanetree.h"
#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/tools.h"
