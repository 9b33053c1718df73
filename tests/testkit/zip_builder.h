// Zip archives written byte by byte (stored entries), so that a test can name
// entries freely, also in ways a zip library would refuse or tidy up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

inline uint32_t Crc32(const std::string &data)
{
    uint32_t crc = 0xffffffffu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

struct ZipItem {
    std::string name;      // as stored in the central directory
    std::string data;      // empty for a directory ("name/")
    std::string localName; // as stored in the local header; empty: same as name
};

// A zip archive of stored entries.
inline std::string MakeZip(const std::vector<ZipItem> &items)
{
    auto le16 = [](std::string &s, uint32_t v) {
        s += char(v & 0xff);
        s += char((v >> 8) & 0xff);
    };
    auto le32 = [&](std::string &s, uint32_t v) {
        le16(s, v & 0xffff);
        le16(s, v >> 16);
    };
    std::string body, central;
    for (const ZipItem &it : items) {
        const std::string local = it.localName.empty() ? it.name : it.localName;
        const uint32_t offset = static_cast<uint32_t>(body.size());
        const uint32_t crc = Crc32(it.data), size = static_cast<uint32_t>(it.data.size());
        le32(body, 0x04034b50);
        le16(body, 20), le16(body, 0), le16(body, 0), le16(body, 0), le16(body, 0x21);
        le32(body, crc), le32(body, size), le32(body, size);
        le16(body, static_cast<uint32_t>(local.size())), le16(body, 0);
        body += local + it.data;
        le32(central, 0x02014b50);
        le16(central, 0x0314), le16(central, 20), le16(central, 0), le16(central, 0), le16(central, 0);
        le16(central, 0x21);
        le32(central, crc), le32(central, size), le32(central, size);
        le16(central, static_cast<uint32_t>(it.name.size())), le16(central, 0), le16(central, 0);
        le16(central, 0), le16(central, 0);
        le32(central, it.name.back() == '/' ? 0x41ed0010u : 0x81a40000u);
        le32(central, offset);
        central += it.name;
    }
    std::string out = body + central;
    le32(out, 0x06054b50);
    le16(out, 0), le16(out, 0);
    le16(out, static_cast<uint32_t>(items.size())), le16(out, static_cast<uint32_t>(items.size()));
    le32(out, static_cast<uint32_t>(central.size())), le32(out, static_cast<uint32_t>(body.size()));
    le16(out, 0);
    return out;
}

} // namespace testkit
