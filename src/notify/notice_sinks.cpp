// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/notice_sinks.h"

#include <chrono>
#include <filesystem>

#ifdef _WIN32
#include <cstdlib>
#else
#include <unistd.h>
#endif

#include "chunk_files/local_moment.h"
#include "notify/command_sink.h"
#include "notify/mqtt_sink.h"
#include "notify/webhook_sink.h"
#include "snapshots/snapshots.h"

namespace orvanta {

std::string host_name() {
#ifdef _WIN32
  if (const char* name = std::getenv("COMPUTERNAME"); name && *name) return name;
#else
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
#endif
  return "orvanta";
}

std::string station_name(const AppSettings& settings) {
  return settings.events.station_name.empty() ? host_name() : settings.events.station_name;
}

std::filesystem::path webhook_queue_folder(const AppSettings& settings) {
  return settings.place.file.parent_path() / "webhook-queue";
}

std::vector<std::unique_ptr<NoticeSink>> make_notice_sinks(const AppSettings& settings,
                                                           NoticeHub::Log log) {
  std::vector<std::unique_ptr<NoticeSink>> sinks;
  const EventSettings& events = settings.events;
  if (!events.command.empty()) sinks.push_back(std::make_unique<CommandSink>(events.command, log));
  if (!events.webhook.empty()) {
    WebhookOptions webhook;
    webhook.url = events.webhook;
    webhook.snapshots = events.webhook_snapshots;
    webhook.queue_dir = webhook_queue_folder(settings).string();
    webhook.log = log;
    sinks.push_back(make_webhook_sink(webhook));
  }
  if (!events.mqtt_url.empty()) {
    MqttOptions mqtt;
    mqtt.url = events.mqtt_url;
    mqtt.ca_file = events.mqtt_ca_file;
    mqtt.station = station_name(settings);
    mqtt.log = log;
    sinks.push_back(make_mqtt_sink(mqtt));
  }
  return sinks;
}

EventSetup event_setup(const AppSettings& settings) {
  EventSetup setup;
  setup.station = station_name(settings);
  setup.quiet.quiet = std::chrono::seconds(settings.events.quiet_seconds);
  setup.heartbeat = std::chrono::minutes(settings.events.heartbeat_minutes);
  setup.snapshot_dir =
      (std::filesystem::path(snapshot_folder(settings.save_path)) / "events").string();
  return setup;
}

Notice test_notice(const std::string& station) {
  Notice notice;
  notice.event = "test";
  notice.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  notice.time_text = format_moment(notice.time_ms);
  notice.station = station;
  notice.text = "A test event: this destination works";
  return notice;
}

}  // namespace orvanta
