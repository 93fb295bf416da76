// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/webhook_sink.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "net_fixtures.h"
#include "notify/notice_sinks.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::HttpReceiver;

Notice notice(const std::string& event, int camera = 0) {
  Notice n;
  n.event = event;
  n.time_text = "2027-01-03T18:11:30.250+01:00";
  n.station = "shed";
  n.camera = camera;
  n.caption = "Door";
  n.text = "text of " + event;
  return n;
}

// The log lines a sink wrote, kept for the test to read.
class Log {
 public:
  std::function<void(const std::string&)> callback() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> hold(mutex_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  bool has(const std::string& words) const {
    for (const std::string& line : lines())
      if (line.find(words) != std::string::npos) return true;
    return false;
  }
  // The sum of N over the lines "... dropped the N oldest ...".
  int dropped() const {
    int total = 0;
    const std::regex pattern("dropped the ([0-9]+) oldest");
    for (const std::string& line : lines()) {
      std::smatch match;
      if (std::regex_search(line, match, pattern)) total += std::stoi(match[1]);
    }
    return total;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

WebhookOptions quick(const std::string& url, Log& log) {
  WebhookOptions options;
  options.url = url;
  options.first_retry = 5ms;
  options.longest_retry = 40ms;
  options.post_timeout = 5s;
  options.log = log.callback();
  return options;
}

std::vector<std::string> events(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("e" + std::to_string(i));
  return names;
}

TEST(WebhookNames, UrlForLogShowsNoSecret) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://me:secret@hooks.example.com/T0k3n?x=1", "https://hooks.example.com/…"},
      {"http://me:p@ss@127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://host:81", "http://host:81"},
      {"https://host?token=abc", "https://host/…"},
      {"host/only", "(not a URL)"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(url_for_log(url), shown) << url;
}

TEST(WebhookNames, QueueFileNamesGoBothWaysAndRejectOthers) {
  EXPECT_EQ(queue_file_name(42), "notice-0000000000000042.json");
  EXPECT_EQ(queue_file_number(queue_file_name(42)), 42);
  EXPECT_EQ(queue_file_number(queue_file_name(9007199254740993)), 9007199254740993);
  for (const char* other : {"notice-0000000000000042.json.tmp-12-0", "notice-42.json",
                            "notice-00000000000000x2.json", "notes.txt", ""})
    EXPECT_EQ(queue_file_number(other), -1) << other;
}

TEST(WebhookBody, Base64OfTheStandardVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64(bytes), text) << bytes;
  EXPECT_EQ(base64(std::string("\xff\x00\xfe", 3)), "/wD+");
}

TEST(WebhookBody, CarriesTheSnapshotOnlyWhenAsked) {
  test::TempDir dir;
  const std::string jpeg("\xff\xd8\xff\xe0 not quite a picture \xff\xd9", 26);
  test::write_text(dir.path() / "shot.jpg", jpeg);
  Notice n = notice("activity_start");
  n.snapshot = (dir.path() / "shot.jpg").string();
  const auto with = nlohmann::json::parse(webhook_body(n, true));
  EXPECT_EQ(with.at("snapshot_jpeg"), base64(jpeg));
  EXPECT_EQ(with.at("snapshot"), n.snapshot);
  EXPECT_FALSE(nlohmann::json::parse(webhook_body(n, false)).contains("snapshot_jpeg"));
  n.snapshot = (dir.path() / "gone.jpg").string();
  EXPECT_FALSE(nlohmann::json::parse(webhook_body(n, true)).contains("snapshot_jpeg"));
}

// A receiver that fails first, by answering 500 or by not being there at all.
struct Outage {
  const char* name;
  bool refused;  // no receiver until the notices are sent
  std::vector<int> statuses;
};

class WebhookOutage : public ::testing::TestWithParam<Outage> {};

TEST_P(WebhookOutage, NothingIsLostAndTheOrderIsKept) {
  Log log;
  const int port = test::free_loopback_port();
  std::unique_ptr<HttpReceiver> receiver;
  if (!GetParam().refused) receiver = std::make_unique<HttpReceiver>(port);
  if (receiver) receiver->answer_next(GetParam().statuses);
  const std::string url = "http://user:s3cret@127.0.0.1:" + std::to_string(port) + "/hook";
  auto sink = make_webhook_sink(quick(url, log));
  for (const std::string& event : events(6)) sink->send(notice(event));
  if (!receiver) {
    ASSERT_TRUE(eventually([&] { return log.has("connection refused"); }));
    receiver = std::make_unique<HttpReceiver>(port);
  }
  ASSERT_TRUE(eventually([&] { return receiver->delivered().size() >= 6; }));
  EXPECT_EQ(receiver->delivered(), events(6));
  EXPECT_TRUE(log.has("delivered again after")) << log.lines().size();
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_NE(line.find("web hook http://127.0.0.1:"), std::string::npos) << line;
  }
  // The password went to the receiver as the URL asked, not to the log.
  EXPECT_NE(receiver->requests().front().head.find("Authorization: Basic"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Receivers, WebhookOutage,
                         ::testing::Values(Outage{"Answers500", false, {500, 500, 500, 503}},
                                           Outage{"RefusesConnections", true, {}}),
                         [](const auto& outage) { return std::string(outage.param.name); });

TEST(WebhookQueue, WhenFullTheOldestAreDroppedAndSaid) {
  Log log;
  const int port = test::free_loopback_port();
  auto options = quick("http://127.0.0.1:" + std::to_string(port) + "/", log);
  options.max_queued = 3;
  auto sink = make_webhook_sink(options);
  for (const std::string& event : events(7)) sink->send(notice(event));
  ASSERT_TRUE(eventually([&] { return log.dropped() == 4; })) << log.dropped();
  HttpReceiver receiver(port);
  ASSERT_TRUE(eventually([&] { return receiver.delivered().size() >= 3; }));
  sink.reset();  // nothing more comes
  EXPECT_EQ(receiver.delivered(), (std::vector<std::string>{"e4", "e5", "e6"}));
  EXPECT_EQ(log.dropped(), 4);
}

TEST(WebhookQueue, SurvivesARestartOfTheProgram) {
  Log log;
  test::TempDir dir;
  const int port = test::free_loopback_port();
  auto options = quick("http://127.0.0.1:" + std::to_string(port) + "/", log);
  options.queue_dir = (dir.path() / "queue").string();
  {
    auto sink = make_webhook_sink(options);
    for (const std::string& event : events(3)) sink->send(notice(event));
    ASSERT_TRUE(eventually([&] { return dir.files("queue").size() == 3; }));
  }
  // A file of someone else's in the folder is left alone.
  test::write_text(dir.path() / "queue" / "notes.txt", "mine");
  HttpReceiver receiver(port);
  auto sink = make_webhook_sink(options);
  sink->send(notice("e3"));
  ASSERT_TRUE(eventually([&] { return receiver.delivered().size() >= 4; }));
  EXPECT_EQ(receiver.delivered(), events(4));
  EXPECT_TRUE(log.has("3 notices from before the restart"));
  ASSERT_TRUE(eventually([&] { return dir.files("queue").size() == 1; }));
  EXPECT_EQ(dir.files("queue").front().filename(), "notes.txt");
}

TEST(WebhookQueue, GivesUpOnNoticesNotTakenWithinTheHour) {
  Log log;
  HttpReceiver receiver;
  receiver.answer_always(500);
  auto clock = std::make_shared<test::FakeClock>();
  auto options = quick(receiver.url(), log);
  options.clock = clock;
  options.first_retry = 1s;
  options.longest_retry = 5min;
  auto sink = make_webhook_sink(options);
  sink->send(notice("old0"));
  sink->send(notice("old1"));
  ASSERT_TRUE(eventually([&] { return receiver.requests().size() == 1; }));
  // Backing off: no second try until the clock says so.
  clock->advance(59min);
  ASSERT_TRUE(eventually([&] { return receiver.requests().size() >= 2; }));
  EXPECT_FALSE(log.has("gave up"));
  clock->advance(2min);
  ASSERT_TRUE(eventually([&] { return log.has("gave up on 2 notices"); }));
  receiver.answer_always(200);
  sink->send(notice("fresh"));
  clock->advance(5min);  // the receiver is still backed off from
  ASSERT_TRUE(eventually([&] { return receiver.delivered().size() >= 1; }));
  EXPECT_EQ(receiver.delivered(), std::vector<std::string>{"fresh"});
}

// An https receiver of python's own, with a certificate from the test's authority.
TEST(WebhookTls, TheTestAuthorityIsTrustedAndAnotherIsNot) {
  test::TempDir dir;
  const std::string d = dir.str();
  ASSERT_TRUE(test::make_test_certificates(d)) << test::read_text(dir.path() / "openssl.log");
  std::ofstream(d + "/receiver.py")
      << "import http.server, ssl, sys\n"
         "class Hook(http.server.BaseHTTPRequestHandler):\n"
         "    def do_POST(self):\n"
         "        self.rfile.read(int(self.headers['Content-Length']))\n"
         "        self.send_response(200)\n"
         "        self.end_headers()\n"
         "server = http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), Hook)\n"
         "tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
         "tls.load_cert_chain(sys.argv[2], sys.argv[3])\n"
         "server.socket = tls.wrap_socket(server.socket, server_side=True)\n"
         "server.serve_forever()\n";
  const int port = test::free_loopback_port();
  const int receiver = test::spawn({"/usr/bin/python3", d + "/receiver.py", std::to_string(port),
                                    d + "/server.crt", d + "/server.key"},
                                   d + "/receiver.log");
  const bool listening = test::wait_for_listener(port);
  Log log;
  auto options = quick("https://127.0.0.1:" + std::to_string(port) + "/hook", log);
  options.ca_file = d + "/ca.crt";
  const TestAnswer trusted = make_webhook_sink(options)->test(notice("test"), 5000);
  options.ca_file = d + "/other.crt";
  const TestAnswer other = make_webhook_sink(options)->test(notice("test"), 5000);
  test::stop_process(receiver, SIGTERM);
  ASSERT_TRUE(listening) << test::read_text(dir.path() / "receiver.log");
  EXPECT_EQ(trusted.text, "answered 200 OK");
  EXPECT_TRUE(trusted.taken);
  EXPECT_EQ(other.text.rfind("certificate not trusted", 0), 0u) << other.text;
  EXPECT_FALSE(other.taken);
}

TEST(WebhookTest, SaysWhatTheReceiverAnswered) {
  Log log;
  HttpReceiver receiver;
  auto sink = make_webhook_sink(quick(receiver.url(), log));
  const TestAnswer ok = sink->test(notice("test"), 5000);
  EXPECT_EQ(ok.text, "answered 200 OK");
  EXPECT_TRUE(ok.taken);
  receiver.answer_next({500});
  // An answer, but not a taking: --events-test says the destination failed.
  const TestAnswer refused = sink->test(notice("test"), 5000);
  EXPECT_EQ(refused.text, "answered 500 Internal Server Error");
  EXPECT_FALSE(refused.taken);
  auto nowhere = make_webhook_sink(
      quick("http://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/", log));
  EXPECT_EQ(nowhere->test(notice("test"), 5000).text, "connection refused");
  auto wrong = make_webhook_sink(quick("ftp://127.0.0.1/", log));
  EXPECT_EQ(wrong->test(notice("test"), 5000).text, "not an http:// or https:// address");
  EXPECT_EQ(sink->name(), "web hook");
}

// The settings' destinations, as --events-test and the faces get them: each one set, in the
// order the log names them, the web hook's queue beside the settings file, and a receiver
// that answers 500 does not count as one that took the event.
TEST(NoticeSinks, TheSettingsDestinationsAreMadeAndTested) {
  test::TempDir dir;
  HttpReceiver receiver;
  AppSettings settings;
  settings.place.file = dir.path() / "orvanta" / "settings.json";
  settings.events.command = {"/bin/true"};
  settings.events.webhook = receiver.url();
  settings.events.mqtt_url = "mqtt://127.0.0.1:" + std::to_string(test::free_loopback_port());
  Log log;
  const auto sinks = make_notice_sinks(settings, log.callback());
  std::vector<std::string> names;
  for (const auto& sink : sinks) names.push_back(sink->name());
  EXPECT_EQ(names, (std::vector<std::string>{"command", "web hook", "MQTT"}));
  EXPECT_EQ(webhook_queue_folder(settings), dir.path() / "orvanta" / "webhook-queue");
  EXPECT_TRUE(sinks[1]->test(notice("test"), 5000).taken);
  receiver.answer_next({500});
  EXPECT_FALSE(sinks[1]->test(notice("test"), 5000).taken);
  EXPECT_FALSE(sinks[2]->test(notice("test"), 300).taken) << "no broker listens there";
  EXPECT_TRUE(make_notice_sinks(AppSettings{}, log.callback()).empty());
}

}  // namespace
}  // namespace orvanta
