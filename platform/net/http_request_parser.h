#pragma once

// Strict parsing of an HTTP/1.1 request head and of a chunked body, for the loopback server. Pure functions
// over bytes, so the fuzz harness drives them directly.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <optional>
#include <variant>

namespace kv::net {

struct HttpRequestHead {
  QByteArray method;
  QByteArray target;  // origin form: begins with "/"
  QByteArray version;  // "HTTP/1.1" or "HTTP/1.0"
  QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case, values without surrounding blanks
  std::optional<qint64> contentLength;
  bool chunked = false;

  // The value of the one header of that (lower-case) name; none when absent.
  std::optional<QByteArray> header(QByteArrayView name) const;
  // The target without its query.
  QByteArray path() const;
};

// Why a head was refused: the status to answer with (400 or 431).
struct HttpHeadError {
  int status;
};

// The head is every byte before the blank line (the final CRLF CRLF not included). Refused: anything but
// CRLF line ends, a malformed request line or header, folded lines, more than maxHeaders headers (431),
// Content-Length together with Transfer-Encoding, a repeated or invalid Content-Length, a coding other than
// "chunked", and a repeated Host, Origin or Transfer-Encoding.
std::variant<HttpRequestHead, HttpHeadError> parseRequestHead(QByteArrayView head, int maxHeaders);

// Decodes a chunked body as its bytes arrive. Chunk extensions are skipped; trailer fields are read and dropped.
class ChunkedDecoder {
 public:
  enum class Status { needMore, done, malformed };

  explicit ChunkedDecoder(qsizetype maxLineBytes = 1024, qsizetype maxTrailerBytes = 8192)
      : maxLine_(maxLineBytes), maxTrailer_(maxTrailerBytes) {}

  // Consumes from `input` what it can and appends the body bytes to `out`. After done, `consumed` tells how many
  // bytes of this call's input belonged to the body.
  Status feed(QByteArrayView input, QByteArray& out, qsizetype& consumed);

 private:
  enum class State { size, data, dataEnd, trailer, done, malformed };
  Status fail();

  State state_ = State::size;
  QByteArray line_;
  qint64 remaining_ = 0;
  qsizetype trailerBytes_ = 0;
  qsizetype maxLine_;
  qsizetype maxTrailer_;
};

}  // namespace kv::net
