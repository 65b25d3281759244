// A layer without sources yet still yields a library.
