// The libcurl wrapper: the only file that includes curl's header.
//
// Every transfer runs on its own easy handle; `send` drives one on a multi handle of its own and
// `send_all` drives all of its requests on one, so that the calling thread can wake at least
// every 100 ms (and at once on a stop request) to check the stop tokens and inactivity limits. A
// Client shares its connection and DNS caches between transfers through a CURLSH with lock
// callbacks.
#include "util/http/http.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

#include "util/log.h"

namespace vellumio::http {
namespace {

using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr Ms kPollInterval{100};

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

template <class T, void (*Free)(T*)>
struct CurlDeleter {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
void free_easy(CURL* h) { curl_easy_cleanup(h); }
void free_multi(CURLM* h) { curl_multi_cleanup(h); }
void free_slist(curl_slist* h) { curl_slist_free_all(h); }
void free_mime(curl_mime* h) { curl_mime_free(h); }
void free_url(CURLU* h) { curl_url_cleanup(h); }
using EasyPtr = std::unique_ptr<CURL, CurlDeleter<CURL, free_easy>>;
using MultiPtr = std::unique_ptr<CURLM, CurlDeleter<CURLM, free_multi>>;
using SlistPtr = std::unique_ptr<curl_slist, CurlDeleter<curl_slist, free_slist>>;
using MimePtr = std::unique_ptr<curl_mime, CurlDeleter<curl_mime, free_mime>>;
using UrlPtr = std::unique_ptr<CURLU, CurlDeleter<CURLU, free_url>>;

Error stopped_error(std::string text, std::errc code) {
  return Error(std::move(text), std::make_error_code(code));
}

// State the curl callbacks write into; lives on the sending thread's stack.
struct Transfer {
  const Request* request = nullptr;
  Response response;
  SteadyClock::time_point last_activity = SteadyClock::now();
  curl_off_t last_dl = 0, last_ul = 0;
  bool receiver_stopped = false;
  bool head_delivered = false;      // on_head called for the streamed answer
  bool error_body_skipped = false;  // skip_error_body ended the transfer
  int status = 0;                   // of the answer being received
  bool too_large = false;           // a 2xx body passed the request's limit
  bool error_cut = false;  // an error body reached kErrorAnswerLimit: the transfer ends there
  // Body bytes of the current low-speed window (counted from the first body byte).
  bool body_started = false;
  SteadyClock::time_point window_start;
  size_t window_bytes = 0;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->last_activity = SteadyClock::now();
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after a 100 Continue or a redirect): keep only the last one's headers.
    t->response.headers.clear();
    auto sp = line.find(' ');
    std::string code(sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1, 3));
    t->status = std::atoi(code.c_str());
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->last_activity = SteadyClock::now();
  if (t->request->skip_body ||
      (t->request->skip_error_body && (t->status < 200 || t->status >= 300))) {
    t->error_body_skipped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Only a successful answer is streamed; an error answer's body is kept whole for its message.
  if (t->request->on_chunk && t->status >= 200 && t->status < 300) {
    if (!t->head_delivered) {
      t->head_delivered = true;
      if (t->request->on_head && !t->request->on_head(t->status, t->response.headers)) {
        t->receiver_stopped = true;
        return CURL_WRITEFUNC_ERROR;
      }
    }
    if (!t->request->on_chunk(std::string_view(data, len))) {
      t->receiver_stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return len;
  }
  if (!t->body_started) {
    t->body_started = true;
    t->window_start = SteadyClock::now();
  }
  t->window_bytes += len;
  if (t->status >= 200 && t->status < 300) {
    const size_t limit = t->request->max_answer_bytes.value_or(kDefaultAnswerLimit);
    if (t->response.body.size() + len > limit) {
      t->too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else if (t->response.body.size() + len > kErrorAnswerLimit) {
    // Only the start of an error page is ever shown; the rest is not waited for.
    t->response.body.append(data, kErrorAnswerLimit - t->response.body.size());
    t->error_cut = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->response.body.append(data, len);
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (dlnow != t->last_dl || ulnow != t->last_ul) {
    t->last_dl = dlnow;
    t->last_ul = ulnow;
    t->last_activity = SteadyClock::now();
  }
  return 0;
}

struct Share {
  Share() {
    handle = curl_share_init();
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() { curl_share_cleanup(handle); }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->mutexes[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->mutexes[index(data)].unlock();
  }
  static size_t index(curl_lock_data data) {
    auto i = static_cast<size_t>(data);
    return i < kLocks ? i : 0;
  }

  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* handle = nullptr;
  // One mutex per kind of shared data, as curl asks.
  std::array<std::mutex, kLocks> mutexes;
};

std::optional<Ms> pick(const std::optional<Ms>& req, const std::optional<Ms>& client) {
  return req ? req : client;
}

// One transfer being set up or run: the easy handle and everything its callbacks and options
// point at, kept at one address for the transfer's life.
struct Pending {
  const Request* req = nullptr;
  EasyPtr easy;
  SlistPtr list;
  MimePtr mime;
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  Transfer t;
  std::optional<Ms> inactivity;
  std::optional<LowSpeed> low_speed;
  // Set once the transfer has ended (a transport failure or its answer).
  std::optional<Result<Response>> outcome;
};

// What log lines show of a request's URL.
std::string log_url(const Request& req) {
  return req.url_is_secret ? url_host(req.url) : url_for_log(req.url);
}

// Checks the request and configures its easy handle. Errors are the request's own outcome.
Status prepare(Pending& p, const ClientOptions& opts, Share* share) {
  const Request& req = *p.req;
  if (auto ok = check_absolute_url(req.url); !ok) return fail(std::move(ok.error()));

  // The request's own headers replace defaults of the same name; the rest keep their order.
  Headers headers;
  for (const auto& d : opts.default_headers) {
    if (!find_header(req.headers, d.name)) headers.push_back(d);
  }
  headers.insert(headers.end(), req.headers.begin(), req.headers.end());
  auto append = [&p](const std::string& line) {
    curl_slist* head = curl_slist_append(p.list.get(), line.c_str());
    if (!p.list) p.list.reset(head);  // appending to a list returns its unchanged head
  };
  bool has_content_type = find_header(headers, "content-type").has_value();
  for (const auto& h : headers) {
    // The value may be a secret: name only the header.
    if (h.name.empty() || h.name.find_first_of(":\r\n \t") != std::string::npos)
      return fail("invalid header name '{}'", h.name);
    if (!is_valid_header_value(h.value)) return fail("invalid value for header '{}'", h.name);
    // "Name;" is curl's way to send a header with an empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    append(line);
  }

  p.easy.reset(curl_easy_init());
  if (!p.easy) return fail("cannot create an HTTP handle");
  CURL* e = p.easy.get();
  p.t.request = &req;

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, p.errbuf.data());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION,
                   (req.follow_redirects || opts.follow_redirects) ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &p.t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &p.t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &p.t);
  curl_easy_setopt(e, CURLOPT_PRIVATE, &p);
  if (share) curl_easy_setopt(e, CURLOPT_SHARE, share->handle);

  auto connect = pick(req.timeouts.connect, opts.timeouts.connect);
  p.inactivity = pick(req.timeouts.inactivity, opts.timeouts.inactivity);
  p.low_speed = req.timeouts.low_speed ? req.timeouts.low_speed : opts.timeouts.low_speed;
  auto total = pick(req.timeouts.total, opts.timeouts.total);
  if (connect) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect->count()));
  if (total) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(total->count()));

  bool is_post = req.method == "POST";
  if (!req.form.empty()) {
    p.mime.reset(curl_mime_init(e));
    for (const auto& fp : req.form) {
      curl_mimepart* part = curl_mime_addpart(p.mime.get());
      curl_mime_name(part, fp.name.c_str());
      if (fp.path) {
        if (curl_mime_filedata(part, fp.path->c_str()) != CURLE_OK)
          return fail("cannot read upload file {}", fp.path->string());
      } else {
        curl_mime_data(part, fp.data.data(), fp.data.size());
      }
      // curl_mime_filedata names the part after the file; the caller's name wins.
      curl_mime_filename(part, fp.file_name ? fp.file_name->c_str() : nullptr);
      if (fp.content_type) curl_mime_type(part, fp.content_type->c_str());
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, p.mime.get());
    if (!is_post) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (is_post || !req.body.empty()) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    // Without this curl would label a raw body as a urlencoded form.
    if (!has_content_type) append("Content-Type:");
    // "Expect:" with no value removes curl's own "Expect: 100-continue".
    if (!req.expect_continue && !find_header(headers, "expect")) append("Expect:");
    if (!is_post) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (p.list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, p.list.get());
  return {};
}

// The outcome of a transfer that curl reports done with `result`.
Result<Response> finish(Pending& p, CURLcode result) {
  const Request& req = *p.req;
  Transfer& t = p.t;
  char* effective = nullptr;
  if (curl_easy_getinfo(p.easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    t.response.final_url = effective;
  if (result != CURLE_OK && t.error_body_skipped) {
    t.response.status = t.status;
    t.response.body.clear();
    log::debug("[http] {} {} -> {} (body not read)", req.method, log_url(req), t.status);
    return std::move(t.response);
  }
  if (result != CURLE_OK && t.error_cut) {
    t.response.status = t.status;
    t.response.body_cut = true;
    log::debug("[http] {} {} -> {} (error body cut)", req.method, log_url(req), t.status);
    return std::move(t.response);
  }
  if (result != CURLE_OK && t.too_large) {
    const size_t limit = req.max_answer_bytes.value_or(kDefaultAnswerLimit);
    return fail(stopped_error(fmt::format("The service's answer is larger than {} MiB; the "
                                          "transfer was stopped",
                                          limit / kMiB),
                              std::errc::file_too_large));
  }
  if (result != CURLE_OK) {
    if (t.receiver_stopped)
      return fail(
          stopped_error("transfer stopped by the body receiver", std::errc::operation_canceled));
    std::string text = p.errbuf[0] ? std::string(p.errbuf.data()) : curl_easy_strerror(result);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (result == CURLE_OPERATION_TIMEDOUT)
      return fail(stopped_error(std::move(text), std::errc::timed_out));
    // 1xx answers are interim: only a final answer's status is worth keeping.
    if (req.keep_answer_on_body_error && t.status >= 200) {
      t.response.status = t.status;
      t.response.body.clear();
      t.response.body_error = Error(std::move(text));
      log::debug("[http] {} {} -> {} (body lost)", req.method, log_url(req), t.status);
      return std::move(t.response);
    }
    // Callers that tell a person what went wrong need to know that no connection was made at
    // all (no network, the host unknown or refusing), apart from failures during a transfer.
    if (result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_RESOLVE_PROXY)
      return fail(Error(std::move(text), std::make_error_code(std::errc::host_unreachable)));
    if (result == CURLE_COULDNT_CONNECT)
      return fail(Error(std::move(text), std::make_error_code(std::errc::connection_refused)));
    return fail(Error(std::move(text)));
  }
  long status = 0;
  curl_easy_getinfo(p.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  log::debug("[http] {} {} -> {}", req.method, log_url(req), status);
  return std::move(t.response);
}

// Runs every transfer on one multi handle until each has its outcome. The calling thread wakes
// at least every kPollInterval, and at once on any request's stop, to check each transfer's stop
// token and inactivity limit; a transfer stopped that way ends alone, the others go on.
void run_all(std::span<Pending*> transfers) {
  global_init_once();
  MultiPtr multi(curl_multi_init());
  if (!multi) {
    for (Pending* p : transfers)
      if (!p->outcome) p->outcome = fail("cannot create an HTTP handle");
    return;
  }
  CURLM* m = multi.get();
  std::vector<std::unique_ptr<std::stop_callback<std::function<void()>>>> wakes;
  size_t active = 0;
  for (Pending* p : transfers) {
    if (p->outcome) continue;
    log::debug("[http] {} {}", p->req->method, log_url(*p->req));
    curl_multi_add_handle(m, p->easy.get());
    p->t.last_activity = SteadyClock::now();
    ++active;
    // Wakes the wait at once when the caller asks to stop.
    wakes.push_back(std::make_unique<std::stop_callback<std::function<void()>>>(
        p->req->stop, std::function<void()>([m] { curl_multi_wakeup(m); })));
  }
  auto end_transfer = [&](Pending* p, Result<Response> outcome) {
    curl_multi_remove_handle(m, p->easy.get());
    p->outcome = std::move(outcome);
    --active;
  };
  // Ends every running transfer whose stop was asked for or that has been silent too long.
  auto check_limits = [&] {
    for (Pending* p : transfers) {
      if (p->outcome) continue;
      if (p->req->stop.stop_requested()) {
        end_transfer(p, fail(stopped_error("request cancelled", std::errc::operation_canceled)));
      } else if (p->inactivity && SteadyClock::now() - p->t.last_activity >= *p->inactivity) {
        end_transfer(
            p, fail(stopped_error(fmt::format("Operation too slow: nothing transferred for {} ms",
                                              p->inactivity->count()),
                                  std::errc::timed_out)));
      } else if (p->low_speed && p->t.body_started &&
                 SteadyClock::now() - p->t.window_start >= p->low_speed->window) {
        if (p->t.window_bytes < p->low_speed->bytes) {
          end_transfer(p, fail(stopped_error(
                              fmt::format("Operation too slow: fewer than {} bytes of the answer "
                                          "arrived in {} ms",
                                          p->low_speed->bytes, p->low_speed->window.count()),
                              std::errc::timed_out)));
        } else {
          p->t.window_start = SteadyClock::now();
          p->t.window_bytes = 0;
        }
      }
    }
  };
  while (active > 0) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) {
      std::string text = curl_multi_strerror(mc);
      for (Pending* p : transfers)
        if (!p->outcome) end_transfer(p, fail(Error(text)));
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      void* priv = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
      auto* p = static_cast<Pending*>(priv);
      CURLcode result = msg->data.result;
      curl_multi_remove_handle(m, p->easy.get());
      p->outcome = finish(*p, result);
      --active;
    }
    if (active == 0) break;
    check_limits();
    if (active == 0) break;
    curl_multi_poll(m, nullptr, 0, static_cast<int>(kPollInterval.count()), nullptr);
    check_limits();
  }
}

std::vector<Result<Response>> perform_all(std::span<const Request> requests,
                                          const ClientOptions& opts, Share* share) {
  global_init_once();
  std::vector<std::unique_ptr<Pending>> pending;
  std::vector<Pending*> ptrs;
  for (const Request& req : requests) {
    auto p = std::make_unique<Pending>();
    p->req = &req;
    if (auto ok = prepare(*p, opts, share); !ok) p->outcome = fail(std::move(ok.error()));
    ptrs.push_back(p.get());
    pending.push_back(std::move(p));
  }
  run_all(ptrs);
  std::vector<Result<Response>> out;
  out.reserve(pending.size());
  for (auto& p : pending) out.push_back(std::move(*p->outcome));
  return out;
}

Result<Response> perform(const Request& req, const ClientOptions& opts, Share* share) {
  return std::move(perform_all(std::span<const Request>(&req, 1), opts, share).front());
}

}  // namespace

struct Client::Impl {
  ClientOptions options;
  Share share;
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) {
  global_init_once();
  impl_->options = std::move(options);
}
Client::~Client() = default;

Result<Response> Client::send(const Request& request) const {
  return perform(request, impl_->options, &impl_->share);
}
std::vector<Result<Response>> Client::send_all(std::span<const Request> requests) const {
  return perform_all(requests, impl_->options, &impl_->share);
}
const ClientOptions& Client::options() const { return impl_->options; }

Result<Response> send(const Request& request) {
  static const ClientOptions kNone;
  return perform(request, kNone, nullptr);
}

std::vector<Result<Response>> send_all(std::span<const Request> requests) {
  static const ClientOptions kNone;
  return perform_all(requests, kNone, nullptr);
}

Status check_absolute_url(std::string_view url) {
  global_init_once();
  if (url.find_first_of(" \t\r\n") != std::string_view::npos)
    return fail("invalid URL: contains white space");
  UrlPtr u(curl_url());
  if (!u) return fail("invalid URL: cannot parse");
  std::string copy(url);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail("invalid URL: {}", curl_url_strerror(rc));
  return {};
}

namespace {

// A parsed copy of an absolute URL, or the check_absolute_url error.
Result<UrlPtr> parsed_url(std::string_view url) {
  VL_TRY(check_absolute_url(url));
  UrlPtr u(curl_url());
  if (!u) return fail("invalid URL: cannot parse");
  std::string copy(url);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail("invalid URL: {}", curl_url_strerror(rc));
  return u;
}

std::string url_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

Result<UrlParts> parse_url(std::string_view url) {
  UrlPtr u = VL_TRY(parsed_url(url));
  UrlParts parts{url_part(u.get(), CURLUPART_SCHEME), url_part(u.get(), CURLUPART_HOST),
                 url_part(u.get(), CURLUPART_PATH), url_part(u.get(), CURLUPART_QUERY)};
  if (parts.path.empty()) parts.path = "/";
  return parts;
}

Result<std::string> resolve_url(std::string_view base, std::string_view reference) {
  UrlPtr u = VL_TRY(parsed_url(base));
  std::string copy(reference);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail("invalid URL: {}", curl_url_strerror(rc));
  std::string out = url_part(u.get(), CURLUPART_URL);
  if (out.empty()) return fail("invalid URL: cannot parse");
  return out;
}

std::string url_host(std::string_view url) {
  global_init_once();
  UrlPtr u(curl_url());
  if (!u) return {};
  std::string copy(url);
  if (curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return {};
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return {};
  std::string out(host);
  curl_free(host);
  return out;
}

std::string url_for_log(std::string_view url) {
  auto cut = url.find_first_of("?#");
  std::string_view head = url.substr(0, cut);
  auto scheme_end = head.find("://");
  if (scheme_end == std::string_view::npos) return std::string(head);
  size_t auth_start = scheme_end + 3;
  size_t auth_end = head.find('/', auth_start);
  std::string_view authority =
      head.substr(auth_start, auth_end == std::string_view::npos ? std::string_view::npos
                                                                 : auth_end - auth_start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(head);
  std::string out(head.substr(0, auth_start));
  out += head.substr(auth_start + at + 1);
  return out;
}

bool is_connection_failure(const Error& error) {
  const auto code = error.code();
  return code == std::errc::host_unreachable || code == std::errc::connection_refused;
}

}  // namespace vellumio::http
