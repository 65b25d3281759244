// The page's own files (page/), built into the executable so that it works offline.
#pragma once

#include <cstddef>

namespace serve
{

struct PageAsset {
    const char *path;        // "/" for index.html, else "/" and the file name
    const char *contentType; // with the charset for text
    const unsigned char *data;
    size_t size;
};

extern const PageAsset kPageAssets[];
extern const size_t kPageAssetCount;

} // namespace serve
