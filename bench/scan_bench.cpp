// Scan timing: builds trees of empty files in a temporary directory, scans
// each with "*" and recursion (stored paths as for the add command's full-path
// default), and prints the time per file, the peak use of the virtual space,
// and the bytes per entry that the scan result and then the new-file list
// built from it hold in the space.
//
// Trees: N files, 100 per directory, in N / 100 directories (10 top-level
// directories holding the rest one level down); and one directory holding all
// its files ("flat"). Each scan runs three times on a fresh virtual space; the
// best time counts. Each tree is measured in a process of its own.
//
// Usage: scan_bench [--style 0|4|8] [N ...] [flat:N ...]
//   default: 10000 100000 flat:20000
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "memory/record_db.h"
#include "memory/record_db_ext.h"
#include "memory/virtual_memory.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "select/new_files.h"
#include "select/scan.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFilesPerDirectory = 100;
constexpr size_t kTopDirectories = 10;
constexpr int kPasses = 3;

struct TreeSpec {
    size_t files;
    bool flat;
};

// Processor time (user and system) of this process, so that the load of
// other processes on a shared machine does not count as ours.
double cpu_seconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void touch(const fs::path& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::fclose(f);
}

void fill_directory(const fs::path& dir, size_t first, size_t count) {
    char name[32];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "file-%07zu.dat", first + i);
        touch(dir / name);
    }
}

// Returns the number of directories made.
size_t build_tree(const fs::path& root, const TreeSpec& spec) {
    fs::create_directories(root);
    if (spec.flat) {
        fill_directory(root, 0, spec.files);
        return 0;
    }
    const size_t directories = std::max<size_t>(spec.files / kFilesPerDirectory, kTopDirectories);
    const size_t per_top =
        directories / kTopDirectories;  // the top directory and its subdirectories
    size_t made = 0, filed = 0;
    char name[32];
    for (size_t t = 0; t < kTopDirectories; ++t) {
        std::snprintf(name, sizeof name, "top-%02zu", t);
        const fs::path top = root / name;
        for (size_t s = 0; s < per_top; ++s) {
            fs::path dir = top;
            if (s > 0) {
                std::snprintf(name, sizeof name, "sub-%03zu", s);
                dir /= name;
            }
            fs::create_directories(dir);
            ++made;
            const size_t count = std::min(kFilesPerDirectory, spec.files - filed);
            fill_directory(dir, filed, count);
            filed += count;
        }
    }
    if (filed < spec.files) fill_directory(root, filed, spec.files - filed);
    return made;
}

struct Pass {
    bool stopped = false;  // the scan stopped with an error
    int message = 0;       // its message id
    size_t entries = 0;    // entries of the result (files and directories)
    double cpu = 0, wall = 0;
    int64_t high_water = 0;
    int64_t scan_bytes = 0;  // live bytes of the scan result
    int64_t list_bytes = 0;  // live bytes of the new-file list built from it
};

size_t count_entries(dbnode result) {
    size_t n = 0;
    db_iter_start(result);
    for (dbnode dir = db_iter_next(result); dir != 0; dir = db_iter_next(result))
        n += static_cast<size_t>(dbex_node_count(dir));
    return n;
}

Pass scan_once(int style) {
    Pass pass;
    dbnode result = 0;
    const int64_t in_use = virt_bytes_in_use();
    const double cpu0 = cpu_seconds(), wall0 = wall_seconds();
    int code = FRAME_GUARD([&] {
        Scan* scan = scan_open(true, style, false);
        scan_add(scan, "*", SCAN_INCLUDE);
        result = scan_run(scan);
        scan_close(scan);
    });
    pass.cpu = cpu_seconds() - cpu0;
    pass.wall = wall_seconds() - wall0;
    pass.high_water = virt_high_water();
    if (code == 0) {
        pass.entries = result != 0 ? count_entries(result) : 0;
        pass.scan_bytes = virt_bytes_in_use() - in_use;
        dbnode list = 0;
        code = FRAME_GUARD([&] { list = newfiles_build("", result); });
        if (code == 0) {
            pass.list_bytes = virt_bytes_in_use() - in_use;
            db_delete(list);
        }
    }
    if (code != 0) {
        pass.stopped = true;
        pass.message = error_pending_id();
        error_pending_clear();
    }
    return pass;
}

// Builds, scans and removes one tree in a process of its own, so that every
// tree starts with an empty virtual space. Prints its line and returns the
// processor time per file in microseconds, or -1 when the scan stopped.
double measure(const fs::path& root, const TreeSpec& spec, int style, FILE* report,
               double first_per_file) {
    lifecycle_startup();
    const size_t dirs = build_tree(root, spec);
    char saved[4096];
    if (getcwd(saved, sizeof saved) == nullptr || chdir(root.c_str()) != 0) std::exit(2);
    // The high-water mark only rises: the first pass's mark right after its
    // scan is that of the scan alone; the mark at the end also covers
    // building the new-file list while the scan result is consumed.
    Pass best;
    best.cpu = 1e300;
    int64_t scan_peak = -1;
    for (int p = 0; p < kPasses; ++p) {
        const Pass pass = scan_once(style);
        if (scan_peak < 0) scan_peak = pass.high_water;
        if (pass.stopped) {
            best = pass;
            break;
        }
        if (pass.cpu < best.cpu) best = pass;
    }
    const int64_t list_peak = virt_high_water();
    if (chdir(saved) != 0) std::exit(2);
    fs::remove_all(root);
    lifecycle_shutdown();

    const char* kind = spec.flat ? "flat" : "tree";
    if (best.stopped) {
        std::fprintf(
            report, "%-7s %8zu %6zu  stopped with message %d after %.1f s; high-water %lld bytes\n",
            kind, spec.files, dirs, best.message, best.wall,
            static_cast<long long>(best.high_water));
        return -1;
    }
    const double per_file = best.cpu * 1e6 / static_cast<double>(spec.files);
    const double ratio = first_per_file > 0 ? per_file / first_per_file : 1.0;
    const auto per_entry = [&](int64_t bytes) {
        return static_cast<double>(bytes) / static_cast<double>(best.entries);
    };
    std::fprintf(
        report, "%-7s %8zu %6zu %9zu %12.2f %12.2f %5.2fx %9.1f MB %9.0f %9.0f %9.0f %9.0f\n", kind,
        spec.files, dirs, best.entries, per_file, best.wall * 1e6 / static_cast<double>(spec.files),
        ratio, static_cast<double>(scan_peak) / (1024.0 * 1024.0), per_entry(scan_peak),
        per_entry(best.scan_bytes), per_entry(list_peak), per_entry(best.list_bytes));
    return per_file;
}

}  // namespace

int main(int argc, char** argv) {
    int style = SCAN_PATH_FULL;
    std::vector<TreeSpec> specs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--style") == 0 && i + 1 < argc) {
            style = std::atoi(argv[++i]);
        } else if (std::strncmp(argv[i], "flat:", 5) == 0) {
            specs.push_back({std::strtoull(argv[i] + 5, nullptr, 10), true});
        } else {
            specs.push_back({std::strtoull(argv[i], nullptr, 10), false});
        }
    }
    if (specs.empty()) specs = {{10000, false}, {100000, false}, {20000, true}};

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/nuxscan.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path work = pattern;

    // The scan's closing "Scanning" line goes to standard output: keep it
    // out of the table.
    FILE* report = fdopen(dup(1), "w");
    const int quiet = open("/dev/null", O_WRONLY);
    if (report == nullptr || quiet < 0 || dup2(quiet, 1) < 0) return 2;
    close(quiet);

    std::fprintf(report, "%-7s %8s %6s %9s %12s %12s %6s %11s %9s %9s %9s %9s\n", "tree", "files",
                 "dirs", "entries", "cpu us/file", "wall us/file", "ratio", "peak virt", "peak B/e",
                 "scan B/e", "+list pk", "list B/e");
    std::fflush(report);
    double first_per_file = -1;
    int status = 0;
    for (size_t t = 0; t < specs.size(); ++t) {
        int channel[2];
        if (pipe(channel) != 0) return 2;
        const pid_t child = fork();
        if (child < 0) return 2;
        if (child == 0) {
            close(channel[0]);
            const double per_file = measure(work / ("tree" + std::to_string(t)), specs[t], style,
                                            report, first_per_file);
            std::fflush(report);
            if (write(channel[1], &per_file, sizeof per_file) != sizeof per_file) _exit(2);
            _exit(0);
        }
        close(channel[1]);
        double per_file = -1;
        if (read(channel[0], &per_file, sizeof per_file) != sizeof per_file) per_file = -1;
        close(channel[0]);
        int child_status = 0;
        waitpid(child, &child_status, 0);
        if (per_file < 0) status = 1;
        if (per_file > 0 && first_per_file < 0) first_per_file = per_file;
    }
    fs::remove_all(work);
    std::fclose(report);
    return status;
}
