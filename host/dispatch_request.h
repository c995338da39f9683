#pragma once

#include <string>

// A request the host passes to an extension: a user-interface event on one of
// its panels, or a call to one of its RPC dispatchers.
struct DispatchRequest {
    std::string method;   // event or method name, e.g. "click"
    std::string target;   // id of the control the event concerns; may be empty
    std::string payload;  // serialised argument, format chosen by the method
};
