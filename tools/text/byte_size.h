#pragma once

#include <cstdint>
#include <string_view>

// A size as the user types it: plain bytes, or a number with a unit. K, M and
// G count in powers of 1000, as the status panel shows capacities; KiB, MiB
// and GiB in powers of 1024. A fraction ("1.5G") rounds up to whole bytes.
class ByteSize {
public:
    // Throws std::invalid_argument naming the text when it is not a size.
    static std::uint64_t parse(std::string_view text);
};
