/*
 * Tests WriteFileAtomically and AtomicFileWriter, the read-only question of ConfirmOverwrite, and
 * TextWriter's line format. The atomic-write checks assert that a write replaces the whole target
 * and keeps its permissions and symbolic link. They also assert that a failed write leaves the old
 * file as it was. Each fixture test works in its own folder under the temporary directory, which
 * SetUp recreates empty and TearDown removes. EntriesInFolder then proves that no temporary file
 * was left beside the target, by comparing the folder's entry count with the files the test made
 * itself.
 */
#include "core/text/SafeFile.h"

#include "core/Messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace morvik {
namespace {

namespace fs = std::filesystem;

class SafeFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The random seed and the test name make the folder name, so tests running side by side
        // never share a folder or count each other's files.
        folder_ = fs::temp_directory_path() /
                  ("morvik_safefile_" +
                   std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                   info->name());
        // A folder left by an earlier run with the same seed is cleared first; its entries would
        // otherwise break every count.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ec;
        // The write-protected test strips write permission from the folder, so owner rights are
        // added back before removal; the error_code overloads keep TearDown from throwing when the
        // folder is already gone.
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(folder_, ec);
    }

    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void Put(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    // Only direct entries are counted, so a stray temporary beside the target raises the count by
    // one.
    int EntriesInFolder() const {
        return static_cast<int>(
            std::distance(fs::directory_iterator(folder_), fs::directory_iterator{}));
    }

    fs::path folder_;
};

TEST_F(SafeFile, CreatesAndReplacesWithoutLeavingTemporaries) {
    const fs::path target = folder_ / "bench.wb8";
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(target, "first\r\n", error)) << error;
    EXPECT_EQ(Read(target), "first\r\n");

    // A narrow mode is set before the second write, so the check after it shows the replacement
    // took over the old file's permissions rather than a default.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    // The explicit length of 8 keeps the embedded NUL and the byte after it; a plain C string
    // would end at "second".
    ASSERT_TRUE(WriteFileAtomically(target, std::string_view("second\0x", 8), error)) << error;
    EXPECT_EQ(Read(target), std::string("second\0x", 8));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(EntriesInFolder(), 1);
}

TEST_F(SafeFile, FailuresKeepTheOldFileAndLeaveNoTemporaries) {
    const fs::path existing = folder_ / "old.txt";
    Put(existing, "precious");
    fs::create_directory(folder_ / "adir");
    struct Case {
        fs::path target;
        std::string why;
    };
    // Each target is a path where no regular file can be created, so the write has to fail and
    // report why.
    const std::vector<Case> cases = {
        {folder_ / "adir", "target is a folder"},
        {folder_ / "missing" / "x.txt", "folder does not exist"},
        {existing / "x.txt", "a file stands where the folder should be"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(WriteFileAtomically(c.target, "new content", error)) << c.why;
        EXPECT_FALSE(error.empty()) << c.why;
    }
    EXPECT_TRUE(fs::is_directory(folder_ / "adir"));
    EXPECT_TRUE(fs::is_empty(folder_ / "adir"));
    EXPECT_EQ(Read(existing), "precious");
    // Two entries remain, old.txt and adir; any temporary left by a failed write would make it
    // three.
    EXPECT_EQ(EntriesInFolder(), 2);
}

TEST_F(SafeFile, WriteProtectedFolderKeepsTheOldFile) {
#if defined(__unix__) || defined(__APPLE__)
    // The superuser can write into a folder whose write bit is cleared, so the expected failure
    // would not happen.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
#endif
    const fs::path target = folder_ / "old.txt";
    Put(target, "precious");
    // Read and execute without write let the existing file be read, but no new entry can be made
    // in the folder.
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(target, "new content", error));
    EXPECT_FALSE(error.empty());
    // Write permission comes back before the checks, so the result depends on the failed write
    // alone.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(Read(target), "precious");
    EXPECT_EQ(EntriesInFolder(), 1);
}

TEST_F(SafeFile, WritingThroughALinkKeepsTheLink) {
    const fs::path real = folder_ / "real.txt";
    const fs::path link = folder_ / "link.txt";
    Put(real, "old");
    std::error_code ec;
    fs::create_symlink(real, link, ec);
    // Platforms or accounts that cannot make symbolic links skip the test rather than fail it.
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(link, "new", error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Read(real), "new");
    // The real file and the link are the only entries, so the link was not replaced by a regular
    // file.
    EXPECT_EQ(EntriesInFolder(), 2);
}

TEST_F(SafeFile, NamesUpToTheFileSystemLimitAreWritten) {
    // The temporary's suffix must not push a long name past NAME_MAX.
    for (const std::size_t length : {200u, 235u, 255u}) {
        const fs::path target = folder_ / std::string(length, 'n');
        std::string error;
        ASSERT_TRUE(WriteFileAtomically(target, "long", error)) << length << ": " << error;
        EXPECT_EQ(Read(target), "long");
        ASSERT_TRUE(WriteFileAtomically(target, "longer", error)) << error;
        EXPECT_EQ(Read(target), "longer");
    }
    // The three lengths give three distinct files; each was written twice, and nothing else
    // remains.
    EXPECT_EQ(EntriesInFolder(), 3);
}

TEST_F(SafeFile, APiecewiseWriteReplacesTheTargetOnlyWhenCommitted) {
    const fs::path target = folder_ / "rec.bin";
    Put(target, "old");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    std::string error;
    {
        AtomicFileWriter out;
        ASSERT_TRUE(out.Open(target, error)) << error;
        out.Write("abandoned");
    } // destroyed uncommitted
    EXPECT_EQ(Read(target), "old");
    EXPECT_EQ(EntriesInFolder(), 1);

    AtomicFileWriter out;
    ASSERT_TRUE(out.Open(target, error)) << error;
    out.Write("first ");
    // Before Publish, written pieces are not visible in the target.
    EXPECT_EQ(Read(target), "old");
    ASSERT_TRUE(out.Publish(error)) << error;
    // Writing after Publish still goes into the same output, since the committed text joins both
    // pieces.
    out.Write("second");
    ASSERT_TRUE(out.Commit(error)) << error;
    EXPECT_EQ(Read(target), "first second");
    // Masking with perms::all compares only the permission bits, so no other status bits take
    // part.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(EntriesInFolder(), 1);
}

TEST(ConfirmOverwrite, AReadOnlyFileIsAQuestionThatARunWithoutADisplayRefuses) {
    const fs::path file = fs::temp_directory_path() / "morvik_readonly_overwrite.txt";
    std::ofstream(file) << "kept";
    fs::permissions(file, fs::perms::owner_read);
    std::ostringstream log;
    StreamMessages headless(log);
    EXPECT_FALSE(headless.ConfirmOverwrite(file));
    EXPECT_NE(log.str().find("read-only"), std::string::npos);
    // Turning off warnings must not turn the refusal into a silent yes; the question is still
    // answered with no.
    headless.switches.warning = false; // not silenced with the warnings
    EXPECT_FALSE(headless.ConfirmOverwrite(file));

    // Once the owner can write again, the headless run no longer refuses.
    RecordingMessages window; // answers with the first button: OK
    EXPECT_TRUE(window.ConfirmOverwrite(file));
    EXPECT_TRUE(window.AnyShownContaining("is read-only"));

    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(headless.ConfirmOverwrite(file));
    fs::remove(file);
}

// Each level adds three blanks, and a bare Line() writes only CRLF with no indentation. The third
// Outdent after two Indents leaves "end" at column zero, so the level stops at zero;
// Indentation(-1) confirms that a negative level gives no blanks.
TEST(TextWriter, LinesEndInCrLfAndIndentThreeBlanksPerLevel) {
    TextWriter writer;
    writer.Line("Region = R1");
    writer.Indent();
    writer.Line("Priority = 1");
    writer.Indent();
    writer.Line("Field = F");
    writer.Line();
    writer.Outdent();
    writer.Outdent();
    writer.Outdent();
    writer.Line("end");
    EXPECT_EQ(writer.Text(), "Region = R1\r\n   Priority = 1\r\n      Field = F\r\n\r\nend\r\n");
    EXPECT_EQ(TextWriter::Indentation(2), "      ");
    EXPECT_EQ(TextWriter::Indentation(-1), "");
}

} // namespace
} // namespace morvik
