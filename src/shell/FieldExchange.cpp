/*
 * Turns the text of a line edit into a number through the base field readers. Both entry points
 * send every failure to Refuse, whose empty optional becomes their own result.
 */
#include "shell/FieldExchange.h"

#include <string>

#include <QLineEdit>

#include "base/FieldText.h"
#include "base/Prompts.h"

namespace {

constexpr char kCaption[] = "Probix";

// Focus and selection are set after the prompt returns, so the next key typed replaces the
// rejected text.
std::optional<uint32_t> Refuse(QLineEdit* edit, const std::string& text)
{
    ActivePrompts().Message(text, kCaption, Prompts::Icon::Warning);
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    return std::nullopt;
}

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

}  // namespace

std::optional<uint32_t> ExchangeRange(QLineEdit* edit, uint32_t min, uint32_t max)
{
    const auto value = ReadUnsignedField(Text(edit));
    if (value && *value >= min && *value <= max)
        return value;
    return Refuse(edit, "Please enter an integer between " + std::to_string(min) + " and " + std::to_string(max) + ".");
}

std::optional<uint32_t> ExchangeInteger(QLineEdit* edit)
{
    if (const auto value = ReadIntField(Text(edit)))
        return value;
    return Refuse(edit, "Please enter an integer.");
}
