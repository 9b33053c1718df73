// Replies of the service manager read from byte buffers, without a server.
#include "fbkit/ibpp_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using IBPP::detail::ParseUserList;
using IBPP::detail::ReadServicePiece;

// Appends n as a two-byte length, low byte first; bits above 16 are dropped. For example, 40000 =
// 0x9C40 becomes 0x40 then 0x9C.
void put_length(std::string &out, size_t n)
{
    out.push_back((char)(n & 0xff));
    out.push_back((char)(n >> 8));
}

// A reply buffer as the client library fills it: tag, length, piece, end, zeros.
std::vector<char> reply(char item, const std::string &piece, size_t size = 65535)
{
    std::string r(1, item);
    put_length(r, piece.size());
    r += piece;
    r.push_back(isc_info_end);
    // The buffer is zero-filled to `size`. The reply is cut at `size` bytes, so a piece longer
    // than the buffer keeps a length that claims more bytes than the buffer holds.
    std::vector<char> buf(size, 0);
    std::copy(r.begin(), r.begin() + (long)std::min(r.size(), size), buf.begin());
    return buf;
}

// `count` accounts of 20 bytes each: name of 12 characters and a group id.
std::string user_records(int count)
{
    std::string data;
    for (int i = 0; i < count; i++) {
        // Names run from USER_1000000 up and always have seven digits, so each record is 1 tag + 2
        // length + 12 name + 1 tag + 4 id = 20 bytes.
        std::string name = "USER_" + std::to_string(1000000 + i);
        data.push_back(isc_spb_sec_username);
        put_length(data, name.size());
        data += name;
        data.push_back(isc_spb_sec_groupid);
        // The group id is i % 3, written over four bytes, low byte first.
        for (int b = 0; b < 4; b++)
            data.push_back((char)((i % 3) >> (8 * b)));
    }
    return data;
}

TEST(FbkitServiceReply, LongUserListPieceIsReadWhole)
{
    std::string records = user_records(2000);
    ASSERT_EQ(records.size(), 40000u); // beyond what a signed two-byte length holds
    std::vector<char> buf = reply(isc_info_svc_get_users, records);
    std::string piece;
    ASSERT_TRUE(ReadServicePiece("test", isc_info_svc_get_users, buf.data(), buf.size(), piece));
    EXPECT_EQ(piece, records);
    std::vector<IBPP::User> users = ParseUserList("test", piece);
    ASSERT_EQ(users.size(), 2000u);
    EXPECT_EQ(users.front().username, "USER_1000000");
    EXPECT_EQ(users.back().username, "USER_1001999");
    // 1999 % 3 = 1, the id written for the last record.
    EXPECT_EQ(users.back().groupid, 1999u % 3);
}

TEST(FbkitServiceReply, PiecesAndTheirLimits)
{
    // "largest piece" fills the 65535-byte buffer with 1 tag + 2 length + 65532 bytes, so the end
    // byte is cut off. "length one beyond" has 102 bytes for 3 + 100, so one byte of the piece is
    // missing.
    struct Case {
        const char *what;
        std::vector<char> buf;
        bool piece;
        size_t length;
        bool malformed;
    } cases[] = {
        {"short piece", reply(isc_info_svc_get_users, "abc"), true, 3, false},
        {"largest piece the buffer holds", reply(isc_info_svc_get_users, std::string(65532, 'x')), true, 65532, false},
        {"empty piece ends the output", reply(isc_info_svc_get_users, ""), false, 0, false},
        {"another item", reply(isc_info_svc_server_version, "abc"), false, 0, false},
        {"end of the reply", std::vector<char>(16, isc_info_end), false, 0, false},
        {"length beyond the buffer", reply(isc_info_svc_get_users, std::string(40000, 'x'), 30000), false, 0, true},
        {"length one beyond the buffer", reply(isc_info_svc_get_users, std::string(100, 'x'), 102), false, 0, true},
        {"reply too short for a length", std::vector<char>(2, isc_info_svc_get_users), false, 0, false},
    };
    for (const Case &c : cases) {
        // Every case that returns false expects a size of 0, which shows that the call empties the
        // output instead of leaving "stale" in it.
        std::string piece = "stale";
        if (c.malformed) {
            EXPECT_THROW(ReadServicePiece("test", isc_info_svc_get_users, c.buf.data(), c.buf.size(), piece),
                         IBPP::LogicException)
                << c.what;
            continue;
        }
        EXPECT_EQ(ReadServicePiece("test", isc_info_svc_get_users, c.buf.data(), c.buf.size(), piece), c.piece)
            << c.what;
        EXPECT_EQ(piece.size(), c.length) << c.what;
    }
}

} // namespace
