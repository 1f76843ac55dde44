#include "flow/LookAhead.h"

#include "files/Files.h"
#include "host/DirectoryListing.h"
#include "host/TerminalSignals.h"
#include "job/Line.h"
#include "text/HitList.h"

#include <ctime>
#include <new>
#include <system_error>

namespace LookAhead {

Workers::Workers(const LineMatcher::SearchString& search, int workers, bool buildLines)
    : search(search), buildLines(buildLines), ownReader(Files::inputFile, search.vectorSearch) {
    // The workers never take the ending signals: those are handled where the report's
    // held lines are safe to write (TerminalSignals).
    const TerminalSignals::Deferred deferred;
    try {
        for (int k = 0; k < workers; ++k) {
            threads.emplace_back([this] { work(); });
        }
    } catch (const std::system_error&) {
        // Fewer workers than asked (none at all: submit reads on the run's thread).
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

void Workers::submit(Batch& batch) {
    if (threads.empty()) {
        readBatch(ownReader, batch);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(&batch);
    }
    waiting.notify_one();
}

void Workers::waitFor(const Batch& batch) {
    if (isDone(batch)) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    ++waiters;
    finished.wait(lock, [&] { return isDone(batch); });
    --waiters;
}

// One worker: takes the next queued batch until the workers are told to stop.
void Workers::work() {
    LineReader::Reader reader(Files::inputFile, search.vectorSearch);
    for (;;) {
        Batch* batch = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            waiting.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping) {
                return;
            }
            batch = queue.front();
            queue.pop_front();
        }
        readBatch(reader, *batch);
    }
}

void Workers::readBatch(LineReader::Reader& reader, Batch& batch) {
    for (const auto& file : batch.files) {
        readFile(reader, *file);
    }
    bool wake = false;
    {
        // Set under the mutex, so that a wait that has just found it unset is asleep before
        // it is told.
        const std::lock_guard<std::mutex> lock(mutex);
        batch.done.store(true, std::memory_order_release);
        wake = waiters != 0;
    }
    if (wake) {
        finished.notify_all();
    }
}

// Only what the listing found as a file is opened here, without waiting and without a look
// at what was opened: the file's turn looks at its name once, and that look tells whether
// what was read here stands. Whatever cannot be read here is left to the file's turn, which
// opens it as a run without workers would, with the same errors in the same place.
void Workers::readFile(LineReader::Reader& reader, AheadFile& file) {
    if (file.listed.kind != DirectoryListing::EntryKind::file) {
        return;
    }
    struct timespec start {};
    clock_gettime(CLOCK_REALTIME_COARSE, &start);
    file.readStartSeconds = start.tv_sec;
    file.readStartNanoseconds = start.tv_nsec;
    Files::Status listedStatus;
    listedStatus.kind = Files::Kind::file;
    listedStatus.device = file.listed.device;
    listedStatus.inode = file.listed.inode;
    Files::Opened opened;
    try {
        opened =
            Files::openListedFile(file.listed.hostPath, file.file.fileName, false, &listedStatus);
    } catch (const RunError::Failure&) {
        return;
    }
    if (opened.wouldWait || opened.descriptor < 0) {
        return;
    }
    HitList lines;
    lines.startFile();
    try {
        const LineReader::Summary summary = reader.searchDescriptor(
            file.file.fileName, opened.descriptor,
            [&](const Line& line) {
                if (LineMatcher::examineLine(search, line.text).found) {
                    if (!buildLines) {
                        file.hits.push_back(line.number);
                    } else if (const auto full = lines.addHit(file.file.fileName, line.number)) {
                        file.builtLines += *full;
                        file.builtLines += '\n';
                    }
                }
                return Next::proceed;
            },
            [&](std::string_view bytes) { return LineMatcher::findCandidate(search, bytes); });
        if (buildLines) {
            if (const auto last = lines.flushFile()) {
                file.builtLines += *last;
                file.builtLines += '\n';
            }
        }
        file.bytesRead = summary.bytesRead;
        file.read = true;
    } catch (const RunError::Failure&) {
        // Read again in its turn, where the failure is raised in listing order.
    } catch (const std::bad_alloc&) {
    }
    Files::closeOpened(opened.descriptor);
    if (!file.read) {
        file.hits.clear();
        file.builtLines.clear();
    }
}

} // namespace LookAhead
