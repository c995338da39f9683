#pragma once

#include <exception>
#include <stdexcept>
#include <string>

// A DAT or DSC file the image could not use, thrown as runtime_error with the
// message a host sees ("Cannot open DAT file: " and the path). It carries the
// system's reason beside the message, for programs that show it to a person.
class ImageFileError : public std::runtime_error {
public:
    ImageFileError(const std::string& message, std::string reason)
        : std::runtime_error(message), reason_(std::move(reason)) {}

    // Why the system refused the file, e.g. "Read-only file system".
    const std::string& reason() const { return reason_; }

    // The message of `error`, followed by its reason in brackets when it is
    // an ImageFileError: "Cannot open DAT file: d.dat (Read-only file system)".
    static std::string describe(const std::exception& error) {
        const auto* file_error = dynamic_cast<const ImageFileError*>(&error);
        if (file_error == nullptr || file_error->reason_.empty()) {
            return error.what();
        }
        return std::string(error.what()) + " (" + file_error->reason_ + ")";
    }

private:
    std::string reason_;
};
