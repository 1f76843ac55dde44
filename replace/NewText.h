// The new text of one file while it is written: what waits to be written and the unnamed
// temporary beside the file it goes into, made only once there is enough of it to write or the
// text is finished. The run's rewrite writes through one, and so does a worker that rewrites a
// file ahead of its turn, which hands its NewText to the run's thread as a value.
#pragma once

#include "durable/CommitBatch.h"
#include "durable/ContentHash.h"
#include "durable/FileReplace.h"
#include "replace/LineRewriter.h"

#include <string>
#include <string_view>

class NewText : public LineRewriter::RewriteOutput {
  public:
    // Where the temporary's stale neighbours are looked for: by the batch, once per directory
    // (the run's thread), or already looked for (a worker, FileReplace::openLookedFor).
    enum class Stale { byBatch, lookedFor };
    // Whether the hashes of the file's old text (as read) and new text (as written) are taken:
    // a run that keeps a journal and backups needs them to take its commit back.
    enum class Hashes { none, taken };

    NewText() = default;
    NewText(NewText&&) noexcept = default;
    NewText& operator=(NewText&&) noexcept = default;
    NewText(const NewText&) = delete;
    NewText& operator=(const NewText&) = delete;
    ~NewText() override = default;

    // Starts the new text of fileName (the name the run opens it by), dropping any before.
    void start(std::string_view fileName, CommitBatch* batch, Stale stale = Stale::byBatch,
               Hashes hashes = Hashes::none);

    // One line of the file as it was read, its end included: the old text is hashed from
    // these and the tail.
    void readLine(std::string_view lineText, std::string_view lineEnd);

    // Appends one line and its end, or the bytes after the text (the short record's Ctrl-Z
    // and what follows it); written out in pieces once enough waits.
    void writeLine(std::string_view lineText, std::string_view lineEnd) override;
    void writeTail(std::string_view tail);

    // Writes everything that waits, making the temporary first if need be. A failure ends the
    // run, the file unchanged.
    void writeOut();

    // The temporary with what is written of the text; empty before one is made.
    FileReplace::Pending& pending() { return temporary; }

    // Drops the text and its temporary, which never had a name; the hashes stay.
    void drop();

    // The hashes of the old text read and the new text written so far (with Hashes::taken).
    std::uint64_t oldHash() const { return readHash.value(); }
    std::uint64_t newHash() const { return writtenHash.value(); }

  private:
    std::string fileName;
    CommitBatch* batch = nullptr;
    Stale stale = Stale::byBatch;
    FileReplace::Pending temporary;
    std::string unwritten;
    bool hashing = false;
    ContentHash readHash;
    ContentHash writtenHash;
};
