/*
 * Turns script and reply bytes into display text. Each input is tried as UTF-8 first; only when
 * the decoder reports an error are the same bytes converted from GBK with iconv. When neither
 * decoding works, the UTF-8 result with its replacement characters is kept. replyTextForDisplay
 * first trims the closing line ends and then takes the same path.
 */
#include "ScriptText.h"

#include <QStringDecoder>

#include <iconv.h>

#include <cerrno>
#include <string>

namespace {

// Converts GBK to UTF-8; false when the bytes are not GBK.
bool gbkToUtf8(const QByteArray& bytes, std::string* utf8) {
  iconv_t converter = iconv_open("UTF-8", "GBK");
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  std::string out(static_cast<size_t>(bytes.size()) * 2 + 4, '\0');  // a GBK pair is at most 3 UTF-8 bytes
  char* in = const_cast<char*>(bytes.constData());
  size_t inLeft = static_cast<size_t>(bytes.size());
  char* outAt = out.data();
  size_t outLeft = out.size();
  // The second call, with a null input, finishes the conversion; a failure in either call makes
  // the whole conversion count as failed.
  const bool ok = iconv(converter, &in, &inLeft, &outAt, &outLeft) != static_cast<size_t>(-1) &&
                  iconv(converter, nullptr, nullptr, &outAt, &outLeft) != static_cast<size_t>(-1);
  iconv_close(converter);
  if (!ok) return false;
  out.resize(out.size() - outLeft);
  *utf8 = std::move(out);
  return true;
}

}  // namespace

QString scriptTextForDisplay(const QByteArray& bytes) {
  // Stateless: a multi-byte sequence cut off at the end counts as an error instead of being kept
  // for a later call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString asUtf8 = utf8.decode(bytes);
  if (!utf8.hasError()) return asUtf8;
  std::string converted;
  if (gbkToUtf8(bytes, &converted)) return QString::fromStdString(converted);
  return asUtf8;  // neither: the undecodable bytes show as U+FFFD
}

QString replyTextForDisplay(const QByteArray& bytes) {
  qsizetype end = bytes.size();
  while (end > 0 && (bytes[end - 1] == '\r' || bytes[end - 1] == '\n')) --end;
  return scriptTextForDisplay(bytes.first(end));
}
