// The journal as stored and the hash it keeps: the hash agrees with the XXH64 vectors (the low
// 32 bits of the longer ones as a zstd frame's checksum gives them) however the bytes are cut;
// a journal reads back what was written, paths of any bytes included, passes over a line a
// kill cut short, and refuses another version; the writer writes nothing before a commit,
// replaces the last journal at its first flush and appends after it; the lock has one holder.
#include "durable/ContentHash.h"
#include "durable/Journal.h"
#include "support/HostFiles.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Bytes that are no text and no run of one value: every lane and every tail length is met.
std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; ++k) {
        bytes[k] = static_cast<char>((k * 7 + 3) % 251);
    }
    return bytes;
}

TEST(ContentHash, AgreesWithTheKnownValuesHoweverTheBytesAreCut) {
    EXPECT_EQ(ContentHash::of(""), 0xef46db3751d8e999ull);
    EXPECT_EQ(ContentHash::of("abc"), 0x44bc2cf5ad770999ull);
    // Low 32 bits, from zstd's content checksums of the same bytes.
    EXPECT_EQ(ContentHash::of(std::string(1000, 'x')) & 0xffffffffu, 0x9cb700e1u);
    EXPECT_EQ(ContentHash::of(patterned(100003)) & 0xffffffffu, 0x3ea2c6e5u);

    const std::string bytes = patterned(100003);
    const std::uint64_t whole = ContentHash::of(bytes);
    for (const std::size_t piece : {1u, 3u, 31u, 32u, 33u, 4096u, 65537u}) {
        SCOPED_TRACE(piece);
        ContentHash hash;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            hash.add(std::string_view(bytes).substr(at, piece));
        }
        EXPECT_EQ(hash.value(), whole);
    }
    // One byte more or one byte changed is another hash.
    EXPECT_NE(ContentHash::of(bytes + "x"), whole);
    std::string changed = bytes;
    changed[50000] ^= 1;
    EXPECT_NE(ContentHash::of(changed), whole);
}

Journal::Entry entryFor(const std::string& path, std::uint64_t n) {
    Journal::Entry entry;
    entry.path = path;
    entry.file = {static_cast<dev_t>(2049), static_cast<ino_t>(1000 + n)};
    entry.newHash = 0xfedcba9876543210ull ^ n;
    entry.oldHash = n;
    entry.backupPath = path + ".BAK";
    entry.backup = {static_cast<dev_t>(2049), static_cast<ino_t>(2000 + n)};
    entry.backupExisted = n % 2 == 1;
    return entry;
}

void expectSame(const Journal::Entry& got, const Journal::Entry& wanted) {
    EXPECT_EQ(got.path, wanted.path);
    EXPECT_EQ(got.file, wanted.file);
    EXPECT_EQ(got.newHash, wanted.newHash);
    EXPECT_EQ(got.oldHash, wanted.oldHash);
    EXPECT_EQ(got.backupPath, wanted.backupPath);
    EXPECT_EQ(got.backup, wanted.backup);
    EXPECT_EQ(got.backupExisted, wanted.backupExisted);
}

TEST(JournalFormat, ReadsBackWhatWasWrittenAndOnlyWholeLines) {
    const std::string directory = "/home/u/a dir%20\twith\nodd bytes \x7f\xc3\xa9";
    const Journal::Entry first = entryFor(directory + "/main 1.c", 0);
    const Journal::Entry second = entryFor(directory + "/%41\r\n.c", 1);
    const std::string text =
        Journal::header(directory, true) + Journal::line(first) + Journal::line(second);
    Journal::Contents contents;
    ASSERT_TRUE(Journal::parse(text, contents));
    EXPECT_EQ(contents.kind, Journal::Contents::Kind::withBackups);
    EXPECT_EQ(contents.directory, directory);
    ASSERT_EQ(contents.entries.size(), 2u);
    expectSame(contents.entries[0], first);
    expectSame(contents.entries[1], second);

    // A line a killed run was appending is no entry; the lines before it stand.
    const std::string cut = text + Journal::line(entryFor("/x/y.c", 2)).substr(0, 20);
    ASSERT_TRUE(Journal::parse(cut, contents));
    EXPECT_EQ(contents.entries.size(), 2u);

    ASSERT_TRUE(Journal::parse(Journal::header(directory, false), contents));
    EXPECT_EQ(contents.kind, Journal::Contents::Kind::withoutBackups);
    EXPECT_TRUE(contents.entries.empty());

    for (const std::string& bad :
         {std::string("scrivora journal 2\n") + text.substr(text.find('\n') + 1),
          std::string("not a journal\n"), text.substr(0, 10),
          Journal::header(directory, false) + Journal::line(first),
          text + "file /a 1 2 zz 00 /a.BAK 1 2 0\n"}) {
        EXPECT_FALSE(Journal::parse(bad, contents)) << bad;
    }
}

TEST(JournalWriter, ReplacesTheLastJournalAtItsFirstFlushAndAppendsAfter) {
    TempDirectory scratch(TempDirectory::Entry::stayOutside);
    const std::string state = scratch.pathOf("state/scrivora");
    const Journal::Place place = Journal::placeFor("/work/project", state);
    EXPECT_EQ(Journal::placeFor("/work/project", state).journal, place.journal);
    EXPECT_NE(Journal::placeFor("/work/other", state).journal, place.journal);

    {
        Journal::Writer earlier(place, true);
        earlier.add(entryFor("/work/project/old.c", 7));
        std::string name;
        ASSERT_EQ(earlier.flush(name), 0);
    }
    Journal::Writer writer(place, true);
    std::string name;
    // Nothing committed yet: the last run's journal stands.
    ASSERT_EQ(writer.flush(name), 0);
    Journal::Contents contents;
    ASSERT_EQ(Journal::read(place, contents), 0);
    ASSERT_EQ(contents.entries.size(), 1u);
    EXPECT_EQ(contents.entries[0].path, "/work/project/old.c");

    writer.add(entryFor("/work/project/a.c", 1));
    ASSERT_EQ(writer.flush(name), 0);
    EXPECT_EQ(name, place.journal);
    writer.add(entryFor("/work/project/b.c", 2));
    writer.add(entryFor("/work/project/c.c", 3));
    ASSERT_EQ(writer.flush(name), 0);
    ASSERT_EQ(Journal::read(place, contents), 0);
    ASSERT_EQ(contents.entries.size(), 3u);
    EXPECT_EQ(contents.entries[0].path, "/work/project/a.c");
    EXPECT_EQ(contents.entries[2].path, "/work/project/c.c");
    EXPECT_FALSE(fs::exists(place.journal + ".new"));

    // Another directory's journal under this name is not this one's.
    HostFiles::writeBytes(place.journal, Journal::header("/elsewhere", true));
    EXPECT_EQ(Journal::read(place, contents), EINVAL);

    ASSERT_EQ(Journal::spend(place), 0);
    ASSERT_EQ(Journal::read(place, contents), 0);
    EXPECT_EQ(contents.kind, Journal::Contents::Kind::none);
    EXPECT_EQ(Journal::spend(place), 0);
}

TEST(JournalWriter, ARunWithoutBackupsLeavesOnlyThatNote) {
    TempDirectory scratch(TempDirectory::Entry::stayOutside);
    const Journal::Place place = Journal::placeFor("/p", scratch.pathOf("state"));
    {
        Journal::Writer earlier(place, true);
        earlier.add(entryFor("/p/a.c", 1));
        std::string name;
        ASSERT_EQ(earlier.flush(name), 0);
    }
    Journal::Writer writer(place, false);
    writer.noteCommit();
    std::string name;
    ASSERT_EQ(writer.flush(name), 0);
    Journal::Contents contents;
    ASSERT_EQ(Journal::read(place, contents), 0);
    EXPECT_EQ(contents.kind, Journal::Contents::Kind::withoutBackups);
    EXPECT_TRUE(contents.entries.empty());
}

TEST(JournalLock, HasOneHolderAtATime) {
    TempDirectory scratch(TempDirectory::Entry::stayOutside);
    const Journal::Place place = Journal::placeFor("/p", scratch.pathOf("state"));
    std::optional<Journal::Lock> held = Journal::Lock::take(place);
    ASSERT_TRUE(held.has_value());
    // Another process (flock is held per open file, so a child's own open meets it).
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(Journal::Lock::take(place).has_value() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second holder took it";
    held.reset();
    EXPECT_TRUE(Journal::Lock::take(place).has_value());
}

} // namespace
