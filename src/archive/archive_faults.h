// Failures made on purpose while an archive is written, so that tests can
// show that the old archive survives each of them. The hook is asked at
// named points ("header", "sync", "copy", "compare", "rename", "break", and
// "free_space", which makes every disk look nearly full) and
// makes that step fail when it returns true. Nothing installs it in the
// program itself.
#pragma once

using ArchiveFaultHook = bool (*)(const char* point);
void archive_set_fault_hook(ArchiveFaultHook hook);
