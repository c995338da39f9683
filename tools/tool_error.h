#pragma once

#include <stdexcept>
#include <string>

// A failure the tool reports as "scsi-disc: " plus the message, with the exit
// status that tells a script what went wrong: a bad command line, a failed
// file or image operation, or a job stopped by a signal (128 + its number, as
// a shell reports a process the signal killed).
class ToolError : public std::runtime_error {
public:
    static constexpr int kFailure = 1;
    static constexpr int kUsage = 2;
    static constexpr int kSignalBase = 128;

    ToolError(int exit_status, const std::string& message)
        : std::runtime_error(message), exit_status_(exit_status) {}

    static ToolError usage(const std::string& message) { return {kUsage, message}; }
    static ToolError failure(const std::string& message) { return {kFailure, message}; }
    static ToolError interrupted(int signal_number, const std::string& message) {
        return {kSignalBase + signal_number, message};
    }

    int exit_status() const { return exit_status_; }

private:
    int exit_status_;
};
