/*
 * Fills the status panel's view from the extension's current state. A root group gets a capacity
 * label, with the geometry as its detail, and a read-only indicator only when the image is
 * read-only.
 */
#include "ui/scsi_hard_disc_ui.h"

#include "host/extension_ui.pb.h"
#include "plugin/scsi_hard_disc_extension.h"

namespace {

Group* root_group(View* view) {
    Control* root = view->mutable_root();
    root->set_id("root");
    // Replaces any other content of the root so that it holds a group; a root already holding a
    // group keeps it.
    if (!root->has_group()) {
        root->clear_control();
        root->mutable_group();
    }
    return root->mutable_group();
}

}  // namespace

void ScsiHardDiscUi::build_view(View* view) const {
    Group* group = root_group(view);

    Control* capacity = group->add_controls();
    capacity->set_id("capacity");
    capacity->mutable_label()->set_text("Capacity: " + format_capacity(owner->total_sectors()));
    // A cylinder count of zero leaves the label without geometry detail.
    if (owner->cylinders() != 0) {
        capacity->set_detail(format_geometry(owner->cylinders(), owner->heads()));
    }

    if (owner->read_only()) {
        Control* read_only = group->add_controls();
        read_only->set_id("read_only");
        Indicator* indicator = read_only->mutable_indicator();
        indicator->set_text("Read-only");
        indicator->set_state(Indicator::STATE_ON);
    }
}

void ScsiHardDiscUi::handle_event(const DispatchRequest& /*request*/) {}
