// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/webhook_sink.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "settings_manager/atomic_file.h"

#ifdef ORVANTA_HAVE_CURL
#include <curl/curl.h>
#endif

namespace orvanta {

namespace fs = std::filesystem;

std::string url_for_log(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return "(not a URL)";
  const std::size_t host_begin = scheme_end + 3;
  std::size_t authority_end = url.find_first_of("/?#", host_begin);
  if (authority_end == std::string::npos) authority_end = url.size();
  std::string authority = url.substr(host_begin, authority_end - host_begin);
  // A password may hold '@' itself: the host is what follows the last one.
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string shown = url.substr(0, host_begin) + authority;
  if (authority_end < url.size() && url.compare(authority_end, std::string::npos, "/") != 0)
    shown += "/…";
  return shown;
}

std::string base64(const std::string& bytes) {
  static const char* const DIGITS =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += DIGITS[v >> 18 & 63];
    out += DIGITS[v >> 12 & 63];
    out += DIGITS[v >> 6 & 63];
    out += DIGITS[v & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0u);
    out += DIGITS[v >> 18 & 63];
    out += DIGITS[v >> 12 & 63];
    out += two ? DIGITS[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string webhook_body(const Notice& notice, bool with_jpeg) {
  nlohmann::json json = notice_json(notice);
  if (with_jpeg && !notice.snapshot.empty()) {
    std::ifstream in(notice.snapshot, std::ios::binary);
    const std::string jpeg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in && !jpeg.empty()) json["snapshot_jpeg"] = base64(jpeg);
  }
  return json.dump();
}

namespace {

constexpr const char* QUEUE_PREFIX = "notice-";
constexpr const char* QUEUE_SUFFIX = ".json";
constexpr std::size_t QUEUE_DIGITS = 16;

}  // namespace

std::string queue_file_name(long long number) {
  std::string digits = std::to_string(number);
  if (digits.size() < QUEUE_DIGITS) digits.insert(0, QUEUE_DIGITS - digits.size(), '0');
  return QUEUE_PREFIX + digits + QUEUE_SUFFIX;
}

long long queue_file_number(const std::string& name) {
  const std::string prefix = QUEUE_PREFIX, suffix = QUEUE_SUFFIX;
  if (name.size() != prefix.size() + QUEUE_DIGITS + suffix.size()) return -1;
  if (name.compare(0, prefix.size(), prefix) != 0) return -1;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return -1;
  long long number = 0;
  for (std::size_t i = prefix.size(); i < prefix.size() + QUEUE_DIGITS; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

namespace {

// What one POST came to, in words for the user: "answered 200 OK", "connection refused".
struct PostAnswer {
  bool delivered = false;
  std::string words;
};

std::string status_words(long code, const std::string& reason) {
  if (!reason.empty()) return std::to_string(code) + " " + reason;
  static const std::pair<long, const char*> KNOWN[] = {
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
  };
  for (const auto& [known, words] : KNOWN)
    if (known == code) return std::to_string(code) + " " + words;
  return std::to_string(code);
}

#ifdef ORVANTA_HAVE_CURL

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One connection to the receiver, kept open between POSTs; used by one thread at a time.
class HttpPoster {
 public:
  HttpPoster(const WebhookOptions& options, std::chrono::milliseconds timeout,
             const std::atomic<bool>* abort)
      : abort_(abort), timeout_(timeout) {
    init_curl_once();
    curl_ = curl_easy_init();
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    // Without this, curl waits up to a second for a "100 Continue" before a large body.
    headers_ = curl_slist_append(headers_, "Expect:");
    if (!curl_) return;
    curl_easy_setopt(curl_, CURLOPT_URL, options.url.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
#endif
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_USERAGENT, "Orvanta");
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &HttpPoster::_discard);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &HttpPoster::_header);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &HttpPoster::_progress);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
  }
  ~HttpPoster() {
    if (curl_) curl_easy_cleanup(curl_);
    curl_slist_free_all(headers_);
  }
  HttpPoster(const HttpPoster&) = delete;
  HttpPoster& operator=(const HttpPoster&) = delete;

  PostAnswer post(const std::string& body) {
    if (!curl_) return {false, "cannot start an HTTP request"};
    error_[0] = '\0';
    reason_.clear();
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    const CURLcode result = curl_easy_perform(curl_);
    if (result != CURLE_OK) return {false, _failure_words(result)};
    long code = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
    return {code >= 200 && code < 300, "answered " + status_words(code, reason_)};
  }

 private:
  std::string _failure_words(CURLcode result) const {
    const std::string detail = error_[0] ? std::string(error_) : curl_easy_strerror(result);
    switch (result) {
      case CURLE_COULDNT_CONNECT: {
        long os_error = 0;
        curl_easy_getinfo(curl_, CURLINFO_OS_ERRNO, &os_error);
        return os_error == ECONNREFUSED ? "connection refused" : "cannot connect: " + detail;
      }
      case CURLE_COULDNT_RESOLVE_HOST: return "unknown host: " + detail;
      case CURLE_OPERATION_TIMEDOUT:
        return "no answer within " + std::to_string(timeout_.count() / 1000.0).substr(0, 4) + " s";
      case CURLE_PEER_FAILED_VERIFICATION: return "certificate not trusted: " + detail;
      case CURLE_ABORTED_BY_CALLBACK: return "stopped";
      default: return detail;
    }
  }
  static std::size_t _discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
  }
  // Keeps the reason phrase of the last status line ("HTTP/1.1 200 OK": "OK").
  static std::size_t _header(char* data, std::size_t size, std::size_t count, void* self) {
    const std::string line(data, size * count);
    if (line.compare(0, 5, "HTTP/") == 0) {
      auto& reason = static_cast<HttpPoster*>(self)->reason_;
      const std::size_t code = line.find(' ');
      const std::size_t words = code == std::string::npos ? code : line.find(' ', code + 1);
      reason = words == std::string::npos ? "" : line.substr(words + 1);
      while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
    }
    return size * count;
  }
  static int _progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const std::atomic<bool>* abort = static_cast<HttpPoster*>(self)->abort_;
    return abort && abort->load() ? 1 : 0;
  }

  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
  const std::atomic<bool>* abort_;
  std::chrono::milliseconds timeout_;
  char error_[CURL_ERROR_SIZE] = {};
  std::string reason_;
};

#else

class HttpPoster {
 public:
  HttpPoster(const WebhookOptions&, std::chrono::milliseconds, const std::atomic<bool>*) {}
  PostAnswer post(const std::string&) { return {false, "this build has no web hook (libcurl)"}; }
};

#endif

// A notice waiting to be taken: its body in its file in the queue folder, or here without one.
struct Queued {
  long long number = 0;
  std::string event;
  SteadyTime since;
  std::string body;  // "" while it is in its file
  bool in_file = false;
};

class WebhookSink final : public NoticeSink {
 public:
  explicit WebhookSink(WebhookOptions options)
      : options_(std::move(options)),
        shown_url_(url_for_log(options_.url)),
        url_wrong_(_wrong_url()) {
    if (options_.max_queued == 0) options_.max_queued = 1;
    thread_ = std::thread([this] { _run(); });
  }
  ~WebhookSink() override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  WebhookSink(const WebhookSink&) = delete;
  WebhookSink& operator=(const WebhookSink&) = delete;

  std::string name() const override { return "web hook"; }

  void send(const Notice& notice) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (inbox_.size() >= options_.max_queued) {
        inbox_.pop_front();
        ++inbox_dropped_;
      }
      inbox_.push_back(notice);
    }
    wake_.notify_all();
  }

  TestAnswer test(const Notice& notice, int timeout_ms) override {
    if (!url_wrong_.empty()) return {false, url_wrong_};
    HttpPoster poster(options_, std::chrono::milliseconds(std::max(timeout_ms, 1)), nullptr);
    const PostAnswer result = poster.post(webhook_body(notice, options_.snapshots));
    return {result.delivered, result.words};
  }

 private:
  std::string _wrong_url() const {
    const std::string& url = options_.url;
    if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) return "";
    return "not an http:// or https:// address";
  }

  void _log(const std::string& text) const {
    if (options_.log) options_.log("web hook " + shown_url_ + ": " + text);
  }

  void _run() {
    os::name_this_thread("notify-webhook");
    if (!url_wrong_.empty()) _log(url_wrong_ + "; nothing is sent");
    _load_queue();
    HttpPoster poster(options_, options_.post_timeout, &quit_);
    std::unique_lock<std::mutex> hold(mutex_);
    while (!quit_) {
      if (!inbox_.empty() || inbox_dropped_ > 0) {
        std::deque<Notice> fresh;
        fresh.swap(inbox_);
        const std::size_t dropped = std::exchange(inbox_dropped_, 0);
        hold.unlock();
        _take_in(std::move(fresh), dropped);
        hold.lock();
        continue;
      }
      const SteadyTime now = options_.clock->steady();
      if (!queue_.empty() && url_wrong_.empty() && now >= next_try_) {
        hold.unlock();
        _try_head(poster);
        hold.lock();
        continue;
      }
      options_.clock->wait(wake_, hold, queue_.empty() || !url_wrong_.empty() ? NEVER : next_try_);
    }
  }

  // The notices a previous run left in the folder, in their order; each has its hour anew.
  void _load_queue() {
    if (options_.queue_dir.empty()) return;
    std::error_code ec;
    fs::create_directories(options_.queue_dir, ec);
    if (ec) {
      _log("cannot make the queue folder " + options_.queue_dir + " (" + ec.message() +
           "); notices wait in memory only");
      folder_ok_ = false;
      return;
    }
    std::vector<std::pair<long long, fs::path>> found;
    for (fs::directory_iterator it(options_.queue_dir, ec), end; !ec && it != end;
         it.increment(ec)) {
      const long long number = queue_file_number(it->path().filename().string());
      if (number >= 0 && it->is_regular_file(ec)) found.emplace_back(number, it->path());
    }
    std::sort(found.begin(), found.end());
    const SteadyTime now = options_.clock->steady();
    for (const auto& [number, path] : found) {
      Queued queued{number, "", now, "", true};
      try {
        std::ifstream in(path, std::ios::binary);
        queued.event = nlohmann::json::parse(in).value("event", "");
      } catch (const std::exception&) {
        _log("the queued notice " + path.filename().string() + " is unreadable; removed");
        fs::remove(path, ec);
        continue;
      }
      queue_.push_back(std::move(queued));
      next_number_ = std::max(next_number_, number + 1);
    }
    if (!queue_.empty())
      _log(std::to_string(queue_.size()) + " notices from before the restart wait to be sent");
    _drop_beyond_limit(0);
  }

  void _take_in(std::deque<Notice> fresh, std::size_t dropped) {
    const SteadyTime now = options_.clock->steady();
    for (Notice& notice : fresh) {
      Queued queued{next_number_++, notice.event, now, webhook_body(notice, options_.snapshots),
                    false};
      if (folder_ok_ && !options_.queue_dir.empty()) {
        const fs::path file = fs::path(options_.queue_dir) / queue_file_name(queued.number);
        if (const std::error_code ec = replace_file(file, queued.body)) {
          if (!folder_failing_)
            _log("cannot keep notices in " + options_.queue_dir + " (" + ec.message() +
                 "); they wait in memory only, and a restart loses them");
          folder_failing_ = true;
        } else {
          if (folder_failing_) _log("notices are kept in " + options_.queue_dir + " again");
          folder_failing_ = false;
          queued.in_file = true;
          queued.body.clear();
        }
      }
      queue_.push_back(std::move(queued));
    }
    _drop_beyond_limit(dropped);
  }

  // The oldest go first when more wait than allowed; `already` were dropped before they
  // reached the queue.
  void _drop_beyond_limit(std::size_t already) {
    std::size_t dropped = already;
    std::string oldest;
    while (queue_.size() > options_.max_queued) {
      if (oldest.empty()) oldest = queue_.front().event;
      _forget_head();
      ++dropped;
    }
    if (dropped == 0) return;
    _log("queue full (" + std::to_string(options_.max_queued) + " notices): dropped the " +
         std::to_string(dropped) + " oldest" + (oldest.empty() ? "" : " (first: " + oldest + ")"));
  }

  void _forget_head() {
    if (queue_.front().in_file) {
      std::error_code ec;
      fs::remove(fs::path(options_.queue_dir) / queue_file_name(queue_.front().number), ec);
    }
    queue_.pop_front();
  }

  // The body as queued; none when its file cannot be read back.
  std::optional<std::string> _body_of(const Queued& queued) const {
    if (!queued.in_file) return queued.body;
    std::ifstream in(fs::path(options_.queue_dir) / queue_file_name(queued.number),
                     std::ios::binary);
    std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) return std::nullopt;
    if (body.empty()) return std::nullopt;
    return body;
  }

  void _try_head(HttpPoster& poster) {
    const std::optional<std::string> body = _body_of(queue_.front());
    if (!body) {
      _log("the queued notice " + queue_file_name(queue_.front().number) + " (" +
           queue_.front().event + ") cannot be read back; dropped");
      _forget_head();
      return;
    }
    const PostAnswer answer = poster.post(*body);
    if (quit_) return;  // cut off by the shutdown: it stays queued for the next run
    const SteadyTime now = options_.clock->steady();
    if (answer.delivered) {
      _forget_head();
      if (failures_ > 0)
        _log("delivered again after " + std::to_string(failures_) + " failed tries");
      failures_ = 0;
      retry_in_ = options_.first_retry;
      next_try_ = now;
      return;
    }
    if (failures_ == 0)
      _log(answer.words + "; trying again, " + std::to_string(queue_.size()) + " notices waiting");
    ++failures_;
    _give_up_expired(now);
    next_try_ = later(now, retry_in_);
    retry_in_ = std::min(retry_in_ * 2, options_.longest_retry);
  }

  // Notices not taken for give_up_after: the receiver has been away that long.
  void _give_up_expired(SteadyTime now) {
    std::size_t given_up = 0;
    while (!queue_.empty() && span(queue_.front().since, now) >= options_.give_up_after) {
      _forget_head();
      ++given_up;
    }
    if (given_up > 0)
      _log("gave up on " + std::to_string(given_up) + " notices not taken within " +
           std::to_string(
               std::chrono::duration_cast<std::chrono::minutes>(options_.give_up_after).count()) +
           " min");
  }

  // Set before thread_ starts and never changed: read by both threads without a lock.
  WebhookOptions options_;
  const std::string shown_url_;
  const std::string url_wrong_;  // why the URL cannot be used, "" when it can

  // mutex_ guards inbox_, inbox_dropped_; quit_ is written under it and read anywhere.
  // Everything below belongs to thread_ alone.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Notice> inbox_;
  std::size_t inbox_dropped_ = 0;
  std::atomic<bool> quit_{false};

  std::deque<Queued> queue_;
  long long next_number_ = 0;
  bool folder_ok_ = true;
  bool folder_failing_ = false;
  int failures_ = 0;
  std::chrono::milliseconds retry_in_ = options_.first_retry;
  SteadyTime next_try_{};
  std::thread thread_;  // last: started once the rest exists
};

}  // namespace

std::unique_ptr<NoticeSink> make_webhook_sink(const WebhookOptions& options) {
  return std::make_unique<WebhookSink>(options);
}

}  // namespace orvanta
