#include "plugin/scsi_hard_disc_extension.h"

#include <array>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "host/acorn_scsi_host_adapter.h"
#include "host/extension_context.h"
#include "image/hard_disk_image.h"
#include "scsi/scsi_hard_disc.h"

namespace {

// The providers the disc attaches to.
constexpr std::array<std::string_view, 1> deps{"scsi"};

constexpr int kHighestScsiId = 7;

const std::string* find_entry(const std::map<std::string, std::string>& config,
                              const std::string& key) {
    const auto found = config.find(key);
    return found != config.end() ? &found->second : nullptr;
}

AcornScsiHostAdapter* find_adapter(const std::map<std::string, std::string>& config,
                                   const ExtensionContext& context) {
    const std::string* adapter_id = find_entry(config, "adapter-id");
    void* provider = adapter_id != nullptr ? context.provider("scsi", *adapter_id)
                                           : context.provider("scsi");
    return static_cast<AcornScsiHostAdapter*>(provider);
}

// Refuses anything outside the bus's IDs, naming the value as it was given.
std::uint8_t checked_scsi_id(int value, const std::string& given) {
    if (value < 0 || value > kHighestScsiId) {
        throw std::out_of_range("ScsiHardDiscExtension: scsi-id out of range (0-7): " + given);
    }
    return static_cast<std::uint8_t>(value);
}

// Decimal as std::stoi reads it (leading blanks, a sign, trailing text).
std::uint8_t parse_scsi_id(const std::string& text) { return checked_scsi_id(std::stoi(text), text); }

// The "image" entry when there is one, even empty; else the fallback.
std::filesystem::path configured_image(const std::map<std::string, std::string>& config,
                                       const std::filesystem::path& fallback) {
    const std::string* image = find_entry(config, "image");
    return image != nullptr ? std::filesystem::path(*image) : fallback;
}

// The hard disc of this module in the adapter's slot `id`, or null.
ScsiHardDisc* hard_disc_in(AcornScsiHostAdapter& adapter, std::uint8_t id) {
    return dynamic_cast<ScsiHardDisc*>(adapter.target_registry().target(id));
}

// Syncs and closes the files of the hard disc in slot `id`, if there is one;
// the failure, if any.
std::string close_disc_in(AcornScsiHostAdapter& adapter, std::uint8_t id) {
    ScsiHardDisc* disc = hard_disc_in(adapter, id);
    return disc != nullptr ? disc->close_image() : std::string();
}

std::string absolute_normal_text(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path.string() : absolute.lexically_normal().string();
}

}  // namespace

ScsiHardDiscExtension::ScsiHardDiscExtension() : ui_(this) {}

ScsiHardDiscExtension::~ScsiHardDiscExtension() = default;

std::unique_ptr<ScsiHardDiscExtension> ScsiHardDiscExtension::create() {
    auto extension = std::make_unique<ScsiHardDiscExtension>();
    ExtensionManifest manifest;
    manifest.id = "scsi-hard-disc";
    manifest.display_name = "SCSI Hard Disc";
    manifest.description = "SCSI hard disc target (DAT+DSC image)";
    manifest.module = manifest.id;
    manifest.category = "peripheral";
    extension->manifest_ = std::move(manifest);
    return extension;
}

std::string ScsiHardDiscExtension::default_label() const {
    if (const std::string* scsi_id = find_entry(config_, "scsi-id")) {
        return "Hard Disc (SCSI ID " + *scsi_id + ")";
    }
    return Extension::default_label();
}

ExtensionUi* ScsiHardDiscExtension::ui() { return &ui_; }

ExtensionStorage* ScsiHardDiscExtension::storage() { return this; }

std::span<const std::string_view> ScsiHardDiscExtension::attaches_to() const { return deps; }

std::span<const std::string_view> ScsiHardDiscExtension::provides() const { return {}; }

void ScsiHardDiscExtension::set_scsi_id(std::uint8_t id) {
    scsi_id_ = checked_scsi_id(id, std::to_string(id));
}

void ScsiHardDiscExtension::init(ExtensionContext& context) {
    adapter_ = find_adapter(config_, context);
    if (adapter_ == nullptr) {
        throw std::runtime_error(
            "ScsiHardDiscExtension: no SCSI adapter found (missing 'scsi' provider)");
    }
    const std::string* scsi_id_text = find_entry(config_, "scsi-id");
    const std::uint8_t scsi_id = scsi_id_text != nullptr ? parse_scsi_id(*scsi_id_text) : scsi_id_;
    const std::filesystem::path path = configured_image(config_, image_path_);
    if (path.empty()) {
        return;
    }

    auto image = HardDiskImage::open(path);
    image->lock_against_other_processes();
    cache_image_facts(image->total_sectors(), image->cylinders(), image->heads(),
                      image->is_read_only());
    target_ = std::make_unique<ScsiHardDisc>(std::move(image));
    // The disc this one replaces leaves its slot with its files on stable
    // storage; when they cannot get there, init says so once the new disc is in.
    const std::string unsaved = close_disc_in(*adapter_, scsi_id);
    adapter_->target_registry().attach(scsi_id, std::move(target_));
    adapter_->target_registry().wire_to_bus(adapter_->bus());
    attached_id_ = scsi_id;

    if (context.indicators != nullptr) {
        const std::string number = std::to_string(scsi_id);
        try {
            adapter_->register_target_indicator(scsi_id, "hdd-" + number + "-activity-led",
                                                "HDD " + number);
        } catch (...) {
            ScsiHardDisc::report_unsaved(unsaved);
            throw;
        }
    }
    if (!unsaved.empty()) {
        throw std::runtime_error(unsaved);
    }
}

// The disc stays in its slot, its files open; what it was sent reaches stable
// storage. shutdown never fails, so a failure goes to standard error.
void ScsiHardDiscExtension::shutdown() {
    target_.reset();
    if (adapter_ != nullptr && attached_id_) {
        if (const auto* disc = hard_disc_in(*adapter_, *attached_id_)) {
            ScsiHardDisc::report_unsaved(disc->sync_image());
        }
    }
    adapter_ = nullptr;
}

std::vector<StorageDeviceInfo> ScsiHardDiscExtension::devices() const {
    StorageDeviceInfo device;
    if (const std::string* id = find_entry(config_, "id")) {
        device.id = *id;
    }
    device.index = 0;
    device.type = "hard-disc";

    const std::filesystem::path path = configured_image(config_, image_path_);
    if (!path.empty()) {
        device.path = absolute_normal_text(path);
    }

    if (const std::string* scsi_id = find_entry(config_, "scsi-id")) {
        device.label = "Hard Disc Drive " + *scsi_id;
        device.indicator_id = "hdd-" + *scsi_id + "-activity-led";
    } else if (const std::string* label = find_entry(config_, "label"); label && !label->empty()) {
        device.label = *label;
    } else {
        device.label = default_label();
    }
    return {device};
}

void ScsiHardDiscExtension::cache_image_facts(std::uint32_t sectors, std::uint16_t cylinder_count,
                                              std::uint8_t head_count, bool is_read_only) {
    total_sectors_ = sectors;
    cylinders_ = cylinder_count;
    heads_ = head_count;
    read_only_ = is_read_only;
}
