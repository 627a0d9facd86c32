#pragma once

// Names for the rows of the table tests: the row's own name serves both as the
// test's name and as what a failure prints for it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace measurementtest {
// The rows live in the test files' anonymous namespace; defining these in the
// same one lets argument-dependent lookup find PrintTo.
namespace {

/// The test name of a row.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return std::string(info.param.name);
}

/// Prints a row by its name rather than as raw bytes.
template <typename Case>
requires requires(const Case& c) {
    std::string(c.name);
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << std::string(c.name);
}

}  // namespace
}  // namespace measurementtest
