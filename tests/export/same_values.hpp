#pragma once

// Values read back from a file compared with those written, bit for bit.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace exporttest {

/// Both NaN, or the same bits.
inline bool sameBits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) ||
           std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline void expectSameValues(const std::vector<double>& read, const std::vector<double>& written) {
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        ASSERT_TRUE(sameBits(read[i], written[i]))
            << "at " << i << ": " << read[i] << " vs " << written[i];
    }
}

}  // namespace exporttest
