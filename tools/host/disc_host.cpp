/*
 * Brings one disc module up as a host would. The adapter is given the indicator registry and
 * registered as the scsi provider in the context. The module's factory then makes an extension
 * from a manifest built here, and that extension is configured with the disc's ID and image and
 * initialised against the context. The registry is started only after init succeeds, and the
 * destructor shuts the extension down.
 */
#include "tools/host/disc_host.h"

#include <exception>

#include "host/extension_manifest.h"
#include "tools/tool_error.h"

namespace {

// What a host reads from the module's own description before creating it.
ExtensionManifest module_manifest(const std::filesystem::path& module_path) {
    ExtensionManifest manifest;
    manifest.id = "scsi-hard-disc";
    manifest.display_name = "SCSI Hard Disc";
    manifest.description = "SCSI hard disc target (DAT+DSC image)";
    manifest.module = "scsi-hard-disc";
    manifest.path = module_path;
    return manifest;
}

}  // namespace

DiscHost::DiscHost(const std::filesystem::path& module_path, const std::string& image,
                   std::uint8_t scsi_id)
    : module_(module_path), scsi_id_(scsi_id) {
    adapter_.init(&indicators_);
    context_.add_provider("scsi", "", &adapter_);
    context_.indicators = &indicators_;
    // The factory returns a plain Extension, and anything that is not a PeripheralExtension is
    // deleted and refused.
    Extension* made = module_.factory()(module_manifest(module_path));
    extension_.reset(dynamic_cast<PeripheralExtension*>(made));
    if (!extension_) {
        delete made;
        throw ToolError::failure(module_path.string() + " made an extension that attaches to no device");
    }
    // With scsi_id 3 these give an id of hdd3 and a scsi-id of 3.
    extension_->config_["id"] = "hdd" + std::to_string(scsi_id);
    extension_->config_["scsi-id"] = std::to_string(scsi_id);
    extension_->config_["image"] = image;
    try {
        extension_->init(context_);
    } catch (const std::exception& error) {
        throw ToolError::failure(error.what());
    }
    indicators_.start();
}

DiscHost::~DiscHost() { extension_->shutdown(); }
