// Whether outside bytes are text that can be carried as UTF-8. The toolkit's
// decoders let through what is no character (a lone surrogate, a code point
// beyond U+10FFFF, an encoded surrogate in UTF-8), and its encoder asserts on
// it later: such text is refused where it comes in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

bool IsValidCodePoint(uint32_t c);
// Strict UTF-8: no overlong form, no surrogate, nothing beyond U+10FFFF.
bool IsValidUtf8(const char *bytes, size_t size);
inline bool IsValidUtf8(const std::string &bytes)
{
    return IsValidUtf8(bytes.data(), bytes.size());
}
// The bytes with every byte that starts no valid sequence replaced by U+FFFD.
std::string ToValidUtf8(const std::string &bytes);
bool IsValidWideText(const wchar_t *text, size_t size);
