// Packing on the older Windows family, where directory dates go through the date tool. Linux
// never is that family, so the system services come from a stand-in that records every call.
#include "legacy_dates.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <optional>

#include "pack.h"
#include "plugin_test_support.h"

using namespace vorlit_test;

namespace {

// Each call is recorded and answered from the scripted fields. By default it is the older family,
// the window is found at the first search, and an unplanned file dialog fails the test. Assigning
// a new FakeSystem clears both the script and the records.
class FakeSystem : public vorlit::LegacySystem {
  public:
    bool legacy = true;
    std::deque<std::optional<std::string>> choices;  // what the user picks; nullopt: cancel
    int window_after = 0;  // searches that find nothing before the window is there; -1: never
    bool start_works = true;

    int dialogs = 0;
    std::vector<std::string> proposed;
    int searches = 0;
    std::vector<std::string> starts;
    std::vector<unsigned> pauses;
    struct Sent {
        uintptr_t window;
        uintptr_t tag;
        std::vector<unsigned char> data;
    };
    std::vector<Sent> sent;

    static constexpr uintptr_t kWindow = 0x4711;

    bool legacy_family() override { return legacy; }
    // Cancelling returns false and leaves chosen untouched. With no choice left it reports a
    // failure and then acts like a cancel, so a loop that keeps asking still ends.
    bool choose_file(const char* name, std::string& chosen) override {
        ++dialogs;
        proposed.push_back(name);
        if (choices.empty()) {
            ADD_FAILURE() << "unexpected file dialog";
            return false;
        }
        std::optional<std::string> choice = choices.front();
        choices.pop_front();
        if (!choice) return false;
        chosen = *choice;
        return true;
    }
    // The counter goes up before the comparison: with window_after 4, searches one to four return
    // 0 and the fifth returns the window.
    uintptr_t find_window(const char* cls, const char* title) override {
        EXPECT_STREQ(cls, "Pandir32to16App");
        EXPECT_STREQ(title, "Pandir32to16App");
        ++searches;
        return window_after >= 0 && searches > window_after ? kWindow : 0;
    }
    bool start_program(const std::string& path, const char* params, const char* dir) override {
        starts.push_back(path + "|" + params + "|" + dir);
        return start_works;
    }
    // Copies the bytes, so the test can inspect them after the sender's buffer is gone.
    void send_data(uintptr_t window, uintptr_t tag, const void* data, uint32_t size) override {
        auto* p = static_cast<const unsigned char*>(data);
        sent.push_back({window, tag, std::vector<unsigned char>(p, p + size)});
    }
    // The prefix makes the conversion visible: a message holding the plain path shows that it was
    // skipped.
    std::string to_oem(const std::string& path) override { return "OEM:" + path; }
    void pause_ms(unsigned ms) override { pauses.push_back(ms); }
};

// Reads four bytes with the lowest first. The top byte is cast because shifting a value of 128 or
// more by 24 would not fit a signed int.
uint32_t u32_at(const std::vector<unsigned char>& d, size_t at) {
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

class LegacyPack : public ::testing::Test {
  protected:
    void SetUp() override {
        // Dates are converted in local time, so the zone is fixed; tzset makes the C library take
        // up the change.
        setenv("TZ", "UTC", 1);
        tzset();
        src = tmp / "src/";
        dst = tmp / "dst";
        make_dir(src);
        make_dir(dst);
        make_dir(src + "alpha");
        make_dir(tmp / "tools");
        // The unusual mix of cases is deliberate: the name check must ignore case, while the file
        // system does not.
        tool = tmp / "tools/PD32to16.EXE";
        write_file(tool, "MZ");
        // 2001-02-03 04:05:06 UTC
        set_times(src + "alpha", {981173106, 0}, {981173106, 0});
    }

    // Backslashes and quotes are escaped as the registry text format demands. Both options must be
    // single digits, as they complete an eight-digit dword.
    void store(int date, int attr, const std::string& date_tool) {
        std::string quoted;
        for (char c : date_tool)
            quoted += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
        write_store(tmp, {"\"PreserveDate\"=dword:0000000" + std::to_string(date),
                          "\"PreserveAttr\"=dword:0000000" + std::to_string(attr),
                          "\"pd32to16\"=\"" + quoted + "\""});
    }

    int pack(const std::vector<std::string>& names) {
        std::string packed = dst + "/src.vorlit", list = add_list(names);
        return vorlit::pack_files(packed.c_str(), src.c_str(), list.c_str(), sys);
    }

    TempDir tmp;
    FakeSystem sys;
    std::string src, dst, tool;
};

TEST_F(LegacyPack, StoredDateToolIsCheckedAndAskedForUntilChosen) {
    write_file(tmp / "tools/other.exe", "MZ");
    struct {
        const char* what;
        std::string stored;
        bool asks;
    } cases[] = {
        {"existing date tool, any case", tool, false},
        {"no stored path", "", true},
        {"date tool missing", tmp / "tools/pd32to16.exe", true},
        {"other program", tmp / "tools/other.exe", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        store(1, 0, c.stored);
        const std::string before = read_file(tmp.store_path());
        sys = FakeSystem();
        // The first pick has the wrong name and must be turned down, so the dialog comes up twice
        // before the right tool is accepted.
        if (c.asks) sys.choices = {tmp / "tools/other.exe", tool};
        // From the second case on, the target directory already exists, and its date must still be
        // sent.
        EXPECT_EQ(pack({"alpha/"}), 0);
        EXPECT_EQ(sys.dialogs, c.asks ? 2 : 0);
        if (c.asks) {
            EXPECT_EQ(sys.proposed, (std::vector<std::string>{"pd32to16.exe", "pd32to16.exe"}));
            EXPECT_NE(read_file(tmp.store_path()).find("\"pd32to16\"=\"" + tool + "\""),
                      std::string::npos)
                << read_file(tmp.store_path());
        } else {
            EXPECT_EQ(read_file(tmp.store_path()), before) << "nothing to save";
        }
        EXPECT_EQ(sys.sent.size(), 1u) << "the chosen tool gets the date";
    }
}

TEST_F(LegacyPack, CancellingTheChoiceSwitchesDateOffAndSavesIt) {
    store(1, 0, tmp / "tools/gone.exe");
    sys.choices = {std::nullopt};
    EXPECT_EQ(pack({"alpha/"}), 0);
    EXPECT_EQ(sys.dialogs, 1);
    EXPECT_TRUE(sys.sent.empty());
    EXPECT_TRUE(sys.starts.empty());
    EXPECT_TRUE(is_dir(dst + "/alpha"));
    const std::string saved = read_file(tmp.store_path());
    EXPECT_NE(saved.find("\"PreserveDate\"=dword:00000000"), std::string::npos) << saved;
    // An empty path is not written, so the old value stays in the store.
    EXPECT_NE(saved.find("gone.exe"), std::string::npos) << saved;
}

TEST_F(LegacyPack, DateMessageLayout) {
    store(1, 0, tool);
    EXPECT_EQ(pack({"alpha/"}), 0);
    ASSERT_EQ(sys.sent.size(), 1u);
    const FakeSystem::Sent& m = sys.sent[0];
    EXPECT_EQ(m.window, FakeSystem::kWindow);
    EXPECT_EQ(m.tag, 1u);
    // Two 32-bit numbers and a path field of 260 bytes: 4 + 4 + 260 = 268.
    ASSERT_EQ(m.data.size(), 268u);
    EXPECT_EQ(u32_at(m.data, 0), 3u);
    // The date part is 21 << 9 | 2 << 5 | 3 = 0x2A43 and the time part 4 << 11 | 5 << 5 | 3 =
    // 0x20A3, as seconds are stored in steps of two. The message carries them together as
    // 0x2A4320A3.
    const uint32_t date = (2001 - 1980) << 9 | 2 << 5 | 3, time = 4 << 11 | 5 << 5 | 6 / 2;
    EXPECT_EQ(u32_at(m.data, 4), date << 16 | time);
    const std::string path = "OEM:" + dst + "/alpha";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m.data[8])), path);
    // Starts at the terminator and runs to the end, so leftover bytes behind the path fail the
    // test.
    for (size_t i = 8 + path.size(); i < m.data.size(); ++i) ASSERT_EQ(m.data[i], 0) << i;
    EXPECT_TRUE(sys.starts.empty());
}

TEST_F(LegacyPack, DateToolIsStartedAndAwaited) {
    // One search precedes the start, then each wait of 100 ms is followed by another search. Four
    // waits therefore mean five searches, and giving up after 31 waits means 32. A failed start
    // ends the attempt without a wait.
    struct {
        const char* what;
        int window_after;
        bool start_works;
        int searches;
        size_t pauses;
        size_t sent;
    } cases[] = {
        {"window appears on the fourth wait", 4, true, 5, 4, 1},
        {"window never appears", -1, true, 32, 31, 0},
        {"tool cannot be started", -1, false, 1, 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        store(1, 0, tool);
        sys = FakeSystem();
        sys.window_after = c.window_after;
        sys.start_works = c.start_works;
        EXPECT_EQ(pack({"alpha/"}), 0);
        EXPECT_EQ(sys.starts, std::vector<std::string>{tool + "|pandir32|c:\\"});
        EXPECT_EQ(sys.searches, c.searches);
        EXPECT_EQ(sys.pauses, std::vector<unsigned>(c.pauses, 100));
        EXPECT_EQ(sys.sent.size(), c.sent);
    }
}

TEST_F(LegacyPack, NothingIsHandedOverWhenToolPathOrDateCannotServe) {
    struct {
        const char* what;
        std::string chosen_tool;
        std::string target;
        time_t mtime;
    } cases[] = {
        {"chosen tool vanished", tmp / "tools/x/pd32to16.exe", dst, 981173106},
        {"path longer than its field", tool, tmp / std::string(250, 'd'), 981173106},
        {"date before 1980", tool, dst, 315532799},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        store(1, 0, "");
        sys = FakeSystem();
        sys.choices = {c.chosen_tool};
        dst = c.target;
        if (!is_dir(dst)) make_dir(dst);
        set_times(src + "alpha", {c.mtime, 0}, {c.mtime, 0});
        EXPECT_EQ(pack({"alpha/"}), 0);
        // Failing to hand over a date must not cost the directory itself or change the result 0.
        EXPECT_TRUE(is_dir(dst + "/alpha"));
        EXPECT_TRUE(sys.sent.empty());
    }
}

TEST_F(LegacyPack, ReadOnlyMeaningIsSetWithoutTheDateTool) {
    chmod((src + "alpha").c_str(), 0555);
    // ghost has no source to take an attribute from, but it must still be created.
    store(0, 1, "");
    EXPECT_EQ(pack({"alpha/", "ghost/"}), 0);
    EXPECT_EQ(stat_of(dst + "/alpha").st_mode & S_IWUSR, 0u);
    EXPECT_TRUE(is_dir(dst + "/ghost"));
    EXPECT_EQ(sys.dialogs + sys.searches + static_cast<int>(sys.sent.size()), 0);
    chmod((dst + "/alpha").c_str(), 0755);
}

TEST_F(LegacyPack, OtherSystemsNeverUseTheDateTool) {
    sys.legacy = false;
    store(1, 1, "");
    EXPECT_EQ(pack({"alpha/"}), 0);
    // On other systems the time is copied directly. The empty tool path would have opened the
    // dialog on the older family, so the zero below shows that the setting is ignored here.
    EXPECT_EQ(stat_of(dst + "/alpha").st_mtime, 981173106);
    EXPECT_EQ(sys.dialogs + sys.searches + static_cast<int>(sys.starts.size() + sys.sent.size()),
              0);
}

TEST(DosDate, RangeOfTheFormat) {
    setenv("TZ", "UTC", 1);
    tzset();
    // The year has seven bits counted from 1980, so 127 gives 2107 as the last one. The first
    // valid value is 1 << 5 | 1 = 0x0021 in the upper half. In the last, 59 seconds become 29,
    // which is why the time half ends as 0xBF7D.
    struct {
        time_t t;
        bool ok;
        uint32_t dos;
    } cases[] = {
        {315532799, false, 0},           // 1979-12-31 23:59:59
        {315532800, true, 0x00210000},   // 1980-01-01 00:00:00
        {4354819199, true, 0xFF9FBF7D},  // 2107-12-31 23:59:59
        {4354819200, false, 0},          // 2108-01-01 00:00:00
    };
    for (auto& c : cases) {
        uint32_t dos = 0;
        EXPECT_EQ(vorlit::dos_date_time(c.t, dos), c.ok) << c.t;
        if (c.ok) {
            EXPECT_EQ(dos, c.dos) << c.t;
        }
    }
}

}  // namespace
