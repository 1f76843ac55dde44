#include "flow/FilesSeen.h"

#include "replace/FileRewrite.h"

void FilesSeen::noteOwn(std::string_view name) {
    const Files::Status status = Files::statusOf(name);
    if (status.kind == Files::Kind::file) {
        own.insert(identityOf(status));
    }
}

bool FilesSeen::readBefore(const Files::Status& status) {
    const Identity identity = identityOf(status);
    // A run that rewrites asks the rewrite about the backups it has made.
    if (read.count(identity) != 0 || own.count(identity) != 0 ||
        (rewrite != nullptr && rewrite->isOwnFile(identity))) {
        return true;
    }
    read.insert(identity);
    return false;
}
