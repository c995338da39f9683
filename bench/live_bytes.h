#pragma once

#include <cstddef>

// Bytes held through the global operator new, and the most held since the
// last reset (the program's allocator is replaced in live_bytes.cpp).
class LiveBytes {
public:
    static std::size_t current();
    static std::size_t peak();
    // Starts a new peak from what is held now.
    static void reset_peak();
};
