#include "formats/formats.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/bmp.h"
#include "formats/jpeg.h"
#include "formats/pcx.h"
#include "formats/raw.h"
#include "formats/tga.h"
#include "formats/tiff.h"

std::string get_extension(const std::string &name)
{
    const size_t n = name.size();
    size_t dot = std::string::npos;
    for (size_t back = 1; back <= 5 && back <= n; ++back) {
        if (name[n - back] == '.') {
            dot = n - back;
            break;
        }
    }
    if (dot == std::string::npos || dot + 1 == n || name[dot + 1] == '\\')
        return std::string();
    std::string ext = name.substr(dot + 1);
    for (char &c : ext)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return ext;
}

int load_image(const std::string &name, PlanarImage &img, int width, int height)
{
    const std::string ext = get_extension(name);
    const char *n = name.c_str();
    if (ext == "BMP")
        return load_bmp(n, img);
    if (ext == "TIF")
        return load_tiff(n, img);
    if (ext == "TGA")
        return load_tga(n, img);
    if (ext == "PCX")
        return load_pcx(n, img);
    if (ext == "JPG" || ext == "JIF")
        return load_jpeg(n, img);
    if (load_raw_rgb(n, img, width, height))
        return YES;
    return load_raw_gray(n, img, width, height);
}

namespace {

int write_with(const std::string &ext, const char *file, const PlanarImage &img)
{
    if (ext == "BMP")
        return img.type == IMG_RGB ? save_bmp24(file, img) : save_bmp8(file, img);
    if (ext == "PCX")
        return save_pcx(file, img);
    if (ext == "TIF")
        return save_tiff(file, img);
    if (ext == "TGA")
        return save_tga(file, img);
    if (ext == "JPG" || ext == "JIF")
        return save_jpeg(file, img, 75);
    return img.type == IMG_GRAY ? save_raw_gray(file, img) : save_raw_rgb(file, img);
}

std::string directory_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

mode_t new_file_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

int save_image(const std::string &name, const PlanarImage &img)
{
    const std::string ext = get_extension(name);

    // A symlink stays a link: the file it points to is what gets replaced.
    std::string target = name;
    struct stat link_info;
    if (lstat(name.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
        char *resolved = realpath(name.c_str(), nullptr);
        if (!resolved) // a dangling link: let the writer create what it names
            return write_with(ext, name.c_str(), img);
        target = resolved;
        free(resolved);
    }

    struct stat info;
    bool exists = stat(target.c_str(), &info) == 0;
    // FIFOs, devices and the like cannot be replaced by a rename.
    if (exists && !S_ISREG(info.st_mode))
        return write_with(ext, target.c_str(), img);

    std::string temp = directory_of(target) + "/.quorvel-XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0)
        return 0;
    close(fd);

    if (!write_with(ext, temp.c_str(), img)) {
        unlink(temp.c_str());
        return 0;
    }
    // The finished file gets the output's permissions (and owner, where we
    // may set it), or what a plain fopen would have given a new file.
    if (exists) {
        chmod(temp.c_str(), info.st_mode & 07777);
        if (info.st_uid != geteuid() || info.st_gid != getegid()) {
            if (chown(temp.c_str(), info.st_uid, info.st_gid) != 0) {
                // Not ours to give away: the file keeps our ownership.
            }
        }
    } else {
        chmod(temp.c_str(), new_file_mode());
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        return 0;
    }
    return YES;
}
