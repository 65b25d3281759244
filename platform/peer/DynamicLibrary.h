// Loading a shared library and looking up its symbols, for hosts written as tests or tools.
#pragma once

#include <string>

namespace platform
{

class DynamicLibrary
{
  public:
    explicit DynamicLibrary(const std::string &path);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary &) = delete;
    DynamicLibrary &operator=(const DynamicLibrary &) = delete;

    bool IsLoaded() const { return m_handle != nullptr; }
    // Address of a symbol found through this library's handle (its dependencies included).
    void *Symbol(const char *name) const;

  private:
    void *m_handle = nullptr;
};

} // namespace platform
