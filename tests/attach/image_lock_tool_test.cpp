// The scsi-disc tool, run as a process of its own, on an image this process
// has attached: `info` only reads it and works; `raw` and `demo` attach it as
// a host does, so they are refused with the lock's message and touch nothing.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "attach/child_process.h"
#include "host/acorn_scsi_host_adapter.h"
#include "host/extension_context.h"
#include "image/hard_disk_image.h"
#include "plugin/scsi_hard_disc_extension.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int exit_status;
    std::string output;
};

ToolRun run_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{SCSI_DISC_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess tool(argv, {{"SCSI_DISC_PLUGIN", SCSI_DISC_MODULE}});
    const int status = tool.finish();
    return {status, tool.rest()};
}

class ImageLockToolTest : public ::testing::Test {
protected:
    ImageLockToolTest() {
        HardDiskImage::create(image_, 4, 2);
        adapter_.init(nullptr);
        context_.add_provider("scsi", "", &adapter_);
        extension_.config_ = {{"scsi-id", "0"}, {"image", image_.string()}};
        extension_.init(context_);
        before_ = read_file(image_);
    }

    TempDir dir_;
    fs::path image_ = dir_ / "disc.dat";
    AcornScsiHostAdapter adapter_;
    ExtensionContext context_;
    ScsiHardDiscExtension extension_;
    std::vector<std::uint8_t> before_;
};

TEST_F(ImageLockToolTest, InfoReadsAnImageInUse) {
    const ToolRun info = run_tool({"info", image_.string()});
    EXPECT_EQ(info.exit_status, 0) << info.output;
    EXPECT_NE(info.output.find("DAT file:"), std::string::npos) << info.output;
}

TEST_F(ImageLockToolTest, RawIsRefusedAnImageInUseAndDemoOnlyReadsIt) {
    const std::string message = "Image in use by another process: " + image_.string();
    const ToolRun raw = run_tool({"raw", image_.string(), "0A", "00", "00", "00", "01", "00", "--data-out-hex", "FF"});
    EXPECT_EQ(raw.exit_status, 1) << raw.output;
    EXPECT_NE(raw.output.find(message), std::string::npos) << raw.output;
    EXPECT_EQ(read_file(image_), before_);

    // The demo's disc writes to a stand-in, so the image in use stays as it is.
    const ToolRun demo = run_tool({"demo", image_.string()});
    EXPECT_EQ(demo.exit_status, 0) << demo.output;
    EXPECT_EQ(read_file(image_), before_);

    adapter_.target_registry().attach(0, nullptr);
    const ToolRun free = run_tool({"raw", image_.string(), "00", "00", "00", "00", "00", "00"});
    EXPECT_EQ(free.exit_status, 0) << free.output;
}

}  // namespace
