// The check of the sl command over a scan result: directories and files are
// counted, and a file that cannot be opened is reported and listed.
#include "select/locked_scan.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../ui/output_capture.h"
#include "patterns_fixture.h"
#include "run_program.h"
#include "select/scan.h"

namespace {

using LockedScanTest = SelectionTest;

// The file is scanned, then removed before the check, so the check cannot
// open it whatever the process's privileges.
TEST_F(LockedScanTest, FileThatCannotBeOpenedIsReportedCountedAndListed) {
    TempDir dir;
    dir.write("kept.txt", "k");
    dir.write("gone.txt", "g");
    std::filesystem::create_directory(dir.file("sub"));
    dir.write("sub/inner.txt", "i");
    dir.write("list.txt", "");

    Scan* scan = scan_open(true, SCAN_PATH_NONE, false);
    scan_add(scan, (dir.path() + "/*").c_str(), SCAN_INCLUDE);
    scan_add(scan, "list.txt", SCAN_EXCLUDE);
    const dbnode result = scan_run(scan);
    scan_close(scan);
    ASSERT_NE(result, 0);
    ASSERT_EQ(unlink(dir.file("gone.txt").c_str()), 0);

    OutputCapture capture(OutputCapture::pipe_output);
    const LockedTotals totals = scanlock_check(result, dir.file("list.txt").c_str());
    EXPECT_EQ(totals.directories, 1);
    EXPECT_EQ(totals.files, 3);
    EXPECT_EQ(totals.failed, 1);
    EXPECT_EQ(capture.take(), "Failed to open  " + dir.file("gone.txt") + "\n");
    EXPECT_EQ(dir.read("list.txt"), dir.file("gone.txt") + "\r\n");

    // Without a list file the failure is only reported.
    const LockedTotals again = scanlock_check(result, nullptr);
    EXPECT_EQ(again.failed, 1);
    EXPECT_EQ(capture.take(), "Failed to open  " + dir.file("gone.txt") + "\n");
    EXPECT_EQ(dir.read("list.txt"), dir.file("gone.txt") + "\r\n");
    db_delete(result);
}

}  // namespace
