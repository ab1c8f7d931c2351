// The chapter listing lc.
#pragma once

// Opens the archive of the command line read-only and lists its chapters.
void chapter_list_run();
