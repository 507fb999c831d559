#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// How a body run in a child process ended: its exit code, or the signal.
// In a child: limits the size of files it writes (SIGXFSZ keeps its default
// action, which would end the process), then saves. Exits 1 for YES, 0 for 0.
ChildEnd save_with_file_limit(const std::string &name, const PlanarImage &img, rlim_t bytes,
                              const std::string &cwd = "")
{
    return in_child([&] {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            return 9;
        struct rlimit limit = {bytes, bytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 8;
        return save_image(name, img) ? 1 : 0;
    });
}

// In a child that gives up root for uid and gid 65534 with the given extra
// groups: saves. Exits 1 for YES, 0 for 0.
ChildEnd save_as_nobody(const std::string &name, const PlanarImage &img,
                        std::vector<gid_t> extra_groups = {})
{
    return in_child([&] {
        extra_groups.push_back(65534);
        if (setgroups(extra_groups.size(), extra_groups.data()) != 0 || setgid(65534) != 0 ||
            setuid(65534) != 0)
            return 9;
        return save_image(name, img) ? 1 : 0;
    });
}

class SaveImage : public testing::Test {
protected:
    void SetUp() override { make_pattern(*img, 8, 5, IMG_RGB); }
    // The RAW file of img, put together here from its planes.
    Bytes expected()
    {
        return raw_file(8, 5, {plane_bytes(*img, 0), plane_bytes(*img, 1), plane_bytes(*img, 2)});
    }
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
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"old.raw"});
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
    EXPECT_EQ(folder_entries(dir.file("real")), std::vector<std::string>{"target.raw"});
}

// A FIFO is written directly, to the reader that is there when the save
// opens it (the save does not wait for one: without a reader it fails).
TEST_F(SaveImage, FifoIsWrittenDirectly)
{
    std::string fifo = dir.file("pipe.raw");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(save_image(fifo, *img)); // fits in the FIFO's buffer
    std::string received;
    char buf[4096];
    ssize_t n;
    while ((n = read(reader, buf, sizeof buf)) > 0)
        received.append(buf, size_t(n));
    close(reader);
    EXPECT_EQ(received.size(), 3u * 8 * 5 + 4);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"pipe.raw"});
    EXPECT_FALSE(save_image(fifo, *img)) << "nobody reads it now";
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

// Every failed save leaves what was there exactly as it was, whatever the
// output name leads to, and leaves no temporary file behind.
TEST_F(SaveImage, FailedWriteLeavesEverythingAsItWas)
{
    const Bytes old_bytes(30, 7);
    struct Case {
        const char *what;
        std::vector<std::string> links;   // pairs: link name, what it holds
        std::vector<std::string> existing; // files holding old_bytes
        std::string name;                 // what is saved, relative to the folder
        bool from_inside;                 // run in the folder and save the bare name
    } cases[] = {
        {"existing file", {}, {"out.raw"}, "out.raw", false},
        {"bare name in the working folder", {}, {"out.raw"}, "out.raw", true},
        {"new file", {}, {}, "out.raw", false},
        {"new file by a bare name", {}, {}, "out.raw", true},
        {"symlink to a file in another folder", {"link.raw", "real/t.raw"}, {"real/t.raw"},
         "link.raw", false},
        {"chain of symlinks", {"l1.raw", "l2.raw", "l2.raw", "real/t.raw"}, {"real/t.raw"},
         "l1.raw", false},
        {"dangling symlink", {"link.raw", "real/new.raw"}, {}, "link.raw", false},
        {"relative link inside a folder", {"real/link.raw", "t.raw"}, {"real/t.raw"},
         "real/link.raw", false},
    };
    for (const Case &c : cases) {
        TempDir d;
        ASSERT_EQ(mkdir((d.path() + "/real").c_str(), 0755), 0);
        for (size_t i = 0; i + 1 < c.links.size(); i += 2)
            ASSERT_EQ(symlink(c.links[i + 1].c_str(), d.file(c.links[i]).c_str()), 0);
        for (const std::string &f : c.existing)
            write_file(d.file(f), old_bytes);
        std::vector<std::string> top = folder_entries(d.path()), real = folder_entries(d.file("real"));

        std::string name = c.from_inside ? c.name : d.file(c.name);
        ChildEnd end = save_with_file_limit(name, *img, 50, c.from_inside ? d.path() : "");
        EXPECT_EQ(end.signal, 0) << c.what << ": ended by a signal";
        EXPECT_EQ(end.exit_code, 0) << c.what;
        for (const std::string &f : c.existing)
            EXPECT_EQ(read_file(d.file(f)), old_bytes) << c.what;
        EXPECT_EQ(folder_entries(d.path()), top) << c.what;
        EXPECT_EQ(folder_entries(d.file("real")), real) << c.what;
        for (size_t i = 0; i + 1 < c.links.size(); i += 2)
            EXPECT_TRUE(is_link(d.file(c.links[i]))) << c.what;
    }
}

TEST_F(SaveImage, RefusedPictureLeavesTheFileAsItWas)
{
    std::string path = dir.file("out.raw");
    write_file(path, Bytes(30, 7));
    img->valid = 0;
    EXPECT_FALSE(save_image(path, *img));
    EXPECT_EQ(read_file(path), Bytes(30, 7));
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.raw"});
}

TEST_F(SaveImage, LinksAreFollowedToTheFileTheyName)
{
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    write_file(dir.file("real/t.raw"), Bytes(3, 9));
    ASSERT_EQ(symlink("l2.raw", dir.file("l1.raw").c_str()), 0);
    ASSERT_EQ(symlink("real/t.raw", dir.file("l2.raw").c_str()), 0);
    ASSERT_EQ(symlink("new.raw", dir.file("real/dangling.raw").c_str()), 0);

    ASSERT_TRUE(save_image(dir.file("l1.raw"), *img));
    EXPECT_TRUE(is_link(dir.file("l1.raw")));
    EXPECT_TRUE(is_link(dir.file("l2.raw")));
    EXPECT_EQ(read_file(dir.file("real/t.raw")), expected());

    // A dangling link gets the file it names, with a new file's permissions.
    mode_t old = umask(022);
    ASSERT_TRUE(save_image(dir.file("real/dangling.raw"), *img));
    umask(old);
    EXPECT_TRUE(is_link(dir.file("real/dangling.raw")));
    EXPECT_EQ(read_file(dir.file("real/new.raw")), expected());
    EXPECT_EQ(mode_of(dir.file("real/new.raw")), 0644u);
    EXPECT_EQ(folder_entries(dir.file("real")),
              (std::vector<std::string>{"dangling.raw", "new.raw", "t.raw"}));

    // A loop of links cannot be written.
    ASSERT_EQ(symlink("loop2", dir.file("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", dir.file("loop2").c_str()), 0);
    EXPECT_FALSE(save_image(dir.file("loop1"), *img));
}

// An existing and a new file, named without a folder in the working folder,
// and named in the root folder (a chroot, for root only).
TEST_F(SaveImage, BareNamesAndNamesInTheRootFolder)
{
    struct Case { bool root; const char *prefix; } cases[] = {{false, ""}, {true, "/"}};
    for (const Case &c : cases) {
        if (c.root && geteuid() != 0)
            continue; // only root can make a folder the root folder
        TempDir d;
        write_file(d.file("old.raw"), Bytes(3, 9));
        ChildEnd end = in_child([&] {
            if (c.root && chroot(d.path().c_str()) != 0)
                return 9;
            if (chdir(c.root ? "/" : d.path().c_str()) != 0)
                return 9;
            std::string prefix = c.prefix;
            return save_image(prefix + "old.raw", *img) && save_image(prefix + "new.raw", *img)
                       ? 1
                       : 0;
        });
        EXPECT_EQ(end.exit_code, 1) << c.prefix;
        EXPECT_EQ(read_file(d.file("old.raw")), expected()) << c.prefix;
        EXPECT_EQ(read_file(d.file("new.raw")), expected()) << c.prefix;
        EXPECT_EQ(folder_entries(d.path()), (std::vector<std::string>{"new.raw", "old.raw"})) << c.prefix;
    }
}

// A file its user may not write is not replaced, as a plain fopen would not
// write it either. Root may write any file.
TEST_F(SaveImage, ReadOnlyFileIsNotReplaced)
{
    std::string path = dir.file("ro.raw");
    write_file(path, Bytes(30, 7));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        ChildEnd end = save_as_nobody(path, *img);
        EXPECT_EQ(end.exit_code, 0);
        // Root itself writes it, as fopen would let it.
        EXPECT_TRUE(save_image(dir.file("ro.raw"), *img));
        EXPECT_EQ(read_file(path), expected());
        return;
    }
    EXPECT_FALSE(save_image(path, *img));
    EXPECT_EQ(read_file(path), Bytes(30, 7));
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"ro.raw"});
}

// Root keeps the owner and group, but never gives a replacement the set-ID
// bits: a picture whose bytes the input's owner chose would run as the
// file's owner (root's own set-user-ID program, say).
TEST_F(SaveImage, RootKeepsOwnerAndGroupButNeverTheSetIdBits)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    std::string path = dir.file("owned.raw");
    write_file(path, Bytes(30, 7));
    ASSERT_EQ(chown(path.c_str(), 65534, 100), 0);
    ASSERT_EQ(chmod(path.c_str(), 06755), 0);
    ASSERT_TRUE(save_image(path, *img));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 100u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(read_file(path), expected());
}

TEST_F(SaveImage, UserWhoCannotKeepTheOwnerKeepsTheGroup)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to set up two users";
    // Root's group-writable file, saved by a member of its group: the owner
    // cannot be kept, the group can; the set-ID bits would make the file run
    // as its new owner, so they go.
    std::string path = dir.file("shared.raw");
    write_file(path, Bytes(30, 7));
    ASSERT_EQ(chown(path.c_str(), 0, 100), 0);
    ASSERT_EQ(chmod(path.c_str(), 06775), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ChildEnd end = save_as_nobody(path, *img, {100});
    ASSERT_EQ(end.exit_code, 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 100u);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    EXPECT_EQ(read_file(path), expected());
}

} // namespace
