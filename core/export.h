#pragma once

// Marks the declarations of libbrimhaven's public interface. The shared library is built with
// hidden visibility, so that only what carries this mark is exported from it and nothing of the
// libraries it uses inside (JSON, XML) becomes part of its interface.
#if defined(__GNUC__) || defined(__clang__)
#define BRIMHAVEN_EXPORT [[gnu::visibility("default")]]
#else
#define BRIMHAVEN_EXPORT
#endif
