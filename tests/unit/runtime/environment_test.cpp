/*
 * Checks the choice of the temporary directory, the lookup of variables and the random values. The
 * tests change the real environment of the process through a guard object, which puts the old
 * value back when it goes out of scope, so later tests see what was there before.
 */
#include "runtime/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>

namespace {

// Sets an environment variable for the life of the object (nullptr unsets it).
class EnvValue {
  public:
    EnvValue(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        // Copied, because the pointer from getenv may become invalid once the variable is changed.
        if (had_) old_ = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvValue() {
        if (had_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

  private:
    std::string name_;
    std::string old_;
    // Tells a variable that was unset from one that was empty, which need different restoring.
    bool had_ = false;
};

TEST(Environment, TemporaryDirectory) {
    // A slash, 381 characters and the added separator make 383, the longest result allowed; one
    // more character gives nullptr.
    const std::string longest = "/" + std::string(381, 'x');  // 383 with the separator
    const std::string too_long = "/" + std::string(382, 'x');
    struct Case {
        const char* tmpdir;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"/var/spool/t", "/var/spool/t/"},
        {"/var/spool/t/", "/var/spool/t/"},
        {nullptr, "/tmp/"},
        {"", "/tmp/"},
        {longest.c_str(), longest + "/"},
        {too_long.c_str(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir ? std::string(c.tmpdir).substr(0, 20) : "(unset)");
        EnvValue tmpdir("TMPDIR", c.tmpdir);
        // Each case sets another value, so the result has to follow the variable and not an
        // earlier answer.
        const char* got = temp_dir();
        if (!c.expected) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got, *c.expected);
        }
    }
}

TEST(Environment, VariablesAreCaseSensitive) {
    EnvValue value("NUX_ENV_PROBE", "some value");
    ASSERT_NE(env_get("NUX_ENV_PROBE"), nullptr);
    EXPECT_STREQ(env_get("NUX_ENV_PROBE"), "some value");
    EXPECT_EQ(env_get("nux_env_probe"), nullptr);
    // A name that is merely the beginning of an existing one must not match.
    EXPECT_EQ(env_get("NUX_ENV_PROB"), nullptr);
}

TEST(Environment, RandomValuesDoNotRepeat) {
    std::set<uint32_t> firsts, seconds;
    for (int i = 0; i < 64; ++i) {
        uint32_t second = 0;
        firsts.insert(random_value(&second));
        seconds.insert(second);
    }
    // A set drops duplicates, so 64 entries mean 64 different values; for random 32-bit values a
    // chance repeat is about one in two million.
    EXPECT_EQ(firsts.size(), 64u);
    EXPECT_EQ(seconds.size(), 64u);
    EXPECT_NE(random_value(nullptr), random_value(nullptr));
}

}  // namespace
