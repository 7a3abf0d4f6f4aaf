/*
 * Keeps a button's accessible name equal to a remembered group prefix plus its current text. The
 * state lives on the button as two dynamic properties, the last text used and the prefix, so there
 * is no separate table to maintain. An application-wide event filter syncs single buttons, and
 * SyncButtonNames handles a whole widget tree.
 */
#include "shell/ButtonNames.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace {

constexpr char kNamedTextProperty[] = "probixNamedText";
constexpr char kGroupPartProperty[] = "probixNameGroupPart";

// The text as read aloud: without the mnemonic marks and outer blanks.
QString PlainText(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "Save && E&xit" becomes "Save & Exit"; a lone '&' at the very end is kept.
        if (text[i] == '&' && i + 1 < text.size())
            ++i;  // "&&" is one '&', "&x" is x
        plain += text[i];
    }
    return plain.trimmed();
}

class ButtonTextWatch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Paint || type == QEvent::Show) {
            if (auto* button = qobject_cast<QAbstractButton*>(watched))
                SyncButtonName(button);
        }
        // The event is only observed; returning true would keep it from the button.
        return false;
    }
};

}  // namespace

void SyncButtonName(QAbstractButton* button)
{
    const QString text = PlainText(button->text());
    // A button without text keeps the name it was given.
    if (text.isEmpty())
        return;
    const QVariant named = button->property(kNamedTextProperty);
    // Ends most repaints early. The name is checked too, so one replaced from outside is restored.
    if (named.isValid() && named.toString() == text && button->accessibleName().endsWith(text))
        return;
    QString groupPart;
    if (named.isValid()) {
        groupPart = button->property(kGroupPartProperty).toString();
    } else {
        const QString name = button->accessibleName();
        // "File 1 Select File" with the text "Select File" leaves "File 1 ", so a later text
        // "Stop" gives "File 1 Stop".
        if (name.endsWith(text))
            groupPart = name.left(name.size() - text.size());
        button->setProperty(kGroupPartProperty, groupPart);
    }
    button->setProperty(kNamedTextProperty, text);
    if (button->accessibleName() != groupPart + text)
        button->setAccessibleName(groupPart + text);
}

void SyncButtonNames(QWidget* root)
{
    if (root == nullptr)
        return;
    if (auto* button = qobject_cast<QAbstractButton*>(root))
        SyncButtonName(button);
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        SyncButtonName(button);
}

void FollowButtonTexts()
{
    // One watch per application object; it goes with the application.
    static QPointer<ButtonTextWatch> watch;
    QCoreApplication* app = QCoreApplication::instance();
    // The application owns the watch, and the QPointer turns null when it is destroyed, so a later
    // application object gets a new one.
    if (app == nullptr || watch != nullptr)
        return;
    watch = new ButtonTextWatch(app);
    app->installEventFilter(watch);
}
