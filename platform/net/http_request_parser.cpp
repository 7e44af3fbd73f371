/*
 * Turns the raw bytes of a request head into checked fields and decodes a chunked body piece by
 * piece. parseRequestHead walks the head line by line, stops at the first broken rule, and settles
 * how the body is framed once the headers have been counted. ChunkedDecoder keeps its state,
 * partial line and remaining byte count between feed calls, so input may be split at any byte;
 * once done or malformed, it stays so.
 */
#include "platform/net/http_request_parser.h"

namespace kv::net {
namespace {

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool isToken(QByteArrayView text) {
  if (text.isEmpty()) return false;
  for (char c : text) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

// The cast makes bytes from 0x80 up compare as large values, so they pass; tab is the one control
// character let through.
bool isFieldValueChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u != 0x7f);
}

bool isTargetChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f;
}

// Strips space and tab alone, so other control characters stay in the text for the caller's check
// to refuse.
QByteArrayView trimBlanks(QByteArrayView text) {
  while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) text = text.sliced(1);
  while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) text.chop(1);
  return text;
}

std::optional<qint64> parseLength(QByteArrayView text) {
  // Fifteen digits at most, 999999999999999, keep the sum below far inside qint64, so it cannot
  // overflow.
  if (text.isEmpty() || text.size() > 15) return std::nullopt;
  qint64 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<QByteArray> HttpRequestHead::header(QByteArrayView name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

QByteArray HttpRequestHead::path() const {
  const qsizetype query = target.indexOf('?');
  return query < 0 ? target : target.left(query);
}

std::variant<HttpRequestHead, HttpHeadError> parseRequestHead(QByteArrayView head, int maxHeaders) {
  const HttpHeadError bad{400};
  HttpRequestHead request;
  qsizetype lineStart = 0;
  bool first = true;
  int lengthHeaders = 0, codingHeaders = 0, hostHeaders = 0, originHeaders = 0;
  // With <=, a head that ends in CRLF yields one more, empty line, which is refused below; with <
  // it would slip through.
  while (lineStart <= head.size()) {
    qsizetype end = head.indexOf("\r\n", lineStart);
    if (end < 0) end = head.size();
    const QByteArrayView line = head.sliced(lineStart, end - lineStart);
    lineStart = end + 2;
    if (line.contains('\r') || line.contains('\n')) return bad;
    if (first) {
      first = false;
      const qsizetype sp1 = line.indexOf(' ');
      const qsizetype sp2 = sp1 < 0 ? -1 : line.indexOf(' ', sp1 + 1);
      // Exactly two spaces are allowed: "GET  / HTTP/1.1" has them at 3, 4 and 6 and is refused. A
      // leading space gives sp1 = 0.
      if (sp1 <= 0 || sp2 < 0 || line.indexOf(' ', sp2 + 1) >= 0) return bad;
      const QByteArrayView method = line.first(sp1);
      const QByteArrayView target = line.sliced(sp1 + 1, sp2 - sp1 - 1);
      const QByteArrayView version = line.sliced(sp2 + 1);
      if (!isToken(method) || target.isEmpty() || target.front() != '/') return bad;
      for (char c : target) {
        if (!isTargetChar(c)) return bad;
      }
      if (version != "HTTP/1.1" && version != "HTTP/1.0") return bad;
      request.method = method.toByteArray();
      request.target = target.toByteArray();
      request.version = version.toByteArray();
      continue;
    }
    if (line.isEmpty()) return bad;  // a blank line inside the head
    if (line.front() == ' ' || line.front() == '\t') return bad;  // folded line
    const qsizetype colon = line.indexOf(':');
    // Refuses a line with no colon (-1) and one with an empty name (0).
    if (colon <= 0) return bad;
    const QByteArrayView name = line.first(colon);
    if (!isToken(name)) return bad;
    const QByteArrayView value = trimBlanks(line.sliced(colon + 1));
    for (char c : value) {
      if (!isFieldValueChar(c)) return bad;
    }
    // Checked before appending: with maxHeaders 64 the 65th well-formed header gives 431, while a
    // malformed one has already given 400.
    if (request.headers.size() >= maxHeaders) return HttpHeadError{431};
    const QByteArray lower = name.toByteArray().toLower();
    if (lower == "content-length") ++lengthHeaders;
    if (lower == "transfer-encoding") ++codingHeaders;
    if (lower == "host") ++hostHeaders;
    if (lower == "origin") ++originHeaders;
    request.headers.append({lower, value.toByteArray()});
  }
  if (first) return bad;
  if (lengthHeaders > 1 || codingHeaders > 1 || hostHeaders > 1 || originHeaders > 1) return bad;
  // Two framings would leave it open where the body ends.
  if (lengthHeaders == 1 && codingHeaders == 1) return bad;
  if (lengthHeaders == 1) {
    request.contentLength = parseLength(*request.header("content-length"));
    if (!request.contentLength) return bad;
  }
  if (codingHeaders == 1) {
    // The whole value must be the one coding, so "gzip, chunked" is refused, as is chunked under
    // HTTP/1.0.
    if (request.version != "HTTP/1.1" || request.header("transfer-encoding")->toLower() != "chunked") return bad;
    request.chunked = true;
  }
  return request;
}

ChunkedDecoder::Status ChunkedDecoder::fail() {
  state_ = State::malformed;
  return Status::malformed;
}

// "4\r\nabcd\r\n0\r\n\r\n" appends abcd and reports 14 bytes consumed. On malformed input consumed
// stays 0, though out may already hold bytes of earlier chunks.
ChunkedDecoder::Status ChunkedDecoder::feed(QByteArrayView input, QByteArray& out, qsizetype& consumed) {
  consumed = 0;
  if (state_ == State::malformed) return Status::malformed;
  if (state_ == State::done) return Status::done;
  qsizetype i = 0;
  while (i < input.size()) {
    switch (state_) {
      case State::data: {
        // With 5 bytes remaining and 3 at hand, takes 3 and leaves 2 for the next call.
        const qsizetype take = static_cast<qsizetype>(std::min<qint64>(remaining_, input.size() - i));
        out.append(input.sliced(i, take));
        i += take;
        remaining_ -= take;
        if (remaining_ == 0) state_ = State::dataEnd;
        break;
      }
      case State::size:
      case State::dataEnd:
      case State::trailer: {
        const char c = input[i++];
        if (c != '\n') {
          // Bounds a line that never ends; the carriage return counts towards the limit too.
          if (line_.size() >= maxLine_) return fail();
          line_.append(c);
          break;
        }
        if (!line_.endsWith('\r')) return fail();
        line_.chop(1);
        const QByteArray line = std::exchange(line_, {});
        if (state_ == State::dataEnd) {
          if (!line.isEmpty()) return fail();
          state_ = State::size;
        } else if (state_ == State::size) {
          const qsizetype semicolon = line.indexOf(';');
          const QByteArrayView digits = trimBlanks(QByteArrayView(line).first(semicolon < 0 ? line.size() : semicolon));
          // Twelve hex digits are 48 bits, so the size fits qint64 without overflow.
          if (digits.isEmpty() || digits.size() > 12) return fail();
          qint64 size = 0;
          for (char d : digits) {
            const int v = hexDigit(d);
            if (v < 0) return fail();
            size = size * 16 + v;
          }
          remaining_ = size;
          // "1a" gives 26 bytes of data; a size of zero marks the last chunk, after which trailer
          // lines run up to a blank one.
          state_ = size == 0 ? State::trailer : State::data;
        } else {
          // Adds back the CRLF cut from the line, so many short trailer lines also reach the
          // limit.
          trailerBytes_ += line.size() + 2;
          if (trailerBytes_ > maxTrailer_) return fail();
          if (line.isEmpty()) {
            state_ = State::done;
            consumed = i;
            return Status::done;
          }
        }
        break;
      }
      case State::done:
      case State::malformed:
        break;
    }
  }
  consumed = i;
  return Status::needMore;
}

}  // namespace kv::net
