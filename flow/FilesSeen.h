// What a run has seen of the host's files: its own (the report, the settings), the ones it
// read (a file reached again through a link is not read twice) and the ones whose kept copy
// stays after an interrupted rewrite. One per run; two runs never share one.
#pragma once

#include "files/Files.h"
#include "host/FileId.h"

#include <cstdint>
#include <set>
#include <string_view>

class FileRewrite;

class FilesSeen {
  public:
    // rewrite: the run's rewrite, which writes backups and new texts that the run never
    // reads either; null in a search.
    explicit FilesSeen(const FileRewrite* rewrite) : rewrite(rewrite) {}

    using Identity = FileId;

    static Identity identityOf(const Files::Status& status) {
        return {static_cast<dev_t>(status.device), static_cast<ino_t>(status.inode)};
    }

    // True when the file is already read in this run or one the run writes; notes it as read
    // otherwise.
    bool readBefore(const Files::Status& status);

    // A file the run writes (the report, the settings): the run never reads it. A name that
    // reaches no host file notes nothing.
    void noteOwn(std::string_view name);

    // Notes a file as read, or forgets that it was (it is to be read again, or was not read
    // after all).
    void noteRead(Identity file) { read.insert(file); }
    void forgetRead(Identity file) { read.erase(file); }

    // A file changed after an interrupted rewrite: its kept copy stays, and the run leaves it.
    void keepAside(Identity file) { keptAside.insert(file); }
    bool isKeptAside(Identity file) const { return keptAside.count(file) != 0; }

  private:
    const FileRewrite* rewrite;
    std::set<Identity> own;
    std::set<Identity> read;
    std::set<Identity> keptAside;
};
