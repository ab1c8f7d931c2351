// The per-user options store.
#include "settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "plugin_test_support.h"

using namespace vorlit_test;
using vorlit::Settings;

namespace {

// Exercises the options store through its path, read, write and load functions, comparing either
// the exact file text or the three Settings fields. A test builds a TempDir before its first store
// call, because that is what redirects the store away from the user's own. Files are then planted
// or left out, one or more store functions run, and the result is checked. The load function also
// carries values from one call to the next within the process.
const std::string kHeader = "[HKEY_CURRENT_USER\\Software\\Quillon\\wcx_Vorlit]\n";

// Covers each of the three fields the tests set, so a read that changes just one of them by
// mistake is noticed.
bool same(const Settings& a, const Settings& b) {
    return a.preserve_date == b.preserve_date && a.preserve_attr == b.preserve_attr &&
           a.date_tool == b.date_tool;
}

// Only an absolute XDG_CONFIG_HOME counts, and its final slash is not doubled. Unset, empty and
// relative values fall back to .config under HOME, which is fixed here so that the expected paths
// are constant.
TEST(SettingsStore, LocationFollowsXdgConfigHome) {
    TempDir tmp;
    setenv("HOME", "/home/someone", 1);
    struct {
        const char* xdg;  // nullptr: unset
        const char* path;
    } cases[] = {
        {"/cfg", "/cfg/Quillon/wcx_Vorlit.reg"},
        {"/cfg/", "/cfg/Quillon/wcx_Vorlit.reg"},
        {nullptr, "/home/someone/.config/Quillon/wcx_Vorlit.reg"},
        {"", "/home/someone/.config/Quillon/wcx_Vorlit.reg"},
        {"relative/cfg", "/home/someone/.config/Quillon/wcx_Vorlit.reg"},
    };
    for (auto& c : cases) {
        // Unset and empty are separate cases, and setenv can only produce the second.
        if (c.xdg)
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(vorlit::settings_store_path(), c.path) << (c.xdg ? c.xdg : "(unset)");
    }
}

TEST(SettingsStore, WrittenValuesReadBack) {
    TempDir tmp;
    // The path holds both characters that need escaping: in the file each backslash and each quote
    // gets a backslash before it.
    Settings out{1, 0, "C:\\Tools\\\"pd\"32to16.exe"};
    ASSERT_TRUE(vorlit::settings_write_store(out));
    EXPECT_EQ(read_file(tmp.store_path()),
              kHeader +
                  "\"PreserveDate\"=dword:00000001\n"
                  "\"PreserveAttr\"=dword:00000000\n"
                  "\"pd32to16\"=\"C:\\\\Tools\\\\\\\"pd\\\"32to16.exe\"\n");
    // Starts different from the written values in every field, so the comparison passes only if
    // the read replaced all three.
    Settings in{9, 9, "x"};
    EXPECT_TRUE(vorlit::settings_read_store(in));
    EXPECT_TRUE(same(in, out));
}

// The old "preservedate" line is replaced where it stands, whatever its case, while PreserveAttr
// is added after the last value of the key. The same name under the other key stays 7, and an
// empty tool path leaves the stored one in place.
TEST(SettingsStore, SavingKeepsOtherValuesAndKeysAndAnUnsetPath) {
    TempDir tmp;
    // mkdir creates just the last part of a path, so the two levels are made in order.
    mkdir(tmp.config_home().c_str(), 0700);
    mkdir((tmp.config_home() + "/Quillon").c_str(), 0700);
    write_file(tmp.store_path(),
               "[HKEY_CURRENT_USER\\Software\\Quillon\\Other]\n"
               "\"PreserveDate\"=dword:00000007\n"
               "\n" +
                   kHeader +
                   "\"pd32to16\"=\"/old/pd32to16.exe\"\n"
                   "\"Mine\"=dword:00000002\n"
                   "\"preservedate\"=dword:00000001\n"
                   "\n");
    ASSERT_TRUE(vorlit::settings_write_store(Settings{0, 1, ""}));
    EXPECT_EQ(read_file(tmp.store_path()),
              "[HKEY_CURRENT_USER\\Software\\Quillon\\Other]\n"
              "\"PreserveDate\"=dword:00000007\n"
              "\n" +
                  kHeader +
                  "\"pd32to16\"=\"/old/pd32to16.exe\"\n"
                  "\"Mine\"=dword:00000002\n"
                  "\"PreserveDate\"=dword:00000000\n"
                  "\"PreserveAttr\"=dword:00000001\n"
                  "\n");
}

TEST(SettingsStore, ValuesThatCannotBeReadLeaveSettingsAlone) {
    // Values that no case stores, so a field that was wrongly reset or overwritten shows up.
    const Settings start{7, 8, "keep"};
    // One past the longest path that fits would already do; 256 characters must be refused whole,
    // not cut short.
    const std::string long_path(256, 'p');
    struct {
        const char* what;
        std::string text;  // nullptr-like "<none>": no store at all
        Settings expect;
    } cases[] = {
        {"no store", "<none>", start},
        {"other key only", "[HKEY_CURRENT_USER\\Software\\Other]\n\"PreserveDate\"=dword:1\n",
         start},
        {"wrong types", kHeader + "\"PreserveDate\"=\"1\"\n\"pd32to16\"=dword:00000001\n", start},
        {"malformed", kHeader + "\"PreserveDate\"=dword:1g\n\"PreserveAttr\"=dword:123456789\n",
         start},
        {"path too long", kHeader + "\"pd32to16\"=\"" + long_path + "\"\n", start},
        {"some values", kHeader + "\"PreserveAttr\"=dword:0000000A\n", Settings{7, 10, "keep"}},
        {"empty path", kHeader + "\"pd32to16\"=\"\"\r\n", Settings{7, 8, ""}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so no store from the case before is read.
        TempDir tmp;
        if (c.text != "<none>") {
            mkdir(tmp.config_home().c_str(), 0700);
            mkdir((tmp.config_home() + "/Quillon").c_str(), 0700);
            write_file(tmp.store_path(), c.text);
        }
        Settings s = start;
        vorlit::settings_read_store(s);
        EXPECT_TRUE(same(s, c.expect));
    }
}

// The steps build on each other: the first load sets all three values, the second store changes
// only PreserveAttr from 1 to 0, and the last load finds no store and returns the same values
// again.
TEST(SettingsStore, ProcessSettingsKeepWhatTheStoreLacks) {
    TempDir tmp;
    write_store(tmp, {"\"PreserveDate\"=dword:00000001", "\"PreserveAttr\"=dword:00000001",
                      "\"pd32to16\"=\"/t/pd32to16.exe\""});
    EXPECT_TRUE(same(vorlit::settings_load(), Settings{1, 1, "/t/pd32to16.exe"}));
    write_store(tmp, {"\"PreserveAttr\"=dword:00000000"});
    EXPECT_TRUE(same(vorlit::settings_load(), Settings{1, 0, "/t/pd32to16.exe"}));
    unlink(tmp.store_path().c_str());
    EXPECT_TRUE(same(vorlit::settings_load(), Settings{1, 0, "/t/pd32to16.exe"}));
}

TEST(SettingsStore, FailedSaveChangesNothing) {
    TempDir tmp;
    // The store's folder is a file.
    mkdir(tmp.config_home().c_str(), 0700);
    write_file(tmp.config_home() + "/Quillon", "not a folder");
    EXPECT_FALSE(vorlit::settings_write_store(Settings{1, 1, ""}));
    EXPECT_EQ(read_file(tmp.config_home() + "/Quillon"), "not a folder");
    // The store cannot be read.
    unlink((tmp.config_home() + "/Quillon").c_str());
    // A directory in place of the store file exists but cannot be read as a file, so the save must
    // fail before replacing it.
    make_dir(tmp.config_home() + "/Quillon");
    make_dir(tmp.store_path());
    EXPECT_FALSE(vorlit::settings_write_store(Settings{1, 1, ""}));
    EXPECT_TRUE(is_dir(tmp.store_path()));
    // The full listing also proves that the failed save left no extra file beside the store.
    EXPECT_EQ(tree_of(tmp.config_home()),
              (std::vector<std::string>{"Quillon/", "Quillon/wcx_Vorlit.reg/"}));
}

}  // namespace
