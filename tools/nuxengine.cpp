// nuxengine: a developer tool over the compression engine.
//
//   nuxengine c [-m1|-m2|-m3|-m4|-mh] [--no-dict] [--primer FILE] [--budget KB] IN OUT
//   nuxengine d [--primer FILE] IN OUT
//
// c compresses IN into one framed engine stream in OUT: FILE's bytes (with
// --primer) as primer, then BEGIN, IN's bytes, END. The frame type is 0
// without a primer, 8 with one and 24 with an empty one; the expected size is
// IN's size; the memory budget is the configured one unless --budget sets it
// (in KB). -mh is the mode of the archive directory (no dictionary, no
// histories).
//
// d decodes one framed engine stream (signature and blocks) from IN and writes
// the data it carries (everything delivered before the END event) to OUT. With
// --primer, FILE's bytes are fed to the decoder first, as the previous version
// of a file is for version streams. Any event code other than END, a missing
// END, or damaged data ends the tool with a message and a non-zero exit code.
//
// Sizes and speed go to standard error.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/startup.h"
#include "engine/engine.h"
#include "engine/framing.h"
#include "memory/budget.h"
#include "runtime/errors.h"
#include "runtime/frame.h"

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

// An input file read piece by piece, so that neither direction holds a whole
// file in memory.
struct Input {
    FILE* file = nullptr;
    uint64_t size = 0;
    bool failed = false;
};

bool input_open(const char* name, Input* input) {
    input->file = fopen(name, "rb");
    if (input->file == nullptr) return false;
    if (fseek(input->file, 0, SEEK_END) != 0) return false;
    const long size = ftell(input->file);
    if (size < 0 || fseek(input->file, 0, SEEK_SET) != 0) return false;
    input->size = static_cast<uint64_t>(size);
    return true;
}

// Reads up to `capacity` bytes; 0 at the end (or after a read error).
uint32_t input_read(Input* input, uint8_t* buffer, uint32_t capacity) {
    const size_t got = fread(buffer, 1, capacity, input->file);
    if (got < capacity && ferror(input->file) != 0) input->failed = true;
    return static_cast<uint32_t>(got);
}

void input_close(Input* input) {
    if (input->file != nullptr) fclose(input->file);
    input->file = nullptr;
}

// Hands every remaining byte of `input` to `feed` in pieces.
template <typename Feed>
void input_feed_all(Input* input, Feed feed) {
    static uint8_t piece[kFeedPiece];
    for (uint32_t got; (got = input_read(input, piece, kFeedPiece)) > 0;) feed(piece, got);
}

// The output file with a 64 KB buffer (the default 4 KB one made a write
// call for every decoded run).
FILE* open_output(const char* name) {
    static char buffer[kFeedPiece];
    FILE* file = fopen(name, "wb");
    if (file != nullptr) setvbuf(file, buffer, _IOFBF, sizeof buffer);
    return file;
}

int usage() {
    fprintf(stderr,
            "usage: nuxengine c [-m1|-m2|-m3|-m4|-mh] [--no-dict] [--primer FILE] [--budget KB] "
            "IN OUT\n"
            "usage: nuxengine d [--primer FILE] IN OUT\n");
    return kExitUsage;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double megabytes_per_second(uint64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
}

// What the command line asks for.
struct Request {
    bool compress = false;
    int method = ENGINE_METHOD_NORMAL;
    bool no_dictionary = false;
    const char* primer = nullptr;
    long budget_kb = -1;
    const char* in = nullptr;
    const char* out = nullptr;
};

bool method_option(const char* text, int* method) {
    static const struct {
        const char* option;
        int method;
    } kMethods[] = {{"-m1", ENGINE_METHOD_FAST},
                    {"-m2", ENGINE_METHOD_NORMAL},
                    {"-m3", ENGINE_METHOD_BETTER},
                    {"-m4", ENGINE_METHOD_BEST},
                    {"-mh", ENGINE_METHOD_HEADER}};
    for (const auto& entry : kMethods) {
        if (strcmp(text, entry.option) == 0) {
            *method = entry.method;
            return true;
        }
    }
    return false;
}

bool parse_request(int argc, char** argv, Request* request) {
    if (argc < 2) return false;
    if (strcmp(argv[1], "c") == 0) {
        request->compress = true;
    } else if (strcmp(argv[1], "d") != 0) {
        return false;
    }
    int next = 2;
    for (; next < argc && argv[next][0] == '-' && argv[next][1] != 0; ++next) {
        const char* option = argv[next];
        const bool has_value = next + 1 < argc;
        if (strcmp(option, "--primer") == 0 && has_value) {
            request->primer = argv[++next];
        } else if (!request->compress) {
            return false;
        } else if (method_option(option, &request->method)) {
        } else if (strcmp(option, "--no-dict") == 0) {
            request->no_dictionary = true;
        } else if (strcmp(option, "--budget") == 0 && has_value) {
            char* end = nullptr;
            request->budget_kb = strtol(argv[++next], &end, 10);
            if (*end != 0 || request->budget_kb < 0) return false;
        } else {
            return false;
        }
    }
    if (argc - next != 2) return false;
    request->in = argv[next];
    request->out = argv[next + 1];
    return true;
}

void write_block(void* context, const uint8_t* bytes, uint32_t count, bool) {
    auto* out = static_cast<Output*>(context);
    if (fwrite(bytes, 1, count, out->file) != count) out->write_failed = true;
    out->bytes += count;
}

// Creates OUT and runs `body` between the engine's start-up and shut-down
// under an error frame; an error removes OUT and ends the tool with its exit
// code. Returns false when OUT cannot be created.
template <typename Body>
bool run_engine(const Request& request, Output* out, double* seconds, bool* closed, Body body) {
    out->file = open_output(request.out);
    if (out->file == nullptr) {
        fprintf(stderr, "nuxengine: cannot create %s\n", request.out);
        return false;
    }
    lifecycle_startup();
    const auto start = std::chrono::steady_clock::now();
    const int code = FRAME_GUARD(body);
    *seconds = seconds_since(start);
    *closed = fclose(out->file) == 0;
    if (code != 0) {
        remove(request.out);
        error_report();  // reports the pending error and ends with its exit code
    }
    lifecycle_shutdown();
    return true;
}

// kExitFile (OUT removed) when reading an input or writing OUT failed, else 0.
int file_result(const Request& request, const Input& input, const Input& primer, const Output& out,
                bool closed) {
    if (input.failed || primer.failed) {
        fprintf(stderr, "nuxengine: cannot read the input\n");
    } else if (out.write_failed || !closed) {
        fprintf(stderr, "nuxengine: cannot write %s\n", request.out);
    } else {
        return 0;
    }
    remove(request.out);
    return kExitFile;
}

int compress(const Request& request, Input* input, Input* primer) {
    Output out;
    double seconds = 0;
    bool closed = false;
    const auto expected =
        static_cast<uint32_t>(input->size < 0xFFFFFFFFu ? input->size : 0xFFFFFFFFu);
    const bool created = run_engine(request, &out, &seconds, &closed, [&] {
        if (request.budget_kb >= 0) budget_configure(request.budget_kb, -1);
        exen_frame_type_select(primer->file == nullptr ? FRAME_TYPE_DATA
                               : primer->size == 0     ? FRAME_TYPE_VERSION_NEW
                                                       : FRAME_TYPE_VERSION);
        const int opened =
            exen_encoder_open(request.no_dictionary, request.method, expected, write_block, &out);
        if (opened < 0) exen_open_fail(opened);
        if (primer->file != nullptr)
            input_feed_all(primer, [](const uint8_t* p, uint32_t n) { exen_encoder_feed(p, n); });
        exen_encoder_event(EVENT_BEGIN);
        input_feed_all(input, [](const uint8_t* p, uint32_t n) { exen_encoder_feed(p, n); });
        exen_encoder_event(EVENT_END);
        exen_encoder_close();
    });
    if (!created) return kExitFile;
    fprintf(
        stderr, "input %llu bytes, output %llu bytes (%.2f%%), %.1f MB/s\n",
        static_cast<unsigned long long>(input->size), static_cast<unsigned long long>(out.bytes),
        input->size > 0 ? 100.0 * static_cast<double>(out.bytes) / static_cast<double>(input->size)
                        : 0.0,
        megabytes_per_second(input->size, seconds));
    return file_result(request, *input, *primer, out, closed);
}

int decompress(const Request& request, Input* input, Input* primer) {
    Output out;
    double seconds = 0;
    bool closed = false;
    const bool created = run_engine(request, &out, &seconds, &closed, [&] {
        static uint8_t first[kFirstPiece];
        const uint32_t length = input_read(input, first, kFirstPiece);
        const int opened = exen_decoder_open(first, length, consume, &out);
        if (opened < 0) exen_open_fail(opened);
        if (primer->file != nullptr)
            input_feed_all(primer, [](const uint8_t* p, uint32_t n) { exen_decoder_primer(p, n); });
        exen_decoder_feed(first, length);
        input_feed_all(input, [](const uint8_t* p, uint32_t n) { exen_decoder_feed(p, n); });
        exen_decoder_close(false);
    });
    if (!created) return kExitFile;
    fprintf(stderr, "input %llu bytes, output %llu bytes, %.1f MB/s\n",
            static_cast<unsigned long long>(input->size),
            static_cast<unsigned long long>(out.bytes), megabytes_per_second(out.bytes, seconds));
    const int result = file_result(request, *input, *primer, out, closed);
    if (result != 0) return result;
    if (out.unexpected >= 0 || !out.ended) {
        if (out.unexpected >= 0) {
            fprintf(stderr, "nuxengine: unexpected event code 0x%04X\n", out.unexpected);
        } else {
            fprintf(stderr, "nuxengine: the stream has no END event\n");
        }
        remove(request.out);
        return kExitContent;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Request request;
    if (!parse_request(argc, argv, &request)) return usage();
    Input input;
    Input primer;
    if (!input_open(request.in, &input)) {
        fprintf(stderr, "nuxengine: cannot read %s\n", request.in);
        return kExitFile;
    }
    if (request.primer != nullptr && !input_open(request.primer, &primer)) {
        fprintf(stderr, "nuxengine: cannot read %s\n", request.primer);
        input_close(&input);
        return kExitFile;
    }
    const int result = request.compress ? compress(request, &input, &primer)
                                        : decompress(request, &input, &primer);
    input_close(&input);
    input_close(&primer);
    return result;
}
