// lc: the chapters of an archive with their dates, locks and comments.
#include "commands/chapter_list.h"

#include "archive/archive.h"
#include "archive/catalogue.h"
#include "archive/chapters.h"
#include "cli/command_line.h"
#include "runtime/errors.h"

namespace {

constexpr int kMsgNoArchive = 1050;

}  // namespace

void chapter_list_run() {
    const char* name = cmdln_archive();
    if (name == nullptr) {
        error_set(0, -1, kMsgNoArchive);
        frame_raise(UNWIND_ERROR);
    }
    Archive archive;
    archive_open(name, nullptr, ARCHIVE_MUST_EXIST, &archive);
    archive_require_version(catalogue_archive_info(archive.catalogue).version_list);
    chapter_list(archive.catalogue);
    archive_close(&archive);
}
