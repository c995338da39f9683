/*
 * Gives Extension its default behaviour. The label falls back from the manifest's display name to
 * the configured "id", and the optional interfaces answer null or empty, so subclasses override
 * only what they offer.
 */
#include "host/extension.h"

Extension::Extension() = default;

Extension::~Extension() = default;

std::string Extension::default_label() const {
    if (!manifest_.display_name.empty()) {
        return manifest_.display_name;
    }
    const auto id = config_.find("id");
    return id != config_.end() ? id->second : std::string{};
}

std::string_view Extension::name() const { return manifest_.id; }

ExtensionUi* Extension::ui() { return nullptr; }

ExtensionStorage* Extension::storage() { return nullptr; }

std::vector<RpcDispatcher> Extension::rpc_dispatchers() { return {}; }
