// Another emulator process for the image-lock tests: a SCSI adapter of its
// own, to which it attaches discs as told on standard input, one command a
// line, answering each on standard output:
//   attach ID PATH   "attached", or "refused: " and the message init threw
//   detach ID        "detached", once the disc at ID is destroyed
// It ends at the end of its input.
#include <exception>
#include <iostream>
#include <string>

#include "host/acorn_scsi_host_adapter.h"
#include "host/extension_context.h"
#include "plugin/scsi_hard_disc_extension.h"

namespace {

std::string attach(ExtensionContext& context, const std::string& id, const std::string& path) {
    ScsiHardDiscExtension extension;
    extension.config_ = {{"scsi-id", id}, {"image", path}};
    try {
        extension.init(context);
    } catch (const std::exception& error) {
        return std::string("refused: ") + error.what();
    }
    return "attached";
}

}  // namespace

int main() {
    AcornScsiHostAdapter adapter;
    adapter.init(nullptr);
    ExtensionContext context;
    context.add_provider("scsi", "", &adapter);

    std::string verb;
    std::string id;
    while (std::cin >> verb >> id) {
        if (verb == "attach") {
            std::string path;
            std::getline(std::cin >> std::ws, path);
            std::cout << attach(context, id, path) << std::endl;
        } else if (verb == "detach") {
            adapter.target_registry().attach(static_cast<std::uint8_t>(std::stoi(id)), nullptr);
            adapter.target_registry().wire_to_bus(adapter.bus());
            std::cout << "detached" << std::endl;
        } else {
            std::cout << "unknown command: " << verb << std::endl;
        }
    }
    return 0;
}
