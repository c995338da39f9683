// One writer per image: a disc attached in this process keeps another process
// (image_holder, started with fork and exec) from attaching the same image,
// and the other way round; readers of a read-only image share it; within one
// process the same image may be attached again and again.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "attach/child_process.h"
#include "attach/fake_target.h"
#include "attach/thrown.h"
#include "host/acorn_scsi_host_adapter.h"
#include "host/extension_context.h"
#include "image/hard_disk_image.h"
#include "plugin/scsi_hard_disc_extension.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string in_use(const fs::path& path) {
    return "Image in use by another process: " + path.string();
}

// How either process answers an attach the lock stops.
std::string refused(const fs::path& path) { return "refused: " + in_use(path); }

class ImageLockTest : public ::testing::Test {
protected:
    ImageLockTest() {
        adapter_.init(&indicators_);
        context_.add_provider("scsi", "", &adapter_);
        context_.indicators = &indicators_;
        // Stands in for what a rewiring would replace.
        adapter_.bus().set_target(7, &bystander_);
        HardDiskImage::create(image_, 10, 2);
    }

    // Attaches `path` at `id` through a new extension, as a host does.
    void attach(std::uint8_t id, const fs::path& path) {
        ScsiHardDiscExtension extension;
        extension.config_ = {{"scsi-id", std::to_string(id)}, {"image", path.string()}};
        extension.init(context_);
    }
    // The same answers as the other process gives.
    std::string here_attaches(std::uint8_t id, const fs::path& path) {
        try {
            attach(id, path);
        } catch (const std::runtime_error& error) {
            return std::string("refused: ") + error.what();
        }
        return "attached";
    }
    void detach(std::uint8_t id) {
        adapter_.target_registry().attach(id, nullptr);
        adapter_.target_registry().wire_to_bus(adapter_.bus());
    }
    // What the other process answers when it attaches `path` at `id`.
    std::string other_attaches(std::uint8_t id, const fs::path& path) {
        return other_.ask("attach " + std::to_string(id) + " " + path.string());
    }
    void make_read_only() {
        fs::permissions(image_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }

    TempDir dir_;
    fs::path image_ = dir_ / "disc.dat";
    Indicators indicators_;
    AcornScsiHostAdapter adapter_;
    ExtensionContext context_;
    FakeTarget bystander_;
    ChildProcess other_{{IMAGE_HOLDER}};
};

TEST_F(ImageLockTest, ImageWrittenElsewhereIsNotAttachedHere) {
    ASSERT_EQ(other_attaches(1, image_), "attached");

    ScsiHardDiscExtension extension;
    extension.config_ = {{"scsi-id", "2"}, {"image", image_.string()}};
    EXPECT_EQ(thrown<std::runtime_error>([&] { extension.init(context_); }), in_use(image_));

    for (std::uint8_t id = 0; id < 8; ++id) {
        EXPECT_EQ(adapter_.target_registry().target(id), nullptr) << "slot " << int{id};
    }
    EXPECT_EQ(adapter_.bus().target(7), &bystander_);
    EXPECT_EQ(indicators_.size(), 0u);
    EXPECT_EQ(extension.total_sectors(), 0u);
}

TEST_F(ImageLockTest, ImageWrittenHereIsNotAttachedElsewhereByAnyName) {
    attach(1, image_);
    const fs::path symbolic = dir_ / "symbolic.dat";
    const fs::path hard = dir_ / "hard.dat";
    fs::create_symlink(image_, symbolic);
    fs::create_hard_link(image_, hard);

    EXPECT_EQ(other_attaches(1, image_), refused(image_));
    EXPECT_EQ(other_attaches(1, symbolic), refused(symbolic));
    EXPECT_EQ(other_attaches(1, hard), refused(hard));
}

TEST_F(ImageLockTest, ReadersShareAReadOnlyImageButKeepAWriterOut) {
    make_read_only();
    ASSERT_EQ(other_attaches(1, image_), "attached");
    attach(1, image_);

    // Writable again: attaching it now wants it alone, which the other
    // process's reader refuses; this process keeps reading it.
    fs::permissions(image_, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(here_attaches(2, image_), refused(image_));
    EXPECT_EQ(other_.ask("detach 1"), "detached");
    EXPECT_EQ(other_attaches(1, image_), refused(image_));
    EXPECT_NE(adapter_.target_registry().target(1), nullptr);
}

TEST_F(ImageLockTest, WriterJoiningThisProcesssReaderKeepsOtherReadersOut) {
    make_read_only();
    attach(1, image_);
    fs::permissions(image_, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_EQ(here_attaches(2, image_), "attached");

    make_read_only();
    EXPECT_EQ(other_attaches(1, image_), refused(image_));
}

TEST_F(ImageLockTest, LockEndsWithTheOtherProcesssDisc) {
    ASSERT_EQ(other_attaches(3, image_), "attached");
    ASSERT_EQ(here_attaches(3, image_), refused(image_));

    ASSERT_EQ(other_.ask("detach 3"), "detached");
    EXPECT_EQ(here_attaches(3, image_), "attached");
    EXPECT_EQ(other_attaches(3, image_), refused(image_));
}

TEST_F(ImageLockTest, ThisProcessAttachesTheImageAgainAndHoldsItUntilItsLastDisc) {
    attach(1, image_);
    EXPECT_EQ(here_attaches(1, image_), "attached");  // replaces the disc at 1
    EXPECT_EQ(here_attaches(2, image_), "attached");
    EXPECT_EQ(other_attaches(0, image_), refused(image_));

    detach(1);
    EXPECT_EQ(other_attaches(0, image_), refused(image_));
    detach(2);
    EXPECT_EQ(other_attaches(0, image_), "attached");
}

}  // namespace
