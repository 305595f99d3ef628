/*
 * Implements the route table that the fakes share. Each route is keyed by method and path and
 * holds a FIFO of scripted replies and an optional handler. Answer logs every request, wakes
 * WaitForRequests, picks a route and notes leftovers or misses for Report. All state is read and
 * changed under mu_; only the handler call runs outside it.
 */
#include "support/routes.h"

#include <gtest/gtest.h>

#include <set>

#include "core/strings.h"

namespace vel::support {

std::string LoggedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Linear scan: the first header whose name matches in ASCII case folding wins.
    if (core::EqualFoldASCII(k, name)) return v;
  }
  return {};
}

void SplitTarget(LoggedRequest& r) {
  auto q = r.target.find('?');
  // With no '?', q is npos, so the path is the whole target and the query is empty.
  r.path = r.target.substr(0, q);
  r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
}

Routes::Routes(std::string name) : name_(std::move(name)) {}

void Routes::Script(std::string method, std::string path, int status, std::string body, Headers headers) {
  std::lock_guard<std::mutex> lock(mu_);
  // operator[] creates the route on first use; replies queue in the order scripted and are given
  // out in that order.
  routes_[{std::move(method), std::move(path)}].queue.push_back(Reply{status, std::move(body), std::move(headers)});
}

void Routes::On(std::string method, std::string path, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces any earlier handler for the same key. A handler takes precedence over queued replies,
  // which then stay unused and are reported.
  routes_[{std::move(method), std::move(path)}].handler = std::move(handler);
}

void Routes::Always(std::string method, std::string path, int status, std::string body, Headers headers) {
  Reply reply{status, std::move(body), std::move(headers)};
  // The reply is captured by value and copied out on each call, so it is never used up.
  On(std::move(method), std::move(path), [reply](const LoggedRequest&) { return reply; });
}

Reply Routes::Answer(const LoggedRequest& r) {
  Handler handler;
  Reply reply{404, R"({"error":"not scripted"})", {}};
  {
    std::lock_guard<std::mutex> lock(mu_);
    log_.push_back(r);
    arrived_.notify_all();
    // The first matching route that still answers; one whose answers are
    // all taken leaves the request to the next.
    Route* route = nullptr;
    bool matched = false;
    // The lookup order is the full target before the bare path, and the exact method before "*".
    // For GET "/a?x=1" the keys tried are (GET,/a?x=1), (*,/a?x=1), (GET,/a) and (*,/a). The first
    // key with a handler or a non-empty queue answers.
    for (const std::string& key : {r.target, r.path}) {
      for (const std::string& m : {r.method, std::string("*")}) {
        auto it = routes_.find({m, key});
        if (it == routes_.end()) continue;
        // An exhausted route still counts as matched, so the request lands in beyond_ rather than
        // unmatched_.
        matched = true;
        if (route == nullptr && (it->second.handler || !it->second.queue.empty())) route = &it->second;
      }
    }
    if (route != nullptr && route->handler) {
      // The handler is copied while locked, so a concurrent On that replaces it cannot pull it out
      // from under the call.
      handler = route->handler;
    } else if (route != nullptr) {
      reply = route->queue.front();
      route->queue.pop_front();
    } else if (matched) {
      beyond_.push_back(r.method + " " + r.target);
      reply = Reply{404, R"({"error":"no scripted answer left"})", {}};
    } else {
      // The reply stays the default 404 "not scripted".
      unmatched_.push_back(r.method + " " + r.target);
    }
  }
  // Outside the lock: a handler may take its time or look at the log.
  if (handler) reply = handler(r);
  return reply;
}

void Routes::Refuse(const LoggedRequest& r, std::string why) {
  std::lock_guard<std::mutex> lock(mu_);
  log_.push_back(r);
  arrived_.notify_all();
  unmatched_.push_back(r.method + " " + r.target + " (" + why + ")");
}

std::vector<LoggedRequest> Routes::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

std::size_t Routes::Connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::set<std::string> seen;
  // Counts distinct client addresses, including those of refused requests.
  for (const LoggedRequest& r : log_) seen.insert(r.connection);
  return seen.size();
}

bool Routes::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate survives spurious wakeups; the result is false when the timeout passes with
  // fewer than n logged.
  return arrived_.wait_for(lock, timeout, [&] { return log_.size() >= n; });
}

void Routes::Report(bool unmatchedFails) const {
  std::lock_guard<std::mutex> lock(mu_);
  // As with the runner stub: what the test scripted is what the code asked for.
  for (const auto& [key, route] : routes_) {
    for (const Reply& reply : route.queue) {
      ADD_FAILURE() << name_ << ": scripted answer never asked for: " << key.first << " " << key.second << " ("
                    << reply.status << ")";
    }
  }
  for (const std::string& request : beyond_) {
    ADD_FAILURE() << name_ << ": request after its scripted answers were all taken: " << request;
  }
  if (!unmatchedFails) return;
  for (const std::string& request : unmatched_) {
    ADD_FAILURE() << name_ << ": request nothing was scripted for: " << request;
  }
}

}  // namespace vel::support
