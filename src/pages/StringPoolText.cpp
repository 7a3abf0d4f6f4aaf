/*
 * Decodes an engine text for editing and encodes the edit's text again. The constructor notes the
 * line end used and keeps valid bytes; BytesFor returns those for unchanged text and converts
 * otherwise.
 */
#include "pages/StringPoolText.h"

#include <QStringDecoder>

namespace {

constexpr QChar kParagraphSeparator(0x2029);

}  // namespace

StringPoolText::StringPoolText(const QByteArray& engineBytes)
{
    const qsizetype end = engineBytes.indexOf('\0');
    const QByteArray bytes = end < 0 ? engineBytes : engineBytes.left(end);
    // Keep a leading byte-order mark as a character, so it is part of the text.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    shown_ = decoder.decode(bytes);
    valid_ = !decoder.hasError();
    // "\r\n" is tested first because such a text also contains "\n" and "\r".
    if (bytes.contains("\r\n"))
        lineEnd_ = "\r\n";
    else if (bytes.contains('\n'))
        lineEnd_ = "\n";
    else if (bytes.contains('\r'))
        lineEnd_ = "\r";
    if (valid_) {
        bytes_ = bytes;
        kept_ = true;
    }
}

QByteArray StringPoolText::BytesFor(const QString& raw) const
{
    if (kept_ && raw == shownRaw_)
        return bytes_;
    QString text = raw;
    text.replace(kParagraphSeparator, QString::fromLatin1(lineEnd_));
    return text.toUtf8();
}
