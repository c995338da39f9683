#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// Ends the run so libFuzzer keeps the input that broke a rule.
[[noreturn]] inline void fuzz_fault(const std::string& what) {
    std::fprintf(stderr, "fault: %s\n", what.c_str());
    std::abort();
}

inline void fuzz_require(bool holds, const std::string& what) {
    if (!holds) {
        fuzz_fault(what);
    }
}
