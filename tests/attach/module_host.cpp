// A host process of its own for tests that need one: it loads the disc module
// with dlopen as a host does (TAMBLIX_MODULE_PATH), and drives it as told on
// standard input, one command a line, answering each on standard output:
//   attach ID PATH        "attached", or "refused: " and the message init threw
//   write ID LBA          WRITE(6) of one sector; "status " and the status byte
//   mode-select ID C H    MODE SELECT(6) of 22 bytes for C cylinders and H heads
//   format ID             FORMAT UNIT
//   shutdown              shuts every extension down; "shut down"
//   detach ID             empties slot ID; "detached"
// At the end of its input it destroys the extensions, then the adapter, then
// unloads the module, as a host that closes does, and ends.
#include <array>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "attach/adapter_driver.h"
#include "host/acorn_scsi_host_adapter.h"
#include "host/extension_context.h"
#include "host/peripheral_extension.h"
#include "image/device_parameters.h"
#include "plugin/loaded_module.h"
#include "scsi/scsi_values.h"

namespace {

constexpr auto kDscSize = static_cast<std::uint8_t>(DeviceParameters::kSize);

std::uint8_t id_of(const std::string& text) { return static_cast<std::uint8_t>(std::stoi(text)); }

std::string status_text(std::uint8_t status) { return "status " + std::to_string(status); }

class ModuleHost {
public:
    ModuleHost() {
        adapter_->init(nullptr);
        context_.add_provider("scsi", "", adapter_.get());
    }
    ~ModuleHost() {
        extensions_.clear();
        adapter_.reset();
    }
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    std::string attach(const std::string& id, const std::string& path) {
        ExtensionManifest manifest;
        manifest.id = "scsi-hard-disc";
        std::unique_ptr<Extension> extension = module_.create(manifest);
        auto* peripheral = dynamic_cast<PeripheralExtension*>(extension.get());
        extension->config_ = {{"scsi-id", id}, {"image", path}};
        extensions_.push_back(std::move(extension));
        try {
            peripheral->init(context_);
        } catch (const std::exception& error) {
            return std::string("refused: ") + error.what();
        }
        return "attached";
    }
    std::string write(std::uint8_t id, std::uint8_t lba) {
        const std::array<std::uint8_t, 6> cdb{scsi::opcode::kWrite6, 0, 0, lba, 1, 0};
        return run(id, cdb, std::vector<std::uint8_t>(scsi::kBlockSize, static_cast<std::uint8_t>(lba + 1)));
    }
    std::string mode_select(std::uint8_t id, std::uint16_t cylinders, std::uint8_t heads) {
        const std::array<std::uint8_t, 6> cdb{scsi::opcode::kModeSelect6, 0, 0, 0, kDscSize, 0};
        const std::vector<std::uint8_t> parameters{
            0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
            0x00, 0x01, static_cast<std::uint8_t>(cylinders >> 8),
            static_cast<std::uint8_t>(cylinders), heads, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00};
        return run(id, cdb, parameters);
    }
    std::string format(std::uint8_t id) {
        const std::array<std::uint8_t, 6> cdb{scsi::opcode::kFormatUnit, 0, 0, 0, 0, 0};
        return run(id, cdb, {});
    }
    std::string shutdown() {
        for (const auto& extension : extensions_) {
            dynamic_cast<PeripheralExtension&>(*extension).shutdown();
        }
        return "shut down";
    }
    std::string detach(std::uint8_t id) {
        adapter_->target_registry().attach(id, nullptr);
        adapter_->target_registry().wire_to_bus(adapter_->bus());
        return "detached";
    }

private:
    std::string run(std::uint8_t id, std::span<const std::uint8_t> cdb,
                    const std::vector<std::uint8_t>& data_out) {
        AdapterDriver driver(*adapter_);
        driver.start(id, cdb);
        driver.transfer(data_out);
        return status_text(driver.finish());
    }

    // The module outlives the adapter, which destroys the module's discs.
    LoadedModule module_;
    std::unique_ptr<AcornScsiHostAdapter> adapter_ = std::make_unique<AcornScsiHostAdapter>();
    ExtensionContext context_;
    std::vector<std::unique_ptr<Extension>> extensions_;
};

std::string answer(ModuleHost& host, const std::string& verb, std::istream& in) {
    std::string id;
    if (verb == "shutdown") return host.shutdown();
    in >> id;
    if (verb == "attach") {
        std::string path;
        std::getline(in >> std::ws, path);
        return host.attach(id, path);
    }
    if (verb == "write") {
        int lba = 0;
        in >> lba;
        return host.write(id_of(id), static_cast<std::uint8_t>(lba));
    }
    if (verb == "mode-select") {
        int cylinders = 0;
        int heads = 0;
        in >> cylinders >> heads;
        return host.mode_select(id_of(id), static_cast<std::uint16_t>(cylinders),
                                static_cast<std::uint8_t>(heads));
    }
    if (verb == "format") return host.format(id_of(id));
    if (verb == "detach") return host.detach(id_of(id));
    return "unknown command: " + verb;
}

}  // namespace

int main() {
    ModuleHost host;
    std::string verb;
    while (std::cin >> verb) {
        std::cout << answer(host, verb, std::cin) << std::endl;
    }
    return 0;
}
