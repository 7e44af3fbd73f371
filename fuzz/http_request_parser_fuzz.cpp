// libFuzzer harness for the loopback server's request parsing: any local process or web page can send bytes to
// the bridge. Self-contained: the parser is compiled in here. Any crash, hang or broken promise is a finding.
#include "platform/net/http_request_parser.cpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  const auto parsed = kv::net::parseRequestHead(input, 64);
  if (const auto* head = std::get_if<kv::net::HttpRequestHead>(&parsed)) {
    // An accepted head is never ambiguous about its body.
    if (head->chunked && head->contentLength) std::abort();
    if (head->contentLength && *head->contentLength < 0) std::abort();
    if (head->headers.size() > 64 || !head->target.startsWith('/')) std::abort();
  } else if (const int status = std::get<kv::net::HttpHeadError>(parsed).status; status != 400 && status != 431) {
    std::abort();
  }

  // The same bytes as a chunked body, fed whole and then one byte at a time, give the same outcome.
  kv::net::ChunkedDecoder whole;
  QByteArray wholeOut;
  qsizetype used = 0;
  const auto wholeStatus = whole.feed(input, wholeOut, used);
  if (used < 0 || used > input.size()) std::abort();
  kv::net::ChunkedDecoder split;
  QByteArray splitOut;
  auto splitStatus = kv::net::ChunkedDecoder::Status::needMore;
  for (qsizetype i = 0; i < input.size() && splitStatus == kv::net::ChunkedDecoder::Status::needMore; ++i) {
    splitStatus = split.feed(input.sliced(i, 1), splitOut, used);
  }
  if (wholeStatus != splitStatus || wholeOut != splitOut) std::abort();
  if (wholeOut.size() > input.size()) std::abort();
  return 0;
}
