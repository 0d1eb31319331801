#pragma once
// Environment variables changed by a test and put back as they were when it ends, so that the
// tuning switches one test sets never leak into the next, whatever the calling shell exported.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace vdr
{

namespace testenv
{
class ScopedEnvironment
{
  public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() { restore(); }

    void set(const char* name, const char* value)
    {
        remember(name);
        setenv(name, value, 1);
    }

    void unset(const char* name)
    {
        remember(name);
        unsetenv(name);
    }

    // Every variable back to its value before the first change; later changes start afresh.
    void restore()
    {
        for (const auto& [name, value] : saved)
        {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        saved.clear();
    }

  private:
    void remember(const char* name)
    {
        if (saved.count(name) != 0) return;
        const char* value = std::getenv(name);
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }

    std::map<std::string, std::optional<std::string>> saved;
};
} // namespace testenv

} // namespace vdr
