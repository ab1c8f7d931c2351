// Record-database timing: N children with 20-byte text keys and three
// attributes (93, 20 and 40 bytes) under one node, then a look-up of each
// child by its key, in creation order and in a shuffled order, and in
// creation order again reading the 93-byte attribute of the child found.
// Prints the processor time per operation in nanoseconds for each N and the
// ratio of each look-up cost against the first N.
//
// Usage: record_db_bench [--linear] [N ...]   (default N: 1000 10000 100000)
//   --linear  also time look-ups with the index turned off (slow for large N)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "app/startup.h"
#include "memory/darray.h"
#include "memory/record_db.h"
#include "memory/record_db_ext.h"
#include "memory/virtual_memory.h"

namespace {

// Processor time of this process: the machines we measure on are shared, and
// other processes' load would otherwise show up as our cost.
struct Clock {
    using time_point = std::clock_t;
    static time_point now() { return std::clock(); }
};

double ns_per_op(Clock::time_point start, Clock::time_point end, size_t ops) {
    return static_cast<double>(end - start) * 1e9 / CLOCKS_PER_SEC / static_cast<double>(ops);
}

// Starts the memory modules afresh so that every run begins with an empty space.
void restart_memory() {
    dbex_done();
    db_done();
    darray_done();
    virt_done();
    if (virt_init() < 0 || darray_init() < 0 || db_init() < 0 || dbex_init() < 0) {
        std::fprintf(stderr, "cannot start the memory modules\n");
        std::exit(2);
    }
}

struct Result {
    size_t n;
    double create_ns;
    double lookup_ns;           // in creation order
    double lookup_shuffled_ns;  // in a shuffled order
    double lookup_attr_ns;      // in creation order, reading the 93-byte attribute too
    double linear_ns;           // in creation order without the index; < 0 when not measured
};

constexpr int kKeyBytes = 20;

Result run(size_t n, bool linear) {
    restart_memory();
    dbnode parent = 0;
    db_add(db_root(), 0, "bench", -1, &parent);

    // 19 characters and the terminator: 20 key bytes per child, side by side.
    std::vector<char> keys(n * kKeyBytes);
    for (size_t i = 0; i < n; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "file-%014zu", i % 100000000000000u);
        std::memcpy(&keys[i * kKeyBytes], text, kKeyBytes);
    }
    auto key = [&](size_t i) { return &keys[i * kKeyBytes]; };
    unsigned char info[93], name[20], path[40];
    std::memset(info, 0x11, sizeof info);
    std::memset(name, 'n', sizeof name);
    std::memset(path, 'p', sizeof path);

    std::vector<dbnode> handles(n);
    const Clock::time_point t0 = Clock::now();
    for (size_t i = 0; i < n; ++i) {
        db_add(parent, 0, key(i), kKeyBytes, &handles[i]);
        db_set_attr(handles[i], kDbAttrFileInfo, info, sizeof info);
        db_set_attr(handles[i], kDbAttrStoredName, name, sizeof name);
        db_set_attr(handles[i], kDbAttrStorePath, path, sizeof path);
    }
    const Clock::time_point t1 = Clock::now();

    std::vector<size_t> in_order(n);
    std::iota(in_order.begin(), in_order.end(), size_t{0});
    std::vector<size_t> shuffled = in_order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(42));

    // The best of three passes over the children in the given order.
    auto lookups = [&](const std::vector<size_t>& order, bool read_attr) {
        double best = 1e300;
        for (int pass = 0; pass < 3; ++pass) {
            const Clock::time_point start = Clock::now();
            for (size_t i : order) {
                const dbnode found = db_find(parent, 0, key(i), kKeyBytes);
                if (found != handles[i]) {
                    std::fprintf(stderr, "look-up of %s failed\n", key(i));
                    std::exit(1);
                }
                if (read_attr) {
                    unsigned char back[93];
                    int length = sizeof back;
                    if (db_get_attr(found, kDbAttrFileInfo, back, &length) != 0) std::exit(1);
                }
            }
            best = std::min(best, ns_per_op(start, Clock::now(), n));
        }
        return best;
    };

    Result r{n,
             ns_per_op(t0, t1, n),
             lookups(in_order, false),
             lookups(shuffled, false),
             lookups(in_order, true),
             -1};
    if (linear) {
        const int threshold = db_index_threshold(0);
        r.linear_ns = lookups(in_order, false);
        db_index_threshold(threshold);
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    bool linear = false;
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--linear") == 0) {
            linear = true;
        } else {
            sizes.push_back(std::strtoull(argv[i], nullptr, 10));
        }
    }
    if (sizes.empty()) sizes = {1000, 10000, 100000};

    lifecycle_startup();
    std::printf("%9s %10s %10s %6s %10s %6s %12s%s\n", "children", "create", "lookup", "ratio",
                "shuffled", "ratio", "lookup+attr", linear ? "  no index" : "");
    const Result* first = nullptr;
    std::vector<Result> results;
    results.reserve(sizes.size());
    for (size_t n : sizes) {
        results.push_back(run(n, linear));
        const Result& r = results.back();
        if (first == nullptr) first = &results.front();
        std::printf("%9zu %10.0f %10.0f %5.2fx %10.0f %5.2fx %12.0f", r.n, r.create_ns, r.lookup_ns,
                    r.lookup_ns / first->lookup_ns, r.lookup_shuffled_ns,
                    r.lookup_shuffled_ns / first->lookup_shuffled_ns, r.lookup_attr_ns);
        if (r.linear_ns >= 0) std::printf(" %10.0f", r.linear_ns);
        std::printf("\n");
        std::fflush(stdout);
    }
    lifecycle_shutdown();
    return 0;
}
