/*
 * Reads and writes whole files of raw bytes. read pulls a file through stdio in 4 KiB chunks into
 * one vector. write hands the bytes to an OutputFile and commits it only after every byte is
 * written. Each failure throws ToolError naming the path and strerror(errno).
 */
#include "tools/files/binary_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tools/files/open_file.h"
#include "tools/files/output_file.h"
#include "tools/tool_error.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// errno must still hold the failing call's reason, so this is called straight after that call.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
    throw ToolError::failure("cannot " + what + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

std::vector<std::uint8_t> BinaryFile::read(const std::filesystem::path& path) {
    const FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) fail("read", path);
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // A zero from fread means either end of file or an error; ferror tells them apart, so a read
    // error is not taken for a short file.
    if (std::ferror(file.get()) != 0) fail("read", path);
    return bytes;
}

void BinaryFile::write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    OutputFile output(path, true);
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(output.file().fd(), bytes.data(), bytes.size());
        // A write cut short by a signal is retried; a short write moves the span past what was
        // written, and the loop sends the rest.
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) output.file().fail("write");
        bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    }
    // The file is replaced only here, after the whole span is written.
    output.commit();
}
