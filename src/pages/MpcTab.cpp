/*
 * Turns typed hexadecimal lines and text files into raw messages and hands them to JixSendMessage.
 * The constructor ties each edit and button to a line number counted from 1 and refills the edits
 * from the settings. A click runs a handler that parses the text into payloads, refuses what is
 * too long, and passes each payload to Send, which builds the message words. The message id is
 * settled once in the constructor and shared by both kinds of sending.
 */
#include "pages/MpcTab.h"

#include <QFile>
#include <QRegularExpressionValidator>

#include "base/AppSettings.h"
#include "base/LogBase.h"
#include "base/Prompts.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "job/mpc/MpcMessage.h"
#include "ui_MpcTab.h"

namespace {

QString TestBytesValue(int line) { return QString("TestBytes%1").arg(line); }
QString FileNameValue(int line) { return QString("FileName%1").arg(line); }

}  // namespace

MpcTab::MpcTab(CShellService& shell, QWidget* parent)
    : CProbixPage(shell, parent), ui_(std::make_unique<Ui::MpcTab>()), messageId_(kMpcMessageId)
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    setObjectName("MpcTab");
    // Array position is line number minus one, so the order here must match the button arrays
    // below: bytes3 sits at position 2 and is stored as "TestBytes3".
    byteEdits_ = {ui_->bytes1, ui_->bytes2, ui_->bytes3, ui_->bytes4};
    fileEdits_ = {ui_->file1, ui_->file2, ui_->file3, ui_->file4, ui_->file5, ui_->file6};
    const std::array<QPushButton*, kByteLines> sendBytes = {ui_->sendBytes1, ui_->sendBytes2, ui_->sendBytes3,
                                                            ui_->sendBytes4};
    const std::array<QPushButton*, kFileLines> selectFile = {ui_->selectFile1, ui_->selectFile2, ui_->selectFile3,
                                                             ui_->selectFile4, ui_->selectFile5, ui_->selectFile6};
    const std::array<QPushButton*, kFileLines> sendFile = {ui_->sendFile1, ui_->sendFile2, ui_->sendFile3,
                                                           ui_->sendFile4, ui_->sendFile5, ui_->sendFile6};

    const QRegularExpression byteChars("[0-9a-fA-F ]*");
    for (int n = 1; n <= kByteLines; ++n) {
        QLineEdit* edit = byteEdits_[n - 1];
        // The edit is the validator's parent and deletes it, since setValidator itself takes no
        // ownership.
        edit->setValidator(new QRegularExpressionValidator(byteChars, edit));
        edit->setText(AppSettings::ProfileString(kSection, TestBytesValue(n)));
        // The line number is captured by value because the loop variable is gone by the time a
        // click arrives.
        connect(sendBytes[n - 1], &QPushButton::clicked, this, [this, n] { OnSendBytes(n); });
    }
    for (int n = 1; n <= kFileLines; ++n) {
        fileEdits_[n - 1]->setText(AppSettings::ProfileString(kSection, FileNameValue(n)));
        connect(selectFile[n - 1], &QPushButton::clicked, this, [this, n] { OnSelectFile(n); });
        connect(sendFile[n - 1], &QPushButton::clicked, this, [this, n] { OnSendFile(n); });
    }
    if (AppSettings::ProfileInt(kSection, "SIGEX_ENCODER_UPDATE", 0) != 0)
        messageId_ = kMpcEncoderUpdateMessageId;
}

MpcTab::~MpcTab() = default;

// The flag belongs to the caller and lasts one button press, so a file of 50 messages that all
// fail gives one log entry. A failure does not stop the caller from sending the rest.
void MpcTab::Send(std::span<const uint8_t> payload, uint32_t address, bool& failureLogged)
{
    const std::vector<uint32_t> words = MpcMessageWords(messageId_, address, payload);
    const JixResult r = JixSendMessage(words.data(), static_cast<uint32_t>(words.size()));
    if (r != RVAL_OK && !failureLogged) {
        LOG("*** JixSendMessage() res:%d", r);
        failureLogged = true;
    }
}

// A line that is too long is neither sent nor stored. Otherwise the text is stored after sending
// whatever the result was, so a failed call does not lose what was typed.
void MpcTab::OnSendBytes(int line)
{
    if (line < 1 || line > kByteLines)
        return;
    QLineEdit* edit = byteEdits_[line - 1];
    const QString text = edit->text();
    const std::vector<uint8_t> payload = ParseMpcBytes(text.toStdString());
    if (payload.size() > kMpcMaxPayload) {
        // Cutting it would send a message the user did not type.
        ActivePrompts().Message("The line holds " + std::to_string(payload.size()) +
                                    " bytes.\nA message carries at most " + std::to_string(kMpcMaxPayload) +
                                    " bytes",
                                "Error", Prompts::Icon::Warning);
        edit->setFocus();
        return;
    }
    bool failureLogged = false;
    Send(payload, JixMakeAddress(1, 0, 0, 0), failureLogged);
    AppSettings::WriteProfileString(kSection, TestBytesValue(line), text);
}

void MpcTab::OnSelectFile(int line)
{
    if (line < 1 || line > kFileLines)
        return;
    QLineEdit* edit = fileEdits_[line - 1];
    const std::string chosen = ActivePrompts().OpenFile("Open", kFileFilter, edit->text().toStdString());
    // A cancelled dialog gives an empty name and leaves the edit alone. The choice is not stored
    // here; that happens when the file is sent.
    if (!chosen.empty())
        edit->setText(QString::fromStdString(chosen));
}

void MpcTab::OnSendFile(int line)
{
    if (line < 1 || line > kFileLines)
        return;
    const QString name = fileEdits_[line - 1]->text();
    QFile file(name);
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        ActivePrompts().Message("File '" + name.toStdString() + "' not found !!", "Probix");
        return;
    }
    // Storing waits until the file has opened, so a mistyped name does not replace the last usable
    // one. The name stays stored even if the content is then rejected.
    AppSettings::WriteProfileString(kSection, FileNameValue(line), name);
    const QByteArray content = file.readAll();
    // readAll gives no error of its own, so a failed read could pass for an empty or shorter file
    // without this test.
    if (file.error() != QFileDevice::NoError) {
        LOG("*** File '%s' could not be read: %s", name.toUtf8().constData(), file.errorString().toUtf8().constData());
        return;
    }
    // Every line is checked before the first is sent: half a sequence of
    // messages may leave the controller in a state nobody asked for.
    const MpcFileMessages messages = ParseMpcFile(std::string_view(content.constData(), size_t(content.size())));
    // Zero stands for no line being too long.
    if (messages.tooLongLine != 0) {
        LOG("*** File '%s' line %zu holds %zu bytes, a message carries at most %zu: nothing sent",
            name.toUtf8().constData(), messages.tooLongLine, messages.tooLongBytes, kMpcMaxPayload);
        return;
    }
    const uint32_t address = JixMakeAddress(1, 0, 0, 0);
    // Declared outside the loop so that the whole file shares one flag.
    bool failureLogged = false;
    for (const std::vector<uint8_t>& payload : messages.payloads)
        Send(payload, address, failureLogged);
}
