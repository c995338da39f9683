#pragma once

#include <functional>
#include <string>

#include "host/dispatch_request.h"

// A remote call an extension answers, registered with the host under a method
// name; the handler returns the serialised reply.
struct RpcDispatcher {
    std::string method;
    std::function<std::string(const DispatchRequest&)> handler;
};
