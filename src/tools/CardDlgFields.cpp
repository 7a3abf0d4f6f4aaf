#include "tools/CardDlgFields.h"

#include <QLineEdit>

#include "base/FieldText.h"
#include "base/Prompts.h"

std::optional<uint32_t> ReadCardField(QLineEdit* field, uint32_t max)
{
    const std::string text = field->text().toStdString();
    const bool hasDigit = text.find_first_of("0123456789") != std::string::npos;
    const std::optional<int32_t> value = ReadDecimalField(text);
    if (!value) {
        if (!hasDigit)
            return 0u;  // no number at all counts as 0
        RefuseCardField(field);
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
    if (!read(f.pcc, args.pcc) || !read(f.head, args.head) || !read(f.xStart, args.xStart) ||
        !read(f.xLength, args.xLength))
        return std::nullopt;
    if (args.xLength == 0) {
        RefuseCardField(f.xLength);
        return std::nullopt;
    }
    if (!read(f.blockAddress, args.blockAddress, 0x0FFFFFFF) || !read(f.copies, args.copies))
        return std::nullopt;
    if (f.repeat != nullptr && !read(f.repeat, args.repeat))
        return std::nullopt;
    return args;
}
