// The codec libraries the program opens when first needed
// (formats/libtiff_forward.cpp, formats/libspng_forward.cpp): where one is
// missing, a file of its format is refused, with a reason that names the
// Debian package, while every other format still works. A library is made
// missing by mounting /dev/null over it in a mount namespace of a child's
// own, which needs root.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <iostream>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

#include "core/reason.h"
#include "formats/formats.h"
#include "test_support.h"

namespace {

// Where the system's dynamic linker finds a library (ldconfig's cache), or "".
std::string library_path(const std::string &soname)
{
    std::istringstream lines(run_shell("ldconfig -p").out);
    for (std::string line; std::getline(lines, line);) {
        const size_t arrow = line.find(" => ");
        if (line.find(soname + " ") != std::string::npos && line.find("x86-64") != std::string::npos &&
            arrow != std::string::npos)
            return line.substr(arrow + 4);
    }
    return std::string();
}

TEST(LazyLibraries, MissingLibraryIsRefusedWithTheDebianPackage)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to hide a library in a mount namespace";
    REQUIRE_TOOL("tiffcp");
    REQUIRE_TOOL("unshare");
    TempDir dir;
    ScopedImage img;
    make_pattern(*img, 40, 30, IMG_RGB);
    ASSERT_TRUE(save_image(dir.file("in.bmp"), *img));
    // The files are made by other processes, so that this one never opens
    // the libraries; the TIFF file compressed, so that libtiff reads it
    // rather than the program's own reader.
    const std::string in_dir = "cd " + shell_quote(dir.path()) + " && ";
    for (const char *made : {"in.png", "in.jpg", "plain.tif"})
        ASSERT_EQ(run_shell(in_dir + shell_quote(QUORVEL_EXE) + " in.bmp " + made + " /H40 /V30").exit_code, 1);
    ASSERT_EQ(run_shell(in_dir + "tiffcp -c lzw plain.tif in.tif").exit_code, 0);

    struct Case { const char *soname, *package, *input; } cases[] = {
        {"libtiff.so.6", "libtiff6", "in.tif"}, {"libspng.so.0", "libspng0", "in.png"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.soname);
        const std::string path = library_path(c.soname);
        ASSERT_FALSE(path.empty()) << c.soname << " is not in ldconfig's cache";
        const std::string hide = "mount --bind /dev/null " + shell_quote(path) + " && ";

        // The program: the usual load error; a JPEG file still loads.
        RunResult r = run_shell("cd " + shell_quote(dir.path()) + " && unshare -m sh -c " +
                                shell_quote(hide + shell_quote(QUORVEL_EXE) + " " + c.input + " out.bmp /H40 /V30"));
        if (r.exit_code != 0 && r.err.find("unshare") != std::string::npos)
            GTEST_SKIP() << "no mount namespaces here: " << r.err;
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.err.find(std::string("Error: unable to load image '") + c.input + "'\n"), std::string::npos) << r.err;
        r = run_shell("cd " + shell_quote(dir.path()) + " && unshare -m sh -c " +
                      shell_quote(hide + shell_quote(QUORVEL_EXE) + " in.jpg out.bmp /H40 /V30"));
        EXPECT_EQ(r.exit_code, 1) << r.err;

        // In this process: the reason names the library and its package. In
        // a child, where the library is not open yet unless an earlier test
        // of this process opened it (ctest runs each test alone).
        const ChildEnd end = in_child([&] {
            if (dlopen(c.soname, RTLD_LAZY | RTLD_NOLOAD))
                return 5;
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("/dev/null", path.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return 9;
            ScopedImage loaded;
            clear_reason();
            if (load_image(dir.file(c.input), *loaded, 0, 0))
                return 3;
            const std::string &why = failure_reason();
            return why.find(c.soname) != std::string::npos && why.find(c.package) != std::string::npos ? 0 : 4;
        });
        if (end.exit_code == 5) {
            std::cout << c.soname << " was opened by an earlier test of this process: the reason is not checked\n";
            continue;
        }
        EXPECT_EQ(end.exit_code, 0) << "3: it loaded, 4: no reason naming the package";
    }
}

} // namespace
