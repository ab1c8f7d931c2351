// Leaves temporary and plain files open in the directory given and ends as
// asked, so that tests can see which files survive the end of the program.
//   strm_temp_exit normal|error|internal DIR
// Creates DIR/nuxtemp.$00 (temporary, closed by its owner), DIR/nuxtemp.$01
// (temporary, left open) and DIR/plain.txt (left open), then ends normally,
// with a fatal error (exit code 7) or with an internal error.
#include <cstring>
#include <string>

#include "app/startup.h"
#include "memory/heap.h"
#include "runtime/errors.h"
#include "stream/file_stream.h"
#include "stream/stream.h"
#include "stream/temp_file.h"

namespace {

const char* g_mode = "";
std::string g_prefix;

void write_text(Stream* stream, const char* text) {
    strm_write(stream, text, static_cast<int32_t>(strlen(text)), 0);
}

void command(int, char**) {
    Stream* closed = nullptr;
    bmem_table_free(file_create_temp(&closed, g_prefix.c_str(), FILE_NUMBERED | FILE_FATAL));
    write_text(closed, "closed by its owner");
    strm_close(closed, 0);

    Stream* open_temp = nullptr;
    bmem_table_free(file_create_temp(&open_temp, g_prefix.c_str(), FILE_NUMBERED | FILE_FATAL));
    write_text(open_temp, "still open");

    Stream* plain = nullptr;
    file_open(&plain, (g_prefix + "plain.txt").c_str(), FILE_CREATE | FILE_FATAL);
    write_text(plain, "left open");

    if (!strcmp(g_mode, "error")) {
        error_set(0, 7, 1000, "x");
        frame_raise(UNWIND_ERROR);
    }
    if (!strcmp(g_mode, "internal")) NUX_INTERNAL();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    g_mode = argv[1];
    g_prefix = std::string(argv[2]) + "/";
    return nux_run(command, argc, argv);
}
