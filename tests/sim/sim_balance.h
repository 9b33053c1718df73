// Simulated laboratory balances on a pseudo-terminal pair: the program opens
// the slave side as its serial port; the balance answers on the master side.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <poll.h>
#include <vector>

namespace sim {

// Behaviour knobs of a simulated balance, fixed before the balance's thread starts.
struct BalanceKnobs {
    std::string weight = "12.345"; // as the balance prints it
    bool silent = false;           // never answers
    bool chatty = false;           // unsolicited lines before each answer
    bool unstable = false;         // the weight settles only after a while
    bool error = false;            // answers every command with an error
    int split_pause_ms = -1;       // >= 0: each answer goes out in two writes with this pause
    std::string reply;             // not empty: the answer to every weigh command, as it is
};

class PtyBalance {
public:
    enum Personality { SICS, PRINT };

    using Knobs = BalanceKnobs;

    explicit PtyBalance(Personality p, Knobs k = Knobs()) : personality(p), knobs(std::move(k))
    {
        char name[256];
        struct termios tio;
        cfmakeraw(&tio);
        if (openpty(&master, &slave, name, &tio, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        path = name;
        worker = std::thread([this] { run(); });
    }

    ~PtyBalance()
    {
        stop = true;
        worker.join();
        close(master);
        close(slave);
    }

    const std::string &slave_path() const { return path; }

    std::vector<std::string> commands()
    {
        std::lock_guard<std::mutex> l(mu);
        return received;
    }

private:
    void send(const std::string &s)
    {
        if (knobs.split_pause_ms >= 0 && s.size() > 3) {
            size_t half = s.size() / 2;
            (void)!write(master, s.data(), half);
            std::this_thread::sleep_for(std::chrono::milliseconds(knobs.split_pause_ms));
            (void)!write(master, s.data() + half, s.size() - half);
        } else {
            (void)!write(master, s.data(), s.size());
        }
    }

    void pause(int ms)
    {
        for (int i = 0; i < ms / 10 && !stop; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::string sics_weight(char status) const
    {
        char buf[64];
        snprintf(buf, sizeof buf, "S %c %10s g\r\n", status, knobs.weight.c_str());
        return buf;
    }

    std::string print_line(const char *status) const
    {
        char buf[64];
        snprintf(buf, sizeof buf, "%s,+%09.3f  g\r\n", status, atof(knobs.weight.c_str()));
        return buf;
    }

    void answer(const std::string &cmd)
    {
        if (knobs.silent)
            return;
        if (knobs.chatty)
            send(personality == SICS ? "I4 A \"B123456789\"\r\n" : "  \r\n");
        if (!knobs.reply.empty() && cmd == (personality == SICS ? "S" : "Q")) {
            send(knobs.reply);
            return;
        }
        if (personality == SICS) {
            if (knobs.error) {
                send(cmd == "T" ? "T I\r\n" : "ES\r\n");
            } else if (cmd == "S") {
                if (knobs.unstable)
                    pause(400); // "S" waits for a stable weight
                send(sics_weight('S'));
            } else if (cmd == "T") {
                send("T S      0.000 g\r\n");
            } else {
                send("ES\r\n");
            }
        } else {
            if (knobs.error) {
                send("EC,E1\r\n");
            } else if (cmd == "Q") {
                if (knobs.unstable) {
                    send(print_line("US"));
                    pause(400); // prints again once the load settled
                }
                send(print_line("ST"));
            } else if (cmd == "T") {
                send("TA\r\n");
            } else {
                send("EC,E0\r\n");
            }
        }
    }

    void run()
    {
        std::string line;
        while (!stop) {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[256];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            for (ssize_t i = 0; i < n; i++) {
                if (buf[i] == '\n') {
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    {
                        std::lock_guard<std::mutex> l(mu);
                        received.push_back(line);
                    }
                    answer(line);
                    line.clear();
                } else {
                    line += buf[i];
                }
            }
        }
    }

    Personality personality;
    const Knobs knobs;
    int master = -1, slave = -1;
    std::string path;
    std::atomic<bool> stop{false};
    std::thread worker;
    std::mutex mu;
    std::vector<std::string> received;
};

} // namespace sim
