#include "driver/batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "core/console.h"
#include "core/image.h"
#include "core/reason.h"
#include "driver/messages.h"
#include "driver/options.h"
#include "driver/run.h"
#include "driver/stream.h"

namespace {

constexpr int USAGE_ERROR = 2;

thread_local int pipeline_here = -1;


// The parts of a path, "." parts and "x/.." pairs dropped; a ".." that
// climbs above the start is kept. Whether it began with "/" is `absolute`.
std::vector<std::string> path_parts(const std::string &path, bool &absolute)
{
    absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string part = path.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == ".." && !parts.empty() && parts.back() != "..")
            parts.pop_back();
        else if (part == ".." && absolute)
            continue; // "/.." is "/"
        else
            parts.push_back(part);
    }
    return parts;
}

// The name with its extension (what follows the last dot of its last part)
// replaced by `format`, or `format` added where it has none.
std::string with_format(const std::string &name, const std::string &format)
{
    if (format.empty())
        return name;
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return stem + "." + format;
}

int processors_usable()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? int(n) : 1;
}

// Reads the whole list, from a file or from standard input ("-").
bool read_list(const std::string &name, std::string &list)
{
    FILE *f = name == "-" ? stdin : fopen(name.c_str(), "rbe");
    if (!f) {
        set_system_reason(errno);
        return false;
    }
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        list.append(chunk, n);
    const bool ok = !ferror(f);
    if (!ok)
        set_system_reason(errno);
    if (f != stdin)
        fclose(f);
    return ok;
}

// Makes a folder and the folders above it, as mkdir -p does.
bool make_folders(const std::string &path)
{
    struct stat info;
    if (stat(path.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode) || (errno = ENOTDIR, false);
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_folders(path.substr(0, slash)))
        return false;
    return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

std::string folder_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool newer(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// How one picture ended, as its messages say.
enum Ending { WRITTEN, UNCHANGED, FAILED };

struct Outcome {
    size_t index = 0;
    Ending ending = FAILED;
    HeldMessages held;
    std::string reason; // why it failed, where something said
};

Ending ending_of(const HeldMessages &held, int result)
{
    bool done = false, unchanged = false;
    for (const auto &message : held.said) {
        if (message.first && message.second.compare(0, 7, "Error: ") == 0)
            return FAILED;
        if (!message.first && message.second.compare(0, 5, "Done ") == 0)
            done = true;
        if (!message.first && message.second.compare(0, 11, "Not changed") == 0)
            unchanged = true;
    }
    if (done)
        return WRITTEN;
    if (unchanged)
        return UNCHANGED;
    return result ? WRITTEN : FAILED;
}

// What the workers and the main thread share.
struct Queue {
    const std::vector<BatchItem> *items = nullptr;
    std::vector<size_t> order; // the items to run, in the order they start
    const RunSettings *settings = nullptr;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    size_t jobs = 1;
    int wake = -1; // an eventfd the workers signal the main thread through

    std::mutex mutex;
    std::vector<Outcome> finished; // under the mutex
    int running = 0;               // workers still running, under the mutex
};

void notify(int fd)
{
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Takes the next picture until there is none or the batch stops: each is
// framed as its own run, with its own copy of the settings, its messages held.
void work(Queue &queue)
{
    for (;;) {
        if (queue.stop.load())
            break;
        const size_t slot = queue.next.fetch_add(1);
        if (slot >= queue.order.size())
            break;
        const size_t index = queue.order[slot];
        // While other pictures wait, every processor has a picture to frame
        // and a second thread per picture only adds hand-overs (measured on
        // 200 photos: 15 times the context switches, 5 to 10 % more processor
        // time); the last pictures, with processors to spare, take the usual
        // pipeline.
        pipeline_here = queue.order.size() - slot > queue.jobs ? PIPELINE_ONE_THREAD : -1;
        const BatchItem &item = (*queue.items)[index];
        RunSettings one = *queue.settings;
        one.input_name = item.input;
        one.fit.output_name = item.output;
        one.names = {item.input, item.output};

        Outcome outcome;
        outcome.index = index;
        clear_reason();
        held_messages = &outcome.held;
        const int result = frame_picture(one);
        held_messages = nullptr;
        outcome.ending = ending_of(outcome.held, result);
        if (outcome.ending == FAILED)
            outcome.reason = failure_reason();
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            queue.finished.push_back(std::move(outcome));
        }
        notify(queue.wake);
    }
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        --queue.running;
    }
    notify(queue.wake);
}

// "1:05" or "42 s".
std::string duration_text(double seconds)
{
    char text[32];
    const long s = std::max(1L, long(seconds + 0.5));
    if (s < 60)
        snprintf(text, sizeof text, "%ld s", s);
    else if (s < 3600)
        snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    else
        snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

// What the batch shows while it runs and when it ends.
class Report {
public:
    Report(size_t total, bool quiet, bool verbose)
        : total_(total), quiet_(quiet), verbose_(verbose),
          line_(!quiet && isatty(STDOUT_FILENO)), errors_on_terminal_(isatty(STDERR_FILENO)),
          start_(std::chrono::steady_clock::now())
    {
    }

    void skipped(const std::string &output)
    {
        ++unchanged_;
        ++skipped_;
        if (verbose_ && !line_)
            say(stdout, "Skipped " + printable_name(output) + "\n");
    }

    // One finished picture: on a terminal only what went wrong, above the
    // counting line; elsewhere its own lines as a single run writes them.
    // Bytes of input that the pictures still to run read, for the time
    // left: the largest pictures run first, so a count of pictures alone
    // would overstate it.
    void to_run(int64_t bytes) { bytes_left_ += bytes; }

    void finished(const Outcome &outcome, const BatchItem &item, int64_t bytes)
    {
        bytes_left_ -= bytes;
        bytes_done_ += bytes;
        if (outcome.ending == WRITTEN)
            ++written_;
        else if (outcome.ending == UNCHANGED)
            ++unchanged_;
        else
            ++failed_;
        bool error_said = false;
        for (const auto &message : outcome.held.said) {
            if (!message.first && (line_ || quiet_))
                continue;
            std::string text = message.second;
            if (message.first && text.compare(0, 7, "Error: ") == 0) {
                error_said = true;
                if (verbose_ && !outcome.reason.empty() &&
                    text.find(outcome.reason) == std::string::npos && !text.empty() &&
                    text.back() == '\n') {
                    text.pop_back();
                    text += ": " + outcome.reason + "\n";
                }
            }
            write(message.first ? stderr : stdout, text);
        }
        if (outcome.ending == FAILED && !error_said) {
            std::string text = "Error: unable to frame '" + printable_name(item.input) + "'";
            if (verbose_ && !outcome.reason.empty())
                text += ": " + outcome.reason;
            write(stderr, text + "\n");
        }
    }

    // The counting line, at most ten times a second unless `now`.
    void show_line(bool now)
    {
        if (!line_)
            return;
        const auto at = std::chrono::steady_clock::now();
        if (!now && shown_once_ && at - last_line_ < std::chrono::milliseconds(100))
            return;
        last_line_ = at;
        shown_once_ = true;
        const size_t ended = written_ + unchanged_ + failed_;
        const size_t left = total_ - ended;
        const size_t framed = ended - skipped_;
        const double seconds = std::chrono::duration<double>(at - start_).count();
        char text[200];
        int n = snprintf(text, sizeof text, "\r%zu done, %zu failed, %zu left", written_ + unchanged_,
                         failed_, left);
        if (framed > 0 && seconds > 0) {
            const double rate = double(framed) / seconds;
            n += snprintf(text + n, sizeof text - size_t(n), ", %.1f pictures/s", rate);
            const double left_seconds = bytes_done_ > 0 ? seconds * double(bytes_left_) / double(bytes_done_)
                                                         : double(left) / rate;
            if (left > 0)
                snprintf(text + n, sizeof text - size_t(n), ", about %s left",
                         duration_text(left_seconds).c_str());
        }
        fputs(text, stdout);
        fputs("\033[K", stdout);
        fflush(stdout);
        line_shown_ = true;
    }

    // The summary: how many were written, left unchanged and failed.
    void summary(bool interrupted)
    {
        clear_line();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const size_t ended = written_ + unchanged_ + failed_;
        char text[200];
        int n = snprintf(text, sizeof text, "%s%zu written, %zu unchanged, %zu failed",
                         interrupted ? "Interrupted: " : "", written_, unchanged_, failed_);
        if (interrupted)
            n += snprintf(text + n, sizeof text - size_t(n), ", %zu not started", total_ - ended);
        snprintf(text + n, sizeof text - size_t(n), " in %.1f s\n", seconds);
        say(stdout, text);
    }

    bool any_failed() const { return failed_ > 0; }

private:
    void clear_line()
    {
        if (line_shown_) {
            fputs("\r\033[K", stdout);
            fflush(stdout);
            line_shown_ = false;
        }
    }

    // A message; on a terminal that shows the counting line too, the line
    // is cleared first and drawn again after it.
    void write(FILE *stream, const std::string &text)
    {
        const bool over_line = line_shown_ && (stream == stdout || errors_on_terminal_);
        if (over_line)
            clear_line();
        say(stream, text);
        if (over_line)
            show_line(true);
    }

    size_t total_;
    bool quiet_, verbose_;
    bool line_;               // a counting line on the terminal
    bool errors_on_terminal_; // standard error shows on a terminal too
    bool line_shown_ = false;
    bool shown_once_ = false;
    std::chrono::steady_clock::time_point start_, last_line_;
    size_t written_ = 0, unchanged_ = 0, failed_ = 0, skipped_ = 0;
    int64_t bytes_left_ = 0, bytes_done_ = 0;
};

int usage_error(const std::string &text)
{
    say(stderr, "Error: " + text + "\n");
    return USAGE_ERROR;
}

} // namespace

int batch_pipeline() { return pipeline_here; }

std::vector<std::string> split_names(const std::string &list, bool nul_ended)
{
    const char end = nul_ended ? '\0' : '\n';
    std::vector<std::string> names;
    size_t at = 0;
    while (at < list.size()) {
        size_t stop = list.find(end, at);
        if (stop == std::string::npos)
            stop = list.size();
        if (stop > at)
            names.push_back(list.substr(at, stop - at));
        at = stop + 1;
    }
    return names;
}

std::vector<std::string> shard_of(std::vector<std::string> inputs, int shard, int shards)
{
    if (shards <= 0)
        return inputs;
    std::sort(inputs.begin(), inputs.end());
    std::vector<std::string> kept;
    for (size_t i = size_t(shard - 1); i < inputs.size(); i += size_t(shards))
        kept.push_back(inputs[i]);
    return kept;
}

bool plan_outputs(const std::vector<std::string> &inputs, const std::string &folder,
                  const std::string &format, bool keep_folders, std::vector<BatchItem> &items,
                  std::string &error)
{
    items.clear();
    const std::string prefix = folder == "/" ? folder : folder + "/";
    std::map<std::string, std::string> writer_of; // output -> the input that writes it
    std::vector<BatchItem> planned;
    for (const std::string &input : inputs) {
        bool absolute = false;
        const std::vector<std::string> parts = path_parts(input, absolute);
        if (parts.empty()) {
            error = "'" + printable_name(input) + "' names no picture";
            return false;
        }
        std::string relative;
        if (keep_folders) {
            if (parts.front() == "..") {
                error = "'" + printable_name(input) + "' is outside the current folder, which --keep-folders "
                        "mirrors (give it from a folder above it)";
                return false;
            }
            for (const std::string &part : parts)
                relative += (relative.empty() ? "" : "/") + part;
        } else {
            relative = parts.back();
        }
        relative = with_format(relative, format);
        const auto placed = writer_of.emplace(relative, input);
        if (!placed.second) {
            error = "'" + printable_name(placed.first->second) + "' and '" + printable_name(input) +
                    "' would both write '" + printable_name(prefix + relative) + "'" +
                    (keep_folders ? "" : " (--keep-folders keeps their folders apart)");
            return false;
        }
        planned.push_back({input, prefix + relative});
    }
    items = std::move(planned);
    return true;
}

int run_batch(RunSettings &settings)
{
    const LongOptions &extra = settings.extra;
    const FitOptions &fit = settings.fit;
    if (!frame_settings_usable(fit))
        return USAGE_ERROR;
    std::string format = extra.format;
    if (!format.empty() && format[0] == '.')
        format.erase(0, 1);
    if (!extra.format.empty() && (format.empty() || format.find('/') != std::string::npos))
        return usage_error("--format names an extension, such as --format=jpg");

    // The inputs: the bare names, then the list's.
    std::vector<std::string> inputs = settings.names;
    if (!extra.files_from.empty()) {
        std::string list;
        if (!read_list(extra.files_from, list))
            return usage_error("unable to read the list '" + printable_name(extra.files_from) + "': " +
                               failure_reason());
        for (std::string &name : split_names(list, extra.null_names))
            inputs.push_back(std::move(name));
    } else if (inputs.empty()) {
        return usage_error("a batch needs input pictures (names, or --files-from=FILE)");
    }
    {
        // A name given twice is one picture.
        std::set<std::string> seen;
        std::vector<std::string> once;
        for (std::string &name : inputs)
            if (seen.insert(name).second)
                once.push_back(std::move(name));
        inputs = std::move(once);
    }
    inputs = shard_of(std::move(inputs), extra.shard, extra.shards);

    // The folder as given, without trailing slashes, so that the names said
    // are those a single run to the same path says.
    std::string folder = extra.out_dir;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();

    std::vector<BatchItem> items;
    std::string error;
    if (!plan_outputs(inputs, folder, format, extra.keep_folders != 0, items, error))
        return usage_error(error);

    // An output that is an input of the batch (the same file, whatever the
    // name) would be replaced while it is read, or framed twice.
    std::map<std::pair<dev_t, ino_t>, size_t> input_files;
    std::vector<struct stat> input_info(items.size());
    std::vector<bool> input_seen(items.size(), false);
    for (size_t i = 0; i < items.size(); ++i)
        if (stat(items[i].input.c_str(), &input_info[i]) == 0) {
            input_seen[i] = true;
            input_files.emplace(std::make_pair(input_info[i].st_dev, input_info[i].st_ino), i);
        }
    std::vector<size_t> order;
    Report report(items.size(), extra.quiet != 0, extra.verbose != 0);
    std::vector<size_t> skipped;
    for (size_t i = 0; i < items.size(); ++i) {
        struct stat out;
        if (stat(items[i].output.c_str(), &out) != 0) {
            order.push_back(i);
            continue;
        }
        const auto same = input_files.find(std::make_pair(out.st_dev, out.st_ino));
        if (same != input_files.end()) {
            const std::string &input = items[same->second].input;
            if (same->second == i)
                return usage_error("'" + printable_name(input) + "' would be its own output");
            return usage_error("'" + printable_name(items[i].input) + "' would write over the input '" +
                               printable_name(input) + "'");
        }
        if (extra.skip_existing && input_seen[i] && newer(out.st_mtim, input_info[i].st_mtim))
            skipped.push_back(i);
        else
            order.push_back(i);
    }
    for (size_t i : skipped)
        report.skipped(items[i].output);

    // The folders the outputs go to, made before any picture starts.
    {
        std::set<std::string> folders;
        for (size_t i : order)
            folders.insert(folder_of(items[i].output));
        for (const std::string &made : folders)
            if (!make_folders(made)) {
                say(stderr, "Error: unable to make the folder '" + printable_name(made) + "': " +
                                strerror(errno) + "\n");
                return 1;
            }
    }

    const auto input_bytes = [&](size_t i) { return input_seen[i] ? int64_t(input_info[i].st_size) : 0; };
    for (size_t i : order)
        report.to_run(input_bytes(i));

    // The largest pictures first: the last pictures to start are then the
    // small ones, so the processors run out of work at nearly the same time.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return input_bytes(a) > input_bytes(b); });

    // The batch's own progress replaces the readers' and writers'.
    set_progress_shown(false);

    // SIGINT is blocked in every thread (the workers inherit the mask) and
    // read here through a signalfd, so that it stops the batch between
    // pictures instead of in the middle of one.
    sigset_t interrupt, previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
    const int signals = signalfd(-1, &interrupt, SFD_CLOEXEC | SFD_NONBLOCK);
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signals < 0 || wake < 0) {
        say(stderr, std::string("Error: unable to start the batch: ") + strerror(errno) + "\n");
        if (signals >= 0)
            close(signals);
        if (wake >= 0)
            close(wake);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return 1;
    }

    Queue queue;
    queue.items = &items;
    queue.order = order;
    queue.settings = &settings;
    queue.wake = wake;
    const int jobs = int(std::min<size_t>(size_t(extra.jobs > 0 ? extra.jobs : processors_usable()),
                                          std::max<size_t>(order.size(), 1)));
    std::vector<std::thread> workers;
    queue.running = jobs;
    queue.jobs = size_t(jobs);
    for (int i = 0; i < jobs; ++i)
        workers.emplace_back(work, std::ref(queue));

    bool interrupted = false;
    report.show_line(true);
    for (;;) {
        std::vector<Outcome> finished;
        int running;
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            finished.swap(queue.finished);
            running = queue.running;
        }
        for (const Outcome &outcome : finished)
            report.finished(outcome, items[outcome.index], input_bytes(outcome.index));
        report.show_line(false);
        if (running == 0)
            break;
        struct pollfd wait[2] = {{wake, POLLIN, 0}, {signals, POLLIN, 0}};
        poll(wait, 2, 250);
        uint64_t count;
        while (read(wake, &count, sizeof count) > 0) {
        }
        struct signalfd_siginfo info;
        while (read(signals, &info, sizeof info) == ssize_t(sizeof info)) {
            interrupted = true;
            queue.stop.store(true);
        }
    }
    for (std::thread &worker : workers)
        worker.join();
    close(wake);
    close(signals);

    report.summary(interrupted);
    if (interrupted) {
        // Ends as the interrupt would have ended it.
        fflush(nullptr);
        signal(SIGINT, SIG_DFL);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        raise(SIGINT);
        sigset_t unblocked;
        sigemptyset(&unblocked);
        sigaddset(&unblocked, SIGINT);
        pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
        return 1;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return report.any_failed() ? 1 : 0;
}
