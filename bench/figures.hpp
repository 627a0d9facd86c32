#pragma once

// Headline figures: each benchmark program appends "NAME VALUE" lines to the
// file named by SPECSCAN_BENCH_FIGURES (script/bench prints them all at the
// end), or to standard output when it runs alone.

#include <cstdio>
#include <cstdlib>

namespace bench {

inline void reportFigure(const char* name, double value) {
    const char* path = std::getenv("SPECSCAN_BENCH_FIGURES");
    std::FILE* out = path ? std::fopen(path, "a") : nullptr;
    std::fprintf(out ? out : stdout, "%s %.6g\n", name, value);
    if (out) std::fclose(out);
}

}  // namespace bench
