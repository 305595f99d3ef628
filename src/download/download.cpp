/*
 * Streams one HTTP download into the caller's file, hashing each written chunk when a digest is
 * expected and counting it on the progress line. Once the transfer ends, the outcome is checked in
 * the order of Fault: an interrupt, a write error, a transport error, the status, the size limit,
 * the announced length and then the digest.
 */
#include "download/download.h"

#include "core/outfile.h"
#include "encoding/encoding.h"
#include "executil/executil.h"
#include "httpclient/transport.h"

namespace vel::download {

std::expected<void, Failure> Fetch(const httpclient::Transport& transport, const Request& request, core::OutFile& into,
                                   executil::InterruptWatch& interrupts, Progress* progress) {
  const bool verify = !request.sha256.empty();
  encoding::Sha256 digest;
  std::optional<Error> writeError;
  httpclient::Request req;
  req.url = request.url;
  req.timeout = request.timeout;
  req.maxBody = request.maxBytes;
  req.followRedirects = request.followRedirects;
  req.redirectRefusal = request.redirectRefusal;
  req.sink = [&](std::string_view chunk) {
    if (auto r = into.Write(chunk); !r) {
      writeError = r.error();
      // The write error is kept so that it is reported ahead of whatever the transport then
      // returns.
      return false;
    }
    // Only bytes that reached the file are hashed, so the digest is that of the file's content.
    if (verify) digest.Update(chunk);
    if (progress != nullptr) progress->Add(chunk.size());
    return true;
  };
  // The announced length is passed on so the progress line can show a total and a percentage.
  if (progress != nullptr) req.bodyBegins = [progress](int, std::optional<std::uint64_t> n) { progress->Total(n); };
  req.stop = [&interrupts] { return interrupts.Requested() != 0; };
  auto resp = transport.Do(req);
  if (progress != nullptr) progress->Done();

  auto fail = [](Failure f) { return std::unexpected<Failure>(std::move(f)); };
  // An interrupt is checked first, since a stopped transfer would otherwise show up as a transport
  // failure or a short body.
  if (int signal = interrupts.Requested(); signal != 0) return fail({.fault = Fault::Interrupted, .signal = signal});
  if (writeError) return fail({.fault = Fault::Write, .cause = *writeError});
  if (!resp) return fail({.fault = Fault::Transport, .cause = resp.error()});
  const int status = resp->status;
  if (request.anySuccess ? status < 200 || status > 299 : status != 200) {
    return fail({.fault = Fault::Status, .status = status});
  }
  if (resp->overLimit) return fail({.fault = Fault::TooLarge});
  // An answer that announced 1000 bytes but delivered 800 fails as CutShort, with both numbers
  // given.
  if (resp->contentLength && *resp->contentLength != resp->received) {
    return fail({.fault = Fault::CutShort, .received = resp->received, .announced = *resp->contentLength});
  }
  if (verify) {
    auto sum = digest.Final();
    if (!sum) return fail({.fault = Fault::Digest, .cause = sum.error()});
    std::string actual = encoding::Hex(*sum);
    // The comparison is exact, so the expected digest must be in lower case like Hex's output.
    if (actual != request.sha256) return fail({.fault = Fault::Digest, .actual = std::move(actual)});
  }
  return {};
}

}  // namespace vel::download
