/*
 * Keeps providers in registration order and searches them linearly, so the first match wins. A
 * kind-only lookup returns the kind's first provider, and a repeated kind and id pair resolves to
 * its earliest registration.
 */
#include "host/extension_context.h"

#include <algorithm>
#include <utility>

ExtensionContext::~ExtensionContext() = default;

void ExtensionContext::add_provider(std::string kind, std::string id, void* object) {
    providers_.push_back({std::move(kind), std::move(id), object});
}

void* ExtensionContext::provider(std::string_view kind) const {
    const auto found = std::find_if(providers_.begin(), providers_.end(),
                                    [&](const Provider& p) { return p.kind == kind; });
    return found != providers_.end() ? found->object : nullptr;
}

// The id must match exactly, so an empty id finds only a provider added with an empty id.
void* ExtensionContext::provider(std::string_view kind, std::string_view id) const {
    const auto found = std::find_if(providers_.begin(), providers_.end(), [&](const Provider& p) {
        return p.kind == kind && p.id == id;
    });
    return found != providers_.end() ? found->object : nullptr;
}
