// Block timing, in two parts.
//
// Solid: every file of a source tree (default: the project's own src/) as
// one solid block, per method: written through file sources and read back
// through sinks (every entry checked), against the engine alone on the same
// bytes laid end to end (what the sources, sinks and events cost).
//
// Versions: 64 versions of a 500 KB text file, each a few small edits away
// from the one before, kept as a version chain (one version added per
// update, as the update commands do), against compressing each version on
// its own (as 64 solid blocks would store it).
//
// Times are processor seconds (user and system) of this process.
//
// Usage: blocks_bench [source dir]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "archive/archive.h"
#include "archive/blocks.h"
#include "archive/catalogue.h"
#include "cli/options.h"
#include "engine/engine.h"
#include "engine/framing.h"
#include "fs/directory.h"
#include "fs/file_record.h"
#include "memory/budget.h"
#include "memory/darray.h"
#include "memory/record_db_ext.h"
#include "platform/fs_info.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "stream/growable_stream.h"
#include "stream/stream.h"
#include "ui/notify.h"

namespace {

namespace fs = std::filesystem;

// Whole seconds and microseconds are summed apart and need no carry: 1.7 s user plus 0.6 s system
// gives 1 + 1300000 / 1e6 = 2.3. Callers use only the difference of two calls.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reads in binary mode so that the bytes match what the archive stores. An empty file gives an
// empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The temporary stream is flushed and closed at the end of its own statement, before utime runs.
// Were it still open, a later flush could replace the time set here.
void write_file(const std::string& path, const std::string& bytes, time_t when) {
    std::ofstream(path, std::ios::binary) << bytes;
    utimbuf times{when, when};
    utime(path.c_str(), &times);
}

// A file entry as the scan and the new-file list make it.
dbnode make_entry(dbnode parent, uint32_t key, const std::string& path, const std::string& stored,
                  uint32_t chapter) {
    FsInfo info;
    if (plat_fs_info(path.c_str(), &info) != 0) {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        exit(1);
    }
    uint8_t record[kFileRecordSize];
    dir_fill_record(stored.c_str(), info, record);
    // Both chapter fields get the same number, so the entry starts out belonging to one chapter.
    // CheckingSinks later reads the first of them back as an index into its expected contents, so
    // callers must pass a number that fits that vector.
    record_put32(record, FREC_FIRST_CHAPTER, chapter);
    record_put32(record, FREC_LAST_CHAPTER, chapter);
    dbnode entry = 0;
    db_add(parent, key, nullptr, 0, &entry);
    db_set_attr(entry, FIELD_FILE_RECORD, record, kFileRecordSize);
    db_set_attr(entry, FIELD_PATH, stored.c_str(), -1);
    db_set_attr(entry, FIELD_SOURCE_PATH, path.c_str(), -1);
    return entry;
}

// Counts what the readers deliver and compares it with the expected bytes.
class CheckingSinks : public EntrySinks {
  public:
    explicit CheckingSinks(const std::vector<std::string>* expected)
        : expected_(expected), sink_(this) {}
    // Hands out the same sink for every entry after resetting it, so entries have to be delivered
    // one after another: asking for the next one discards the bytes gathered for the last.
    ContentSink* sink_for(dbnode entry) override {
        uint8_t record[kFileRecordSize];
        dbex_get_info(entry, record);
        sink_.index = record_get32(record, FREC_FIRST_CHAPTER);  // set to the file's index
        sink_.got.clear();
        sink_.phase = 0;
        return &sink_;
    }
    int bad = 0;
    int delivered = 0;

  private:
    // Collects one entry's bytes between its events and judges them on close. It reports into the
    // owner through a plain pointer, so a copied CheckingSinks would still count into the object
    // it was copied from.
    struct Sink : ContentSink {
        explicit Sink(CheckingSinks* owner) : owner(owner) {}
        // Only bytes that follow EVENT_DATA count as file content. Any other event moves to phase
        // 2, and data() then drops what arrives until the next EVENT_DATA or the next entry.
        void event(uint16_t code) override { phase = code == EVENT_DATA ? 1 : 2; }
        void data(const uint8_t* bytes, uint32_t count) override {
            if (phase == 1) got.append(reinterpret_cast<const char*>(bytes), count);
        }
        void close() override {
            ++owner->delivered;
            // The range test must come first: an index beyond the expected contents then counts as
            // a mismatch instead of reading past the vector.
            if (index >= owner->expected_->size() || got != (*owner->expected_)[index])
                ++owner->bad;
        }
        CheckingSinks* owner;
        uint32_t index = 0;
        std::string got;
        int phase = 0;
    };
    // Not owned; the vector has to outlive this object.
    const std::vector<std::string>* expected_;
    Sink sink_;
};

// Marks each entry of the block before blocks_read is called on it. Entries are found by keys 0 to
// count - 1, with the count taken from the block's own information record, so that record must
// already be written.
void select_all(dbnode block) {
    uint8_t bytes[kBlockInfoSize];
    catalogue_record_get(catalogue_node(block, kNodeBlockInfo), FIELD_RECORD, bytes,
                         kBlockInfoSize);
    const uint32_t count = block_info_unpack(bytes).count;
    for (uint32_t i = 0; i < count; ++i) {
        const dbnode entry = db_find(block, i, nullptr, 0);
        uint8_t record[kFileRecordSize];
        dbex_get_info(entry, record);
        // Replaces the whole flags byte, so earlier flags do not survive; the other fields go back
        // unchanged.
        record[FREC_FLAGS] = ENTRY_MARK;
        dbex_set_info(entry, record);
    }
}

BlockInfo info_of(dbnode block) {
    uint8_t bytes[kBlockInfoSize];
    catalogue_record_get(catalogue_node(block, kNodeBlockInfo), FIELD_RECORD, bytes,
                         kBlockInfoSize);
    return block_info_unpack(bytes);
}

// The engine alone: `bytes` compressed as one solid stream (BEGIN, the
// bytes, END) and decoded again. Returns the compressed size.
size_t engine_alone(const std::string& bytes, int method, bool no_dictionary, double* write,
                    double* read) {
    std::string out;
    // The lambda captures nothing; the string it appends to travels through the context pointer,
    // as the counter does in the decoding half.
    auto keep = [](void* context, const uint8_t* b, uint32_t n, bool) {
        static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(b), n);
    };
    double start = cpu_seconds();
    // The total length is passed as 32 bits, so the input has to stay below 4 GiB.
    exen_encoder_open(no_dictionary, method, static_cast<uint32_t>(bytes.size()), keep, &out);
    exen_encoder_event(EVENT_BEGIN);
    // Feeds pieces of at most 4096 bytes: 10000 bytes go in as 4096, 4096 and 1808. Empty input
    // feeds nothing and leaves just the two events.
    for (size_t at = 0; at < bytes.size(); at += 4096)
        exen_encoder_feed(bytes.data() + at,
                          static_cast<uint32_t>(std::min<size_t>(4096, bytes.size() - at)));
    exen_encoder_event(EVENT_END);
    exen_encoder_close();
    *write = cpu_seconds() - start;
    // The clock restarts only after the encoder is closed, so whatever closing it costs belongs to
    // the write time.
    start = cpu_seconds();
    size_t decoded = 0;
    // Decoded bytes are counted, not compared, which keeps checking costs out of the engine's
    // time. The contents themselves are compared only on the block path, by CheckingSinks.
    auto count = [](void* context, const uint8_t*, uint32_t n, uint16_t) {
        *static_cast<size_t*>(context) += n;
    };
    const auto* stored = reinterpret_cast<const uint8_t*>(out.data());
    // Opening gets at most the first 4096 bytes, and the feed below starts again from the first
    // byte, not after them.
    exen_decoder_open(stored, static_cast<uint32_t>(std::min<size_t>(out.size(), 4096)), count,
                      &decoded);
    exen_decoder_feed(stored, static_cast<uint32_t>(out.size()));
    exen_decoder_close(false);
    *read = cpu_seconds() - start;
    if (decoded != bytes.size())
        fprintf(stderr, "engine decode gave %zu bytes of %zu\n", decoded, bytes.size());
    return out.size();
}

// Loads the tree once, then for each method writes it as a block, reads it back and runs the bare
// engine on the joined bytes, printing one table row per method.
void solid_part(const std::string& root) {
    std::vector<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file()) paths.push_back(item.path().string());
    // Directory iteration has no fixed order. Sorting gives the same solid stream on every run
    // over the same tree, and contents, joined and the entries made later all follow this order.
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> contents;
    std::string joined;
    for (const std::string& p : paths) {
        contents.push_back(read_file(p));
        joined += contents.back();
    }
    fprintf(stderr, "\nsolid: %zu files, %zu bytes from %s\n", paths.size(), joined.size(),
            root.c_str());
    fprintf(stderr, "%-6s %11s %8s %8s %8s | %11s %8s %8s | %s\n", "method", "block", "ratio",
            "write s", "read s", "engine", "write s", "read s", "block/engine size, time");
    const char* names[] = {"-m1", "-m2", "-m3", "-m4"};
    // Methods run from -1 to 2 while the names start at index 0, hence method + 1 below: method 0
    // prints as -m2.
    for (int method = -1; method <= 2; ++method) {
        switch_settings().method = method;
        // Best of three passes for each time.
        double write = 1e300, read = 1e300, engine_write = 1e300, engine_read = 1e300;
        uint32_t length = 0;
        size_t engine = 0;
        // Each pass builds its entries, catalogue and output anew. The four minima are taken
        // separately, so the times in one row may come from different passes.
        for (int pass = 0; pass < 3; ++pass) {
            const dbnode list = dbex_new_temp(0);
            const darray files = darray_create(sizeof(dbnode), 0);
            for (size_t i = 0; i < paths.size(); ++i) {
                std::string stored = fs::relative(paths[i], root).string();
                // Stored paths use backslashes: "archive/blocks.h" is stored as
                // "archive\blocks.h".
                std::replace(stored.begin(), stored.end(), '/', '\\');
                // The file's position serves both as key and as chapter number; the latter lets
                // the sink find contents[i] for this entry.
                const dbnode entry = make_entry(list, static_cast<uint32_t>(i), paths[i], stored,
                                                static_cast<uint32_t>(i));
                darray_write(files, &entry, static_cast<int32_t>(i), 1);
            }
            Archive archive;
            archive.catalogue = dbex_new_temp(0);
            archive.output = vstrm_open();
            blocks_begin(&archive);
            // The clock covers block_write_new alone; making the entries, blocks_begin and
            // blocks_finish stay outside it.
            double start = cpu_seconds();
            block_write_new(&archive, files, 0, static_cast<int32_t>(paths.size()), 0);
            write = std::min(write, cpu_seconds() - start);
            blocks_finish(&archive);
            const dbnode block =
                db_find(catalogue_node(archive.catalogue, kNodeBlocks), 0, nullptr, 0);
            select_all(block);
            CheckingSinks sinks(&contents);
            start = cpu_seconds();
            const BlockReadResult result = blocks_read(archive.output, block, false, &sinks);
            read = std::min(read, cpu_seconds() - start);
            // Both tests are needed: bad catches wrong bytes, while the checked count catches
            // entries that were never delivered. A failure is printed and the run goes on.
            if (sinks.bad != 0 || result.checked != paths.size())
                fprintf(stderr, "read back FAILED\n");
            // The block handle belongs to the archive's catalogue, so its length must be read
            // before the catalogue is deleted below.
            length = info_of(block).length;
            double w = 0, r = 0;
            engine = engine_alone(joined, method, false, &w, &r);
            engine_write = std::min(engine_write, w);
            engine_read = std::min(engine_read, r);
            strm_close(archive.output, 0);
            db_delete(archive.catalogue);
            db_delete(list);
            darray_free(files);
        }
        // With a block of 1050 bytes, an engine result of 1000 and 4000 input bytes, the row shows
        // a ratio of 26.25% and +5.00% size. Time factors above 1 mean the block path was slower.
        fprintf(stderr,
                "%-6s %11u %7.2f%% %8.3f %8.3f | %11zu %8.3f %8.3f | %+.2f%% size, %.2fx write, "
                "%.2fx read\n",
                names[method + 1], length, 100.0 * length / static_cast<double>(joined.size()),
                write, read, engine, engine_write, engine_read,
                100.0 * (static_cast<double>(length) / static_cast<double>(engine) - 1),
                write / engine_write, read / engine_read);
    }
}

// The next version: a few lines changed, one inserted, one removed.
std::string edit(const std::string& text, std::mt19937* rng) {
    // Needs at least one line, since the random picks below are taken modulo the number of lines.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (int i = 0; i < 6; ++i) {
        // The six picks are independent and may hit a line twice, which then nests the change. A
        // line of 40 characters keeps its first 20 behind the new prefix.
        std::string& line = lines[(*rng)() % lines.size()];
        line = "    changed " + std::to_string((*rng)()) + " " + line.substr(0, line.size() / 2);
    }
    lines.insert(lines.begin() + static_cast<long>((*rng)() % lines.size()),
                 "// inserted " + std::to_string((*rng)()));
    // Picks from the list that already holds the inserted line, so that line itself may go. One in
    // and one out keeps the line count constant over all versions.
    lines.erase(lines.begin() + static_cast<long>((*rng)() % lines.size()));
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// Builds 64 versions in memory, then adds them one at a time to a single catalogue, each update
// reading the previous data stream and writing a new one. The finished chain is read back in full
// and set against separate compression.
void version_part(const std::string& root, const std::string& work) {
    // 500 KB of the tree's text as the first version.
    std::string text;
    std::vector<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file()) paths.push_back(item.path().string());
    std::sort(paths.begin(), paths.end());
    for (const std::string& p : paths) {
        if (text.size() >= 500000) break;
        text += read_file(p);
    }
    // Cuts to exactly 500000 bytes, or pads a smaller tree with zero bytes. The next line drops
    // everything after the last newline, padding included: 300000 bytes ending in a newline grow
    // to 500000 and shrink back to 300000.
    text.resize(500000);
    text = text.substr(0, text.rfind('\n') + 1);
    // The fixed seed makes the same edits on every run, so sizes can be compared between runs on
    // the same tree.
    std::mt19937 rng(12345);
    // Slot 0 stays empty so that a chapter number indexes its version directly, which is also how
    // CheckingSinks looks it up.
    std::vector<std::string> versions(1);  // versions[k]: chapter k
    versions.push_back(text);
    for (int k = 2; k <= 64; ++k) versions.push_back(edit(versions.back(), &rng));

    switch_settings().method = 0;
    const std::string file = work + "/v.txt";
    const time_t base = 1591012800;  // one day for every version
    // The catalogue lives through all 64 updates, while the data stream is replaced by each of
    // them.
    dbnode catalogue = dbex_new_temp(0);
    catalogue_node_make(catalogue, kNodeBlocks);
    Stream* data = vstrm_open();
    double chain = 0;
    for (uint32_t chapter = 1; chapter <= 64; ++chapter) {
        // The same path is overwritten each time, with a modification time one second later per
        // chapter. This happens before the clock starts.
        write_file(file, versions[chapter], base + chapter);
        Archive archive;
        archive.catalogue = catalogue;
        archive.input = data;
        archive.output = vstrm_open();
        blocks_begin(&archive);
        const dbnode holder = dbex_new_temp(0);
        const double start = cpu_seconds();
        if (chapter == 1) {
            // The first version has nothing to replace, so it is written as a new block from a
            // one-entry list.
            const darray files = darray_create(sizeof(dbnode), 1);
            const dbnode entry = make_entry(holder, 0, file, "v.txt", 1);
            darray_put(files, &entry, 0);
            block_write_new(&archive, files, 0, 1, 0);
            darray_free(files);
        } else {
            const dbnode block = db_find(catalogue_node(catalogue, kNodeBlocks), 0, nullptr, 0);
            // The newest version is expected at key 0 of the block after every update. The
            // replacement hangs beneath that entry, where blocks_rewrite is to find it.
            const dbnode newest = db_find(block, 0, nullptr, 0);
            make_entry(newest, kNodeReplacement, file, "v.txt", chapter);
            blocks_rewrite(&archive, block, 0);
        }
        chain += cpu_seconds() - start;
        blocks_finish(&archive);
        db_delete(holder);
        // The old stream was this update's input, so it is closed only once the block is written
        // and finished. The new output then becomes the input of the next turn, and after the loop
        // data holds the complete chain.
        strm_close(data, 0);
        data = archive.output;
    }
    const dbnode block = db_find(catalogue_node(catalogue, kNodeBlocks), 0, nullptr, 0);
    const BlockInfo info = info_of(block);
    select_all(block);
    CheckingSinks sinks(&versions);
    double start = cpu_seconds();
    const BlockReadResult result = blocks_read(data, block, false, &sinks);
    const double read = cpu_seconds() - start;
    // The delivered count is tested too, so a chain that yields fewer than 64 versions fails even
    // if each one it yields is right.
    if (sinks.bad != 0 || sinks.delivered != 64 || result.checked != 64)
        fprintf(stderr, "read back FAILED\n");

    size_t alone = 0;
    double alone_write = 0, alone_read = 0;
    uint64_t total = 0;
    for (int k = 1; k <= 64; ++k) {
        double w = 0, r = 0;
        // Method 0 matches the setting used for the chain, so the two sizes differ by the way of
        // storing and not by the method.
        alone += engine_alone(versions[k], 0, false, &w, &r);
        alone_write += w;
        alone_read += r;
        total += versions[k].size();
    }
    fprintf(stderr, "\nversions: 64 versions of a %zu-byte file (%llu bytes in all), -m2\n",
            versions[1].size(), static_cast<unsigned long long>(total));
    fprintf(stderr,
            "version chain:  %9u bytes (type %u, %u entries), %.2f s for the 63 updates that added "
            "a version, %.2f s to read all back\n",
            info.length, info.type, info.count, chain, read);
    fprintf(stderr, "each alone:     %9zu bytes, %.2f s to compress, %.2f s to decode\n", alone,
            alone_write, alone_read);
    // A value of 0.100 means that the chain takes a tenth of the space of the separately
    // compressed versions.
    fprintf(stderr, "chain / alone:  %.3f of the size\n",
            static_cast<double>(info.length) / static_cast<double>(alone));
    strm_close(data, 0);
    db_delete(catalogue);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string root = argc > 1 ? argv[1] : NUX_SOURCE_DIR "/src";
    // A writable array, because mkdtemp replaces the X characters in place.
    char work[] = "/tmp/blocks_bench.XXXXXX";
    if (mkdtemp(work) == nullptr) return 1;
    // The progress lines go nowhere; results go to standard error.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    lifecycle_startup();
    budget_configure(6400, 0);  // the default 32MemoryLimit
    note_mode_updating(true, 0);
    // An error raised in either part ends the lambda and comes back as a nonzero code, so the
    // steps below still run. If the solid part stops, the version part is skipped.
    const int code = FRAME_GUARD([&] {
        solid_part(root);
        version_part(root, work);
    });
    if (code != 0) fprintf(stderr, "stopped: %s\n", error_pending(true));
    note_mode_updating(false, 0);
    lifecycle_shutdown();
    fs::remove_all(work);
    // Nonzero only when a part was stopped by an error; read-back mismatches show up as lines on
    // standard error.
    return code;
}
