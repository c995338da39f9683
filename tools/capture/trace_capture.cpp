/*
 * Runs a consumer thread that swaps the bus's event queue out under its mutex and hands each event
 * to the writer the selection chose, and to the echo. That mutex also guards writing_, stopping_
 * and failure_, and caught_up_ wakes the emulation thread waiting in keep_up() or catch_up() after
 * each batch or a failure. A failure on the consumer is stored and rethrown by the next keep_up(),
 * catch_up() or finish(). finish() joins the thread before the writer ends the output, so the
 * writer is used by one thread at a time.
 */
#include "tools/capture/trace_capture.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>

#include "scsi/scsi_event_queue.h"
#include "tools/files/open_file.h"
#include "tools/files/output_file.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

// The most events one register access makes: the read of the last data byte
// brings the end of the transfer, the phase change, the status and the access.
constexpr std::size_t kMostEventsPerAccess = 4;

[[noreturn]] void fail(const fs::path& path, const std::string& reason) {
    throw ToolError::failure("cannot write trace " + path.string() + ": " + reason);
}

}  // namespace

TraceCapture::TraceCapture(ScsiEventQueue& queue, fs::path path, const std::vector<fs::path>& image_files,
                           Echo echo, const TraceSelection& selection)
    : queue_(queue), path_(std::move(path)), selection_(selection), echo_(std::move(echo)) {
    if (path_ == TraceSelection::kStandardOutput) {
        // In order with what the tool itself prints there.
        out_ = &std::cout;
    } else {
        if (path_.filename().empty()) fail(path_, "no file name");
        output_ = std::make_unique<OutputFile>(path_, true, image_files);
        // The ofstream writes through the OutputFile's own descriptor, reopened by its /proc path
        // in append mode.
        file_.open("/proc/self/fd/" + std::to_string(output_->file().fd()), std::ios::binary | std::ios::app);
        if (!file_) fail(path_, std::strerror(errno));
    }
    writer_ = TraceWriter::for_file(path_, *out_, selection_);
    // Started last: consume() uses writer_ and out_, which must be set first.
    consumer_ = std::thread([this] { consume(); });
}

// An unfinished output leaves nothing behind.
TraceCapture::~TraceCapture() {
    stop();
}

void TraceCapture::keep_up() {
    std::unique_lock lock(queue_.mutex);
    caught_up_.wait(lock, [this] {
        const std::size_t queued = queue_.events.size();
        // With capacity 10, five queued pass (10 ≤ 10, 9 ≤ 10) and six wait; with capacity 4 only
        // an empty queue passes.
        const bool room = queued * 2 <= queue_.capacity && queued + kMostEventsPerAccess <= queue_.capacity;
        return failure_ || queued == 0 || room;
    });
    if (failure_) std::rethrow_exception(failure_);
}

void TraceCapture::catch_up() {
    std::unique_lock lock(queue_.mutex);
    // writing_ covers a batch already swapped out of the queue but not yet written.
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
    if (output_) output_->commit();
}

void TraceCapture::consume() {
    try {
        while (write_batch()) {
        }
    } catch (...) {
        std::lock_guard lock(queue_.mutex);
        failure_ = std::current_exception();
        // Cleared so catch_up() does not wait on a batch that will never end.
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
        // Reached only when stopping with the queue empty, so events queued before stop() are all
        // written.
        if (queue_.events.empty()) return false;
        batch.swap(queue_.events);
        writing_ = true;
    }
    const bool all = selection_.includes_all() || writer_->sees_all_events();
    for (const ScsiEvent& event : batch) {
        const bool selected = selection_.includes(event);
        if (all || selected) writer_->write(event);
        // written_ counts only selected events, whichever writer gets them; the echo sees every
        // event.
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
    // Not joinable after a first stop, so finish() followed by the destructor joins once.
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
