#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "formats/formats.h"
#include "test_support.h"

namespace {

mode_t mode_of(const std::string &path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

class SaveImage : public testing::Test {
protected:
    void SetUp() override { make_pattern(*img, 8, 5, IMG_RGB); }
    TempDir dir;
    ScopedImage img;
};

TEST_F(SaveImage, NewFileGetsPlainFopenPermissions)
{
    for (mode_t mask : {mode_t(022), mode_t(027), mode_t(0)}) {
        mode_t old = umask(mask);
        std::string path = dir.file("new" + std::to_string(mask) + ".raw");
        ASSERT_TRUE(save_image(path, *img));
        umask(old);
        EXPECT_EQ(mode_of(path), 0666 & ~mask);
    }
}

TEST_F(SaveImage, ExistingFileKeepsItsPermissionsAndIsReplaced)
{
    std::string path = dir.file("old.raw");
    write_file(path, Bytes(10, 1));
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    ASSERT_TRUE(save_image(path, *img));
    EXPECT_EQ(mode_of(path), 0604u);
    EXPECT_EQ(read_file(path).size(), 3u * 8 * 5 + 4);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"old.raw"});
}

TEST_F(SaveImage, SymlinkStaysALinkAndItsTargetIsReplaced)
{
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    std::string target = dir.file("real/target.raw");
    write_file(target, Bytes(3, 9));
    std::string link = dir.file("link.raw");
    ASSERT_EQ(symlink("real/target.raw", link.c_str()), 0);
    ASSERT_TRUE(save_image(link, *img));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(target).size(), 3u * 8 * 5 + 4);
    EXPECT_EQ(entries(dir.file("real")), std::vector<std::string>{"target.raw"});
}

TEST_F(SaveImage, FifoIsWrittenDirectly)
{
    std::string fifo = dir.file("pipe.raw");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            received.append(buf, size_t(n));
        close(fd);
    });
    EXPECT_TRUE(save_image(fifo, *img));
    reader.join();
    EXPECT_EQ(received.size(), 3u * 8 * 5 + 4);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"pipe.raw"});
}

TEST_F(SaveImage, FullDeviceIsAFailureNotSuccess)
{
    // /dev/full is no regular file, so every writer writes to it directly and
    // must notice that its writes failed.
    if (!file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    for (int type : {IMG_RGB, IMG_GRAY}) {
        ScopedImage pic;
        make_pattern(*pic, 300, 200, type);
        EXPECT_FALSE(save_image("/dev/full", *pic)) << type;
    }
}

TEST_F(SaveImage, MissingFolderFailsCleanly)
{
    EXPECT_FALSE(save_image(dir.file("no/such/folder/x.raw"), *img));
}

} // namespace
