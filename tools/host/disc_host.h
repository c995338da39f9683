#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "host/acorn_scsi_host_adapter.h"
#include "host/extension_context.h"
#include "host/indicators_base.h"
#include "host/peripheral_extension.h"
#include "scsi/scsi_event_queue.h"
#include "tools/host/loaded_module.h"

// The host's side of one emulated disc, as the tool plays it: the machine's
// indicator registry and SCSI host adapter with a trace queue on its bus, the
// disc module loaded with dlopen, and the extension made by the module's
// factory, configured and attached to the adapter with init.
class DiscHost {
public:
    // Throws ToolError (exit 1) with the module's or the image's own message
    // when loading or attaching fails.
    DiscHost(const std::filesystem::path& module_path, const std::string& image,
             std::uint8_t scsi_id);
    ~DiscHost();
    DiscHost(const DiscHost&) = delete;
    DiscHost& operator=(const DiscHost&) = delete;

    AcornScsiHostAdapter& adapter() { return adapter_; }
    Indicators& indicators() { return indicators_; }
    PeripheralExtension& extension() { return *extension_; }
    ScsiEventQueue& trace() { return trace_; }
    std::uint8_t scsi_id() const { return scsi_id_; }
    // Sends the bus's steps to trace() (or nothing), and with them every
    // register access.
    void set_tracing(bool steps, bool registers) {
        adapter_.attach_trace(steps ? &trace_ : nullptr, steps && registers);
    }

private:
    // In this order so that each goes before what it uses: the module closes
    // last, after the disc the adapter owns and the extension it made.
    LoadedModule module_;
    Indicators indicators_;
    ScsiEventQueue trace_;
    AcornScsiHostAdapter adapter_;
    ExtensionContext context_;
    std::unique_ptr<PeripheralExtension> extension_;
    std::uint8_t scsi_id_;
};
