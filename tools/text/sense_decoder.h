#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Reads a fixed-format sense record (as REQUEST SENSE returns it) and names
// its parts in the standard words (see ScsiTexts): the sense key, the meaning
// of the ASC/ASCQ pair, and the information field (the failing LBA).
class SenseDecoder {
public:
    explicit SenseDecoder(std::span<const std::uint8_t> sense);

    std::uint8_t key() const { return key_; }
    std::uint8_t asc() const { return asc_; }
    std::uint8_t ascq() const { return ascq_; }
    std::uint32_t information() const { return information_; }

    // Indented lines describing the record, each ending in a newline.
    std::string describe() const;

private:
    std::vector<std::uint8_t> sense_;
    std::uint8_t key_ = 0;
    std::uint8_t asc_ = 0;
    std::uint8_t ascq_ = 0;
    std::uint32_t information_ = 0;
};
