// Temporary directories and file helpers for the plug-in's tests.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

namespace vorlit_test {

// A fresh directory, removed with everything in it at the end. The options store of the code
// under test is pointed into it (XDG_CONFIG_HOME = <dir>/config).
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::string config_home() const { return path_ + "/config"; }
    std::string store_path() const { return config_home() + "/Quillon/wcx_Vorlit.reg"; }

  private:
    std::string path_;
};

void make_dir(const std::string& path, mode_t mode = 0755);
void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);  // "<missing>" when it cannot be read
bool is_dir(const std::string& path);
struct stat stat_of(const std::string& path);

// Sets access and modification times (seconds since 1970 UTC and nanoseconds).
void set_times(const std::string& path, timespec atime, timespec mtime);

// Writes the options store with the given value lines under the plug-in's key.
void write_store(const TempDir& dir, const std::vector<std::string>& values);

// Names relative to a base directory, as the host lists them: each followed by a zero byte,
// the list ended by an empty name.
std::string add_list(const std::vector<std::string>& names);

// Every entry below `dir` (relative names, directories with a final '/'), sorted. Walks with
// directory descriptors, so it also sees entries whose full path is too long to name.
std::vector<std::string> tree_of(const std::string& dir);

}  // namespace vorlit_test
