// The report's blocks: bytes held go out in the order they came, whatever the sizes (a block
// that fills is written before the next, a piece larger than a block goes straight after what
// is held), and nothing is held past a send or a detach.
#include "text/ReportBlocks.h"

#include "host/RunError.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Lines of one letter each, so that a piece out of order or written twice shows.
std::string piece(char letter, std::size_t size) {
    std::string text(size, letter);
    text.back() = '\n';
    return text;
}

TEST(ReportBlocks, PiecesOfEverySizeReachTheFileInOrderOnce) {
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;
    };
    const std::size_t block = ReportBlocks::capacity;
    const Case cases[] = {
        {"small lines", {10, 20, 30}},
        {"one that fills the block", {block / 2, block / 2, 1}},
        {"one past the block's end", {block - 5, 10, 3}},
        {"one larger than a block", {100, block * 2 + 7, 50}},
        {"only a large one", {block * 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory scratch;
        const std::string path = scratch.pathOf("R.TXT");
        const int descriptor =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(descriptor, 0);
        std::string expected;
        {
            ReportBlocks blocks;
            blocks.attach(descriptor, "R.TXT");
            char letter = 'a';
            for (const std::size_t size : c.sizes) {
                const std::string text = piece(letter++, size);
                blocks.add(text);
                expected += text;
            }
            blocks.detach();
            EXPECT_EQ(scratch.read("R.TXT"), expected);
            // Detached, it holds and writes nothing more.
            blocks.send();
        }
        EXPECT_EQ(scratch.read("R.TXT"), expected);
        ::close(descriptor);
    }
}

TEST(ReportBlocks, AFailedWriteIsARunTimeErrorNamingTheReport) {
    TempDirectory scratch;
    const std::string path = scratch.pathOf("R.TXT");
    // Open for reading only: every write of it fails.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(descriptor, 0);
    ReportBlocks blocks;
    blocks.attach(descriptor, "R.TXT");
    blocks.add("one line\n");
    try {
        blocks.send();
        ADD_FAILURE() << "the failed write was not raised";
    } catch (const RunError::Failure& failure) {
        EXPECT_NE(RunError::message(failure).find("R.TXT"), std::string::npos)
            << RunError::message(failure);
    }
    // What failed is not offered again.
    EXPECT_NO_THROW(blocks.detach());
    ::close(descriptor);
}

} // namespace
