#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

// A second program run as a process of its own (fork, then exec), talked to
// through pipes: lines to its standard input, its standard output and error
// read back together.
class ChildProcess {
public:
    static constexpr int kAnswerTimeoutMs = 30'000;

    explicit ChildProcess(std::vector<std::string> argv,
                          const std::map<std::string, std::string>& extra_env = {}) {
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
            throw std::runtime_error("ChildProcess: no pipe");
        }
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            env.emplace_back(*entry);
        }
        for (const auto& [name, value] : extra_env) {
            env.push_back(name + "=" + value);
        }
        const std::vector<char*> words = pointers_to(argv);
        const std::vector<char*> envp = pointers_to(env);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to_child[0], STDIN_FILENO);
            ::dup2(from_child[1], STDOUT_FILENO);
            ::dup2(from_child[1], STDERR_FILENO);
            ::execve(words[0], words.data(), envp.data());
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        input_ = to_child[1];
        output_ = from_child[0];
        if (pid_ < 0) {
            throw std::runtime_error("ChildProcess: fork failed");
        }
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            finish();
        }
        ::close(output_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Sends one line and returns the child's next line of output.
    std::string ask(std::string_view line) {
        std::string sent(line);
        sent += '\n';
        if (::write(input_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) {
            return "(child gone)";
        }
        return read_line();
    }
    // The next line of output without its newline; what is left at its end.
    std::string read_line() {
        std::string line;
        char c = 0;
        while (wait_for_output() && ::read(output_, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }
    // Ends the child's input, collects the rest of its output and waits for
    // it to end. Returns its exit status (128 + the signal when killed).
    int finish() {
        ::close(input_);
        char buffer[4096];
        ssize_t got = 0;
        while (wait_for_output() && (got = ::read(output_, buffer, sizeof buffer)) > 0) {
            rest_.append(buffer, static_cast<std::size_t>(got));
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The output that came after the last line read, once finished.
    const std::string& rest() const { return rest_; }

private:
    static std::vector<char*> pointers_to(std::vector<std::string>& words) {
        std::vector<char*> pointers;
        for (std::string& word : words) {
            pointers.push_back(word.data());
        }
        pointers.push_back(nullptr);
        return pointers;
    }
    // False when the child stays silent too long: the test then fails on
    // what it got instead of hanging.
    bool wait_for_output() const {
        pollfd ready{output_, POLLIN, 0};
        return ::poll(&ready, 1, kAnswerTimeoutMs) == 1;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string rest_;
};
