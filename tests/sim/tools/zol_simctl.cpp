// Command-line front end of the instrument simulators, for runs of the real
// program by hand or from a script: starts an SN-80 or PF-60 simulator on a
// loopback TCP port, prints the port and the connection string to give the
// program (ZOL_TEST_DEVICE_CONN), and runs until its standard input closes.
//
//   zol_simctl [--family sn80|pf60] [--serial S] [--shape NAME[=SCALE]]...
//              [--pace-ms N]
//
// Each --shape adds a reference NaI spectrum (a file name of
// tests/data/nai-reference without ".txt", e.g. Cs137_Unshielded) times its
// scale; the shapes are summed channel by channel.
#include "protocol/mxx_comm.h"
#include "sim/sim_instrument.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

int Usage(const std::string &why)
{
    std::cerr << "zol_simctl: " << why << "\n"
              << "usage: zol_simctl [--family sn80|pf60] [--serial S] [--shape NAME[=SCALE]]... [--pace-ms N]\n";
    return 2;
}

bool ParseNumber(const std::string &text, double *value)
{
    char *end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0';
}

} // namespace

int main(int argc, char **argv)
{
    zolsim::InstrumentFamily family = zolsim::InstrumentFamily::SN80;
    std::string serial = "20001234";
    std::vector<double> shape;
    double paceMs = -1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            return Usage("missing value after " + arg);
        std::string value = argv[++i];
        if (arg == "--family") {
            if (value == "sn80")
                family = zolsim::InstrumentFamily::SN80;
            else if (value == "pf60")
                family = zolsim::InstrumentFamily::PF60;
            else
                return Usage("unknown family " + value);
        } else if (arg == "--serial") {
            if (value.empty() || value.size() > 8)
                return Usage("the serial has 1 to 8 characters");
            serial = value;
        } else if (arg == "--shape") {
            std::string name = value;
            double scale = 1.0;
            size_t eq = value.find('=');
            if (eq != std::string::npos) {
                name = value.substr(0, eq);
                if (!ParseNumber(value.substr(eq + 1), &scale) || scale < 0)
                    return Usage("bad scale in " + value);
            }
            if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
                return Usage("a shape is named by its reference file, without folder: " + value);
            std::vector<double> one = zolsim::sim_nai_shape(name, scale);
            if (one.empty())
                return Usage("no reference spectrum " + name);
            if (shape.size() < one.size())
                shape.resize(one.size(), 0.0);
            for (size_t k = 0; k < one.size(); ++k)
                shape[k] += one[k];
        } else if (arg == "--pace-ms") {
            if (!ParseNumber(value, &paceMs) || paceMs < 0 || paceMs > 60000)
                return Usage("bad pace " + value);
        } else {
            return Usage("unknown option " + arg);
        }
    }

    zolsim::InstrumentSim sim(family);
    sim.set_serial(serial);
    if (!shape.empty())
        sim.set_spectrum_shape(shape);
    if (paceMs >= 0)
        sim.set_spectrum_pace(std::chrono::microseconds(static_cast<long long>(paceMs * 1000)));
    int port = sim.start_tcp();
    if (port <= 0) {
        std::cerr << "zol_simctl: cannot listen on 127.0.0.1\n";
        return 1;
    }
    char conn[128] = {0};
    MXX_make_net_conn_string(conn, "127.0.0.1", port);
    std::printf("port %d\nconnection %s\n", port, conn);
    std::fflush(stdout);

    char buf[256];
    for (;;) {
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    sim.stop();
    return 0;
}
