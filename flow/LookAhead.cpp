#include "flow/LookAhead.h"

#include "job/Line.h"

#include <new>
#include <system_error>

namespace LookAhead {

Workers::Workers(const LineMatcher::SearchString& search, int workers)
    : search(search), ownReader(Files::inputFile, search.vectorSearch) {
    try {
        for (int k = 0; k < workers; ++k) {
            threads.emplace_back([this] { work(); });
        }
    } catch (const std::system_error&) {
        // Fewer workers than asked (none at all: submit scans on the run's thread).
    }
}

Workers::~Workers() {
    stop();
}

void Workers::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    waiting.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
    threads.clear();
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
    LineReader::Reader reader(Files::inputFile, search.vectorSearch);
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
        file.hits.begin(file.file.fileName);
        reader.searchDescriptor(
            file.file.fileName, file.descriptor,
            [&](const Line& line) {
                if (LineMatcher::examineLine(search, line.text).found) {
                    file.hits.hit(line.number);
                }
                return Next::proceed;
            },
            [&](std::string_view bytes) { return LineMatcher::findCandidate(search, bytes); });
        file.hits.end();
    } catch (const RunError::Failure& failure) {
        file.failure = failure;
    } catch (const std::bad_alloc&) {
        RunError::Failure outOfMemory;
        outOfMemory.kind = RunError::Kind::outOfMemory;
        outOfMemory.name = file.file.fileName;
        file.failure = outOfMemory;
    }
}

} // namespace LookAhead
