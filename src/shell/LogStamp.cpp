#include "shell/LogStamp.h"

#include <QRegularExpression>

namespace {

const QString kDateFormat = QStringLiteral("dd-MM-yyyy");
const QString kTimeFormat = QStringLiteral("hh:mm:ss.zzz");

}  // namespace

QString ShownLogStamp(const QString& dropped, const QDateTime& received)
{
    static const QRegularExpression program(QStringLiteral("^\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"));
    static const QRegularExpression message(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d\\.\\d{3})(?:\\s+(.*))?$"));
    const QString text = dropped.trimmed();
    if (program.match(text).hasMatch())
        return text;
    const QRegularExpressionMatch timed = message.match(text);
    if (timed.hasMatch()) {
        const QTime time = QTime::fromString(timed.captured(1), kTimeFormat);
        if (time.isValid()) {
            QDate date = received.date();
            if (time.msecsSinceStartOfDay() - received.time().msecsSinceStartOfDay() > 12 * 3600 * 1000)
                date = date.addDays(-1);
            const QString source = timed.captured(2);
            return date.toString(kDateFormat) + QLatin1Char(' ') + timed.captured(1) +
                   (source.isEmpty() ? QString() : QLatin1Char(' ') + source);
        }
    }
    const QString stamp = received.toString(kDateFormat + QLatin1Char(' ') + kTimeFormat);
    return text.isEmpty() ? stamp : stamp + QLatin1Char(' ') + text;
}
