// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The web hook: each notice as one JSON POST to the user's http:// or https:// address, on a
// thread of its own. Notices wait in a folder until the receiver has taken them, so that an
// hour without network or a restart of the program loses none, and go out in their order.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "notify/notice.h"
#include "platform/clock.h"

namespace orvanta {

struct WebhookOptions {
  // http://[user:password@]host[:port]/path or https://...
  std::string url;
  // Whether a notice with a snapshot carries the JPEG itself, as base64 in "snapshot_jpeg".
  bool snapshots = false;
  // The certificate authorities to trust for https, in PEM; "" for the system's.
  std::string ca_file;
  // Where the notices wait until delivered; "" keeps them in memory only.
  std::string queue_dir;
  // At most this many wait; the oldest are dropped first.
  std::size_t max_queued = 1000;
  // A notice the receiver has not taken for this long is given up.
  std::chrono::milliseconds give_up_after = std::chrono::hours(1);
  // The wait after a failed POST: `first_retry`, doubling up to `longest_retry`.
  std::chrono::milliseconds first_retry = std::chrono::seconds(1);
  std::chrono::milliseconds longest_retry = std::chrono::minutes(5);
  // How long one POST may take, connecting included.
  std::chrono::milliseconds post_timeout = std::chrono::seconds(15);
  // What a person must read (failures, drops); called on the web hook's own thread.
  std::function<void(const std::string&)> log;
  std::shared_ptr<const Clock> clock = system_clock();
};

std::unique_ptr<NoticeSink> make_webhook_sink(const WebhookOptions& options);

// The URL as the log may show it: no user, no password, no path or query (which often hold a
// token), e.g. url_for_log("https://me:secret@hooks.example.com/T0k3n?x=1")
// => "https://hooks.example.com/…".
std::string url_for_log(const std::string& url);

// The body of the POST: notice_json, with "snapshot_jpeg" (the snapshot file in base64) when
// `with_jpeg` and the notice has a readable snapshot.
std::string webhook_body(const Notice& notice, bool with_jpeg);

// base64("Man") => "TWFu" (RFC 4648, padded).
std::string base64(const std::string& bytes);

// The name of the n-th queued notice in the queue folder, and back:
// queue_file_name(42) => "notice-0000000000000042.json"; queue_file_number of anything else
// (a temporary file, a foreign file) => -1.
std::string queue_file_name(long long number);
long long queue_file_number(const std::string& name);

}  // namespace orvanta
