// Loads Vorlit.wcx with dlopen and calls it the way the file manager does: functions found by
// name, records laid out as the host lays them out, packing on a worker thread after the two
// callbacks were set.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "plugin_test_support.h"

using namespace vorlit_test;

namespace {

#pragma pack(push, 1)
struct HostOpenArchiveData {  // 36 bytes
    char* ArcName;
    int32_t OpenMode;
    int32_t OpenResult;
    char* CmtBuf;
    int32_t CmtBufSize;
    int32_t CmtSize;
    int32_t CmtState;
};
// Two 260-byte names, nine 32-bit numbers (36 bytes), a pointer and three more numbers make 520 +
// 36 + 8 + 12 = 576.
struct HostHeaderData {  // 576 bytes
    char ArcName[260];
    char FileName[260];
    int32_t Flags, PackSize, UnpSize, HostOS, FileCRC, FileTime, UnpVer, Method, FileAttr;
    char* CmtBuf;
    int32_t CmtBufSize, CmtSize, CmtState;
};
typedef intptr_t (*HostDlgProc)(uintptr_t, char*, intptr_t, intptr_t, intptr_t);
// 4 + 2 * 16384 = 32772 bytes come before the first pointer, so without packing that pointer would
// move to 32776. Six pointers add 48 and the reserved block 32768, which gives 65588.
struct HostStartupInfo {  // 65588 bytes
    uint32_t StructSize;
    char PluginDir[16384];
    char PluginConfDir[16384];
    void *InputBox, *MessageBox;
    int32_t (*DialogBoxLFM)(const void*, uint32_t, HostDlgProc);
    void *DialogBoxLRS, *DialogBoxLFMFile;
    HostDlgProc SendDlgMsg;
    unsigned char Reserved[4096 * sizeof(void*)];
};
#pragma pack(pop)
// These sizes hold only with 8-byte pointers; a 32-bit build stops here instead of passing
// misplaced fields to the plug-in.
static_assert(sizeof(HostOpenArchiveData) == 36 && sizeof(HostHeaderData) == 576 &&
              sizeof(HostStartupInfo) == 65588);

typedef int (*CallbackFn)(char*, int);

// The plug-in, loaded once per test program as the host loads it.
struct Plugin {
    void* handle = nullptr;
    // Tests assert handle before they use these pointers, because a failed load leaves the
    // constructor before the first lookup.
    uintptr_t (*OpenArchive)(HostOpenArchiveData*);
    int (*ReadHeader)(uintptr_t, HostHeaderData*);
    int (*ProcessFile)(uintptr_t, int, char*, char*);
    int (*CloseArchive)(uintptr_t);
    int (*PackFiles)(char*, char*, char*, char*, int);
    int (*DeleteFiles)(char*, char*);
    int (*GetPackerCaps)();
    void (*ConfigurePacker)(uintptr_t, uintptr_t);
    void (*SetChangeVolProc)(uintptr_t, CallbackFn);
    void (*SetProcessDataProc)(uintptr_t, CallbackFn);
    void (*ExtensionInitialize)(HostStartupInfo*);
    void (*ExtensionFinalize)(void*);

    // F is deduced from the member, so the signature comes from the declaration above. dlsym
    // matches the name alone, and a wrong signature there would go unnoticed until the call. A
    // missing name leaves a null pointer and a recorded failure, and the remaining lookups still
    // run.
    template <typename F>
    void find(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        if (!f) ADD_FAILURE() << "missing export " << name;
    }

    Plugin() {
        handle = dlopen(VORLIT_WCX_PATH, RTLD_LAZY);
        if (!handle) {
            ADD_FAILURE() << dlerror();
            return;
        }
        find(OpenArchive, "OpenArchive");
        find(ReadHeader, "ReadHeader");
        find(ProcessFile, "ProcessFile");
        find(CloseArchive, "CloseArchive");
        find(PackFiles, "PackFiles");
        find(DeleteFiles, "DeleteFiles");
        find(GetPackerCaps, "GetPackerCaps");
        find(ConfigurePacker, "ConfigurePacker");
        find(SetChangeVolProc, "SetChangeVolProc");
        find(SetProcessDataProc, "SetProcessDataProc");
        find(ExtensionInitialize, "ExtensionInitialize");
        find(ExtensionFinalize, "ExtensionFinalize");
    }
};

// The local static loads the library on the first call and hands the same instance to later
// callers, so settings made through one call, such as the callbacks, stay in force for the
// following tests.
Plugin& plugin() {
    static Plugin p;
    return p;
}

// host_pack resets this before it starts the worker and reads it after the join, so a plain int is
// enough for calls made on the worker.
int g_callback_calls = 0;
int counting_callback(char*, int) {
    ++g_callback_calls;
    return 1;
}

// Packs like the host: a worker thread sets both callbacks, then calls PackFiles with no sub
// path and flags 2. The packed-file text must come back unchanged.
int host_pack(const std::string& packed_file, const std::string& src_dir,
              const std::vector<std::string>& names) {
    // PackFiles takes non-const char pointers, so it gets copies. Keeping packed_file apart from
    // the copy is what lets the comparison after the call detect a changed text.
    std::string packed = packed_file, src = src_dir, list = add_list(names);
    int rc = -1;
    g_callback_calls = 0;
    std::thread worker([&] {
        // Both callbacks are set with an all-ones handle, since no archive was opened that could
        // supply one.
        plugin().SetProcessDataProc(static_cast<uintptr_t>(-1), counting_callback);
        plugin().SetChangeVolProc(static_cast<uintptr_t>(-1), counting_callback);
        rc = plugin().PackFiles(packed.data(), nullptr, src.data(), list.data(), 2);
    });
    // The join has to come before rc, packed and the counter are read; until then the worker may
    // still be writing them.
    worker.join();
    EXPECT_EQ(packed, packed_file) << "the host's text was changed";
    // Packing is expected to finish without calling either callback, even though both were set.
    EXPECT_EQ(g_callback_calls, 0);
    return rc;
}

// Kept in alphabetical order, because the test sorts the names it finds and compares the two lists
// element by element. A new export must be inserted at its sorted place.
const std::vector<std::string> kExports = {
    "CloseArchive",        "ConfigurePacker", "DeleteFiles",      "ExtensionFinalize",
    "ExtensionInitialize", "GetPackerCaps",   "OpenArchive",      "PackFiles",
    "ProcessFile",         "ReadHeader",      "SetChangeVolProc", "SetProcessDataProc"};

TEST(VorlitExports, OnlyTheInterfaceFunctionsAreVisible) {
    ASSERT_NE(plugin().handle, nullptr);
    FILE* nm = popen("nm -D --defined-only " VORLIT_WCX_PATH, "r");
    ASSERT_NE(nm, nullptr);
    std::vector<std::string> functions;
    char line[512];
    // Matches global code symbols only: a line such as "0000000000001130 T PackFiles" yields
    // PackFiles, while data and weak symbols carry another letter and are passed over.
    std::regex text_symbol("^[0-9a-f]+ T (\\S+)\n?$");
    while (fgets(line, sizeof line, nm)) {
        std::cmatch m;
        if (std::regex_match(line, m, text_symbol)) functions.push_back(m[1]);
    }
    // Checked before the comparison, so a failing nm shows up as such and not as a list of missing
    // exports.
    ASSERT_EQ(pclose(nm), 0);
    std::sort(functions.begin(), functions.end());
    EXPECT_EQ(functions, kExports);
}

TEST(VorlitExports, ReadingFunctionsRefuseAndLeaveRecordsAlone) {
    Plugin& p = plugin();
    ASSERT_NE(p.handle, nullptr);

    // The host zero-fills the record and sets the name and mode; only the result may change.
    unsigned char open_rec[sizeof(HostOpenArchiveData)];
    // A nonzero pattern makes a stray write visible, including a write of zeros, which a
    // zero-filled record would hide.
    std::memset(open_rec, 0xA5, sizeof open_rec);
    char name[] = "/tmp/x.vorlit";
    HostOpenArchiveData* od = reinterpret_cast<HostOpenArchiveData*>(open_rec);
    od->ArcName = name;
    od->OpenMode = 0;
    unsigned char expected[sizeof open_rec];
    std::memcpy(expected, open_rec, sizeof open_rec);
    int32_t unknown_format = 14;
    // Offset 12 is OpenResult: 8 bytes of ArcName plus 4 of OpenMode. The full comparison below
    // then allows this one field to change and no other byte.
    std::memcpy(expected + 12, &unknown_format, 4);
    EXPECT_EQ(p.OpenArchive(od), 0u);
    EXPECT_EQ(std::memcmp(open_rec, expected, sizeof open_rec), 0);

    HostHeaderData header;
    std::memset(&header, 0x5A, sizeof header);
    HostHeaderData before = header;
    // The handle 1 never came from OpenArchive, which returned 0. The call must answer 13 and
    // leave the caller's record as it was.
    EXPECT_EQ(p.ReadHeader(1, &header), 13);
    EXPECT_EQ(std::memcmp(&header, &before, sizeof header), 0);

    char dest[] = "x";
    EXPECT_EQ(p.ProcessFile(1, 2, nullptr, dest), 13);
    EXPECT_EQ(p.CloseArchive(1), 0);
    // The literal's own terminator follows the written one, so the array holds 'a' and two NULs:
    // one name, then the end of the list.
    char list[] = "a\0";
    EXPECT_EQ(p.DeleteFiles(name, list), 24);
    EXPECT_EQ(p.GetPackerCaps(), 279);
}

// Each test gets a fresh source tree with files and nested directories, an empty target directory,
// and both options off. Tests that need an option call options() before they pack, as the settings
// are read from the store.
class VorlitPack : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(plugin().handle, nullptr);
        src = tmp / "src/";
        dst = tmp / "dst";
        make_dir(src);
        make_dir(dst);
        make_dir(src + "alpha");
        // make_dir creates a single level, so parents have to be made before their children.
        make_dir(src + "alpha/beta");
        make_dir(src + "alpha/beta/gamma");
        make_dir(src + "delta");
        write_file(src + "top.txt", "t");
        write_file(src + "alpha/a.txt", "a");
        write_file(src + "alpha/beta/b.txt", "b");
        // The literal is split before the d because a hex escape takes in all hex digits that
        // follow: written together, \xb6d would be read as one escape and not as a byte and a
        // letter.
        write_file(src +
                       "delta/\xc3\xbcn\xc3\xaf c\xc3\xb6"
                       "d\xc3\xa9.txt",
                   "u");
        options(0, 0);
    }

    // The digit is appended to seven zeros to form the eight digits of a dword, so 1 becomes
    // 00000001. Pass single digits only. The store is rewritten as a whole, so other values in it
    // are lost.
    void options(int date, int attr) {
        write_store(tmp, {"\"PreserveDate\"=dword:0000000" + std::to_string(date),
                          "\"PreserveAttr\"=dword:0000000" + std::to_string(attr)});
    }

    // The packed file's directory is where the tree is recreated; src.vorlit itself is never
    // expected to appear there.
    int pack(const std::vector<std::string>& names) {
        return host_pack(dst + "/src.vorlit", src, names);
    }

    TempDir tmp;
    std::string src, dst;
    // The selection "top.txt alpha delta" as the host expands it.
    const std::vector<std::string> all = {"top.txt",
                                          "alpha/",
                                          "alpha/a.txt",
                                          "alpha/beta/",
                                          "alpha/beta/b.txt",
                                          "alpha/beta/gamma/",
                                          "delta/",
                                          "delta/\xc3\xbcn\xc3\xaf c\xc3\xb6"
                                          "d\xc3\xa9.txt"};
};

TEST_F(VorlitPack, RecreatesDirectoriesOnly) {
    EXPECT_EQ(pack(all), 0);
    // The list also names three files, yet neither they nor src.vorlit may show up in the target.
    // The empty gamma directory must.
    EXPECT_EQ(tree_of(dst),
              (std::vector<std::string>{"alpha/", "alpha/beta/", "alpha/beta/gamma/", "delta/"}));
}

TEST_F(VorlitPack, FilesOnlyOrEmptyListCreateNothing) {
    // A file entry does not bring its parent along: alpha/a.txt on its own must not create alpha.
    // The empty selection below becomes a list of a single NUL.
    EXPECT_EQ(pack({"top.txt", "alpha/a.txt"}), 0);
    EXPECT_EQ(pack({}), 0);
    EXPECT_TRUE(tree_of(dst).empty());
}

TEST_F(VorlitPack, ListEndsAtFirstEmptyName) {
    // The length is given because the text contains NULs: 6 letters and 2 NULs twice make 16
    // bytes. The second NUL after alpha/ is an empty name, so delta/ must not be reached.
    std::string list = std::string("alpha/\0\0delta/\0\0", 16);
    std::string packed = dst + "/src.vorlit";
    EXPECT_EQ(plugin().PackFiles(packed.data(), nullptr, src.data(), list.data(), 2), 0);
    EXPECT_EQ(tree_of(dst), std::vector<std::string>{"alpha/"});
}

// Every open of a source directory, seen from outside through inotify.
class OpenWatch {
  public:
    // Build the watch after the fixture has finished with the directories and before packing,
    // since it reports only what happens from then on. The non-blocking descriptor lets the count
    // stop when the queue is empty instead of waiting.
    explicit OpenWatch(const std::vector<std::string>& dirs) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const std::string& d : dirs) inotify_add_watch(fd_, d.c_str(), IN_OPEN | IN_ONLYDIR);
    }
    ~OpenWatch() { close(fd_); }
    // Drains the queued events, so a second call counts only newer ones. Events wait in the
    // kernel, which is why the count can be taken after packing has returned.
    int opens_of_watched_dirs() {
        int n = 0;
        alignas(inotify_event) char buf[8192];
        ssize_t len;
        while ((len = read(fd_, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + len;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                // Opening alpha/beta is reported twice: by the watch on beta without a name, and
                // by the watch on alpha with the name "beta". Counting events without a name gives
                // one per open.
                if ((e->mask & IN_OPEN) && e->len == 0) ++n;  // the watched directory itself
                // Records vary in size: a fixed header, then len bytes of name including padding.
                p += sizeof(inotify_event) + e->len;
            }
        }
        return n;
    }

  private:
    int fd_;
};

TEST_F(VorlitPack, SourceDirectoriesAreOpenedOnlyWhenAnOptionIsOn) {
    const std::vector<std::string> dirs = {src + "alpha", src + "alpha/beta",
                                           src + "alpha/beta/gamma", src + "delta"};
    struct {
        // With either option on, the four listed directories are opened once each, hence 4; with
        // both off, none may be touched.
        int date, attr, opens;
    } cases[] = {{0, 0, 0}, {1, 0, 4}, {0, 1, 4}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "date " << c.date << " attr " << c.attr);
        options(c.date, c.attr);
        OpenWatch watch(dirs);
        EXPECT_EQ(pack(all), 0);
        EXPECT_EQ(watch.opens_of_watched_dirs(), c.opens);
    }
}

TEST_F(VorlitPack, OptionsCopyTimesAndReadOnly) {
    // alpha: read-only with old times; delta: writable, its copy already exists read-only.
    const timespec a_atime{1000000000, 123456789}, a_mtime{1100000000, 987654321};
    // The nanosecond parts are nonzero so that a copy cut to whole seconds fails the comparison.
    const timespec d_atime{1200000000, 5}, d_mtime{1300000000, 7};
    // umask can be read only by setting it, so a first call fetches the value and a second puts it
    // back.
    const mode_t mask = umask(022);
    umask(mask);
    const mode_t new_dir_mode = 0777 & ~mask;
    struct {
        int date, attr;
    } cases[] = {{1, 0}, {0, 1}, {1, 1}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "date " << c.date << " attr " << c.attr);
        for (const char* d : {"/alpha", "/delta"}) {
            // Clears what the previous round left. In the first round neither directory exists and
            // both calls fail, which is why their results are ignored.
            chmod((dst + d).c_str(), 0755);
            rmdir((dst + d).c_str());
        }
        // The existing copy starts without the owner write bit, so the test shows that the
        // attribute option also gives the bit back, not just takes it away.
        make_dir(dst + "/delta", 0555);
        chmod((src + "alpha").c_str(), 0555);
        set_times(src + "alpha", a_atime, a_mtime);
        set_times(src + "delta", d_atime, d_mtime);
        options(c.date, c.attr);

        EXPECT_EQ(pack({"alpha/", "delta/"}), 0);
        struct stat a = stat_of(dst + "/alpha"), d = stat_of(dst + "/delta");
        // Compared with the option itself, so each check works both ways: the times must match
        // when the date option is on and must differ when it is off.
        EXPECT_EQ(a.st_mtim.tv_sec == a_mtime.tv_sec && a.st_mtim.tv_nsec == a_mtime.tv_nsec,
                  c.date == 1);
        EXPECT_EQ(a.st_atim.tv_sec == a_atime.tv_sec && a.st_atim.tv_nsec == a_atime.tv_nsec,
                  c.date == 1);
        EXPECT_EQ(d.st_mtim.tv_sec == d_mtime.tv_sec && d.st_mtim.tv_nsec == d_mtime.tv_nsec,
                  c.date == 1);
        EXPECT_EQ((a.st_mode & S_IWUSR) == 0, c.attr == 1) << "read-only source";
        EXPECT_EQ((d.st_mode & S_IWUSR) != 0, c.attr == 1) << "writable source";
        // 0577 is 0777 without the owner write bit 0200. The other bits must be those of an
        // ordinary new directory: with a umask of 022 that is 0755, even though the source has
        // 0555.
        EXPECT_EQ(a.st_mode & 0577, new_dir_mode & 0577) << "only the owner write bit is copied";
        chmod((src + "alpha").c_str(), 0755);
    }
}

TEST_F(VorlitPack, MissingSourceDirectoryIsStillCreated) {
    options(1, 1);
    const time_t before = time(nullptr);
    EXPECT_EQ(pack({"ghost/", "alpha/"}), 0);
    EXPECT_EQ(tree_of(dst), (std::vector<std::string>{"alpha/", "ghost/"}));
    // With no source to copy from, ghost must keep the time of its own creation, even with both
    // options on.
    EXPECT_GE(stat_of(dst + "/ghost").st_mtime, before);
}

TEST_F(VorlitPack, UnusableTargetReturnsWriteError) {
    write_file(tmp / "plain", "x");
    options(1, 1);
    // Three ways to have no usable directory: the parent is missing, the parent is a plain file,
    // and the path has no directory part.
    for (const std::string& target :
         {tmp / "nowhere/src.vorlit", tmp / "plain/src.vorlit", std::string("src.vorlit")}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(host_pack(target, src, all), 19);
    }
}

TEST_F(VorlitPack, TargetWithoutSearchPermissionReturnsWriteError) {
    ASSERT_EQ(chmod(dst.c_str(), 0600), 0);  // readable and writable, but cannot be entered
    if (geteuid() != 0) {
        EXPECT_EQ(pack(all), 19);
    } else {
        // Root enters every directory: pack as an ordinary user in a child process.
        const uid_t nobody = 65534;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The order matters: ownership changes need root, and the group must be changed while
            // the process still has the right to do so. The temporary directory is handed over
            // too, since mkdtemp makes it accessible to its owner alone. Exit code 100 keeps a
            // failed setup apart from the expected 19.
            if (chown(tmp.path().c_str(), nobody, nobody) != 0 ||
                chown(dst.c_str(), nobody, nobody) != 0 || setgid(nobody) != 0 ||
                setuid(nobody) != 0)
                _exit(100);
            std::string packed = dst + "/src.vorlit", list = add_list(all);
            // _exit skips destructors, so the child does not remove the temporary directory that
            // the parent still uses.
            _exit(plugin().PackFiles(packed.data(), nullptr, src.data(), list.data(), 2));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 19);
    }
    // Search permission must be back before the listing: tree_of skips entries it cannot stat, so
    // it would report an empty directory whatever was in it.
    chmod(dst.c_str(), 0755);
    EXPECT_TRUE(tree_of(dst).empty());
}

TEST_F(VorlitPack, NamesLeavingTheTargetAreRefused) {
    // The target sits one level down so that an escaping name lands inside the temporary
    // directory, where the second listing would reveal it: ../escape1/ would become escape1/
    // beside inner/.
    make_dir(tmp / "inner");
    dst = tmp / "inner";
    EXPECT_EQ(pack({"alpha/", "../escape1/", "alpha/../../escape2/", "..", "../",
                    tmp.path() + "/abs/", "ok/", "ok/..x/", "ok/./y/"}),
              0);
    // Refused names do not stop the others or change the result 0. A name that merely begins with
    // two dots, ..x, is ordinary, and a single dot is dropped, so ok/./y/ gives ok/y/.
    EXPECT_EQ(tree_of(dst), (std::vector<std::string>{"alpha/", "ok/", "ok/..x/", "ok/y/"}));
    EXPECT_EQ(tree_of(tmp.path()),
              (std::vector<std::string>{
                  "config/", "config/Quillon/", "config/Quillon/wcx_Vorlit.reg", "dst/", "inner/",
                  "inner/alpha/", "inner/ok/", "inner/ok/..x/", "inner/ok/y/", "src/", "src/alpha/",
                  "src/alpha/a.txt", "src/alpha/beta/", "src/alpha/beta/b.txt",
                  "src/alpha/beta/gamma/", "src/delta/",
                  "src/delta/\xc3\xbcn\xc3\xaf c\xc3\xb6"
                  "d\xc3\xa9.txt",
                  "src/top.txt"}));
}

TEST_F(VorlitPack, NamesTooLongForAPathAreRefused) {
    // A target deep enough that the longest names only fit relative to it.
    const std::string c200(200, 'c');
    std::string deep = tmp.path();
    for (char ch : {'d', 'e'}) {
        deep += "/" + std::string(250, ch);
        make_dir(deep);
    }
    dst = deep;
    std::vector<std::string> names;
    std::string name;
    // name grows by 201 characters per round and the list stores a copy each time, so every entry
    // is the parent of the next.
    for (int level = 1; level <= 20; ++level) names.push_back(name += c200 + "/");
    EXPECT_EQ(pack(names), 0);
    size_t created = tree_of(dst).size();
    // 4096 includes the terminating NUL, and the target with its slash is taken off as well. For a
    // target of 530 characters, (4095 - 531) / 201 leaves 17 whole levels.
    size_t fitting = (4096 - 1 - (dst.size() + 1)) / (c200.size() + 1);
    EXPECT_EQ(created, fitting);
    // Makes sure the list really went past the limit; otherwise the count above would prove
    // nothing about refusal.
    EXPECT_LT(created, names.size());
}

// A stand-in for the host's dialog service: builds nothing, but knows the controls named in the
// form text, answers the plug-in's control messages and plays a user's clicks.
struct FakeDialogs {
    std::string form;
    std::set<std::string> controls;
    std::map<std::string, int> checks;
    std::vector<std::string> unknown_controls;
    int shown = 0;
    // What the user does: toggle these boxes, then click this button.
    std::vector<std::string> toggle;
    std::string click = "btnOK";
};
// The host's function types carry no context argument, so the two fake services reach the current
// test's state through this pointer. The fixture sets it and clears it again.
FakeDialogs* g_fake = nullptr;

// A message to a control that the form does not name is recorded and answered with 0, so the test
// can report it afterwards. Messages other than 16 and 17 are also answered with 0.
intptr_t fake_send(uintptr_t, char* item, intptr_t msg, intptr_t w, intptr_t) {
    if (!g_fake->controls.count(item)) {
        g_fake->unknown_controls.push_back(item);
        return 0;
    }
    if (msg == 17) g_fake->checks[item] = static_cast<int>(w);  // set check
    if (msg == 16) return g_fake->checks[item];                 // get check
    return 0;
}

// The control names are collected first, because the plug-in may send messages as soon as it hears
// that the dialog is shown. Toggling comes after that call, which sets the boxes, and before the
// click, so the click finds the user's state.
int32_t fake_dialog_box(const void* text, uint32_t size, HostDlgProc proc) {
    FakeDialogs& f = *g_fake;
    ++f.shown;
    f.form.assign(static_cast<const char*>(text), size);
    std::regex object("object (\\w+): (\\w+)");
    for (std::sregex_iterator it(f.form.begin(), f.form.end(), object), end; it != end; ++it)
        f.controls.insert((*it)[1]);
    char dialog[] = "DialogBox";
    proc(1, dialog, 0x1005, 0, 0);  // shown
    for (const std::string& name : f.toggle) f.checks[name] = !f.checks[name];
    proc(1, f.click.data(), 0x1001, 0, 0);  // clicked
    return f.click == "btnOK" ? -1 : 0;
}

class VorlitOptions : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(plugin().handle, nullptr);
        g_fake = &fake;
        auto info = std::make_unique<HostStartupInfo>();
        // Services the fake does not offer stay null.
        std::memset(info.get(), 0, sizeof *info);
        info->StructSize = sizeof *info;
        info->DialogBoxLFM = fake_dialog_box;
        info->SendDlgMsg = fake_send;
        plugin().ExtensionInitialize(info.get());
        info.reset();  // the host's record is gone after the call
        // The 5 checks that a nonzero value other than 1 also counts as on. "Other" is a value the
        // plug-in does not own and must keep when it saves.
        write_store(tmp, {"\"PreserveDate\"=dword:00000005", "\"PreserveAttr\"=dword:00000000",
                          "\"Other\"=\"kept\""});
    }
    void TearDown() override { g_fake = nullptr; }

    TempDir tmp;
    FakeDialogs fake;
};

TEST_F(VorlitOptions, DialogShowsTheOptionsAndOkSavesThem) {
    fake.toggle = {"cbPreserveDate", "cbPreserveAttr"};
    plugin().ConfigurePacker(0, 0);
    ASSERT_EQ(fake.shown, 1);
    EXPECT_TRUE(fake.unknown_controls.empty());
    for (const char* text :
         {"Caption = 'Vorlit.wlx / Info'", "Caption = 'ver 1.03'", "Caption = 'Preserve Date'",
          "Caption = 'Preserve Attributes'", "Caption = 'OK'", "Caption = 'Cancel'"})
        EXPECT_NE(fake.form.find(text), std::string::npos) << text;
    EXPECT_TRUE(
        std::regex_search(fake.form, std::regex("cbPreserveDate: TCheckBox\\s+Tag = 1000")));
    EXPECT_TRUE(
        std::regex_search(fake.form, std::regex("cbPreserveAttr: TCheckBox\\s+Tag = 1002")));
    // Comparing the whole text also fixes the order of the values. The date goes from 5 through a
    // checked box to 0, the attribute from 0 to 1.
    EXPECT_EQ(read_file(tmp.store_path()),
              "[HKEY_CURRENT_USER\\Software\\Quillon\\wcx_Vorlit]\n"
              "\"PreserveDate\"=dword:00000000\n"
              "\"PreserveAttr\"=dword:00000001\n"
              "\"Other\"=\"kept\"\n");
}

TEST_F(VorlitOptions, CheckBoxesStartFromTheSettings) {
    fake.click = "btnCancel";
    plugin().ConfigurePacker(0, 0);
    EXPECT_EQ(fake.checks["cbPreserveDate"], 1);
    EXPECT_EQ(fake.checks["cbPreserveAttr"], 0);
    // The next open reads the store again.
    write_store(tmp, {"\"PreserveDate\"=dword:00000000", "\"PreserveAttr\"=dword:00000001"});
    plugin().ConfigurePacker(0, 0);
    EXPECT_EQ(fake.checks["cbPreserveDate"], 0);
    EXPECT_EQ(fake.checks["cbPreserveAttr"], 1);
}

TEST_F(VorlitOptions, CancelOrNoDialogServiceChangesNothing) {
    const std::string before = read_file(tmp.store_path());
    fake.toggle = {"cbPreserveAttr"};
    fake.click = "btnCancel";
    plugin().ConfigurePacker(0, 0);
    EXPECT_EQ(fake.shown, 1);
    EXPECT_EQ(read_file(tmp.store_path()), before);

    // After this call the plug-in must no longer use the dialog service, so the next
    // ConfigurePacker leaves the count at 1. SetUp registers the service anew for the next test.
    plugin().ExtensionFinalize(nullptr);
    fake.click = "btnOK";
    plugin().ConfigurePacker(0, 0);
    EXPECT_EQ(fake.shown, 1);
    EXPECT_EQ(read_file(tmp.store_path()), before);
}

}  // namespace
