#pragma once

#include <QByteArray>
#include <QString>

// Returns a script line's bytes as text for display: UTF-8 when they are valid UTF-8,
// else GBK, the terminals' encoding; bytes that are neither show as U+FFFD. Only for
// showing: the bytes sent are always the file's own. Any thread.
QString scriptTextForDisplay(const QByteArray& bytes);

// Returns a terminal's reply as text for its log line: decoded as scriptTextForDisplay
// does, without the line ends (CR LF) that close it, which would show as an empty line.
// Only for showing: the reply's bytes are handled as received. Any thread.
QString replyTextForDisplay(const QByteArray& bytes);
