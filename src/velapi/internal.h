// What the operation files of this package share: the request templates of
// Client, the deletion answer and small look-up helpers. Not for other packages.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/format.h"
#include "json/record.h"
#include "json/straight.h"
#include "velapi/client.h"
#include "velapi/records_provisioning.h"

namespace vel::velapi {

// The answer to a deletion; only its `sync` is passed on (codec in provisioning.cpp).
#define VEL_DELETION_ENVELOPE_MEMBERS(X) \
  X(bool, deleted, Always)               \
  X(std::string, organizationId, Always) \
  X(std::string, projectId, Always)      \
  X(std::string, workspaceId, Always)    \
  X(std::string, credentialId, Always)   \
  X(std::optional<GitlabSync>, sync, Nullable)
struct DeletionEnvelope {
  VEL_JSON_MEMBERS(VEL_DELETION_ENVELOPE_MEMBERS)
};
VEL_JSON_RECORD(DeletionEnvelope, VEL_DELETION_ENVELOPE_MEMBERS)

// The reader's error of an answer, naming the request (method and address).
Error answerError(const Client& client, std::string_view method, std::string_view path, std::string_view body,
                  const Error& cause);
template <class T>
Result<T> readAnswer(const Client& client, std::string_view method, std::string_view path, Result<T> read,
                     std::string_view body) {
  if (!read) return std::unexpected(answerError(client, method, path, body, read.error()));
  return read;
}

// "?<name>=<value>" as a query component, or nothing for an empty value.
std::string query(std::string_view name, std::string_view value);

template <class T>
Result<T> firstWhere(Result<json::List<T>> list, auto&& match, std::string_view what, std::string_view key) {
  if (!list) return std::unexpected(list.error());
  for (T& item : *list) {
    if (match(item)) return std::move(item);
  }
  return Fail(Sprintf("%s %q not found", what, key));
}

template <class T>
Result<T> Client::fetch(std::string_view method, const Result<std::string>& path, const json::Value* body) const {
  if (!path) return std::unexpected(path.error());
  auto raw = doRequest(method, *path, body);
  if (!raw) return std::unexpected(raw.error());
  if (raw->empty()) return T{};
  return readAnswer(*this, method, *path, json::Read<T>(*raw), *raw);
}

template <class R>
Result<R> Client::change(std::string_view method, const Result<std::string>& path, const json::Value& body,
                         Result<R> (*parse)(const json::Value&, std::string_view),
                         std::string_view fallbackId) const {
  if (!path) return std::unexpected(path.error());
  auto raw = doRequest(method, *path, &body);
  if (!raw) return std::unexpected(raw.error());
  if (raw->empty()) return parse(json::Value::Object(), fallbackId);
  auto answer = json::Parse(*raw);
  if (!answer) return std::unexpected(answerError(*this, method, *path, *raw, answer.error()));
  return readAnswer(*this, method, *path, parse(*answer, fallbackId), *raw);
}

// A change answer that is not an object fails with the reader's own error.
Result<void> requireObject(const json::Value& answer);

// The record under `member` or the whole answer, then its readable `sync`,
// then the fallback for an empty id.
template <class Record>
Result<void> parseMutation(const json::Value& answer, std::string_view member, std::string_view fallbackId,
                           Record& record, std::optional<GitlabSync>& sync) {
  if (auto ok = requireObject(answer); !ok) return ok;
  const json::Value* source = answer.Find(member);
  if (source == nullptr) source = &answer;
  if (!source->IsNull()) {
    if (auto r = json::Decode(*source, record); !r) return r;
  }
  if (const json::Value* s = answer.Find("sync"); s != nullptr && !s->IsNull()) {
    if (auto decoded = json::DecodeAs<GitlabSync>(*s)) sync = std::move(*decoded);
  }
  if (record.id.empty()) record.id = std::string(fallbackId);
  return {};
}

}  // namespace vel::velapi
