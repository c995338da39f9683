#pragma once

#include "host/dispatch_request.h"

class View;

// An extension's status panel: describes itself as a view tree and receives
// the user's events on it.
class ExtensionUi {
public:
    ExtensionUi() = default;
    virtual ~ExtensionUi();
    ExtensionUi(const ExtensionUi&) = delete;
    ExtensionUi& operator=(const ExtensionUi&) = delete;

    // Adds the panel's controls to the view.
    virtual void build_view(View* view) const = 0;
    virtual void handle_event(const DispatchRequest& request) = 0;
};
