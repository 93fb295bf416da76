// SPDX-License-Identifier: GPL-2.0-or-later
// A station's MQTT sink alone in a process, for a test to kill: connects to argv[1] as
// station argv[2], says camera 0 is there, and waits to be ended.
#include <unistd.h>

#include <cstdio>

#include "notify/mqtt_sink.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  orvanta::MqttOptions options;
  options.url = argv[1];
  options.station = argv[2];
  options.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  auto sink = orvanta::make_mqtt_sink(options);
  orvanta::Notice notice;
  notice.event = "camera_back";
  notice.station = argv[2];
  notice.camera = 0;
  notice.caption = "Door";
  sink->send(notice);
  for (;;) ::pause();
}
