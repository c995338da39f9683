#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "scsi/scsi_event.h"
#include "tools/capture/trace_selection.h"
#include "tools/capture/trace_writer.h"

struct ScsiEventQueue;

class OutputFile;

// Drains the bus's trace queue into a file on a thread of its own while the
// commands run; the selection, else the file's name, chooses its format (see
// TraceWriter), and the selection which kinds of event are written. The file
// appears under its name only when finish() has written all of it; a capture
// that ends otherwise leaves nothing behind. The name "-" writes to standard
// output.
//
// The emulation thread calls keep_up() between register accesses: it waits
// while the queue is half full or has no room for the events of one more
// access, so the writer keeps pace and no event is lost (with a capacity of
// at least 4).
class TraceCapture {
public:
    using Echo = std::function<void(const ScsiEvent&)>;

    // Starts the consumer. `echo`, when given, sees each event on the
    // consumer's thread after it is written. Throws ToolError: exit 2 when
    // `path` is one of `image_files` (the traced image's own), exit 1 when
    // the file cannot be made.
    TraceCapture(ScsiEventQueue& queue, std::filesystem::path path,
                 const std::vector<std::filesystem::path>& image_files = {}, Echo echo = {},
                 const TraceSelection& selection = {});
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Both throw ToolError (exit 1) once writing has failed.
    void keep_up();
    // Waits until every event queued so far is written and echoed.
    void catch_up();

    // Writes what is left and the count of events the queue dropped, and puts
    // the file in place. Throws ToolError (exit 1) when writing failed.
    void finish();

    const std::filesystem::path& path() const { return path_; }

private:
    void consume();
    bool write_batch();
    void stop();
    void throw_if_failed();

    ScsiEventQueue& queue_;
    std::filesystem::path path_;
    // Where the file goes: put in place by finish(), or left untouched;
    // none for standard output.
    std::unique_ptr<OutputFile> output_;
    std::ofstream file_;
    // file_, or standard output.
    std::ostream* out_ = &file_;
    TraceSelection selection_;
    std::unique_ptr<TraceWriter> writer_;
    Echo echo_;
    std::uint64_t written_ = 0;

    // Guarded by the queue's mutex.
    std::condition_variable caught_up_;
    bool writing_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;

    std::thread consumer_;
};
