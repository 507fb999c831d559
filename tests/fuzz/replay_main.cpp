// Runs a fuzz target over files and folders of inputs without libFuzzer, so
// the corpora and crash files replay in every build (gcc, the sanitizers).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

// Defined by the fuzz target linked with this main, which calls it once per collected file, in one
// process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// Appends a plain file's path, or recurses through a folder; a path that stat or opendir fails on
// adds nothing.
void collect(const std::string &path, std::vector<std::string> &files)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR *dir = opendir(path.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    // Skipping dot names also drops "." and "..", which would otherwise recurse endlessly.
    while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(dir);
    // readdir promises no order; sorting keeps replays of a folder repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        collect(path + "/" + n, files);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
        collect(argv[i], files);
    for (const std::string &f : files) {
        FILE *in = fopen(f.c_str(), "rb");
        if (!in)
            continue;
        std::vector<uint8_t> data;
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, in)) > 0)
            data.insert(data.end(), buf, buf + n);
        fclose(in);
        // An empty file arrives as size 0, possibly with a null pointer.
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    fprintf(stderr, "replayed %zu inputs\n", files.size());
    // Finding no files counts as failure, so a mistyped corpus path cannot pass.
    return files.empty() ? 1 : 0;
}
