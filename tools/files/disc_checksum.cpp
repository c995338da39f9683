#include "tools/files/disc_checksum.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "image/hex_text.h"
#include "tools/files/disc_source.h"
#include "tools/files/long_job.h"
#include "tools/tool_error.h"

namespace {

// Large enough that system calls cost little beside the hashing, small enough
// that the progress bar and an interrupt are seen several times a second.
constexpr std::size_t kStep = 1024 * 1024;

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Context new_sha256() {
    Context context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw ToolError::failure("cannot start a SHA-256 digest");
    }
    return context;
}

void add(EVP_MD_CTX* context, std::span<const std::uint8_t> bytes) {
    if (EVP_DigestUpdate(context, bytes.data(), bytes.size()) != 1) {
        throw ToolError::failure("cannot compute a SHA-256 digest");
    }
}

}  // namespace

std::string DiscChecksum::of(const DiscSource& disc) {
    const Context context = new_sha256();
    LongJob job("Checksumming " + disc.path().string(), disc.bytes());
    std::vector<std::uint8_t> buffer(kStep);
    const std::vector<std::uint8_t> zeros(kStep, 0);
    for (std::uint64_t at = 0; at < disc.bytes();) {
        // Holes and the sectors past a short DAT file hash as the zeros they
        // read as, without reading them.
        const std::uint64_t data = disc.next_data(at);
        while (at < data) {
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(data - at, kStep));
            add(context.get(), std::span(zeros).first(count));
            at += count;
            job.advance(at);
        }
        if (at >= disc.bytes()) break;
        const std::size_t got = disc.read(buffer, at);
        add(context.get(), std::span(buffer).first(got));
        at += got;
        job.advance(at);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        throw ToolError::failure("cannot compute a SHA-256 digest");
    }
    return hex_text::lower(std::span<const std::uint8_t>(digest, length));
}
