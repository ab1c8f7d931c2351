// The packer plug-in interface as the file manager calls it on Linux x86_64: records, result
// codes, capability bits and callback types. Every function and callback uses the C calling
// convention; the host's records are packed (no padding).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlit {

// Results
constexpr int kSuccess = 0;
constexpr int kNoMemory = 11;
constexpr int kBadArchive = 13;
constexpr int kUnknownFormat = 14;
constexpr int kWriteError = 19;
constexpr int kNotSupported = 24;

// Capability bits
constexpr int kCapsNew = 1;
constexpr int kCapsModify = 2;
constexpr int kCapsMultiple = 4;
constexpr int kCapsOptions = 16;
constexpr int kCapsHide = 256;
constexpr int kPackerCaps = kCapsNew | kCapsModify | kCapsMultiple | kCapsOptions | kCapsHide;

// Host dialog service messages
constexpr intptr_t kDmGetCheck = 16;
constexpr intptr_t kDmSetCheck = 17;
constexpr intptr_t kDnClick = 0x1001;
constexpr intptr_t kDnInitDialog = 0x1005;

}  // namespace vorlit

extern "C" {

typedef int (*ChangeVolProc)(char* arc_name, int mode);
typedef int (*ProcessDataProc)(char* file_name, int size);

// Event handler of a host dialog and the host's control-message function share one shape.
typedef intptr_t (*DlgProc)(uintptr_t dlg, char* item, intptr_t msg, intptr_t w_param,
                            intptr_t l_param);

#pragma pack(push, 1)
struct OpenArchiveData {
    char* ArcName;
    int32_t OpenMode;
    int32_t OpenResult;
    char* CmtBuf;
    int32_t CmtBufSize;
    int32_t CmtSize;
    int32_t CmtState;
};

struct HeaderData {
    char ArcName[260];
    char FileName[260];
    int32_t Flags;
    int32_t PackSize;
    int32_t UnpSize;
    int32_t HostOS;
    int32_t FileCRC;
    int32_t FileTime;
    int32_t UnpVer;
    int32_t Method;
    int32_t FileAttr;
    char* CmtBuf;
    int32_t CmtBufSize;
    int32_t CmtSize;
    int32_t CmtState;
};

// Handed over once after loading; it holds the host's dialog service.
struct ExtStartupInfo {
    uint32_t StructSize;
    char PluginDir[16384];
    char PluginConfDir[16384];
    void* InputBox;
    void* MessageBox;
    int32_t (*DialogBoxLFM)(const void* form_text, uint32_t size, DlgProc proc);
    void* DialogBoxLRS;
    void* DialogBoxLFMFile;
    DlgProc SendDlgMsg;
    unsigned char Reserved[4096 * sizeof(void*)];
};
#pragma pack(pop)

}  // extern "C"

static_assert(sizeof(OpenArchiveData) == 36 && offsetof(OpenArchiveData, OpenResult) == 12);
static_assert(sizeof(HeaderData) == 576 && offsetof(HeaderData, CmtBuf) == 556);
static_assert(sizeof(ExtStartupInfo) == 65588 && offsetof(ExtStartupInfo, DialogBoxLFM) == 32788 &&
              offsetof(ExtStartupInfo, SendDlgMsg) == 32812);
