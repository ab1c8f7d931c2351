// The functions the file manager looks up by name in Vorlit.wcx.
#include <atomic>

#include "legacy_system.h"
#include "options_dialog.h"
#include "pack.h"
#include "wcx_interface.h"

#define VORLIT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Kept as the interface asks; packing reports no progress.
std::atomic<ProcessDataProc> g_process_data{nullptr};
}  // namespace

// Nothing can be opened, listed or extracted with this packer.
VORLIT_EXPORT uintptr_t OpenArchive(OpenArchiveData* data) {
    data->OpenResult = vorlit::kUnknownFormat;
    return 0;
}

VORLIT_EXPORT int ReadHeader(uintptr_t, HeaderData*) {
    return vorlit::kBadArchive;
}

VORLIT_EXPORT int ProcessFile(uintptr_t, int, char*, char*) {
    return vorlit::kBadArchive;
}

VORLIT_EXPORT int CloseArchive(uintptr_t) {
    return vorlit::kSuccess;
}

VORLIT_EXPORT int PackFiles(char* packed_file, char* /*sub_path*/, char* src_path, char* add_list,
                            int /*flags*/) {
    try {
        return vorlit::pack_files(packed_file, src_path, add_list, vorlit::host_system());
    } catch (...) {  // only memory can run out; nothing may escape into the host
        return vorlit::kNoMemory;
    }
}

VORLIT_EXPORT int DeleteFiles(char*, char*) {
    return vorlit::kNotSupported;
}

VORLIT_EXPORT int GetPackerCaps() {
    return vorlit::kPackerCaps;
}

VORLIT_EXPORT void ConfigurePacker(uintptr_t /*parent*/, uintptr_t /*dll_instance*/) {
    try {
        vorlit::configure_packer();
    } catch (...) {
    }
}

VORLIT_EXPORT void SetChangeVolProc(uintptr_t, ChangeVolProc) {}

VORLIT_EXPORT void SetProcessDataProc(uintptr_t, ProcessDataProc proc) {
    g_process_data = proc;
}

// The host hands over its dialog service after loading and takes it back before unloading.
VORLIT_EXPORT void ExtensionInitialize(ExtStartupInfo* info) {
    vorlit::dialogs_attach(info);
}

VORLIT_EXPORT void ExtensionFinalize(void*) {
    vorlit::dialogs_detach();
}
