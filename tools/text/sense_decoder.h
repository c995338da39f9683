#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Reads a sense record (as REQUEST SENSE returns it) as far as its bytes go
// and names its parts in the standard words (see ScsiTexts): the response
// code, the sense key, the meaning of the ASC/ASCQ pair, and the information
// field (the failing LBA) with its VALID bit. A field whose bytes were not
// returned, or lie past the end the additional sense length (byte 7) gives
// the record, is missing: it is said to be, never read as zeros. Fixed-format
// records (0x70, 0x71) are read in full; descriptor-format ones (0x72, 0x73)
// for their key and ASC/ASCQ.
class SenseDecoder {
public:
    explicit SenseDecoder(std::span<const std::uint8_t> sense);

    std::optional<std::uint8_t> key() const { return key_; }
    std::optional<std::uint8_t> asc() const { return asc_; }
    std::optional<std::uint8_t> ascq() const { return ascq_; }
    std::optional<std::uint32_t> information() const { return information_; }
    // The VALID bit of a fixed-format record: the information field holds
    // what the standard defines for it.
    bool information_valid() const { return information_valid_; }
    // The bytes that belong to the record: those returned, cut to 8 plus the
    // additional sense length when that is shorter.
    std::size_t record_length() const { return record_length_; }

    // Indented lines describing the record, each ending in a newline.
    std::string describe() const;
    // The same as one JSON object; missing fields are null.
    nlohmann::ordered_json json() const;

private:
    enum class Format { kNone, kFixed, kDescriptor, kOther };

    std::string format_text() const;
    std::string missing_text() const;
    std::string asc_text() const;
    std::string information_text() const;

    std::vector<std::uint8_t> sense_;
    std::size_t record_length_ = 0;
    Format format_ = Format::kNone;
    bool deferred_ = false;
    std::optional<std::uint8_t> key_;
    std::optional<std::uint8_t> asc_;
    std::optional<std::uint8_t> ascq_;
    std::optional<std::uint32_t> information_;
    bool information_valid_ = false;
};
