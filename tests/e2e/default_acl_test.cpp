// A directory's default ACL never reaches a rewritten file or its backup, through the real
// binary: a new file in such a directory inherits the default ACL, so the temporary that
// takes a file's place and a backup made there would give others access the old file never
// gave. After a replacement run, with and without backups, the rewritten files and their
// backups have exactly the old files' (no) ACL and mode.
#include "support/HostFiles.h"
#include "support/Skip.h"
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* accessAcl = "system.posix_acl_access";

// True when the file carries an access ACL (getfacl would show more than its mode).
bool hasAccessAcl(const fs::path& path) {
    return ::lgetxattr(path.c_str(), accessAcl, nullptr, 0) >= 0 || errno != ENODATA;
}

// getfacl's entries of the file, without its header.
std::string aclOf(const fs::path& path) {
    const std::string command = "getfacl -c -p '" + path.string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, got);
        }
        ::pclose(pipe);
    }
    return output;
}

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Answers the form for a replacement of OLD by NEW in *.c, and waits for the run's end.
int replaceRun(Tmux::Session& session, const std::string& backups) {
    session.start();
    const auto answer = [&](const std::string& prompt, const std::string& text) {
        session.waitForText(prompt, 23);
        session.typeText(text);
        session.sendKeys({"Enter"});
    };
    answer("Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End", "*.c");
    answer("Enter search string or Esc to restart", "OLD");
    answer("Enter Y or N as required, or press Esc to Restart", "y");
    answer("Enter Replacement String (Preceed File Text File Name With #T#", "NEW");
    answer("Enter Output Device/File Name or Esc to Restart (Default=PRN:)", "report.txt");
    answer("Enter Y or N as required, or press Esc to Restart", backups);
    return session.waitForExit();
}

// One file renamed over (main.c) and one written in place because it has two hard links
// (both found by the run: one.c and two.c), each 0640 and without an ACL; and own.c, whose
// own ACL it keeps exactly, without the default's entries.
TEST(DefaultAclEndToEnd, RewrittenFilesAndBackupsGetNoAclTheOldFileLacked) {
    for (const std::string backups : {"y", "n"}) {
        SCOPED_TRACE("backups " + backups);
        Tmux::Session session;
        const fs::path dir = session.directory();
        session.writeFile("main.c", "int OLD;\n");
        session.writeFile("one.c", "long OLD;\n");
        fs::create_hard_link(dir / "one.c", dir / "two.c");
        session.writeFile("own.c", "short OLD;\n");
        const std::string setDefault =
            "setfacl -d -m u:65534:rwx '" + dir.string() + "' 2>/dev/null";
        SKIP_UNLESS(std::system(setDefault.c_str()) == 0,
                    "setfacl is missing or the file system holds no ACLs");
        // The premise: what is made in the directory now inherits the default ACL.
        std::ofstream(dir / "probe") << "x";
        ASSERT_TRUE(hasAccessAcl(dir / "probe")) << "a new file did not inherit the default ACL";
        fs::remove(dir / "probe");
        const std::string setOwn = "setfacl -m u:4444:r-- '" + (dir / "own.c").string() + "'";
        ASSERT_EQ(std::system(setOwn.c_str()), 0);
        const std::string ownAcl = aclOf(dir / "own.c");
        ASSERT_NE(ownAcl.find("user:4444:r--"), std::string::npos) << ownAcl;
        for (const char* name : {"main.c", "one.c"}) {
            ASSERT_EQ(::chmod((dir / name).c_str(), 0640), 0);
            ASSERT_FALSE(hasAccessAcl(dir / name)) << name;
        }

        ASSERT_EQ(replaceRun(session, backups), 0);

        EXPECT_EQ(HostFiles::readBytes(dir / "main.c"), "int NEW;\n");
        EXPECT_EQ(HostFiles::readBytes(dir / "two.c"), "long NEW;\n");
        EXPECT_EQ(HostFiles::readBytes(dir / "own.c"), "short NEW;\n");
        EXPECT_EQ(aclOf(dir / "own.c"), ownAcl);
        std::vector<std::string> checked = {"main.c", "one.c", "two.c"};
        if (backups == "y") {
            EXPECT_EQ(HostFiles::readBytes(dir / "main.c.BAK"), "int OLD;\n");
            EXPECT_EQ(HostFiles::readBytes(dir / "one.c.BAK"), "long OLD;\n");
            checked.insert(checked.end(), {"main.c.BAK", "one.c.BAK"});
            EXPECT_EQ(HostFiles::readBytes(dir / "own.c.BAK"), "short OLD;\n");
            EXPECT_EQ(aclOf(dir / "own.c.BAK"), ownAcl);
        } else {
            EXPECT_FALSE(fs::exists(dir / "main.c.BAK"));
        }
        for (const std::string& name : checked) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(hasAccessAcl(dir / name)) << "an ACL entry the old file lacked";
            EXPECT_EQ(modeOf(dir / name), 0640u);
        }
        EXPECT_TRUE(session.terminalRestored());
    }
}

} // namespace
