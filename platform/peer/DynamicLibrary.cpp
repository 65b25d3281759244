/*
 * Ties a dlopen handle to an object's lifetime; a failed load leaves it null, and lookups then
 * return null.
 */
#include "platform/peer/DynamicLibrary.h"

#include <dlfcn.h>

namespace platform
{

DynamicLibrary::DynamicLibrary(const std::string &path)
    : m_handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
{
}

DynamicLibrary::~DynamicLibrary()
{
    if (m_handle)
        dlclose(m_handle);
}

void *DynamicLibrary::Symbol(const char *name) const
{
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

} // namespace platform
