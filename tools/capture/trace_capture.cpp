#include "tools/capture/trace_capture.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>

#include "scsi/scsi_event_queue.h"
#include "tools/files/staged_file.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

// The most events one register access makes: the read of the last data byte
// brings the end of the transfer, the phase change, the status and the access.
constexpr std::size_t kMostEventsPerAccess = 4;

[[noreturn]] void fail(const fs::path& path, const std::string& reason) {
    throw ToolError::failure("cannot write trace " + path.string() + ": " + reason);
}

// Devices and pipes are written as they are; anything else is written beside
// its name first and renamed over it once complete.
bool written_in_place(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::is_directory(status)) fail(path, "it is a directory");
    return fs::exists(status) && !fs::is_regular_file(status);
}

}  // namespace

TraceCapture::TraceCapture(ScsiEventQueue& queue, fs::path path, Echo echo, const TraceSelection& selection)
    : queue_(queue), path_(std::move(path)), selection_(selection), echo_(std::move(echo)) {
    if (path_ == TraceSelection::kStandardOutput) {
        out_ = &std::cout;
    } else {
        if (path_.filename().empty()) fail(path_, "no file name");
        if (!written_in_place(path_)) staged_ = std::make_unique<StagedFile>(path_);
        file_.open(staged_ ? staged_->staged_path() : path_, std::ios::binary | std::ios::trunc);
        if (!file_) fail(path_, std::strerror(errno));
    }
    writer_ = TraceWriter::for_file(path_, *out_, selection_);
    consumer_ = std::thread([this] { consume(); });
}

// An unfinished staged file goes with staged_.
TraceCapture::~TraceCapture() {
    stop();
}

void TraceCapture::keep_up() {
    std::unique_lock lock(queue_.mutex);
    caught_up_.wait(lock, [this] {
        const std::size_t queued = queue_.events.size();
        const bool room = queued * 2 <= queue_.capacity && queued + kMostEventsPerAccess <= queue_.capacity;
        return failure_ || queued == 0 || room;
    });
    if (failure_) std::rethrow_exception(failure_);
}

void TraceCapture::catch_up() {
    std::unique_lock lock(queue_.mutex);
    caught_up_.wait(lock, [this] { return failure_ || (queue_.events.empty() && !writing_); });
    if (failure_) std::rethrow_exception(failure_);
}

void TraceCapture::finish() {
    stop();
    throw_if_failed();
    writer_->finish(written_, queue_.take_dropped());
    out_->flush();
    if (file_.is_open()) file_.close();
    if (!*out_) fail(path_, std::strerror(errno));
    if (staged_) staged_->commit();
}

void TraceCapture::consume() {
    try {
        while (write_batch()) {
        }
    } catch (...) {
        std::lock_guard lock(queue_.mutex);
        failure_ = std::current_exception();
        writing_ = false;
    }
    caught_up_.notify_all();
}

// Takes everything queued at once, so the bus waits on the lock only for a swap.
bool TraceCapture::write_batch() {
    std::deque<ScsiEvent> batch;
    {
        std::unique_lock lock(queue_.mutex);
        queue_.cv.wait(lock, [this] { return !queue_.events.empty() || stopping_; });
        if (queue_.events.empty()) return false;
        batch.swap(queue_.events);
        writing_ = true;
    }
    const bool all = selection_.includes_all() || writer_->sees_all_events();
    for (const ScsiEvent& event : batch) {
        const bool selected = selection_.includes(event);
        if (all || selected) writer_->write(event);
        written_ += selected ? 1 : 0;
        if (echo_) echo_(event);
    }
    if (!*out_) fail(path_, std::strerror(errno));
    {
        std::lock_guard lock(queue_.mutex);
        writing_ = false;
    }
    caught_up_.notify_all();
    return true;
}

void TraceCapture::stop() {
    if (!consumer_.joinable()) return;
    {
        std::lock_guard lock(queue_.mutex);
        stopping_ = true;
    }
    queue_.cv.notify_all();
    consumer_.join();
}

void TraceCapture::throw_if_failed() {
    std::lock_guard lock(queue_.mutex);
    if (failure_) std::rethrow_exception(failure_);
}
