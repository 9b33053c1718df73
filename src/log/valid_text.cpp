/*
 * Strict UTF-8 checking and repair built on SequenceLength, which measures one sequence at a time
 * and yields 0 for anything not a whole, shortest-form scalar value. IsValidUtf8 walks the buffer
 * with it and stops at the first 0. ToValidUtf8 walks it the same way but puts U+FFFD in for each
 * refused byte. IsValidWideText applies the same scalar rule to each wchar_t.
 */
#include "log/valid_text.h"

bool IsValidCodePoint(uint32_t c)
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

namespace {

// Length of the valid sequence at p[i], or 0.
size_t SequenceLength(const unsigned char *p, size_t size, size_t i)
{
    // A lead byte sets how many continuation bytes follow, the payload bits it carries and the
    // smallest value that length may encode. 0x80-0xBF and 0xF8-0xFF start nothing, so they return
    // 0.
    const unsigned char b = p[i];
    if (b < 0x80)
        return 1;
    size_t more;
    uint32_t c, least;
    if ((b & 0xE0) == 0xC0)
        more = 1, c = b & 0x1F, least = 0x80;
    else if ((b & 0xF0) == 0xE0)
        more = 2, c = b & 0x0F, least = 0x800;
    else if ((b & 0xF8) == 0xF0)
        more = 3, c = b & 0x07, least = 0x10000;
    else
        return 0;
    // size - i counts the lead byte too, so a sequence needs more than `more` bytes left:
    // "\xE2\x82" at the end leaves 2 with more == 2 and is refused.
    if (size - i <= more)
        return 0;
    for (size_t k = 1; k <= more; k++) {
        if ((p[i + k] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[i + k] & 0x3F);
    }
    // The floor rejects overlong forms: "\xC0\x80" decodes to 0, below 0x80. IsValidCodePoint
    // rejects "\xED\xA0\x80" (U+D800) and anything past U+10FFFF.
    return c >= least && IsValidCodePoint(c) ? more + 1 : 0;
}

} // namespace

bool IsValidUtf8(const char *bytes, size_t size)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    for (size_t i = 0, n; i < size; i += n)
        if ((n = SequenceLength(p, size, i)) == 0)
            return false;
    return true;
}

std::string ToValidUtf8(const std::string &bytes)
{
    // A fast path: valid input is returned unchanged.
    if (IsValidUtf8(bytes))
        return bytes;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
    std::string out;
    // A refused byte advances by one, so each bad byte gets its own U+FFFD: a trailing "\xE2\x82"
    // becomes two, because 0x82 alone starts no sequence.
    for (size_t i = 0, n; i < bytes.size(); i += n ? n : 1) {
        n = SequenceLength(p, bytes.size(), i);
        if (n)
            out.append(bytes, i, n);
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}

bool IsValidWideText(const wchar_t *text, size_t size)
{
    for (size_t i = 0; i < size; i++)
        if (!IsValidCodePoint(static_cast<uint32_t>(text[i])))
            return false;
    return true;
}
