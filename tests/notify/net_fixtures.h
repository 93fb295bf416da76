// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Real receivers on the loopback address for the network destinations' tests: a small HTTP
// server that answers as the test scripts it, a mosquitto broker started from a config file
// the test writes, and an MQTT subscriber that keeps what it got.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;

namespace orvanta::test {

using namespace std::chrono_literals;

// A port on 127.0.0.1 that nothing listened on a moment ago.
int free_loopback_port();

// Polls `done` until it holds or `within` has passed; whether it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within = 10s);

// Starts `argv` (argv[0] a path) with its output to `log_file`; the child's pid.
int spawn(const std::vector<std::string>& argv, const std::string& log_file);
// Ends a process this test started, by its pid, and waits for it.
void stop_process(int pid, int signal_number);
// Runs a shell command line of the test's own making; whether it exited with 0.
bool run(const std::string& command);

// In `folder`: a test certificate authority (ca.crt), a server certificate for 127.0.0.1 that
// it signed (server.crt, server.key), and another authority that signed nothing (other.crt);
// whether openssl made them all.
bool make_test_certificates(const std::string& folder);

// Opens `port` on 127.0.0.1 within `within`; whether it did.
bool wait_for_listener(int port, std::chrono::milliseconds within = 10s);

class HttpReceiver {
 public:
  struct Request {
    std::string head;
    std::string body;
    int status = 0;
  };
  // Listens on 127.0.0.1:`port` (0 for any free one).
  explicit HttpReceiver(int port = 0);
  ~HttpReceiver();
  HttpReceiver(const HttpReceiver&) = delete;
  HttpReceiver& operator=(const HttpReceiver&) = delete;
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }
  // The statuses of the next requests, in turn; 200 once they are used up.
  void answer_next(std::vector<int> statuses);
  // Every status from now on.
  void answer_always(int status);
  std::vector<Request> requests() const;
  // The "event" of each body answered with 2xx, in the order they came.
  std::vector<std::string> delivered() const;

 private:
  void _serve();
  void _serve_one(int connection);

  int listener_ = -1;
  int port_ = 0;
  // mutex_ guards script_, always_, requests_, stop_.
  mutable std::mutex mutex_;
  std::deque<int> script_;
  int always_ = 200;
  std::vector<Request> requests_;
  bool stop_ = false;
  std::thread thread_;
};

// Debian's mosquitto on a free loopback port, with `extra` lines in its config; stopped by
// its pid.
class Broker {
 public:
  Broker(const std::string& folder, const std::string& extra);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;
  int port() const { return port_; }
  bool running() const { return pid_ > 0; }
  std::string log() const;

 private:
  std::string folder_;
  int port_ = 0;
  int pid_ = -1;
};

struct Message {
  std::string topic;
  std::string payload;
  bool retained = false;
  std::chrono::steady_clock::time_point at;
};

// A plain-MQTT subscriber to everything on 127.0.0.1:`port`.
class Subscriber {
 public:
  explicit Subscriber(int port, const std::string& user = "", const std::string& password = "");
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;
  bool subscribed() const;
  std::vector<Message> messages() const;
  // The last message on `topic`, "" for none yet.
  std::string last(const std::string& topic) const;
  // Waits for the last message on `topic` to be `payload`.
  bool wait_for(const std::string& topic, const std::string& payload,
                std::chrono::milliseconds within = 10s) const;

  ::mosquitto* mosq_ = nullptr;
  mutable std::mutex mutex_;  // guards messages_, subscribed_
  std::vector<Message> messages_;
  bool subscribed_ = false;
};

}  // namespace orvanta::test
