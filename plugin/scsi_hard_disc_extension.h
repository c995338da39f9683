#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/extension_storage.h"
#include "host/peripheral_extension.h"
#include "scsi/scsi_target.h"
#include "ui/scsi_hard_disc_ui.h"

class AcornScsiHostAdapter;

// A SCSI hard disc on the machine's SCSI host adapter, its contents kept in a
// DAT+DSC image. init opens the image, locks it against other processes (see
// ImageLock), and hands the disc to the adapter, which owns it, and with it
// the lock, from then on; the extension keeps the image's figures for its panel.
//
// A disc's files reach stable storage (fsync) when it leaves its slot: when
// init puts another disc there (init then throws runtime_error with the
// failure, "Cannot sync DAT file: " and the path and reason, after the new
// disc is in), when the extension that attached it shuts down (the disc stays
// attached; a failure goes to standard error, as shutdown never fails), and
// when the adapter destroys it (the same).
//
// Configuration keys: "adapter-id" (which "scsi" provider), "scsi-id" (0-7),
// "image" (the DAT file), "id" and "label" (how the host lists the disc).
class ScsiHardDiscExtension : public PeripheralExtension, public ExtensionStorage {
public:
    ScsiHardDiscExtension();
    ~ScsiHardDiscExtension() override;

    // An extension carrying the module's own manifest.
    static std::unique_ptr<ScsiHardDiscExtension> create();

    std::string default_label() const override;
    ExtensionUi* ui() override;
    ExtensionStorage* storage() override;
    std::span<const std::string_view> attaches_to() const override;
    std::span<const std::string_view> provides() const override;
    void init(ExtensionContext& context) override;
    void shutdown() override;
    std::vector<StorageDeviceInfo> devices() const override;

    // Used when the configuration has no "image" or no "scsi-id". An ID
    // outside 0-7 is refused as the "scsi-id" key's value would be.
    void set_image_path(std::filesystem::path path) { image_path_ = std::move(path); }
    void set_scsi_id(std::uint8_t id);

    // Figures of the image init opened last; zero until then.
    std::uint32_t total_sectors() const { return total_sectors_; }
    std::uint16_t cylinders() const { return cylinders_; }
    std::uint8_t heads() const { return heads_; }
    bool read_only() const { return read_only_; }
    AcornScsiHostAdapter* adapter() const { return adapter_; }

protected:
    void cache_image_facts(std::uint32_t sectors, std::uint16_t cylinder_count,
                           std::uint8_t head_count, bool is_read_only);

private:
    std::filesystem::path image_path_;
    std::uint8_t scsi_id_ = 0;
    std::uint32_t total_sectors_ = 0;
    std::uint16_t cylinders_ = 0;
    std::uint8_t heads_ = 0;
    bool read_only_ = false;
    std::unique_ptr<ScsiTarget> target_;
    AcornScsiHostAdapter* adapter_ = nullptr;
    // The slot of the disc init attached last.
    std::optional<std::uint8_t> attached_id_;
    ScsiHardDiscUi ui_;
};
