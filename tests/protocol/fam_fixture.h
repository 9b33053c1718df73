// A protocol connection to the family simulator, identified by a given probe
// and test probe.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto_fixture.h"
#include "protocol/mfam_comm.h"
#include "sim/sim_families.h"

namespace famtest {

using Bytes = std::vector<uint8_t>;

class FamilyConn : public ::testing::Test {
protected:
    static constexpr uint16_t kSyncCommand = 8998;

    void SetUp() override { ASSERT_EQ(MXX_init(nullptr, nullptr, nullptr), 0); }
    void TearDown() override
    {
        if (id)
            MXX_disconnect(id);
        sim.stop();
        MXX_shut();
    }

    // Opens the connection; the simulator answers the serial request with serial.
    bool open(const std::string &serial, MXX_probe_fn probe, MXX_test_fn test)
    {
        if (!serial.empty())
            sim.set_serial(serial);
        int cid = 0;
        if (MXX_connect(sim.conn_string().c_str(), &cid, prototest::CallbackLog::on_connected,
                        prototest::CallbackLog::on_error, prototest::CallbackLog::on_disconnected, probe, test,
                        &log) != 0)
            return false;
        id = cid;
        if (!log.wait([&] { return log.connected > 0 || log.disconnected > 0 || log.errors > 0; }))
            return false;
        if (log.connected == 0)
            return false;
        // A probe repeated on an idle tick before the identifying reply came
        // may still be on its way (and its reply too): one answered request
        // of a number nobody else uses makes sure the simulator has seen
        // everything sent so far.
        sim.declare(kSyncCommand, 0);
        return MXX_send_cmd(id, kSyncCommand, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, 5000, 1) == 0;
    }

    zolsim::FamilySim sim;
    prototest::CallbackLog log;
    int id = 0;
};

inline Bytes le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
inline Bytes le16(uint16_t v)
{
    return {uint8_t(v), uint8_t(v >> 8)};
}
inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Varied bytes that tell offsets apart.
inline Bytes data_of_size(size_t n)
{
    Bytes d(n);
    for (size_t i = 0; i < n; i++)
        d[i] = uint8_t(i * 37 + 11 + (i >> 8));
    return d;
}
inline Bytes f32(float f)
{
    uint32_t x;
    memcpy(&x, &f, 4);
    return le32(x);
}

} // namespace famtest
