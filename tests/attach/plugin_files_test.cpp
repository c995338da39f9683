// The plug-in's files where people keep them, met as a host meets them: each
// test runs module_host, a host process of its own that loads the module with
// dlopen, sometimes under strace (to see or fail its system calls) or as
// another user (setpriv), and looks at the files with the system's own tools.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "attach/child_process.h"
#include "disc/disc_files.h"
#include "image/file_replacer.h"
#include "image/hard_disk_image.h"
#include "support/bind_mount.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using disc_files::dsc_bytes;
using Bytes = std::vector<std::uint8_t>;

constexpr uid_t kNobody = 65534;
const std::string kAttached = "attached";
const std::string kGood = "status 0";

bool runs_as_root() { return ::geteuid() == 0; }

std::set<std::string> names_in(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

struct CommandRun {
    int status;
    std::string output;
};

// A command line run to its end; its standard output and error together.
CommandRun run(const std::string& command) {
    const std::string log = fs::temp_directory_path() / ("tamblix-run-" + std::to_string(::getpid()));
    const int status = std::system(("(" + command + ") > " + log + " 2>&1").c_str());
    std::string output;
    for (const std::uint8_t byte : read_file(log)) {
        output += static_cast<char>(byte);
    }
    fs::remove(log);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

struct FileIdentity {
    uid_t owner;
    gid_t group;
    mode_t mode;
    ino_t inode;
};

FileIdentity identity_of(const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return {status.st_uid, status.st_gid, status.st_mode, status.st_ino};
}

class PluginFiles : public ::testing::Test {
protected:
    PluginFiles() { HardDiskImage::create(dat_, 10, 2); }

    // A host process; `before` runs it under another program (strace). A
    // leak checker cannot stop a process that strace traces, so a sanitized
    // build checks this one for leaks only where it runs on its own.
    static std::unique_ptr<ChildProcess> host(std::vector<std::string> before = {}) {
        if (!before.empty()) {
            before.insert(before.begin(), {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"});
        }
        before.emplace_back(MODULE_HOST);
        return std::make_unique<ChildProcess>(before);
    }
    std::string attach_line(const fs::path& dat, int id = 3) const {
        return "attach " + std::to_string(id) + " " + dat.string();
    }
    TempDir dir_;
    fs::path dat_ = dir_ / "disc.dat";
    fs::path dsc_ = dir_ / "disc.dsc";
};

// A container's DSC file, bind-mounted from elsewhere: no rename can replace
// a mount point, so the file is overwritten where it is.
TEST_F(PluginFiles, DscThatIsAMountPointTakesModeSelectAndCreate) {
    const fs::path outside = dir_ / "outside";
    fs::create_directory(outside);
    write_file(outside / "real.dsc", dsc_bytes(10, 2));
    const BindMount mount(outside / "real.dsc", dsc_);
    if (!mount.ready()) GTEST_SKIP() << mount.refusal();

    auto emulator = host();
    ASSERT_EQ(emulator->ask(attach_line(dat_)), kAttached);
    EXPECT_EQ(emulator->ask("mode-select 3 20 4"), kGood);
    EXPECT_EQ(read_file(outside / "real.dsc"), dsc_bytes(20, 4));
    EXPECT_EQ(emulator->finish(), 0) << emulator->rest();
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"disc.dat", "disc.dsc", "outside"}))
        << "nothing staged is left beside it";

    ASSERT_NO_THROW(HardDiskImage::create(dat_, 7, 3));
    EXPECT_EQ(fs::file_size(dat_), 7u * 3 * 33 * 256) << "the DAT file it filled stays";
    EXPECT_EQ(read_file(outside / "real.dsc"), dsc_bytes(7, 3));

    {
        const FileSizeLimit limit(10);
        EXPECT_FALSE(HardDiskImage::open(dat_)->set_device_parameters(dsc_bytes(1, 1)));
    }
    EXPECT_EQ(read_file(outside / "real.dsc"), dsc_bytes(7, 3)) << "a failed overwrite puts the old bytes back";
}

// An immutable directory (chattr +i) takes no new name and no rename, but
// the DSC file in it may still be written: it is, in place.
TEST_F(PluginFiles, DscInAnImmutableDirectoryIsWrittenInPlace) {
    const ino_t inode = identity_of(dsc_).inode;
    const CommandRun locked = run("chattr +i " + dir_.path().string());
    if (locked.status != 0) GTEST_SKIP() << "cannot make the directory immutable: " << locked.output;
    auto emulator = host();
    ASSERT_EQ(emulator->ask(attach_line(dat_)), kAttached);
    const std::string answer = emulator->ask("mode-select 3 20 4");
    run("chattr -i " + dir_.path().string());

    EXPECT_EQ(answer, kGood);
    EXPECT_EQ(read_file(dsc_), dsc_bytes(20, 4));
    EXPECT_EQ(identity_of(dsc_).inode, inode);
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"disc.dat", "disc.dsc"}));
}

// The owner, the permission bits, a user attribute and an access control
// list all stay on a DSC file that MODE SELECT replaces.
TEST_F(PluginFiles, ReplacedDscKeepsOwnerModeAttributesAndAcl) {
    if (!runs_as_root()) GTEST_SKIP() << "giving the file another owner needs root";
    ASSERT_EQ(::chown(dsc_.c_str(), kNobody, kNobody), 0);
    fs::permissions(dsc_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const CommandRun tagged = run("setfattr -n user.origin -v scanner " + dsc_.string() +
                           " && setfacl -m u:daemon:rw " + dsc_.string());
    if (tagged.status != 0) GTEST_SKIP() << "no extended attributes here: " << tagged.output;
    const std::string dump = "getfattr --absolute-names -d -m - " + dsc_.string() + " && getfacl -p " + dsc_.string();
    const CommandRun before = run(dump);
    const FileIdentity old = identity_of(dsc_);

    auto emulator = host();
    ASSERT_EQ(emulator->ask(attach_line(dat_)), kAttached);
    EXPECT_EQ(emulator->ask("mode-select 3 20 4"), kGood);

    EXPECT_EQ(read_file(dsc_), dsc_bytes(20, 4));
    const FileIdentity now = identity_of(dsc_);
    EXPECT_NE(now.inode, old.inode) << "replaced, not overwritten";
    EXPECT_EQ(now.owner, old.owner);
    EXPECT_EQ(now.group, old.group);
    EXPECT_EQ(now.mode, old.mode);
    EXPECT_EQ(run(dump).output, before.output);
    EXPECT_NE(before.output.find("user.origin=\"scanner\""), std::string::npos) << before.output;
    EXPECT_NE(before.output.find("user:daemon:rw-"), std::string::npos) << before.output;
}

// Where the file system refuses to copy an attribute, the file is
// overwritten in place and keeps it.
TEST_F(PluginFiles, AttributeThatCannotBeCopiedIsKeptByWritingInPlace) {
    const CommandRun tagged = run("setfattr -n user.origin -v scanner " + dsc_.string());
    if (tagged.status != 0) GTEST_SKIP() << "no extended attributes here: " << tagged.output;
    const ino_t inode = identity_of(dsc_).inode;

    auto emulator = host({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsetxattr",
                          "-e", "inject=fsetxattr:error=EPERM"});
    ASSERT_EQ(emulator->ask(attach_line(dat_)), kAttached);
    EXPECT_EQ(emulator->ask("mode-select 3 20 4"), kGood);

    EXPECT_EQ(read_file(dsc_), dsc_bytes(20, 4));
    EXPECT_EQ(identity_of(dsc_).inode, inode);
    EXPECT_EQ(run("getfattr --absolute-names --only-values -n user.origin " + dsc_.string()).output, "scanner");
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"disc.dat", "disc.dsc"}));
}

// A process killed between writing the new DSC file and renaming it leaves
// that file behind under a name that tells whose it is; the next attach
// removes it, and the DSC file still holds the old bytes.
TEST_F(PluginFiles, FileStagedByADeadProcessIsRemovedByTheNextOpen) {
    auto emulator = host({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                          "trace=rename,renameat,renameat2", "-e",
                          "inject=rename,renameat,renameat2:signal=KILL"});
    ASSERT_EQ(emulator->ask(attach_line(dat_)), kAttached);
    emulator->ask("mode-select 3 20 4");
    emulator->finish();

    std::vector<std::string> staged;
    for (const std::string& name : names_in(dir_.path())) {
        if (FileReplacer::is_staged_name_for(dsc_, dir_ / name)) staged.push_back(name);
    }
    ASSERT_EQ(staged.size(), 1u) << "the killed process left its staged file";
    EXPECT_TRUE(staged.front().starts_with(".disc.dsc.")) << staged.front();
    EXPECT_EQ(read_file(dsc_), dsc_bytes(10, 2));

    auto next = host();
    ASSERT_EQ(next->ask(attach_line(dat_)), kAttached);
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"disc.dat", "disc.dsc"}));
}

// What the host is told when a DAT or DSC file is no regular file: at once,
// never waiting for a writer that will not come.
TEST_F(PluginFiles, FifoSocketOrDeviceIsRefusedWithoutWaiting) {
    struct Case {
        const char* kind;
        bool dat;
    };
    for (const Case& which : {Case{"fifo", false}, Case{"socket", false}, Case{"device", false},
                              Case{"fifo", true}, Case{"socket", true}, Case{"device", true}}) {
        const std::string kind = which.kind;
        SCOPED_TRACE(kind + (which.dat ? " as DAT file" : " as DSC file"));
        TempDir dir;
        const fs::path dat = dir / "disc.dat";
        HardDiskImage::create(dat, 10, 2);
        const fs::path special = which.dat ? dat : dir / "disc.dsc";
        fs::remove(special);
        int socket = -1;
        if (kind == "fifo") {
            ASSERT_EQ(::mkfifo(special.c_str(), 0666), 0);
        } else if (kind == "socket") {
            socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            special.string().copy(address.sun_path, sizeof address.sun_path - 1);
            ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        } else {
            fs::create_symlink("/dev/zero", special);
        }
        auto emulator = host();
        const std::string prefix = which.dat ? "Cannot open DAT file: " : "Cannot open DSC file: ";
        EXPECT_EQ(emulator->ask(attach_line(dat)), "refused: " + prefix + special.string());
        EXPECT_EQ(emulator->finish(), 0) << emulator->rest();
        if (socket >= 0) ::close(socket);
    }
}

TEST_F(PluginFiles, DscThatIsALinkToARegularFileStillWorks) {
    fs::rename(dsc_, dir_ / "real.dsc");
    fs::create_symlink("real.dsc", dsc_);
    auto emulator = host();
    ASSERT_EQ(emulator->ask(attach_line(dat_)), kAttached);
    EXPECT_EQ(emulator->ask("mode-select 3 20 4"), kGood);
    EXPECT_TRUE(fs::is_symlink(dsc_));
    EXPECT_EQ(read_file(dir_ / "real.dsc"), dsc_bytes(20, 4));
}

// After FORMAT UNIT opens the DAT path again, and that path names a file put
// there while the disc was attached, the lock is on that file: another
// process cannot attach it.
TEST_F(PluginFiles, LockFollowsTheFileFormatOpens) {
    auto emulator = host();
    ASSERT_EQ(emulator->ask(attach_line(dat_)), kAttached);
    const fs::path replacement = dir_ / "replacement.dat";
    HardDiskImage::create(replacement, 10, 2);
    fs::rename(replacement, dat_);
    EXPECT_EQ(emulator->ask("format 3"), kGood);

    auto other = host();
    EXPECT_EQ(other->ask(attach_line(dat_, 4)), "refused: Image in use by another process: " + dat_.string());
}

// A DAT file another process has locked is not zeroed by a FORMAT UNIT of
// the disc whose path now leads to it.
TEST_F(PluginFiles, FormatLeavesAFileAnotherProcessHolds) {
    auto emulator = host();
    ASSERT_EQ(emulator->ask(attach_line(dat_)), kAttached);
    const fs::path parked = dir_ / "parked.dat";
    fs::rename(dat_, parked);
    write_file(dat_, disc_files::pattern_run(0, 10));
    auto other = host();
    ASSERT_EQ(other->ask(attach_line(dat_, 4)), kAttached);

    EXPECT_NE(emulator->ask("format 3"), kGood);
    EXPECT_EQ(read_file(dat_), disc_files::pattern_run(0, 10));
}

// The first line of strace's log that holds every one of `parts`, or npos.
std::size_t line_with(const std::vector<std::string>& lines, const std::vector<std::string>& parts) {
    for (std::size_t at = 0; at < lines.size(); ++at) {
        bool all = true;
        for (const std::string& part : parts) all = all && lines[at].find(part) != std::string::npos;
        if (all) return at;
    }
    return std::string::npos;
}

std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines(1);
    for (const std::uint8_t byte : read_file(path)) {
        if (byte == '\n') {
            lines.emplace_back();
        } else {
            lines.back() += static_cast<char>(byte);
        }
    }
    return lines;
}

// Every way a disc leaves its slot syncs its DAT file before closing it.
TEST_F(PluginFiles, DatFileIsSyncedBeforeItIsClosedWhenTheDiscLeaves) {
    const fs::path other = dir_ / "other.dat";
    HardDiskImage::create(other, 10, 2);
    const fs::path log = dir_ / "calls";
    const std::string named = "<" + fs::canonical(dat_).string() + ">)";
    for (const std::string& leaving : {std::string("detach 3"), attach_line(other), std::string("shutdown"),
                                       std::string("# the host closes")}) {
        SCOPED_TRACE(leaving);
        auto emulator = host({"/usr/bin/strace", "-f", "-qq", "-y", "-o", log.string(), "-e",
                              "trace=fsync,close"});
        ASSERT_EQ(emulator->ask(attach_line(dat_)), kAttached);
        ASSERT_EQ(emulator->ask("write 3 5"), kGood);
        if (!leaving.starts_with("#")) emulator->ask(leaving);
        EXPECT_EQ(emulator->finish(), 0) << emulator->rest();
        const std::vector<std::string> calls = lines_of(log);
        const std::size_t synced = line_with(calls, {"fsync(", named, "= 0"});
        const std::size_t closed = line_with(calls, {"close(", named});
        ASSERT_NE(synced, std::string::npos);
        EXPECT_LT(synced, closed);
    }
}

// A sync that fails is told: by init when it replaces the disc, on standard
// error when the adapter destroys it.
TEST_F(PluginFiles, FailedSyncAtDetachIsReported) {
    const fs::path other = dir_ / "other.dat";
    HardDiskImage::create(other, 10, 2);
    const std::vector<std::string> failing{"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null",
                                           "-e", "trace=fsync", "-e", "inject=fsync:error=EIO"};
    const std::string failure = "Cannot sync DAT file: " + dat_.string() + " (Input/output error)";

    auto replaced = host(failing);
    ASSERT_EQ(replaced->ask(attach_line(dat_)), kAttached);
    ASSERT_EQ(replaced->ask("write 3 5"), kGood);
    EXPECT_EQ(replaced->ask(attach_line(other)), "refused: " + failure);
    EXPECT_EQ(replaced->ask("write 3 6"), kGood) << "the new disc is attached all the same";
    replaced->finish();

    auto destroyed = host(failing);
    ASSERT_EQ(destroyed->ask(attach_line(dat_)), kAttached);
    ASSERT_EQ(destroyed->ask("write 3 5"), kGood);
    EXPECT_EQ(destroyed->finish(), 0);
    EXPECT_NE(destroyed->rest().find("scsi-hard-disc: " + failure), std::string::npos) << destroyed->rest();
}

// Read-only media: every job of the tool that only reads works; a job that
// writes, and the plug-in, are refused with the message they always gave,
// and the tool adds the system's reason.
TEST_F(PluginFiles, ReadOnlyMediaServeEveryJobThatOnlyReads) {
    const fs::path shelf = dir_ / "shelf";
    const fs::path media = dir_ / "media";
    fs::create_directory(shelf);
    fs::create_directory(media);
    HardDiskImage::create(shelf / "disc.dat", 10, 2);
    const BindMount mount(shelf, media, BindMount::Access::kReadOnly);
    if (!mount.ready()) GTEST_SKIP() << mount.refusal();
    const std::string dat = (media / "disc.dat").string();
    const std::string tool = std::string(SCSI_DISC_TOOL) + " ";

    for (const std::string& job : {"info " + dat, "check " + dat, "export " + dat + " " + (dir_ / "flat").string()}) {
        const CommandRun done = run(tool + job);
        EXPECT_EQ(done.status, 0) << job << ": " << done.output;
    }
    EXPECT_EQ(fs::file_size(dir_ / "flat"), 10u * 2 * 33 * 256);

    const CommandRun resize = run(tool + "resize " + dat + " --cylinders 20");
    EXPECT_EQ(resize.status, 1);
    EXPECT_NE(resize.output.find("Cannot open DAT file: " + dat + " (Read-only file system)"), std::string::npos)
        << resize.output;

    auto emulator = host();
    EXPECT_EQ(emulator->ask(attach_line(media / "disc.dat")), "refused: Cannot open DAT file: " + dat);
}

// A DAT file whose write bits are set but that belongs to someone else: the
// jobs that only read work for anyone who may read it.
TEST_F(PluginFiles, ImageOfAnotherOwnerServesEveryJobThatOnlyReads) {
    if (!runs_as_root()) GTEST_SKIP() << "running as another user needs root";
    fs::permissions(dir_.path(), fs::perms::all);
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                  std::string(SCSI_DISC_TOOL) + " ";
    const std::string dat = dat_.string();
    for (const std::string& job : {"info " + dat, "check " + dat, "export " + dat + " " + (dir_ / "flat").string()}) {
        const CommandRun done = run(as_nobody + job);
        EXPECT_EQ(done.status, 0) << job << ": " << done.output;
    }
    const CommandRun resize = run(as_nobody + "resize " + dat + " --cylinders 20");
    EXPECT_NE(resize.output.find("Cannot open DAT file: " + dat + " (Permission denied)"), std::string::npos)
        << resize.output;
}

}  // namespace
