#pragma once

#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// The tool as a process of its own (fork and exec), with the signals a job
// notes, and SIGXFSZ, at their defaults as a shell leaves them, an optional
// file-size limit, optionally as another user, and its standard error kept in
// a file. A process still running when this goes is killed.
class RunningTool {
public:
    explicit RunningTool(const std::vector<std::string>& args, std::optional<rlim_t> size_limit = {},
                         std::optional<uid_t> user = {}) {
        std::vector<std::string> words{SCSI_DISC_TOOL};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const std::string err = (output_ / "err").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) ::signal(number, SIG_DFL);
            if (size_limit) {
                rlimit limit{};
                ::getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = *size_limit;
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            const int null = ::open("/dev/null", O_RDWR);
            const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(err_fd, 2);
            if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~RunningTool() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const { ::kill(pid_, number); }
    void interrupt() const { signal(SIGINT); }
    bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    // The exit status, or 128 + the signal that killed it.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string err() const {
        const std::vector<std::uint8_t> bytes = read_file(output_ / "err");
        return {bytes.begin(), bytes.end()};
    }

private:
    TempDir output_;
    pid_t pid_ = -1;
};
