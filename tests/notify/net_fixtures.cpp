// SPDX-License-Identifier: GPL-2.0-or-later
#include "net_fixtures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace orvanta::test {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

int spawn(const std::vector<std::string>& argv, const std::string& log_file) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

void stop_process(int pid, int signal_number) {
  if (pid <= 0) return;
  ::kill(pid, signal_number);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

bool wait_for_listener(int port, std::chrono::milliseconds within) {
  return eventually([port] { return accepts_connections(port); }, within);
}

bool make_test_certificates(const std::string& d) {
  const std::string quiet = " > " + d + "/openssl.log 2>&1";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  std::ofstream(d + "/san.ext") << "subjectAltName=IP:127.0.0.1\n";
  return run("openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d +
             "/ca.crt -days 2 -subj /CN=OrvantaTestCA" + quiet) &&
         run("openssl req -x509" + ec + " -keyout " + d + "/other.key -out " + d +
             "/other.crt -days 2 -subj /CN=SomeoneElse" + quiet) &&
         run("openssl req" + ec + " -keyout " + d + "/server.key -out " + d +
             "/server.csr -subj /CN=127.0.0.1" + quiet) &&
         run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.crt -CAkey " + d +
             "/ca.key -CAcreateserial -out " + d + "/server.crt -days 2 -extfile " + d +
             "/san.ext" + quiet);
}

// --- HttpReceiver ---

HttpReceiver::HttpReceiver(int port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address = loopback(port);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { _serve(); });
}

HttpReceiver::~HttpReceiver() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  thread_.join();
  ::close(listener_);
}

void HttpReceiver::answer_next(std::vector<int> statuses) {
  std::lock_guard<std::mutex> hold(mutex_);
  script_.assign(statuses.begin(), statuses.end());
}

void HttpReceiver::answer_always(int status) {
  std::lock_guard<std::mutex> hold(mutex_);
  always_ = status;
}

std::vector<HttpReceiver::Request> HttpReceiver::requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

std::vector<std::string> HttpReceiver::delivered() const {
  std::vector<std::string> events;
  for (const Request& request : requests())
    if (request.status / 100 == 2)
      events.push_back(nlohmann::json::parse(request.body).value("event", "?"));
  return events;
}

void HttpReceiver::_serve() {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stop_) return;
    }
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 20) <= 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    timeval limit{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    _serve_one(connection);
    ::close(connection);
  }
}

// One request, one answer, and the connection closed.
void HttpReceiver::_serve_one(int connection) {
  std::string data;
  char buffer[65536];
  std::size_t head_end = std::string::npos;
  std::size_t length = 0;
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string head = data.substr(0, head_end);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t field = head.find("content-length:");
        if (field != std::string::npos) length = std::stoul(head.substr(field + 15));
      }
    }
    if (head_end != std::string::npos && data.size() >= head_end + 4 + length) break;
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  Request request{data.substr(0, head_end), data.substr(head_end + 4, length), 0};
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!script_.empty()) {
      request.status = script_.front();
      script_.pop_front();
    } else {
      request.status = always_;
    }
    requests_.push_back(request);
  }
  const std::string reason = request.status == 200 ? "OK" : "Internal Server Error";
  const std::string answer = "HTTP/1.1 " + std::to_string(request.status) + " " + reason +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
}

// --- Broker ---

Broker::Broker(const std::string& folder, const std::string& extra) : folder_(folder) {
  port_ = free_loopback_port();
  std::ofstream(folder_ + "/mosquitto.conf") << "listener " << port_ << " 127.0.0.1\n"
                                             << "persistence false\n"
                                             << extra << "\n";
  pid_ = spawn({"/usr/sbin/mosquitto", "-c", folder_ + "/mosquitto.conf"}, folder_ + "/broker.log");
  if (!wait_for_listener(port_)) {
    stop_process(pid_, SIGTERM);
    pid_ = -1;
  }
}

Broker::~Broker() { stop_process(pid_, SIGTERM); }

std::string Broker::log() const {
  std::ifstream in(folder_ + "/broker.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// --- Subscriber ---

Subscriber::Subscriber(int port, const std::string& user, const std::string& password) {
  mosquitto_lib_init();
  mosq_ = mosquitto_new(nullptr, true, this);
  if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
  mosquitto_connect_callback_set(mosq_, [](mosquitto* mosq, void*, int rc) {
    if (rc == 0) mosquitto_subscribe(mosq, nullptr, "#", 1);
  });
  mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
    auto* me = static_cast<Subscriber*>(self);
    std::lock_guard<std::mutex> hold(me->mutex_);
    me->subscribed_ = true;
  });
  mosquitto_message_callback_set(
      mosq_, [](mosquitto*, void* self, const mosquitto_message* message) {
        auto* me = static_cast<Subscriber*>(self);
        Message got{message->topic,
                    std::string(static_cast<const char*>(message->payload),
                                static_cast<std::size_t>(message->payloadlen)),
                    message->retain, std::chrono::steady_clock::now()};
        std::lock_guard<std::mutex> hold(me->mutex_);
        me->messages_.push_back(std::move(got));
      });
  mosquitto_connect(mosq_, "127.0.0.1", port, 30);
  mosquitto_loop_start(mosq_);
  eventually([this] { return subscribed(); }, 10s);
}

Subscriber::~Subscriber() {
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

bool Subscriber::subscribed() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return subscribed_;
}

std::vector<Message> Subscriber::messages() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return messages_;
}

std::string Subscriber::last(const std::string& topic) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
    if (it->topic == topic) return it->payload;
  return "";
}

bool Subscriber::wait_for(const std::string& topic, const std::string& payload,
                          std::chrono::milliseconds within) const {
  return eventually([&] { return last(topic) == payload; }, within);
}

}  // namespace orvanta::test
