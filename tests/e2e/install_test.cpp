// The program as installed: where it looks for its configuration and its
// cipher module when they are not beside it, and a whole tree installed with
// `cmake --install` used from elsewhere without NUX_CFG_FILE.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

const std::string kPassword = "-gcorrect horse 7";

// A private copy of nux32 at <root>/p/q/bin, deep enough that the installed
// directories (relative to bin/) stay inside the temporary directory.
struct Copy {
    TempDir root;
    std::string bin = root.file("p/q/bin");
    std::string etc = (fs::path(bin) / NUX_INSTALL_CONFIG_FROM_BIN).lexically_normal().string();
    std::string lib = (fs::path(bin) / NUX_INSTALL_LIBRARY_FROM_BIN).lexically_normal().string();
    std::string home = root.file("home");
    Copy() {
        fs::create_directories(bin);
        fs::create_directories(home);
        fs::copy_file(nux32_path(), bin + "/nux32");
    }
    // Runs the copy in `dir` with HOME set to our empty home and no
    // NUX_CFG_FILE or XDG_CONFIG_HOME, unless `env` sets them.
    RunResult run(const std::vector<std::string>& args, const std::string& dir,
                  std::map<std::string, std::string> env = {}) const {
        RunOptions options;
        options.unset_env = {"NUX_CFG_FILE", "XDG_CONFIG_HOME"};
        options.env = std::move(env);
        options.env["HOME"] = home;
        return run_program(bin + "/nux32", args, options, dir);
    }
};

void write_file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    write_bytes(path, bytes);
}

TEST(InstalledConfig, TheFirstExistingPlaceWins) {
    // Every place holds an empty file, which warning 302 names: so the
    // warning shows which file was taken.
    enum Place { kNone = 0, kBeside = 1, kXdg = 2, kHome = 4, kEtc = 8 };
    struct Case {
        int present;
        const char* xdg;  // "abs": <root>/xdg, "rel": a relative value, "": unset
        Place taken;
    };
    const Case cases[] = {
        {kBeside | kXdg | kHome | kEtc, "abs", kBeside},
        {kXdg | kHome | kEtc, "abs", kXdg},
        {kHome | kEtc, "abs", kEtc},  // with XDG_CONFIG_HOME set, ~/.config is not looked at
        {kHome | kEtc, "", kHome},
        {kXdg | kHome | kEtc, "rel", kHome},  // a relative XDG_CONFIG_HOME is ignored
        {kEtc, "", kEtc},
        {kNone, "abs", kNone},
    };
    for (const Case& c : cases) {
        Copy copy;
        const std::string xdg_dir = copy.root.file("xdg");
        const std::string paths[] = {copy.bin + "/nux.cfg", xdg_dir + "/nux32/nux.cfg",
                                     copy.home + "/.config/nux32/nux.cfg", copy.etc + "/nux.cfg"};
        for (int i = 0; i < 4; ++i) {
            if (c.present & (1 << i)) write_file(paths[i], "");
        }
        std::map<std::string, std::string> env;
        if (std::string(c.xdg) == "abs") env["XDG_CONFIG_HOME"] = xdg_dir;
        if (std::string(c.xdg) == "rel") env["XDG_CONFIG_HOME"] = "xdg";
        fs::create_directories(copy.root.file("work"));
        const RunResult r = copy.run({}, copy.root.file("work"), env);
        EXPECT_EQ(r.exit_code, 0) << output_of(r);
        const std::string out = output_of(r);
        if (c.taken == kNone) {
            // None at all: warning 301 names the one beside the program.
            EXPECT_NE(out.find("Configuration file \"" + paths[0] + "\" not found."),
                      std::string::npos)
                << out;
        } else {
            const std::string taken = paths[c.taken == kBeside ? 0
                                            : c.taken == kXdg  ? 1
                                            : c.taken == kHome ? 2
                                                               : 3];
            EXPECT_NE(out.find("Bad configuration file \"" + taken + "\""), std::string::npos)
                << c.present << " " << c.xdg << "\n"
                << out;
            EXPECT_EQ(out.find("WARNING #301"), std::string::npos) << out;
        }
    }
    // NUX_CFG_FILE is the only place looked at when it is set.
    Copy copy;
    write_file(copy.bin + "/nux.cfg", "; beside\n");
    const RunResult r =
        copy.run({}, copy.root.path(), {{"NUX_CFG_FILE", copy.root.file("named.cfg")}});
    EXPECT_NE(
        output_of(r).find("Configuration file \"" + copy.root.file("named.cfg") + "\" not found."),
        std::string::npos)
        << output_of(r);
}

TEST(InstalledModule, TakenFromTheLibraryDirectoryWithTheSameChecks) {
    const fs::path built_module = fs::path(nux32_path()).parent_path() / "nux_c.so";
    struct Case {
        const char* name;
        bool beside;      // a copy beside the program too, writable by the group
        mode_t lib_mode;  // of the library directory
        bool works;       // else 1070 naming `refused`
        bool refused_beside;
    };
    const Case cases[] = {
        {"installed", false, 0755, true, false},
        {"open library directory", false, 0775, false, false},
        // A doubtful module beside the program is refused, not passed over.
        {"doubtful one beside", true, 0755, false, true},
    };
    for (const Case& c : cases) {
        Copy copy;
        fs::create_directories(copy.lib);
        fs::copy_file(built_module, copy.lib + "/nux_c.so");
        chmod(copy.lib.c_str(), c.lib_mode);
        if (c.beside) {
            fs::copy_file(built_module, copy.bin + "/nux_c.so");
            chmod((copy.bin + "/nux_c.so").c_str(), 0664);
        }
        const std::string work = copy.root.file("work");
        write_file(work + "/f.txt", "text for the module");
        write_file(work + "/nux.cfg", "; defaults\n");
        const std::map<std::string, std::string> env{{"NUX_CFG_FILE", work + "/nux.cfg"}};
        RunResult r = copy.run({"a", kPassword, "-hg1", "t.n", "f.txt"}, work, env);
        if (c.works) {
            EXPECT_EQ(r.exit_code, 0) << c.name << output_of(r);
            r = copy.run({"t", kPassword, "t.n"}, work, env);
            EXPECT_EQ(r.exit_code, 0) << c.name << output_of(r);
            // The archive needs the module: without it, it cannot be read.
            fs::remove(copy.lib + "/nux_c.so");
            r = copy.run({"t", kPassword, "t.n"}, work, env);
            EXPECT_EQ(r.exit_code, 2) << c.name << output_of(r);
            EXPECT_NE(output_of(r).find("Failed to load"), std::string::npos) << output_of(r);
        } else {
            const std::string refused = (c.refused_beside ? copy.bin : copy.lib) + "/nux_c.so";
            EXPECT_EQ(r.exit_code, 2) << c.name;
            EXPECT_NE(output_of(r).find("Failed to load \"" + refused + "\""), std::string::npos)
                << c.name << output_of(r);
            EXPECT_FALSE(fs::exists(work + "/t.n")) << c.name;
        }
    }
}

// Installs the build into a temporary root and uses it from another directory,
// with only the installed configuration and module.
TEST(InstalledTree, WorksFromAnywhereWithoutTheBuildTree) {
    TempDir root;
    const std::string dest = root.file("dest");
    RunOptions install;
    install.env["DESTDIR"] = dest;
    const RunResult installed =
        run_program(NUX_CMAKE_COMMAND, {"--install", NUX_BUILD_DIR}, install, root.path());
    ASSERT_EQ(installed.exit_code, 0) << output_of(installed);

    // DESTDIR puts the configured prefix below `dest`.
    const std::string prefix = dest + NUX_INSTALL_PREFIX;
    const std::string bin = prefix + "/" + NUX_INSTALL_BINDIR;
    const std::string lib =
        (fs::path(bin) / NUX_INSTALL_LIBRARY_FROM_BIN).lexically_normal().string();
    const std::string etc =
        (fs::path(bin) / NUX_INSTALL_CONFIG_FROM_BIN).lexically_normal().string();
    for (const std::string& file :
         {bin + "/nux32", lib + "/nux_c.so", lib + "/Vorlit.wcx", etc + "/nux.cfg",
          prefix + "/" + NUX_INSTALL_MANDIR + "/man1/nux32.1",
          prefix + "/share/doc/nux32/README.md"}) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }
    EXPECT_EQ(read_bytes(etc + "/nux.cfg"),
              read_bytes(fs::path(nux32_path()).parent_path() / "nux.cfg"));

    const std::string work = root.file("work");
    const std::string other = root.file("other");
    write_file(work + "/somedir/a.txt", "first file\n");
    write_file(work + "/somedir/sub/b.txt", std::string(5000, 'b'));
    fs::create_directories(other);
    fs::create_directories(root.file("home"));
    RunOptions options;
    options.unset_env = {"NUX_CFG_FILE", "XDG_CONFIG_HOME"};
    options.env["HOME"] = root.file("home");
    const std::string nux32 = bin + "/nux32";
    struct Step {
        std::vector<std::string> args;
        const std::string* dir;
    };
    const Step steps[] = {
        {{"a", "-r", "arc.n", "somedir/*"}, &work},
        {{"x", "-y", work + "/arc.n"}, &other},
        {{"a", "-r", kPassword, "-hg1", "sec.n", "somedir/*"}, &work},
        {{"x", "-y", kPassword, "-osecret", work + "/sec.n"}, &other},
    };
    for (const Step& step : steps) {
        const RunResult r = run_program(nux32, step.args, options, *step.dir);
        EXPECT_EQ(r.exit_code, 0) << step.args[0] << " " << step.args.back() << "\n"
                                  << output_of(r);
        EXPECT_EQ(output_of(r).find("WARNING"), std::string::npos) << output_of(r);
    }
    for (const std::string& out : {other, other + "/secret"}) {
        EXPECT_EQ(read_bytes(out + "/somedir/a.txt"), "first file\n") << out;
        EXPECT_TRUE(read_bytes(out + "/somedir/sub/b.txt") == std::string(5000, 'b')) << out;
    }
    // The protected archive went through the installed module.
    fs::remove(lib + "/nux_c.so");
    const RunResult without = run_program(nux32, {"t", kPassword, "sec.n"}, options, work);
    EXPECT_EQ(without.exit_code, 2) << output_of(without);
    EXPECT_NE(output_of(without).find("Failed to load"), std::string::npos) << output_of(without);
}

}  // namespace
