#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "scsi/scsi_hard_disc.h"
#include "support/temp_dir.h"

// A hard disc over a DAT+DSC pair in a scratch directory (under the system's
// temporary directory), every sector of the DAT file written with a pattern so
// that reads move real data out of the page cache.
class BenchDisc {
public:
    BenchDisc(std::uint16_t cylinders, std::uint8_t heads);

    ScsiHardDisc& disc() { return *disc_; }
    const std::filesystem::path& dat_path() const { return dat_path_; }
    std::filesystem::path scratch_path(const std::string& name) const { return dir_ / name; }

    // `bytes` bytes of the pattern the DAT file holds, from byte `from` on.
    static std::vector<std::uint8_t> pattern(std::size_t bytes, std::uint64_t from = 0);

private:
    TempDir dir_;
    std::filesystem::path dat_path_;
    std::unique_ptr<ScsiHardDisc> disc_;
};
