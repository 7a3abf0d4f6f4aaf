#include "tools/CardDlgFields.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QString>

#include <string>

#include "base/FieldText.h"
#include "base/Prompts.h"
#include "engine/Printer.h"
#include "job/lanes/PrintThreadArray.h"
#include "shell/DisabledReason.h"

namespace {

// Blanks, an optional sign, then a digit: what "%d" reads as a number.
bool StartsWithNumber(const std::string& text)
{
    size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos)
        return false;
    if (text[i] == '+' || text[i] == '-')
        ++i;
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

}  // namespace

std::optional<uint32_t> ReadCardField(QLineEdit* field, uint32_t max)
{
    const std::string text = field->text().toStdString();
    const std::optional<int32_t> value = ReadDecimalField(text);
    if (!value) {
        if (!StartsWithNumber(text))
            return 0u;  // text that does not convert counts as 0, digits later in it or not
        RefuseCardField(field);  // a number, but too large
        return std::nullopt;
    }
    if (*value < 0 || static_cast<uint32_t>(*value) > max) {
        RefuseCardField(field);
        return std::nullopt;
    }
    return static_cast<uint32_t>(*value);
}

void RefuseCardField(QLineEdit* field)
{
    ActivePrompts().Message(kIncorrectValueText, "Error", Prompts::Icon::Warning);
    field->setFocus();
}

std::optional<CardPrintArgs> ReadCardPrint(const CardPrintFields& f)
{
    CardPrintArgs args;
    const auto read = [](QLineEdit* field, uint32_t& out, uint32_t max = INT32_MAX) {
        const std::optional<uint32_t> value = ReadCardField(field, max);
        if (value)
            out = *value;
        return value.has_value();
    };
    // An x length of 0 and any block address are the engine's to judge: the
    // marks at bits 28 and 29 belong to card writes, not to card prints.
    if (!read(f.pcc, args.pcc) || !read(f.head, args.head) || !read(f.xStart, args.xStart) ||
        !read(f.xLength, args.xLength) || !read(f.blockAddress, args.blockAddress) || !read(f.copies, args.copies))
        return std::nullopt;
    if (f.repeat != nullptr && !read(f.repeat, args.repeat))
        return std::nullopt;
    return args;
}

QString CardOperationBlocked(bool throughLaneOne)
{
    if (!Printer::Instance().connected.load())
        return NotConnectedReason();
    if (throughLaneOne) {
        TPrintThread* lane = TPrintThreadArray::Instance().ExistingLaneThread(0);
        if (lane != nullptr && lane->IsBusy())
            return QCoreApplication::translate(
                "CardDialogs", "Lane 1 is busy: wait until its work ends, or press Abort on the Job page.");
    }
    return {};
}

QString CardPrintBlocked()
{
    const QString blocked = CardOperationBlocked(true);
    if (!blocked.isEmpty())
        return blocked;
    TPrintThread* lane = TPrintThreadArray::Instance().ExistingLaneThread(0);
    if (lane == nullptr || !lane->JobOpen())
        return QCoreApplication::translate(
            "CardDialogs", "Lane 1 has no job: a card print is a document, press Start Job on the Job page first.");
    return {};
}
