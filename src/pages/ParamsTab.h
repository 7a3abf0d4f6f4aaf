// The Parameters page (template 103, tab "Parameters"), present together
// with the Scratch page.
//
// Direct access to the engine's extended parameters, its plain parameters
// and its string pools, and the product detect queue. Each button reads its
// fields, checks them and makes one library call; failed calls are logged.
// Nothing on this page is stored in the settings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pages/StringPoolText.h"
#include "shell/ProbixPage.h"

class QLineEdit;
namespace Ui {
class ParamsTab;
}

class ParamsTab : public CProbixPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 103;
    static constexpr char kIncorrectValue[] = "Incorrect value entered.\nPlease specify correct hex/dec value";
    static constexpr char kDivisorValues[] = "Correct divisor values are: 0, 1, 10, 100, 1000";
    // The product detect queue's message and its flags.
    static constexpr uint32_t kProductDetectMessage = 1000;
    static constexpr uint32_t kPdStart = 1;
    static constexpr uint32_t kPdInternalTrigger = 2;
    static constexpr uint32_t kPdStop = 4;
    static constexpr uint32_t kPdExternalTrigger = 8;

    explicit ParamsTab(CShellService& shell, QWidget* parent = nullptr);
    ~ParamsTab() override;

    // Button handlers (also what a click runs).
    void OnGetParamEx();
    void OnSetParamEx();
    void OnReloadParamEx();
    void OnSetParam();
    void OnGetStringEx();
    void OnSetStringEx();
    void OnStartProductDetect();
    void OnStopProductDetect();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A "%i" field; nullopt after telling the user and moving the focus.
    std::optional<uint32_t> ReadNumber(QLineEdit* field);
    // "Set Param"'s id, hexadecimal.
    std::optional<uint32_t> ReadHexNumber(QLineEdit* field);
    // The divisor of "SetParamEx": 0 for an empty field.
    std::optional<uint32_t> ReadDivisor();
    void Refuse(QWidget* field, const std::string& text);
    void SendProductDetect(const uint32_t* words, uint32_t count);

    std::unique_ptr<Ui::ParamsTab> ui_;
    StringPoolText fetched_;  // the string pool text last shown
};
