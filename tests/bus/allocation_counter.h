#pragma once

#include <cstddef>

// Counts the calls of the global operator new made between start() and
// stop() (replaced for the whole test program in allocation_counter.cpp).
class AllocationCounter {
public:
    static void start();
    static std::size_t stop();
};
