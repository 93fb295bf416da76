// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The destinations the settings set, and what the faces need to start the events: the
// station's name and the watcher's setup.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "notify/event_watcher.h"
#include "notify/notice.h"
#include "notify/notice_hub.h"
#include "settings_manager/app_settings.h"

namespace orvanta {

// The host's name, or "orvanta" when it has none.
std::string host_name();
// "station_name", or the host's name when it is not set.
std::string station_name(const AppSettings& settings);

// Where the web hook's events wait until delivered: "webhook-queue" beside the settings file.
std::filesystem::path webhook_queue_folder(const AppSettings& settings);

// One destination for each one set: the command ("event_command"), the web hook
// ("event_webhook"), MQTT ("mqtt_url"). None when none is set. `log` hears their failures, on
// their own threads.
std::vector<std::unique_ptr<NoticeSink>> make_notice_sinks(const AppSettings& settings,
                                                           NoticeHub::Log log);

// The watcher's setup from the settings: the name, the quiet rule, the heartbeat and the
// snapshots' folder (an "events" folder in the snapshots folder).
EventSetup event_setup(const AppSettings& settings);

// The one test notice --events-test sends.
Notice test_notice(const std::string& station);

}  // namespace orvanta
