#include "run/JUnitReport.h"

#include <QString>
#include <QXmlStreamWriter>

namespace {

// XML 1.0 carries tab, line feed and carriage return of the control
// characters, and no unpaired surrogates.
QString XmlText(const std::string& text)
{
    QString result = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (qsizetype i = 0; i < result.size(); ++i) {
        const char16_t c = result[i].unicode();
        const bool control = c < 0x20 && c != '\t' && c != '\n' && c != '\r';
        const bool lone = QChar::isSurrogate(c) &&
                          !(QChar::isHighSurrogate(c) && i + 1 < result.size() && result[i + 1].isLowSurrogate());
        if (control || lone || c == 0xFFFE || c == 0xFFFF)
            result[i] = QChar::ReplacementCharacter;
        else if (QChar::isHighSurrogate(c))
            ++i;
    }
    return result;
}

QString Seconds(double seconds) { return QString::number(seconds, 'f', 3); }

}  // namespace

std::string JUnitXml(const JUnitCase& c)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    const QString failures = c.failed ? "1" : "0";
    xml.writeStartElement("testsuites");
    xml.writeAttribute("name", "probix");
    xml.writeAttribute("tests", "1");
    xml.writeAttribute("failures", failures);
    xml.writeAttribute("errors", "0");
    xml.writeAttribute("time", Seconds(c.seconds));

    xml.writeStartElement("testsuite");
    xml.writeAttribute("name", "probix");
    xml.writeAttribute("tests", "1");
    xml.writeAttribute("failures", failures);
    xml.writeAttribute("errors", "0");
    xml.writeAttribute("skipped", "0");
    xml.writeAttribute("time", Seconds(c.seconds));
    xml.writeAttribute("timestamp", XmlText(c.timestamp));
    xml.writeAttribute("hostname", XmlText(c.hostname));
    if (!c.properties.empty()) {
        xml.writeStartElement("properties");
        for (const auto& [name, value] : c.properties) {
            xml.writeStartElement("property");
            xml.writeAttribute("name", XmlText(name));
            xml.writeAttribute("value", XmlText(value));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }

    xml.writeStartElement("testcase");
    xml.writeAttribute("classname", XmlText(c.className));
    xml.writeAttribute("name", XmlText(c.name));
    xml.writeAttribute("time", Seconds(c.seconds));
    if (c.failed) {
        xml.writeStartElement("failure");
        xml.writeAttribute("message", XmlText(c.message));
        xml.writeAttribute("type", XmlText(c.type));
        QString text;
        for (const std::string& line : c.lines)
            text += XmlText(line) + '\n';
        xml.writeCharacters(text);
        xml.writeEndElement();
    }
    xml.writeEndElement();  // testcase
    xml.writeEndElement();  // testsuite
    xml.writeEndElement();  // testsuites
    xml.writeEndDocument();
    return bytes.toStdString();
}
