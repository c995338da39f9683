// Inputs the fuzzers found that broke a rule, kept as ordinary tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "disc/disc_files.h"
#include "image/hard_disk_image.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct SizelessDat {
    const char* name;
    std::function<void(const fs::path&)> make;
};

// A DAT path that opens but has no size of its own, beside a DSC file too
// short to hold the geometry (or none): the default geometry has nothing to
// go by, so the disc opens with no sectors instead of throwing a file-system
// error that is none of open's messages. (A character device is refused
// outright, with open's own message: see the plug-in's file tests.)
TEST(FoundByFuzzing, DatWithoutASizeOpensWithNoSectors) {
    const SizelessDat kinds[] = {
        {"read-only directory",
         [](const fs::path& dat) {
             fs::create_directory(dat);
             disc_files::make_read_only(dat);
         }},
    };
    for (const SizelessDat& kind : kinds) {
        for (const bool short_dsc : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (short_dsc ? ", 21-byte DSC file" : ", no DSC file"));
            TempDir dir;
            kind.make(dir / "disc.dat");
            if (short_dsc) {
                auto dsc = disc_files::dsc_bytes(5, 5);
                dsc.pop_back();
                write_file(dir / "disc.dsc", dsc);
            }
            const auto image = HardDiskImage::open(dir / "disc.dat");
            EXPECT_EQ(image->cylinders(), 0);
            EXPECT_EQ(image->heads(), 10);
            EXPECT_FALSE(image->is_valid_lba(0));
        }
    }
}

}  // namespace
