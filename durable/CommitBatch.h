// The commits of one run that share their flushes: which directories have had their stale
// temporaries looked for, and the renames made but not yet on disk, which one flush of each
// file system they changed puts there. Owned by whoever makes the commits (a run's file
// rewrite); a replace without one flushes each commit by itself.
#pragma once

#include "durable/ReplaceResult.h"
#include "host/Descriptor.h"
#include "host/FileId.h"

#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

class CommitBatch {
  public:
    CommitBatch() = default;
    CommitBatch(const CommitBatch&) = delete;
    CommitBatch& operator=(const CommitBatch&) = delete;
    CommitBatch(CommitBatch&&) = default;
    CommitBatch& operator=(CommitBatch&&) = default;

    // True the first time the directory is named: its stale temporaries are looked for then,
    // once per directory and batch.
    bool firstLookAt(FileId directory);
    // Forgets that directory was looked at (it could not be read: the next look tries again).
    void forgetLookAt(FileId directory);

    // A rename made in directory (a descriptor of it, on the file system device) that waits
    // for flushCommitted; dosName is what a failure of that flush names, the first one's.
    // Fails only when the directory cannot be held open for the flush.
    FileReplace::Result renamed(std::string_view dosName, dev_t device, int directory);

    // One flush of each file system a waiting rename changed: afterwards every rename since
    // the last flush is on disk. A failure names the first of them.
    FileReplace::Result flushCommitted();

  private:
    std::set<FileId> lookedAt;
    std::string firstUnflushed;
    std::vector<std::pair<dev_t, Descriptor>> unflushed; // a directory of each file system
};
