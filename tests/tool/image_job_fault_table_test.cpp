// The scsi-disc jobs that write files, run as a person runs them, under the
// faults a person meets: a termination signal mid-job (the demo's too), a
// rename the file system refuses, a DSC file that cannot be written, a
// destination that is no regular file or is the image's own file, a
// directory the person cannot write, and a file another process holds.
// Afterwards every file is byte for byte what it was or what the job
// promised, the exit status and message say which, nothing is left beside
// them, and no message names a hidden file.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "disc/disc_files.h"
#include "support/temp_dir.h"
#include "tool/file_names.h"
#include "tool/sector_bytes.h"
#include "tool/running_tool.h"
#include "tool/tool_process.h"

namespace fs = std::filesystem;
using namespace disc_files;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kFailure = 1;
constexpr int kUsage = 2;
constexpr int kInconsistent = 3;
const std::map<std::string, std::string> kPlugin = {{"SCSI_DISC_PLUGIN", SCSI_DISC_MODULE}};

// Words of a command line; "@" at the start of one stands for the directory.
std::vector<std::string> in_dir(const fs::path& dir, const std::vector<std::string>& words) {
    std::vector<std::string> args;
    for (std::string word : words) {
        if (!word.empty() && word[0] == '@') word = dir.string() + word.substr(1);
        args.push_back(word);
    }
    return args;
}

// Files larger than this are the long jobs' sparse sources and images,
// which they only read: their length is enough.
constexpr std::uintmax_t kLargestCompared = 1 << 20;

// What a directory holds, byte for byte, and the names in it.
struct Snapshot {
    explicit Snapshot(const fs::path& dir) : names(names_in(dir)) {
        for (const std::string& name : names) {
            const fs::path path = dir / name;
            if (!fs::is_regular_file(fs::symlink_status(path))) continue;
            sizes[name] = fs::file_size(path);
            if (sizes[name] <= kLargestCompared) files[name] = read_file(path);
        }
    }
    std::vector<std::string> names;
    std::map<std::string, std::uintmax_t> sizes;
    std::map<std::string, Bytes> files;
};

void expect_same(const Snapshot& before, const fs::path& dir) {
    const Snapshot after(dir);
    EXPECT_EQ(after.names, before.names) << "a file was left or lost";
    EXPECT_EQ(after.sizes, before.sizes);
    for (const auto& [name, bytes] : before.files) {
        EXPECT_TRUE(after.files.count(name) == 1 && after.files.at(name) == bytes) << name << " changed";
    }
}

void expect_no_hidden_name(const std::string& message) {
    EXPECT_FALSE(contains(message, "/.disc") || contains(message, ".new") || contains(message, "XXXXXX"))
        << "a message names a hidden file: " << message;
}

// The old image: 2 cylinders of 1 head with data in every sector.
fs::path old_image(const TempDir& dir) {
    const fs::path dat = dir / "disc.dat";
    write_file(dat, pattern(66 * kSector, 1));
    write_file(dir / "disc.dsc", dsc_bytes(2, 1));
    return dat;
}

// ---- a termination signal mid-job -------------------------------------------------

// Whether the process has a file open in `dir` under a name not in `known`
// (an unnamed one included): it has begun to write its new file.
bool writing_in(pid_t pid, const fs::path& dir, const std::vector<std::string>& known) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(fd.path(), error).string();
        if (error || target.rfind(dir.string() + "/", 0) != 0) continue;
        const std::string name = target.substr(dir.string().size() + 1);
        if (std::find(known.begin(), known.end(), name) == known.end()) return true;
    }
    return false;
}

template <typename Ready>
bool wait_for(Ready ready) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct LongJob {
    std::string name;
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> args;
    // Whether the job has begun to write, seen from outside.
    std::function<bool(const RunningTool&, const TempDir&, const Snapshot&)> writing;
};

bool a_new_file_is_open(const RunningTool& tool, const TempDir& dir, const Snapshot& before) {
    return writing_in(tool.pid(), dir.path(), before.names);
}

// A process at the other end of a pipe that keeps it open and idle, so a job
// that reads or writes the pipe waits there, however fast it copies files:
// a writer that gives 4096 bytes, or a reader that takes none. It goes by
// itself after a while, holding none of the test's outputs.
void hold_pipe(const fs::path& path, bool writer) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    if (::fork() != 0) return;
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    const int end = ::open(path.c_str(), writer ? O_WRONLY : O_RDONLY);
    if (writer && end >= 0) {
        const std::vector<std::uint8_t> bytes(4096, 0x5A);
        if (::write(end, bytes.data(), bytes.size()) < 0) ::_exit(1);
    }
    ::sleep(30);
    ::_exit(0);
}

bool the_dat_grew(const RunningTool&, const TempDir& dir, const Snapshot& before) {
    return fs::file_size(dir / "disc.dat") > before.sizes.at("disc.dat");
}

const std::vector<LongJob>& long_jobs() {
    static const std::vector<LongJob> jobs = {
        {"import --force", [](const TempDir& dir) {
             old_image(dir);
             hold_pipe(dir / "src.pipe", true);
         },
         {"import", "@/src.pipe", "@/disc.dat", "--force"}, a_new_file_is_open},
        {"create --force", [](const TempDir& dir) { old_image(dir); },
         {"create", "@/disc.dat", "--cylinders", "65535", "--heads", "10", "--force"}, a_new_file_is_open},
        {"resize (grow)", [](const TempDir& dir) { old_image(dir); },
         {"resize", "@/disc.dat", "--cylinders", "65535", "--heads", "255"}, the_dat_grew},
        // Into a pipe whose reader takes nothing: the export waits on it. A
        // file as the destination goes through the same output, unnamed
        // until it is whole.
        {"export --force",
         [](const TempDir& dir) {
             make_pair(dir, 600, 10, 40'000'000);
             hold_pipe(dir / "out.pipe", false);
         },
         {"export", "@/disc.dat", "@/out.pipe", "--force"},
         [](const RunningTool& tool, const TempDir& dir, const Snapshot& before) {
             std::vector<std::string> others = before.names;
             std::erase(others, "out.pipe");
             return writing_in(tool.pid(), dir.path(), others);
         }},
        {"check --repair (padding)", [](const TempDir& dir) { make_pair(dir, 65535, 255, 1000); },
         {"check", "@/disc.dat", "--repair"}, the_dat_grew},
    };
    return jobs;
}

class SignalledJobs : public testing::TestWithParam<int> {};

TEST_P(SignalledJobs, EndWithTheSignalsStatusAndLeaveEveryFileAsItWas) {
    const int number = GetParam();
    for (const LongJob& job : long_jobs()) {
        SCOPED_TRACE(job.name);
        const TempDir dir;
        job.setup(dir);
        const Snapshot before(dir.path());
        RunningTool tool(in_dir(dir.path(), job.args));
        ASSERT_TRUE(wait_for([&] { return job.writing(tool, dir, before) || !tool.running(); }));
        tool.signal(number);
        EXPECT_EQ(tool.wait(), 128 + number) << tool.err();
        EXPECT_TRUE(contains(tool.err(), "interrupted")) << tool.err();
        expect_no_hidden_name(tool.err());
        expect_same(before, dir.path());
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalledJobs, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& signal) { return std::string(sigabbrev_np(signal.param)); });

// ---- the demo of a person's image ---------------------------------------------------

// The demo tours a person's image through a stand-in, so no signal, SIGKILL
// included, can change the image; a signal it can catch also takes the
// stand-in and the unfinished capture with it. strace sends the signal as
// the disc writes its one sector, halfway through the tour.
TEST(DemoOfAnImage, WhateverStopsItLeavesTheImageAsItWasAndNothingElse) {
    const TempDir output;
    const auto demo_under_strace = [&](const TempDir& dir, const std::string& fault) {
        // A sanitized build's leak check cannot run under strace's ptrace.
        const std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" TMPDIR='" +
                                    (dir / "tmp").string() + "' strace -f -qq -o /dev/null " + fault +
                                    " '" SCSI_DISC_TOOL "' demo '" + (dir / "disc.dat").string() +
                                    "' --trace-out '" + (dir / "trace.vcd").string() + "' >/dev/null 2>'" +
                                    (output / "err").string() + "'";
        const int status = std::system(command.c_str());
        const Bytes err = read_file(output / "err");
        return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), "", {err.begin(), err.end()}};
    };
    {
        const TempDir dir;
        old_image(dir);
        fs::create_directory(dir / "tmp");
        const ToolRun plain = demo_under_strace(dir, "");
        if (plain.exit_status != 0) GTEST_SKIP() << "the demo cannot run under strace here: " << plain.err;
    }
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGKILL}) {
        const std::string name = sigabbrev_np(number);
        SCOPED_TRACE(name);
        const TempDir dir;
        old_image(dir);
        fs::create_directory(dir / "tmp");
        const Snapshot before(dir.path());
        const ToolRun run = demo_under_strace(dir, "-e inject=pwrite64:signal=" + name + ":when=1");
        EXPECT_EQ(run.exit_status, 128 + number) << run.err;
        expect_same(before, dir.path());
        if (number == SIGKILL) continue;
        EXPECT_TRUE(contains(run.err, "interrupted")) << run.err;
        EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the stand-in was left";
    }
}

// ---- a rename refused, a DSC file that cannot be written ---------------------------

// Makes a file immutable for as long as it lives, where the file system can.
class Immutable {
public:
    explicit Immutable(const fs::path& path) : path_(path) {
        made_ = std::system(("chattr +i '" + path.string() + "' 2>/dev/null").c_str()) == 0;
    }
    ~Immutable() {
        if (made_) std::system(("chattr -i '" + path_.string() + "'").c_str());
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool made() const { return made_; }

private:
    fs::path path_;
    bool made_ = false;
};

// Binds another file over `path` for as long as it lives: the path cannot
// be renamed over (EBUSY).
class BoundOver {
public:
    explicit BoundOver(const fs::path& path) : path_(path), source_(path.string() + "-bound") {
        fs::copy_file(path, source_);
        bound_ = ::mount(source_.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
        refusal_ = bound_ ? "" : std::strerror(errno);
        if (!bound_) fs::remove(source_);
    }
    ~BoundOver() {
        if (!bound_) return;
        ::umount(path_.c_str());
        fs::remove(source_);
    }
    BoundOver(const BoundOver&) = delete;
    BoundOver& operator=(const BoundOver&) = delete;
    bool bound() const { return bound_; }
    const std::string& refusal() const { return refusal_; }
    // The names the directory shows while it lives.
    std::string extra_name() const { return source_.filename().string(); }

private:
    fs::path path_;
    fs::path source_;
    bool bound_ = false;
    std::string refusal_;
};

struct RefusedJob {
    std::string name;
    std::vector<std::string> args;
};

const std::vector<RefusedJob> replacing_jobs = {
    {"import --force", {"import", "@/src.bin", "@/disc.dat", "--force"}},
    {"create --force", {"create", "@/disc.dat", "--cylinders", "1", "--heads", "1", "--force"}},
    {"create --sparse --force", {"create", "@/disc.dat", "--cylinders", "3", "--heads", "1", "--sparse", "--force"}},
};

void expect_failure_and_old(const ToolRun& run, const Snapshot& before, const fs::path& dir) {
    EXPECT_EQ(run.exit_status, kFailure) << run.err;
    EXPECT_TRUE(contains(run.err, (dir / "disc.dat").string() + " is unchanged")) << run.err;
    expect_no_hidden_name(run.err);
    expect_same(before, dir);
}

TEST(RenameRefused, OverABindMountedDatTheJobFailsAndTheImageStaysWhole) {
    for (const RefusedJob& job : replacing_jobs) {
        SCOPED_TRACE(job.name);
        const TempDir dir;
        old_image(dir);
        write_file(dir / "src.bin", pattern(3000, 7));
        const BoundOver bound(dir / "disc.dat");
        if (!bound.bound()) GTEST_SKIP() << "cannot bind-mount a file here: " << bound.refusal();
        const Snapshot before(dir.path());
        expect_failure_and_old(run_tool(in_dir(dir.path(), job.args)), before, dir.path());
    }
}

TEST(RenameRefused, OverAnImmutableDatTheJobFailsAndTheImageStaysWhole) {
    for (const RefusedJob& job : replacing_jobs) {
        SCOPED_TRACE(job.name);
        const TempDir dir;
        old_image(dir);
        write_file(dir / "src.bin", pattern(3000, 7));
        const Snapshot before(dir.path());
        const Immutable immutable(dir / "disc.dat");
        if (!immutable.made()) GTEST_SKIP() << "this file system has no immutable files (chattr +i)";
        const ToolRun run = run_tool(in_dir(dir.path(), job.args));
        expect_failure_and_old(run, before, dir.path());
    }
}

TEST(UnwritableDsc, EveryJobThatWouldChangeItFailsBeforeTheDatChanges) {
    const std::vector<RefusedJob> jobs = {
        replacing_jobs[0],
        replacing_jobs[1],
        replacing_jobs[2],
        {"resize (grow)", {"resize", "@/disc.dat", "--cylinders", "3"}},
        {"resize --shrink --force", {"resize", "@/disc.dat", "--cylinders", "1", "--shrink", "--force"}},
    };
    for (const RefusedJob& job : jobs) {
        SCOPED_TRACE(job.name);
        const TempDir dir;
        old_image(dir);
        write_file(dir / "src.bin", pattern(3000, 7));
        const Snapshot before(dir.path());
        const Immutable immutable(dir / "disc.dsc");
        if (!immutable.made()) GTEST_SKIP() << "this file system has no immutable files (chattr +i)";
        expect_failure_and_old(run_tool(in_dir(dir.path(), job.args)), before, dir.path());
    }
}

// A short DAT file beside a short DSC file: the repair would write both.
TEST(UnwritableDsc, RepairFailsAndLeavesTheShortDatAsItWas) {
    const TempDir dir;
    write_file(dir / "disc.dat", pattern(1000, 1));
    write_file(dir / "disc.dsc", Bytes(10, 0));
    const Snapshot before(dir.path());
    const Immutable immutable(dir / "disc.dsc");
    if (!immutable.made()) GTEST_SKIP() << "this file system has no immutable files (chattr +i)";
    const ToolRun run = run_tool({"check", (dir / "disc.dat").string(), "--repair"});
    EXPECT_EQ(run.exit_status, kFailure) << run.err;
    EXPECT_FALSE(contains(run.out, "Repaired")) << run.out;
    expect_no_hidden_name(run.err);
    expect_same(before, dir.path());
}

// ---- a directory the person cannot write ----------------------------------------

// The person owns the image's files but not their directory, as in a folder
// another user shares. Root may write anywhere, so as root the jobs run as an
// unprivileged user who owns the files; otherwise the directory loses its
// write bits. Either way the directory is writable again when this goes.
class UnwritableDirectory {
public:
    static constexpr uid_t kNobody = 65534;

    explicit UnwritableDirectory(const fs::path& dir) : dir_(dir) {
        if (::geteuid() == 0) {
            for (const auto& entry : fs::directory_iterator(dir)) {
                if (::chown(entry.path().c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << entry.path();
            }
            user_ = kNobody;
        } else {
            fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
        }
    }
    ~UnwritableDirectory() { fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add); }
    UnwritableDirectory(const UnwritableDirectory&) = delete;
    UnwritableDirectory& operator=(const UnwritableDirectory&) = delete;

    // The user the jobs run as, where it is not the test's own.
    std::optional<uid_t> user() const { return user_; }

private:
    fs::path dir_;
    std::optional<uid_t> user_;
};

struct DirectoryJob {
    std::string name;
    std::vector<std::string> args;
    // What the message says of the image, beside the reason.
    std::string says;
};

TEST(UnwritableDirectory, EveryJobThatWouldWriteThereFailsSayingWhyAndLeavesEveryFileAsItWas) {
    const std::string unchanged = "@/disc.dat is unchanged";
    const std::vector<DirectoryJob> jobs = {
        {"import --force", {"import", "@/src.bin", "@/disc.dat", "--force"}, unchanged},
        {"create --force", {"create", "@/disc.dat", "--cylinders", "1", "--heads", "1", "--force"}, unchanged},
        {"create --sparse --force",
         {"create", "@/disc.dat", "--cylinders", "3", "--heads", "1", "--sparse", "--force"},
         unchanged},
        {"resize (grow)", {"resize", "@/disc.dat", "--cylinders", "3"}, unchanged},
        {"resize --shrink --force", {"resize", "@/disc.dat", "--cylinders", "1", "--shrink", "--force"}, unchanged},
        {"check --repair", {"check", "@/short.dat", "--repair"}, "@/short.dat is unchanged"},
        {"create", {"create", "@/new.dat", "--cylinders", "1", "--heads", "1"}, "no image was made"},
        {"export", {"export", "@/disc.dat", "@/out.img"}, "@/out.img"},
        {"raw --out", {"raw", "@/disc.dat", "--cdb", "08 00 00 00 01 00", "--out", "@/sector.bin"}, "@/sector.bin"},
        {"demo --trace-out", {"demo", "@/disc.dat", "--trace-out", "@/trace.vcd"}, "@/trace.vcd"},
        {"snapshot save", {"snapshot", "save", "@/disc.dat", "before"}, "@/disc.dat.snapshots"},
    };
    for (const DirectoryJob& job : jobs) {
        SCOPED_TRACE(job.name);
        const TempDir dir;
        old_image(dir);
        write_file(dir / "src.bin", pattern(3000, 7));
        write_file(dir / "short.dat", pattern(1000, 1));
        write_file(dir / "short.dsc", dsc_bytes(2, 1));
        const Snapshot before(dir.path());
        const UnwritableDirectory unwritable(dir.path());
        RunningTool reader({"info", (dir / "disc.dat").string()}, {}, unwritable.user());
        if (reader.wait() != 0) GTEST_SKIP() << "the image cannot be read as the person here: " << reader.err();
        RunningTool tool(in_dir(dir.path(), job.args), {}, unwritable.user());
        const int status = tool.wait();
        const std::string err = tool.err();
        EXPECT_EQ(status, kFailure) << err;
        EXPECT_TRUE(contains(err, "Permission denied")) << err;
        EXPECT_TRUE(contains(err, in_dir(dir.path(), {job.says})[0])) << err;
        expect_no_hidden_name(err);
        expect_same(before, dir.path());
    }
}

// ---- destinations ---------------------------------------------------------------

// A pipe with a reader in another thread, as `cat FIFO` reads one.
class ReadFifo {
public:
    explicit ReadFifo(const fs::path& path) : path_(path) {
        ::mkfifo(path.c_str(), 0600);
        reader_ = std::thread([this] { read_ = read_file(path_); });
    }
    // A writer that never came (the job failed first) is stood in for, so
    // that the reader ends.
    Bytes finish() {
        const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        reader_.join();
        return read_;
    }

private:
    fs::path path_;
    std::thread reader_;
    Bytes read_;
};

// Export's bytes of the old image, and raw's sector read: what each job promises.
const Bytes disc_bytes_of_old = pattern(66 * kSector, 1);
const Bytes sector_zero_of_old(disc_bytes_of_old.begin(), disc_bytes_of_old.begin() + kSector);

TEST(DestinationsThatAreNoRegularFile, AreWrittenInPlaceAndStayWhatTheyWere) {
    struct Case {
        std::string name;
        std::vector<std::string> args;  // OUT stands for the destination
        const Bytes* promised;
    };
    const std::vector<Case> cases = {
        {"export", {"export", "@/disc.dat", "OUT", "--force"}, &disc_bytes_of_old},
        {"raw --out", {"raw", "@/disc.dat", "--cdb", "08 00 00 00 01 00", "--out", "OUT"}, &sector_zero_of_old},
    };
    for (const Case& job : cases) {
        SCOPED_TRACE(job.name);
        const auto with = [&](const TempDir& dir, const std::string& out) {
            std::vector<std::string> args = in_dir(dir.path(), job.args);
            std::replace(args.begin(), args.end(), std::string("OUT"), out);
            return run_tool(args, kPlugin);
        };
        {
            const TempDir dir;
            old_image(dir);
            ReadFifo fifo(dir / "pipe");
            const ToolRun run = with(dir, (dir / "pipe").string());
            EXPECT_EQ(run.exit_status, 0) << run.err;
            EXPECT_TRUE(fifo.finish() == *job.promised) << "the reader of the pipe gets the bytes";
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "pipe")));
        }
        {
            const TempDir dir;
            old_image(dir);
            const ToolRun run = with(dir, "/dev/null");
            EXPECT_EQ(run.exit_status, 0) << run.err;
            EXPECT_TRUE(fs::is_character_file(fs::status("/dev/null")));
        }
        {
            const TempDir dir;
            old_image(dir);
            fs::create_symlink("/proc/self/fd/1", dir / "stdout");
            const ToolRun run = with(dir, (dir / "stdout").string());
            EXPECT_EQ(run.exit_status, 0) << run.err;
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "stdout"))) << "the link stays a link";
            EXPECT_EQ(run.out.substr(0, job.promised->size()), std::string(job.promised->begin(), job.promised->end()));
        }
    }
}

// Whatever name leads to it, an image's own file is never a destination:
// exit 2 before anything is written.
TEST(DestinationsThatAreTheImagesOwnFiles, AreRefusedBeforeAnythingIsWritten) {
    const std::vector<std::vector<std::string>> jobs = {
        {"export", "@/disc.dat", "@/disc.dsc", "--force"},
        {"export", "@/disc.dat", "@/link-to-dat", "--force"},
        {"raw", "@/disc.dat", "--cdb", "08 00 00 00 01 00", "--out", "@/disc.dat"},
        {"raw", "@/disc.dat", "--cdb", "08 00 00 00 01 00", "--out", "@/link-to-dsc"},
        {"raw", "@/disc.dat", "--cdb", "00 00 00 00 00 00", "--trace-out", "@/disc.dsc"},
        {"raw", "@/disc.dat", "--cdb", "00 00 00 00 00 00", "--trace-out", "@/link-to-dat"},
        {"demo", "@/disc.dat", "--trace-out", "@/disc.dsc"},
        {"demo", "@/disc.dat", "--trace-out", "@/link-to-dat"},
        {"import", "@/link-to-dat", "@/disc.dat", "--force"},
    };
    for (const auto& words : jobs) {
        const TempDir dir;
        old_image(dir);
        fs::create_symlink("disc.dat", dir / "link-to-dat");
        fs::create_symlink(dir / "disc.dsc", dir / "link-to-dsc");
        const std::vector<std::string> args = in_dir(dir.path(), words);
        SCOPED_TRACE(words[0] + " ... " + words.back());
        const Snapshot before(dir.path());
        const ToolRun run = run_tool(args, kPlugin);
        EXPECT_EQ(run.exit_status, kUsage) << run.err;
        EXPECT_TRUE(contains(run.err, "nothing was written")) << run.err;
        expect_same(before, dir.path());
    }
}

// ---- files another process holds ------------------------------------------------

// Another process that holds an image's lock as an attached disc does:
// exclusive to write, shared to read.
class LockHolder {
public:
    LockHolder(const fs::path& path, bool exclusive) {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDONLY);
            const char held = fd >= 0 && ::flock(fd, exclusive ? LOCK_EX : LOCK_SH) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            char byte = 0;
            (void)!::read(release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char held = 'n';
        held_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() {
        ::close(release_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

TEST(FilesHeldByAnotherProcess, AreNeitherReplacedNorReadWhileWritten) {
    struct Case {
        std::string name;
        std::string held;
        bool exclusive;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        // A reader of the image keeps every job that changes it away.
        {"import --force over a read image", "disc.dat", false, {"import", "@/src.bin", "@/disc.dat", "--force"}},
        {"check --repair of a read image", "disc.dat", false, {"check", "@/disc.dat", "--repair"}},
        {"resize of a read image", "disc.dat", false, {"resize", "@/disc.dat", "--cylinders", "3"}},
        {"create --force over a read image", "disc.dat", false,
         {"create", "@/disc.dat", "--cylinders", "1", "--heads", "1", "--force"}},
        {"export --force over an attached image", "b.dat", false, {"export", "@/disc.dat", "@/b.dat", "--force"}},
        // A writer keeps readers away.
        {"import from a written image", "b.dat", true, {"import", "@/b.dat", "@/new.dat"}},
        {"export of a written image", "disc.dat", true, {"export", "@/disc.dat", "@/out.img"}},
    };
    for (const Case& job : cases) {
        SCOPED_TRACE(job.name);
        const TempDir dir;
        old_image(dir);
        write_file(dir / "disc.dat", pattern(1000, 1));  // short, for the repair to pad
        write_file(dir / "src.bin", pattern(3000, 7));
        write_file(dir / "b.dat", pattern(33 * kSector, 9));
        write_file(dir / "b.dsc", dsc_bytes(1, 1));
        const Snapshot before(dir.path());
        const LockHolder holder(dir / job.held, job.exclusive);
        ASSERT_TRUE(holder.held());
        const ToolRun run = run_tool(in_dir(dir.path(), job.args));
        EXPECT_EQ(run.exit_status, kFailure) << run.err;
        EXPECT_TRUE(contains(run.err, "Image in use by another process: " + (dir / job.held).string())) << run.err;
        expect_same(before, dir.path());
    }
}

TEST(FilesHeldByAnotherProcess, ReadersShare) {
    const TempDir dir;
    old_image(dir);
    const LockHolder holder(dir / "disc.dat", false);
    ASSERT_TRUE(holder.held());
    const ToolRun run = run_tool({"export", (dir / "disc.dat").string(), (dir / "out.img").string()});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(read_file(dir / "out.img"), disc_bytes_of_old);
}

// ---- what the checks and summaries must see ---------------------------------------

// The guard looks at every sector that would be cut, the first one included.
TEST(ShrinkGuard, FindsDataInTheFirstSectorCut) {
    const TempDir dir;
    const fs::path dat = make_pair(dir, 2, 1, 66 * kSector);
    Bytes bytes = read_file(dat);
    bytes[33 * kSector] = 0x01;
    write_file(dat, bytes);
    const Snapshot before(dir.path());
    const ToolRun run = run_tool({"resize", dat.string(), "--cylinders", "1", "--shrink"});
    EXPECT_EQ(run.exit_status, kFailure) << run.err;
    EXPECT_TRUE(contains(run.err, "sector 33 ")) << run.err;
    expect_same(before, dir.path());
}

// A capture small enough to sit in the stream's buffer until the end: its
// last flush fails on a device that is always full.
TEST(TraceCapture, WhoseLastFlushFailsIsAFailure) {
    const TempDir dir;
    const fs::path dat = old_image(dir);
    const ToolRun run = run_tool({"raw", dat.string(), "--cdb", "00 00 00 00 00 00", "--trace-out", "/dev/full"},
                                 kPlugin);
    EXPECT_EQ(run.exit_status, kFailure) << run.err;
    EXPECT_TRUE(contains(run.err, "/dev/full")) << run.err;
}

// The last few bytes of a DAT file past the disc's end are outside it:
// nothing --repair could pad, so it changes nothing and says so.
TEST(PartialSectorPastTheEnd, IsNotRepairable) {
    const TempDir dir;
    const fs::path dat = make_pair(dir, 1, 1, 33 * kSector + 100);
    const Snapshot before(dir.path());
    const ToolRun check = run_tool({"check", dat.string(), "--json"});
    EXPECT_EQ(check.exit_status, kInconsistent) << check.out;
    EXPECT_TRUE(contains(check.out, "\"kind\": \"dat_partial_sector\",\n      \"problem\": true,\n"
                                    "      \"repairable\": false"))
        << check.out;
    const ToolRun repair = run_tool({"check", dat.string(), "--repair"});
    EXPECT_EQ(repair.exit_status, kInconsistent) << repair.out;
    EXPECT_TRUE(contains(repair.out, "0 of them for --repair")) << repair.out;
    expect_same(before, dir.path());
}

TEST(ExportSummary, CountsOnlyTheDatBytesTheDiscReaches) {
    const TempDir dir;
    const fs::path dat = make_pair(dir, 1, 1, 33 * kSector + 5000);
    const ToolRun run = run_tool({"export", dat.string(), (dir / "out.img").string()});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, ": 8448 bytes, 8448 of them from the DAT file")) << run.out;
    EXPECT_EQ(fs::file_size(dir / "out.img"), 33 * kSector);
}

}  // namespace
