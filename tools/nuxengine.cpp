// nuxengine: a developer tool over the compression engine.
//
//   nuxengine d [--primer FILE] IN OUT
//
// Decodes one framed engine stream (signature and blocks) from IN and writes
// the data it carries (everything delivered before the END event) to OUT. With
// --primer, FILE's bytes are fed to the decoder first, as the previous version
// of a file is for version streams. Any event code other than END, a missing
// END, or damaged data ends the tool with a message and a non-zero exit code.
// Sizes and the decoding speed go to standard error.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/framing.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/lifecycle.h"

namespace {

constexpr int kExitUsage = 7;
constexpr int kExitContent = 1;
constexpr int kExitFile = 2;
// The first piece handed to the decoder's open: the first block fits in it.
constexpr uint32_t kFirstPiece = 4096;
// Stored bytes are fed in pieces of this size, as an archive reader would.
constexpr uint32_t kFeedPiece = 65536;

struct Output {
    FILE* file = nullptr;
    uint64_t bytes = 0;
    bool ended = false;
    bool write_failed = false;
    int unexpected = -1;  // the first event code other than END, or -1
};

void consume(void* context, const uint8_t* data, uint32_t count, uint16_t code) {
    auto* out = static_cast<Output*>(context);
    if (out->ended || out->unexpected >= 0) return;
    if (data == nullptr) {
        if (code == EVENT_END) {
            out->ended = true;
        } else if (code == EVENT_BEGIN && out->bytes == 0) {
            // The start of the data proper, when a decoder reports it.
        } else {
            out->unexpected = code;
        }
        return;
    }
    if (fwrite(data, 1, count, out->file) != count) out->write_failed = true;
    out->bytes += count;
}

bool read_file(const char* name, std::vector<uint8_t>& bytes) {
    FILE* file = fopen(name, "rb");
    if (file == nullptr) return false;
    uint8_t piece[65536];
    size_t got;
    while ((got = fread(piece, 1, sizeof piece, file)) > 0)
        bytes.insert(bytes.end(), piece, piece + got);
    const bool ok = ferror(file) == 0;
    fclose(file);
    return ok;
}

int usage() {
    fprintf(stderr, "usage: nuxengine d [--primer FILE] IN OUT\n");
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || strcmp(argv[1], "d") != 0) return usage();
    const char* primer_name = nullptr;
    int next = 2;
    if (next < argc && strcmp(argv[next], "--primer") == 0) {
        if (next + 1 >= argc) return usage();
        primer_name = argv[next + 1];
        next += 2;
    }
    if (argc - next != 2) return usage();
    const char* in_name = argv[next];
    const char* out_name = argv[next + 1];

    std::vector<uint8_t> stored;
    std::vector<uint8_t> primer;
    if (!read_file(in_name, stored)) {
        fprintf(stderr, "nuxengine: cannot read %s\n", in_name);
        return kExitFile;
    }
    if (primer_name != nullptr && !read_file(primer_name, primer)) {
        fprintf(stderr, "nuxengine: cannot read %s\n", primer_name);
        return kExitFile;
    }
    Output out;
    out.file = fopen(out_name, "wb");
    if (out.file == nullptr) {
        fprintf(stderr, "nuxengine: cannot create %s\n", out_name);
        return kExitFile;
    }

    lifecycle_startup();
    const auto start = std::chrono::steady_clock::now();
    const int code = FRAME_GUARD([&] {
        const uint32_t size = static_cast<uint32_t>(stored.size());
        const int opened = exen_decoder_open(stored.data(), size < kFirstPiece ? size : kFirstPiece,
                                             consume, &out);
        if (opened < 0) exen_open_fail(opened);
        if (!primer.empty())
            exen_decoder_primer(primer.data(), static_cast<uint32_t>(primer.size()));
        for (uint32_t at = 0; at < size; at += kFeedPiece) {
            const uint32_t left = size - at;
            exen_decoder_feed(stored.data() + at, left < kFeedPiece ? left : kFeedPiece);
        }
        exen_decoder_close(false);
    });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool closed = fclose(out.file) == 0;
    if (code != 0) {
        remove(out_name);
        error_report();  // reports the pending error and ends with its exit code
    }
    lifecycle_shutdown();

    fprintf(stderr, "input %zu bytes, output %llu bytes, %.1f MB/s\n", stored.size(),
            static_cast<unsigned long long>(out.bytes),
            seconds > 0 ? static_cast<double>(out.bytes) / 1e6 / seconds : 0.0);
    if (out.write_failed || !closed) {
        fprintf(stderr, "nuxengine: cannot write %s\n", out_name);
        remove(out_name);
        return kExitFile;
    }
    if (out.unexpected >= 0 || !out.ended) {
        if (out.unexpected >= 0) {
            fprintf(stderr, "nuxengine: unexpected event code 0x%04X\n", out.unexpected);
        } else {
            fprintf(stderr, "nuxengine: the stream has no END event\n");
        }
        remove(out_name);
        return kExitContent;
    }
    return 0;
}
