/*
 * Renders a view tree as text by walking it depth first from the root. It writes one line per
 * control and an extra line for any detail. A group's children follow it, two spaces deeper per
 * level.
 */
#include "tools/text/view_text.h"

#include "host/extension_ui.pb.h"

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// States that are unset or unknown fall to "unspecified" instead of failing.
std::string indicator_state(int state) {
    switch (state) {
        case Indicator::STATE_OFF: return "off";
        case Indicator::STATE_ON: return "on";
        case Indicator::STATE_ERROR: return "error";
        default: return "unspecified";
    }
}

// What a control holds, on its own line.
std::string content_text(const Control& control) {
    switch (control.control_case()) {
        case Control::kLabel: return "label " + quoted(control.label().text());
        case Control::kIndicator:
            return "indicator " + quoted(control.indicator().text()) + " (" +
                   indicator_state(control.indicator().state()) + ")";
        case Control::kGroup: return "group";
        // A control with no content set, or of a kind not handled here, prints as "(empty)".
        default: return "(empty)";
    }
}

std::string control_text(const Control& control, const std::string& indent) {
    std::string text = indent + "[" + control.id() + "] " + content_text(control) + "\n";
    // The detail line sits four spaces past its control's indent, which keeps it apart from
    // children at two.
    if (control.has_detail()) text += indent + "    detail " + quoted(control.detail()) + "\n";
    if (control.has_group()) {
        for (const Control& child : control.group().controls()) {
            text += control_text(child, indent + "  ");
        }
    }
    return text;
}

}  // namespace

std::string ViewText::render(const View& view) {
    if (!view.has_root()) return "(empty view)\n";
    return control_text(view.root(), "");
}
