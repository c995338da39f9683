#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "scsi/scsi_target.h"

// Stands between the bus and a real target and remembers what the bus asked
// of it last and what it answered, so the bytes a driver sees at the
// registers can be held against the bytes the target dealt with.
class RecordingTarget : public ScsiTarget {
public:
    explicit RecordingTarget(ScsiTarget& inner) : inner_(inner) {}

    ScsiCommandResult execute(std::span<const std::uint8_t> cdb,
                              std::span<const std::uint8_t> data_out) override {
        ++calls_;
        cdb_.assign(cdb.begin(), cdb.end());
        data_out_.assign(data_out.begin(), data_out.end());
        result_ = inner_.execute(cdb, data_out);
        return result_;
    }
    bool is_present() const override { return inner_.is_present(); }
    std::string_view device_type() const override { return inner_.device_type(); }
    std::string_view description() const override { return inner_.description(); }

    std::uint64_t calls() const { return calls_; }
    const std::vector<std::uint8_t>& cdb() const { return cdb_; }
    const std::vector<std::uint8_t>& data_out() const { return data_out_; }
    const ScsiCommandResult& result() const { return result_; }

private:
    ScsiTarget& inner_;
    std::uint64_t calls_ = 0;
    std::vector<std::uint8_t> cdb_;
    std::vector<std::uint8_t> data_out_;
    ScsiCommandResult result_;
};
