#pragma once

#include <cstdint>
#include <string>

#include "host/extension_ui.h"

class ScsiHardDiscExtension;

// The disc's status panel: capacity, geometry and the read-only state of the
// image the extension opened, read from the extension at every build_view.
// Nothing in it can be changed by the user.
class ScsiHardDiscUi : public ExtensionUi {
public:
    explicit ScsiHardDiscUi(const ScsiHardDiscExtension* extension) : owner(extension) {}

    void build_view(View* view) const override;
    void handle_event(const DispatchRequest& request) override;

    // "No image" for 0 sectors, else the size of 256-byte sectors in decimal
    // KB or MB with one decimal, e.g. "10.3 MB".
    static std::string format_capacity(std::uint32_t sectors);
    // e.g. "306 cyl x 4 heads x 33 spt".
    static std::string format_geometry(std::uint16_t cylinders, std::uint8_t heads);

private:
    // Version of the view layout this panel fills; the host may compare it.
    [[maybe_unused]] std::uint64_t layout_version_ = 1;
    const ScsiHardDiscExtension* owner;
};
