#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/hard_disk_image.h"
#include "scsi/scsi_target.h"

// A direct-access SCSI disc with 256-byte blocks whose sectors live in a
// HardDiskImage. Failing commands leave fixed-format sense data behind.
class ScsiHardDisc : public ScsiTarget {
public:
    using Bytes = std::span<const std::uint8_t>;

    static constexpr std::size_t kSenseLength = 18;

    explicit ScsiHardDisc(std::unique_ptr<HardDiskImage> image);
    // Closes the image as close_image does. Where that fails there is no one
    // left to tell but the process's standard error, which gets the failure
    // after "scsi-hard-disc: ".
    ~ScsiHardDisc() override;

    ScsiCommandResult execute(Bytes cdb, Bytes data_out) override;
    bool is_present() const override { return image_ != nullptr; }
    std::string_view device_type() const override { return "hard-disc"; }
    std::string_view description() const override { return description_; }

    void set_sense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                   std::uint32_t information);
    std::span<const std::uint8_t> sense() const { return sense_; }
    HardDiskImage* image() const { return image_.get(); }

    // What was written reaches stable storage, as HardDiskImage::sync_to_storage
    // tells it: empty, or the failure.
    std::string sync_image() const;
    // The same, then the image's files are closed and the disc has no medium.
    std::string close_image();
    // Tells the process's standard error of a failure that close_image or
    // sync_image returned and no caller can pass on; nothing when empty.
    static void report_unsaved(const std::string& failure);

    static ScsiCommandResult good();
    static ScsiCommandResult check_condition();

    ScsiCommandResult handle_test_unit_ready();
    ScsiCommandResult handle_request_sense(Bytes cdb);
    ScsiCommandResult handle_inquiry(Bytes cdb);
    ScsiCommandResult handle_mode_sense_6(Bytes cdb);
    ScsiCommandResult handle_mode_select_6(Bytes cdb, Bytes data_out);
    ScsiCommandResult handle_read_capacity();
    ScsiCommandResult handle_read_6(Bytes cdb);
    ScsiCommandResult handle_read_10(Bytes cdb);
    ScsiCommandResult handle_write_6(Bytes cdb, Bytes data_out);
    ScsiCommandResult handle_write_10(Bytes cdb, Bytes data_out);
    ScsiCommandResult handle_verify_10(Bytes cdb);
    ScsiCommandResult handle_format_unit();
    ScsiCommandResult handle_translate(Bytes cdb);
    ScsiCommandResult read_sectors(std::uint32_t lba, std::uint32_t count);
    ScsiCommandResult write_sectors(std::uint32_t lba, std::uint32_t count, Bytes data);

private:
    // Records the sense data and answers CHECK CONDITION.
    ScsiCommandResult fail(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                           std::uint32_t information);
    ScsiCommandResult fail_short_cdb();
    ScsiCommandResult fail_write_protected();

    std::unique_ptr<HardDiskImage> image_;
    std::string description_;
    std::vector<std::uint8_t> sense_;
};
