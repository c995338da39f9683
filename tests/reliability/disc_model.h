#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// What a writable disc should hold and answer, worked out from the commands
// it completes and nothing else: the bytes of its DAT file and its 22
// parameter bytes. It follows the commands that move sector data or change
// the geometry; the others are left to the caller.
class DiscModel {
public:
    using Bytes = std::vector<std::uint8_t>;
    static constexpr std::size_t kSector = 256;
    static constexpr std::size_t kParameterBytes = 22;

    // The answer the disc owes to one command.
    struct Answer {
        std::uint8_t status = 0;
        // The DATA IN bytes of a read that succeeds.
        std::optional<Bytes> data_in;
    };

    // `parameters` gives the first of the 22 bytes; the rest are zero.
    DiscModel(Bytes dat, std::span<const std::uint8_t> parameters);

    // The answer to a command that ran with these data-out bytes, after
    // recording its effect on the files; nothing for commands it does not follow.
    std::optional<Answer> apply(std::span<const std::uint8_t> cdb,
                                std::span<const std::uint8_t> data_out);

    const Bytes& dat() const { return dat_; }
    const std::array<std::uint8_t, kParameterBytes>& parameters() const { return parameters_; }
    std::uint32_t total_sectors() const;

private:
    // How many of `count` sectors from `lba` on lie inside the geometry.
    std::uint32_t sectors_inside(std::uint64_t lba, std::uint32_t count) const;
    Answer read(std::uint64_t lba, std::uint32_t count) const;
    Answer write(std::uint64_t lba, std::uint32_t count, std::span<const std::uint8_t> data);
    Answer select_parameters(std::span<const std::uint8_t> data);
    Answer format();

    Bytes dat_;
    std::array<std::uint8_t, kParameterBytes> parameters_{};
};
