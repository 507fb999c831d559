// Photos that carry an Exif orientation load upright: equal to djpeg's decode
// turned as Pillow's ImageOps.exif_transpose turns it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <vector>

#include "formats/formats.h"
#include "core/image.h"
#include "formats/jpeg.h"
#include "test_support.h"

namespace {

// For every JPEG of the folder that Pillow finds an orientation of 2 to 8 in
// (and for the orientation-examples files, whatever they hold), writes
// NAME.ref: "width height channels orientation\n" and the interleaved samples
// of djpeg's decode after exif_transpose, with the orientation Pillow read
// from the JPEG set on the decoded picture. Files whose Exif Pillow cannot
// read are listed in unreadable.txt.
const char *const REFERENCE_SCRIPT = R"PY(
import glob, os, subprocess, sys, warnings
from PIL import Image, ImageOps
warnings.simplefilter("ignore")
folder, out = sys.argv[1], sys.argv[2]
unreadable = []
for path in sorted(glob.glob(os.path.join(folder, "*"))):
    name = os.path.basename(path)
    if not name.lower().endswith((".jpg", ".jpeg")):
        continue
    try:
        orientation = Image.open(path).getexif().get(0x0112)
    except Exception:
        unreadable.append(name)
        continue
    if orientation not in range(2, 9) and not name.startswith("exif-orientation-"):
        continue
    pnm = os.path.join(out, "decoded.pnm")
    with open(pnm, "wb") as f:
        subprocess.run(["djpeg", "-pnm", path], stdout=f, stderr=subprocess.DEVNULL)
    try:
        decoded = Image.open(pnm)
        decoded.load()
    except Exception:
        continue
    decoded.getexif()[0x0112] = orientation if orientation is not None else 1
    upright = ImageOps.exif_transpose(decoded)
    with open(os.path.join(out, name + ".ref"), "wb") as f:
        f.write(b"%d %d %d %d\n" % (upright.width, upright.height, len(upright.getbands()),
                                    orientation if orientation is not None else 1))
        f.write(upright.tobytes())
with open(os.path.join(out, "unreadable.txt"), "w") as f:
    f.write("\n".join(unreadable))
)PY";

struct Reference {
    std::string name;
    int width = 0, height = 0, channels = 0, orientation = 0;
    Bytes samples;
};

std::vector<Reference> references(const std::string &dir)
{
    std::vector<Reference> refs;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return refs;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() < 5 || n.substr(n.size() - 4) != ".ref")
            continue;
        Bytes file = read_file(dir + "/" + n);
        Reference r;
        r.name = n.substr(0, n.size() - 4);
        size_t eol = 0;
        while (eol < file.size() && file[eol] != '\n')
            ++eol;
        const std::string header(file.begin(), file.begin() + long(eol));
        if (sscanf(header.c_str(), "%d %d %d %d", &r.width, &r.height, &r.channels, &r.orientation) != 4 ||
            eol >= file.size())
            continue;
        r.samples.assign(file.begin() + long(eol) + 1, file.end());
        refs.push_back(r);
    }
    closedir(d);
    std::sort(refs.begin(), refs.end(), [](const Reference &a, const Reference &b) { return a.name < b.name; });
    return refs;
}

TEST(JpegOrientation, PhotosLoadAsDjpegTurnedByPillow)
{
    REQUIRE_TESTSUITES();
    REQUIRE_TOOL("djpeg");
    REQUIRE_TOOL("/usr/bin/python3");
    if (run_shell("/usr/bin/python3 -c 'import PIL'").exit_code != 0) {
        if (in_ci())
            FAIL() << "Pillow is missing in CI";
        GTEST_SKIP() << "Pillow is not installed";
    }
    const std::string folder = testsuites_dir() + "/realworld/files";
    TempDir dir;
    write_file(dir.file("reference.py"), Bytes(REFERENCE_SCRIPT, REFERENCE_SCRIPT + strlen(REFERENCE_SCRIPT)));
    ASSERT_TRUE(shell_ok("/usr/bin/python3 " + shell_quote(dir.file("reference.py")) + " " + shell_quote(folder) +
                         " " + shell_quote(dir.path())));
    const std::vector<Reference> refs = references(dir.path());

    int turned = 0, examples = 0;
    for (const Reference &r : refs) {
        SCOPED_TRACE(r.name + " orientation " + std::to_string(r.orientation));
        turned += r.orientation >= 2 && r.orientation <= 8;
        examples += r.name.rfind("exif-orientation-", 0) == 0;
        ScopedImage img;
        testing::internal::CaptureStderr();
        const int ok = load_image((folder + "/" + r.name).c_str(), *img, 0, 0);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok);
        EXPECT_EQ(img->type, r.channels == 3 ? IMG_RGB : IMG_GRAY);
        ASSERT_EQ(img->width, r.width);
        ASSERT_EQ(img->height, r.height);
        const Bytes ours = interleaved(*img);
        ASSERT_EQ(ours.size(), r.samples.size());
        size_t first = 0;
        while (first < ours.size() && ours[first] == r.samples[first])
            ++first;
        EXPECT_EQ(first, ours.size()) << "first differing sample at " << first;
    }
    // Portrait_0 to Portrait_8 (0 holds no orientation) and the rest: 40 real
    // photos of the folder turn at least.
    EXPECT_EQ(examples, 9);
    EXPECT_GE(turned, 40);
    const Bytes unreadable = read_file(dir.file("unreadable.txt"));
    std::cout << refs.size() << " files compared, " << turned << " of them turned; Pillow cannot read the Exif of:\n"
              << std::string(unreadable.begin(), unreadable.end()) << "\n";
}

// A 30 x 20 photo stored with orientation 6 is 20 x 30 to the program: in a
// 20 x 30 frame it is "Not changed", and fitted into any other frame it
// comes out upright.
TEST(JpegOrientation, TurnedSidesCountForTheFrameSize)
{
    REQUIRE_TOOL("/usr/bin/convert");
    TempDir dir;
    ASSERT_TRUE(shell_ok("/usr/bin/convert -size 30x20 gradient:red-blue -quality 95 " +
                         shell_quote(dir.file("plain.jpg"))));
    const Bytes plain = read_file(dir.file("plain.jpg"));
    ASSERT_GT(plain.size(), 2u);
    // Exif: II, IFD0 at 8 with one entry, Orientation SHORT 6.
    const Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                        0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    const Bytes marker = {0xFF, 0xE1, 0, uint8_t(exif.size() + 2)};
    Bytes turned;
    for (size_t i = 0; i < plain.size(); ++i) {
        if (i == 2)
            for (const Bytes *part : {&marker, &exif})
                for (uint8_t b : *part)
                    turned.push_back(b);
        turned.push_back(plain[i]);
    }
    write_file(dir.file("turned.jpg"), turned);

    RunResult same = run_quorvel({"turned.jpg", "/H20", "/V30"}, dir.path());
    EXPECT_EQ(same.exit_code, 0);
    EXPECT_NE(same.out.find("Not changed : turned.jpg"), std::string::npos) << same.out;
    EXPECT_EQ(read_file(dir.file("turned.jpg")), turned);

    RunResult raw = run_quorvel({"turned.jpg", "upright.raw", "/H20", "/V30", "/Z"}, dir.path());
    EXPECT_EQ(raw.exit_code, 1) << raw.err;
    ScopedImage upright, stored;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(load_image(dir.file("plain.jpg").c_str(), *stored, 0, 0));
    testing::internal::GetCapturedStderr();
    // The RAW file holds the stored picture turned clockwise: its top row is
    // the stored left column, read bottom to top.
    const Bytes written = read_file(dir.file("upright.raw"));
    ASSERT_EQ(written.size(), size_t(20 * 30 * 3 + 4));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 20; ++x) {
            const size_t at = size_t(19 - x) * 30 + size_t(y);
            ASSERT_EQ(written[size_t(y) * 20 + size_t(x)], stored->plane0[at]) << x << "," << y;
        }
}

} // namespace
