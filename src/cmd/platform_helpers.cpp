/*
 * Holds the helpers the platform commands share: confirmation and client checks that end the
 * command on failure, duration flag parsing, JSON request files, printing of a change's outcome,
 * and watching an entity's setup. addWatchFlags binds the --watch, --interval and --timeout
 * strings. watchIfRequested later parses them with parseDurationFlag and hands them to
 * watchEntity, which polls the provisioning status and prints either progress lines or a final
 * JSON document.
 */
#include "cmd/platform_helpers.h"

#include <map>
#include <utility>
#include <vector>

#include "auth/credentials.h"
#include "auth/session.h"
#include "cmd/print_json.h"
#include "core/fsutil.h"
#include "output/output.h"
#include "timeutil/timeutil.h"

namespace vel::cmd {

void requireYesFlag(bool yes, std::string_view action) {
  if (auto confirmed = frontend::RequireConfirmation(yes, action, "--yes"); !confirmed) {
    output::Die(1, "%v", confirmed.error());
  }
}

// Calls the client factory held in deps with deps itself; a factory error ends the command through
// must.
std::shared_ptr<velapi::Client> requirePlatformClient(const Deps& deps) { return must(deps.platformClient(deps)); }

std::chrono::nanoseconds parseDurationFlag(const std::string& text, std::chrono::nanoseconds fallback) {
  if (text.empty()) return fallback;
  auto d = timeutil::ParseDuration(text);
  // An empty text, a text ParseDuration rejects, and a zero or negative result all give the
  // fallback, so the caller never gets a non-positive duration.
  if (!d || d->count() <= 0) return fallback;
  return *d;
}

namespace {

// A read error passes through unchanged; a decoding error is wrapped by json::ReadError together
// with the path and the file's text.
template <class R>
Result<R> loadJSONFile(const std::string& path) {
  auto text = core::ReadFile(path);
  if (!text) return std::unexpected(text.error());
  auto request = json::Unmarshal<R>(*text);
  if (!request) return Fail(json::ReadError(path, "the file", *text, request.error()));
  return request;
}

}  // namespace

Result<velapi::ProjectCreateRequest> loadProjectCreateFromJSON(const std::string& path) {
  auto request = loadJSONFile<velapi::ProjectCreateRequest>(path);
  if (!request) return request;
  // Only the name is required at this point; an update request gets no such check.
  if (request->name.empty()) return Fail("project JSON requires name");
  return request;
}

Result<velapi::ProjectUpdateRequest> loadProjectUpdateFromJSON(const std::string& path) {
  return loadJSONFile<velapi::ProjectUpdateRequest>(path);
}

Result<void> printMutationValue(const Deps& deps, bool asJSON, const std::string& key, json::Value record,
                                const std::string& message, const provisioning::Status& status) {
  if (asJSON) {
    // A map, so the two members come out sorted by name whatever the key.
    std::map<std::string, json::Value> doc;
    doc.emplace("provisioning", json::Encode(status));
    // The record is inserted after the status with insert_or_assign, so a key of "provisioning"
    // replaces the status with the record.
    doc.insert_or_assign(key, std::move(record));
    return printJSON(deps, doc);
  }
  output::OK(deps.ctx.Err(), "%s", message);
  // The status message follows only while setup is pending or running; any other state prints the
  // OK line alone.
  if (status.state == provisioning::kStatePending || status.state == provisioning::kStateRunning) {
    output::WriteLine(deps.ctx.Err(), "", status.message);
  }
  return {};
}

Result<void> watchEntity(const Deps& deps, const velapi::Client& client, const std::string& subject,
                         const std::string& entityId, std::chrono::nanoseconds interval,
                         std::chrono::nanoseconds timeout, bool asJSON) {
  const provisioning::Cancel never = provisioning::CancelOnClock(deps.ctx);
  auto resolve = [&](const provisioning::Cancel& ctx) {
    // Called on each poll with the cancel handle Watch passes in, fetching the entity's current
    // status.
    return provisioning::ResolveStatus(ctx, client, subject, entityId, deps.ctx);
  };
  auto progress = [&deps, asJSON](const provisioning::Status& status) {
    if (!asJSON) output::WriteLine(deps.ctx.Err(), "", status.message);
  };
  // Watch polls at the given interval within the time limit, passing each status to progress,
  // which prints nothing in JSON mode.
  provisioning::WatchResult result = provisioning::Watch(never, resolve, interval, timeout, progress);
  if (result.error) {
    // The last status known goes out before the error, so a script still sees where it stopped.
    if (asJSON) (void)printJSON(deps, result.status);
    output::Die(1, "%v", *result.error);
  }
  if (asJSON) return printJSON(deps, result.status);
  output::OK(deps.ctx.Err(), "%s", result.status.message);
  return {};
}

void addWatchFlags(cli::Command& command, watchOptions& options) {
  auto& f = command.Flags();
  f.Bool(&options.watch, "watch", false, "Wait until setup finishes");
  f.String(&options.interval, "interval", "5s", "Watch poll interval");
  f.String(&options.timeout, "timeout", "30m", "Watch timeout");
}

Result<void> watchIfRequested(const Deps& deps, const velapi::Client& client, const watchOptions& options,
                              const std::string& subject, const std::string& entityId, bool asJSON) {
  if (!options.watch) return {};
  // Each duration falls back to the provisioning default when its flag text is empty, unreadable,
  // or not positive.
  return watchEntity(deps, client, subject, entityId, parseDurationFlag(options.interval, provisioning::kDefaultInterval),
                     parseDurationFlag(options.timeout, provisioning::kDefaultTimeLimit), asJSON);
}

}  // namespace vel::cmd
