#include <memory>
#include <utility>

#include "host/extension.h"
#include "plugin/scsi_hard_disc_extension.h"

// The module's only exported symbol: the host names the extension through the
// manifest it passes, which replaces the built-in defaults whole.
extern "C" Extension* tamblix_create_extension(const ExtensionManifest& manifest) {
    auto extension = std::make_unique<ScsiHardDiscExtension>();
    ExtensionManifest copy = manifest;
    extension->manifest_ = std::move(copy);
    return extension.release();
}
