#include "flow/LookAhead.h"

#include "job/Line.h"

#include <system_error>

namespace LookAhead {

Workers::Workers(const LineMatcher::SearchString& search, int workers) : search(search) {
    try {
        for (int k = 0; k < workers; ++k) {
            threads.emplace_back([this] { work(); });
        }
    } catch (const std::system_error&) {
        // Fewer workers than asked (none at all: submit scans on the run's thread).
    }
}

Workers::~Workers() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    waiting.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void Workers::submit(AheadFile& file) {
    if (threads.empty()) {
        scan(ownReader, file);
        file.done = true;
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(&file);
    }
    waiting.notify_one();
}

void Workers::waitFor(const AheadFile& file) {
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return file.done; });
}

// One worker: takes the next queued file until the workers are told to stop.
void Workers::work() {
    LineReader::Reader reader;
    for (;;) {
        AheadFile* file = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            waiting.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping) {
                return;
            }
            file = queue.front();
            queue.pop_front();
        }
        scan(reader, *file);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            file->done = true;
        }
        finished.notify_all();
    }
}

void Workers::scan(LineReader::Reader& reader, AheadFile& file) {
    file.readStatus = Files::statusOfDescriptor(file.descriptor);
    try {
        reader.searchDescriptor(
            file.file.fileName, file.descriptor,
            [&](const Line& line) {
                if (LineMatcher::examineLine(search, line.text).found) {
                    file.hitLines.push_back(line.number);
                }
                return Next::proceed;
            },
            [&](std::string_view bytes) { return LineMatcher::findCandidate(search, bytes); });
    } catch (...) {
        file.failure = std::current_exception();
    }
}

} // namespace LookAhead
