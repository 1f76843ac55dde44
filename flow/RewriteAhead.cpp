/*
 * Rewrites opened files on worker threads, or on the caller's own thread when none is running.
 * submit queues a pointer to a Work, a worker takes it in queue order, rewrite fills in its
 * result, and done is then set under the mutex, where waitFor checks it. Read and write failures
 * and a lack of memory travel back inside the result, so that the caller can deal with them when
 * it comes to that file.
 */
#include "flow/RewriteAhead.h"

#include "host/TerminalSignals.h"
#include "replace/LineRewriter.h"

#include <new>
#include <system_error>

namespace RewriteAhead {

void occurrencesOf(const LineMatcher::SearchString& search, const Replacement& replacement,
                   std::string_view text, Match match, std::vector<long long>& occurrences) {
    occurrences.clear();
    if (replacement.fromFile) {
        occurrences.push_back(match.position);
        return;
    }
    const auto length = static_cast<long long>(search.compared.size());
    // Position 0 means no further match and ends the loop. The search resumes behind the whole
    // match, so occurrences never overlap: a match at 5 of length 3 resumes at 8.
    for (long long position = match.position; position != 0;
         position = LineMatcher::findFrom(search, text, position + length)) {
        occurrences.push_back(position);
    }
}

Workers::Workers(const LineMatcher::SearchString& search, const Replacement& replacement,
                 int workers)
    : search(search), replacement(replacement), ownReader(Files::inputFile, search.vectorSearch) {
    // The ending signals are taken on the run's thread, as a search's workers leave them.
    const TerminalSignals::Deferred deferred;
    try {
        for (int k = 0; k < workers; ++k) {
            // A thread may start work before this constructor returns. The members it uses are
            // declared ahead of threads, so they are already constructed.
            threads.emplace_back([this] { work(); });
        }
    } catch (const std::system_error&) {
        // Fewer workers than asked (none at all: submit rewrites on the run's thread).
    }
}

Workers::~Workers() {
    stop();
}

void Workers::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, or a worker that has just found nothing to do could miss the
        // wake-up and sleep on while join waits for it.
        stopping = true;
    }
    waiting.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
    // With the list empty, a second stop, such as the destructor's after an explicit one, has
    // nothing to join.
    threads.clear();
}

void Workers::submit(Work& work) {
    if (threads.empty()) {
        rewrite(ownReader, work);
        work.done = true;
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Only the pointer is queued: the Work must stay in place until it is done or the workers
        // have stopped.
        queue.push_back(&work);
    }
    waiting.notify_one();
}

void Workers::waitFor(const Work& work) {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before sleeping, so work that is already done returns at once. Work
    // that stop dropped never becomes done and must not be waited for.
    finished.wait(lock, [&] { return work.done; });
}

// One worker: takes the next queued file until the workers are told to stop.
void Workers::work() {
    LineReader::Reader reader(Files::inputFile, search.vectorSearch);
    for (;;) {
        Work* next = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            waiting.wait(lock, [&] { return stopping || !queue.empty(); });
            // Tested before the queue is touched, which is how work still queued is dropped.
            if (stopping) {
                return;
            }
            next = queue.front();
            queue.pop_front();
        }
        // Runs without the mutex, so other workers can take and rewrite files meanwhile.
        rewrite(reader, *next);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            next->done = true;
        }
        finished.notify_all();
    }
}

void Workers::rewrite(LineReader::Reader& reader, Work& work) const {
    Rewritten& result = work.result;
    try {
        if (work.searchOnly) {
            reader.searchDescriptor(
                work.fileName, work.descriptor,
                [&](const Line& line) {
                    if (LineMatcher::examineLine(search, line.text).found) {
                        result.hitLines.push_back(line.number);
                    }
                    return Next::proceed;
                },
                [&](std::string_view bytes) { return LineMatcher::findCandidate(search, bytes); });
            // A search-only file leaves here with its hits; changed stays false and no new text is
            // started.
            return;
        }
        result.text.start(work.openable, nullptr, NewText::Stale::lookedFor, work.hashes);
        LineRewriter::FileState rewriting;
        std::vector<long long> occurrences;
        const LineReader::Summary read = reader.searchDescriptor(
            work.fileName, work.descriptor,
            [&](const Line& line) {
                result.text.readLine(line.text, line.lineEnd);
                const Match match = LineMatcher::examineLine(search, line.text);
                occurrences.clear();
                if (match.found) {
                    result.hitLines.push_back(line.number);
                    occurrencesOf(search, replacement, line.text, match, occurrences);
                }
                // Called for lines without a hit too, with no occurrences, since the new text
                // needs every line; rewriting carries state from line to line.
                if (LineRewriter::passLine(replacement, search.compared.size(), rewriting, line,
                                           occurrences, result.text)) {
                    result.changed = true;
                }
                return Next::proceed;
            },
            // Every line goes into the new text: each is a candidate.
            [](std::string_view) { return std::size_t{0}; });
        result.text.writeTail(read.tail);
        result.heldZeroByte = read.heldZeroByte;
        if (result.changed && !result.heldZeroByte) {
            // Raised before the write and lowered after it, so a throw from writeOut leaves it set
            // and tells the hits of a complete read from those of a broken one.
            result.failedAfterRead = true;
            result.text.writeOut();
            result.failedAfterRead = false;
        } else {
            result.text.drop();
        }
    } catch (const RunError::Failure& failure) {
        result.failure = failure;
    } catch (const std::bad_alloc&) {
        // Turned into a Failure like any other, because an exception that escaped a worker's
        // thread would end the program.
        RunError::Failure outOfMemory;
        outOfMemory.kind = RunError::Kind::outOfMemory;
        outOfMemory.name = work.fileName;
        result.failure = outOfMemory;
    }
}

} // namespace RewriteAhead
