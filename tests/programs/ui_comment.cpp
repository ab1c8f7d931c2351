// Comments inside a whole program run, on a catalogue made here with the
// archive comment "old comment". The first argument names what to do; the
// others are read as the program's command line (command word, archive name,
// switches such as -z).
//   archive   shows the header notice, applies -z, and prints the comment
//             that results as "=> [comment]" or "=> none"
//   extract   writes the archive comment to the file named by -z
#include <cstring>

#include "app/startup.h"
#include "cli/command_line.h"
#include "memory/record_db_ext.h"
#include "runtime/console.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "ui/comment.h"

namespace {

dbnode make_catalogue(dbnode* info) {
    const dbnode archive = dbex_new_temp(0);
    db_add(archive, 0, "AIN", 4, info);
    uint8_t record[66] = {};
    const uint8_t created[7] = {0xD0, 0x07, 1, 2, 3, 4, 5};  // 2000-01-02 03:04:05
    memcpy(record, created, sizeof created);
    memcpy(record + 11, created, sizeof created);
    record[30] = 0x04;  // recovery records
    db_set_attr(*info, 0, record, sizeof record);
    const char comment[] = "old comment";
    db_set_attr(*info, kCommentAttr, comment, sizeof comment - 1);
    return archive;
}

void command(int argc, char** argv) {
    if (argc < 2) return;
    cmdline_read(argc - 1, argv + 1);
    ScopeGuard scope;
    dbnode info = 0;
    const dbnode archive = make_catalogue(&info);
    if (strcmp(argv[1], "archive") == 0) {
        archive_notice(archive);
        comment_archive(archive);
        const char* comment = dbex_attr_string(info, kCommentAttr);
        out_text(comment != nullptr ? text_format("=> [%s]\n", comment) : "=> none\n");
    } else if (strcmp(argv[1], "extract") == 0) {
        comment_to_file(archive);
    }
    db_delete(archive);
}

}  // namespace

int main(int argc, char** argv) {
    return nux_run(command, argc, argv);
}
