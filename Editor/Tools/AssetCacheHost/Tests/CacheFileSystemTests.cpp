#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Editor/Tools/AssetCacheHost/Src/FileSystem/CacheFileSystem.h"
#include "Editor/Tools/AssetCacheHost/Tests/AssetCacheHostTestSupport.h"

namespace
{
TEST(FileSystemEntryTests, ExistsAndNameFollowThePath)
{
    TemporaryFolder folder;
    WriteWholeFile(folder / "file", {1, 2, 3});
    ASSERT_EQ(::mkdir((folder / "folder").c_str(), 0755), 0);

    struct Case
    {
        std::string path;
        bool exists;
        int error;
        const char* name;
    };
    const Case cases[] = {
        {folder / "file", true, FileSystemEntry::kErrorNone, "file"},
        {folder / "folder", true, FileSystemEntry::kErrorNone, "folder"},
        {folder / "missing", false, FileSystemEntry::kErrorNotFound, "missing"},
        {"plain", false, FileSystemEntry::kErrorNotFound, "plain"},
    };
    for (const Case& c : cases)
    {
        FileSystemEntry entry(core::string(c.path.c_str()));
        EXPECT_EQ(entry.Exists(), c.exists) << c.path;
        EXPECT_EQ(entry.GetLastError(), c.error) << c.path;
        EXPECT_STREQ(entry.GetName().c_str(), c.name) << c.path;
    }

    // Backslashes are separators too.
    FileSystemEntry windowsStyle(core::string((folder.Path() + "\\file").c_str()));
    EXPECT_TRUE(windowsStyle.Exists());
    EXPECT_STREQ(windowsStyle.GetName().c_str(), "file");
}

TEST(FileSystemEntryTests, MoveReplacesOnlyWhenAsked)
{
    TemporaryFolder folder;
    WriteWholeFile(folder / "source", {1});
    WriteWholeFile(folder / "target", {2, 2});
    FileSystemEntry source(core::string((folder / "source").c_str()));
    FileSystemEntry target(core::string((folder / "target").c_str()));

    EXPECT_FALSE(source.Move(target, 0));
    EXPECT_EQ(source.GetLastError(), FileSystemEntry::kErrorAlreadyExists);
    EXPECT_EQ(ReadWholeFile(folder / "target").size(), 2u);

    EXPECT_TRUE(source.Move(target, FileSystemEntry::kMoveReplace));
    EXPECT_EQ(source.GetLastError(), FileSystemEntry::kErrorNone);
    EXPECT_EQ(ReadWholeFile(folder / "target"), std::vector<uint8_t>({1}));
    EXPECT_FALSE(source.Exists());

    EXPECT_FALSE(source.Move(target, FileSystemEntry::kMoveReplace));
    EXPECT_EQ(source.GetLastError(), FileSystemEntry::kErrorNotFound);
}

TEST(FileSystemEntryTests, CurrentDirectoryIsKeptAndResolvesRelativePaths)
{
    core::string previous = File::SetCurrentDirectory(core::string("/some/where"));
    EXPECT_STREQ(File::GetCurrentDirectory().c_str(), "/some/where");
    struct Case
    {
        const char* path;
        const char* absolute;
    };
    const Case cases[] = {
        {"Library/x", "/some/where/Library/x"},
        {"/abs", "/abs"},
        {"\\abs", "\\abs"},
        {"C:/x", "C:/x"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(FileSystem::ToAbsolute(core::string(c.path)).c_str(), c.absolute) << c.path;
    File::SetCurrentDirectory(previous);
}
TEST(FolderHelperTests, FoldersAreCreatedOneLevelOrWithTheirParents)
{
    TemporaryFolder folder;
    core::string previous = File::SetCurrentDirectory(core::string(folder.Path().c_str()));

    // One level only: a missing parent fails with a message naming the absolute path.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CreateDirectory(core::string("a/b")));
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output.rfind("CreateDirectory '" + folder.Path() + "/a/b' failed: ", 0), 0u) << output;
    EXPECT_NE(output.find(" (current dir: " + folder.Path() + ")\n"), std::string::npos) << output;

    EXPECT_TRUE(CreateDirectoryRecursive(core::string("a/b/c")));
    EXPECT_TRUE(CreateDirectory(core::string("a/b"))); // there already
    EXPECT_TRUE(CreateDirectoryRecursive(core::string((folder / "a/b/c").c_str())));
    WriteWholeFile(folder / "a/file", {1});

    struct Case
    {
        const char* path;
        bool isFile;
    };
    const Case cases[] = {{"a/file", true}, {"a/b", false}, {"a/missing", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsFileCreated(core::string(c.path)), c.isFile) << c.path;

    // A file where a folder is wanted cannot be replaced.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CreateDirectoryRecursive(core::string("a/file/sub")));
    testing::internal::GetCapturedStdout();
    File::SetCurrentDirectory(previous);
}
} // namespace
