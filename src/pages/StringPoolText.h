// The text of a string pool entry, between the engine's bytes and the
// Parameters page's multi-line edit.
//
// Texts are UTF-8 both ways. An edit knows paragraphs, not line ends, and
// drops a leading byte-order mark, so the bytes of the text last fetched are
// kept: setting the text back unchanged sends exactly those bytes, and an
// edited text gets the line ends the fetched text used ("\r\n" when nothing
// was fetched, as the engine's Windows tools write them).
#pragma once

#include <QByteArray>
#include <QString>

class StringPoolText {
public:
    // The engine's bytes, up to the first NUL. Bytes that are not valid UTF-8
    // show as replacement characters and are not kept.
    explicit StringPoolText(const QByteArray& engineBytes);
    StringPoolText() = default;

    // What the edit shows.
    const QString& Shown() const { return shown_; }
    // False when the bytes were not valid UTF-8, so the text shown cannot be
    // set back unchanged.
    bool Valid() const { return valid_; }

    // Tells which text the edit holds once it shows Shown(): the edit's raw
    // text (paragraphs separated by U+2029).
    void SetShownRaw(const QString& raw) { shownRaw_ = raw; }

    // The bytes to set for the edit's raw text.
    QByteArray BytesFor(const QString& raw) const;

private:
    QByteArray bytes_;
    QString shown_;
    QString shownRaw_;
    QByteArray lineEnd_ = "\r\n";
    bool valid_ = true;
    bool kept_ = false;  // bytes_ and shownRaw_ stand for the fetched text
};
