#pragma once

#include <filesystem>
#include <string>

#include <CLI/CLI.hpp>

// Finds the disc module the tool loads: the path given with --plugin, else
// the one in SCSI_DISC_PLUGIN, else scsi-hard-disc.so beside the tool (or in
// plugin/ below it, as the build tree has it).
class PluginLocator {
public:
    static constexpr const char* kModuleName = "scsi-hard-disc.so";
    static constexpr const char* kEnvironmentVariable = "SCSI_DISC_PLUGIN";

    // Adds --plugin PATH to a command that loads the module.
    static void add_option(CLI::App& command, std::string& path);
    // Throws ToolError (exit 1) naming where it looked when nothing is there.
    static std::filesystem::path locate(const std::string& option);
};
